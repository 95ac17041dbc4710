#include "ld_cache.h"

#include <cstdint>
#include <cstring>

namespace movra {
namespace {

constexpr char kMagic[] = "glibc-ld.so.cache1.1";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize =
    kMagicSize + 4 + 4 + 4 + 4 + 12;  // nlibs, strings, flags, extension, unused
constexpr size_t kEntrySize = 24;     // flags, key, value, osversion, hwcap (8)
constexpr int32_t kTypeMask = 0x00ff;
constexpr int32_t kElfLibc6 = 0x0003;
#if defined(__x86_64__)
constexpr int32_t kArch = 0x0300;  // FLAG_X8664_LIB64
#elif defined(__aarch64__)
constexpr int32_t kArch = 0x0a00;  // FLAG_AARCH64_LIB64
#else
constexpr int32_t kArch = 0;
#endif

uint32_t ReadU32(const char* p)
{
    uint32_t u;
    std::memcpy(&u, p, sizeof u);
    return u;
}

bool StringAt(const char* pData, size_t nSize, uint32_t uOffset, std::string& out)
{
    if (uOffset >= nSize) {
        return false;
    }
    const size_t nLen = strnlen(pData + uOffset, nSize - uOffset);
    if (nLen == nSize - uOffset) {
        return false;  // no terminator before the end
    }
    out.assign(pData + uOffset, nLen);
    return true;
}

}  // namespace

std::vector<LdCacheEntry> ParseLdCache(const char* pData, size_t nSize)
{
    std::vector<LdCacheEntry> vec;
    // An old-format cache ("ld.so-1.7.0") may precede the new one; glibc
    // stopped writing that in 2.32, and the new one is searched for here.
    size_t nStart = 0;
    if (nSize < kHeaderSize) {
        return vec;
    }
    if (std::memcmp(pData, kMagic, kMagicSize) != 0) {
        const void* p = memmem(pData, nSize, kMagic, kMagicSize);
        if (p == nullptr) {
            return vec;
        }
        nStart = static_cast<size_t>(static_cast<const char*>(p) - pData);
        if (nSize - nStart < kHeaderSize) {
            return vec;
        }
    }
    const char* pHeader = pData + nStart;
    const uint32_t uCount = ReadU32(pHeader + kMagicSize);
    const size_t nRoom = (nSize - nStart - kHeaderSize) / kEntrySize;
    for (size_t i = 0; i < uCount && i < nRoom; ++i) {
        const char* pEntry = pHeader + kHeaderSize + i * kEntrySize;
        int32_t nFlags;
        std::memcpy(&nFlags, pEntry, sizeof nFlags);
        if ((nFlags & kTypeMask) != kElfLibc6 || (nFlags & 0xff00) != kArch) {
            continue;
        }
        // String offsets count from the start of the new-format header.
        LdCacheEntry e;
        if (StringAt(pHeader, nSize - nStart, ReadU32(pEntry + 4), e.strName) &&
            StringAt(pHeader, nSize - nStart, ReadU32(pEntry + 8), e.strPath) &&
            !e.strName.empty() && !e.strPath.empty()) {
            vec.push_back(std::move(e));
        }
    }
    return vec;
}

}  // namespace movra
