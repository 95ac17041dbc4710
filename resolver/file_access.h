// Opening the files the resolver reads, without ever blocking: a FIFO, a
// socket, a device or a directory is refused before it is opened.
#ifndef MOVRA_RESOLVER_FILE_ACCESS_H
#define MOVRA_RESOLVER_FILE_ACCESS_H

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace movra {

// "a directory", "a FIFO", "a socket", "a character device", ...
std::string FileKind(mode_t uMode);

// True when strPath is a regular file (after symbolic links); otherwise
// strWhy reads "cannot open: ERROR" or "not a regular file (it is KIND)".
bool CheckRegularFile(const std::string& strPath, std::string& strWhy);

// A private, writable mapping of a whole regular file: libelf may touch the
// pages, the file stays as it is.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // strWhy as CheckRegularFile's, or "cannot map: ERROR".  An empty file
    // opens, with Size() 0.
    bool Open(const std::string& strPath, std::string& strWhy);
    char* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    char* m_pData = nullptr;
    size_t m_nSize = 0;
};

}  // namespace movra

#endif
