// The loader's cache (/etc/ld.so.cache, "glibc-ld.so.cache1.1" format), read
// from bytes in memory: library name -> path, in the cache's own order.
#ifndef MOVRA_RESOLVER_LD_CACHE_H
#define MOVRA_RESOLVER_LD_CACHE_H

#include <cstddef>
#include <string>
#include <vector>

namespace movra {

struct LdCacheEntry {
    std::string strName;  // "libc.so.6"
    std::string strPath;  // "/lib/x86_64-linux-gnu/libc.so.6"
};

// Entries for this machine's word size and architecture only; an image in
// another format, or damaged, gives what could be read (possibly nothing).
std::vector<LdCacheEntry> ParseLdCache(const char* pData, size_t nSize);

}  // namespace movra

#endif
