#include "resolver_input.h"

#include "ld_cache.h"
#include "symbol_resolver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace movra_fuzz {
namespace {

// Each query reaches a different part of the resolver: plain and versioned
// names, imports, addends, and names the seeds do not have.
const char* const kQueries[] = {
    "movra_target_a",
    "movra_target_b+0x4",
    "foo@@V2",
    "foo@V1",
    "baz+2",
    "bar",
    "movra_rv_ifunc",
    "movra_rv_twin",
    "movra_rv_missing",
    "printf@GLIBC_2.2.5",
    "main+1",
    "on_getpgid",
    "absent+0xffffffffffffffff",
};

[[noreturn]] void Broken(const char* pszWhat, const std::string& strQuery)
{
    std::fprintf(stderr, "resolver invariant broken for %s: %s\n", strQuery.c_str(), pszWhat);
    std::abort();
}

}  // namespace

void ResolveAll(const uint8_t* pData, size_t nSize)
{
    // The same bytes as the loader's cache: every entry it yields is text.
    for (const movra::LdCacheEntry& e :
         movra::ParseLdCache(reinterpret_cast<const char*>(pData), nSize)) {
        if (e.strName.empty() || e.strPath.empty()) {
            Broken("empty cache entry", "ld.so.cache");
        }
    }
    const std::string strName = "input.elf";
    for (const char* pszQuery : kQueries) {
        movra::ResolvedSymbol sym;
        std::string strError;
        const bool bOk =
            movra::ResolveSymbolInMemory(pData, nSize, strName, pszQuery, sym, strError);
        if (bOk) {
            // The offset names a byte of the file: the kernel probes file
            // offsets, and one past the end would be refused or worse.
            if (sym.ullOffset >= nSize) {
                Broken("offset outside the image", pszQuery);
            }
            if (!strError.empty()) {
                Broken("error text on success", pszQuery);
            }
        } else if (strError.compare(0, strName.size() + 2, strName + ": ") != 0) {
            Broken("error text does not name the file", pszQuery);
        }
    }
}

}  // namespace movra_fuzz
