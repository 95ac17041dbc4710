// The running kernel's BTF, read a piece at a time from its file: only the
// few members the process filter needs are looked up, so the whole of it
// (several MiB, twice that once parsed) is never held.
#ifndef MOVRAEBPF_KERNEL_BTF_FILE_H
#define MOVRAEBPF_KERNEL_BTF_FILE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace movra::filter {

class KernelBtfFile {
public:
    KernelBtfFile() = default;
    ~KernelBtfFile();
    KernelBtfFile(const KernelBtfFile&) = delete;
    KernelBtfFile& operator=(const KernelBtfFile&) = delete;

    // Opens the file and indexes where each type starts; false with strWhy.
    bool Open(const char* pszPath, std::string& strWhy);
    // The id of the struct named pszName, or 0.
    uint32_t FindStruct(const char* pszName);
    // The byte offset of member pszName of struct uStruct, looking into
    // anonymous structs and unions (a randomized layout keeps some members
    // in one); -1 when it is not there.
    long MemberOffset(uint32_t uStruct, const char* pszName);

private:
    bool ReadAt(uint64_t ullOffset, void* pBuf, size_t nSize) const;
    // Offset in the string section of the string equal to pszName, or 0.
    uint32_t FindString(const char* pszName);
    // The type's record with what follows it (members, ...); empty on failure.
    std::vector<char> TypeRecord(uint32_t uId) const;
    long MemberIn(uint32_t uId, uint32_t uName, int nDepth) const;

    int m_fd = -1;
    uint64_t m_ullTypes = 0;  // file offsets of the sections
    uint64_t m_ullStrings = 0;
    uint32_t m_uStringsLen = 0;
    std::vector<uint32_t> m_typeAt;  // by id - 1: offset in the type section
    std::vector<std::pair<uint32_t, uint32_t>>
        m_structs;  // name offset, id: named structs with members
};

}  // namespace movra::filter

#endif
