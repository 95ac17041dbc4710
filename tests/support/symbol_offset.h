#ifndef MOVRA_TEST_SYMBOL_OFFSET_H
#define MOVRA_TEST_SYMBOL_OFFSET_H

// Uprobe offsets of test functions, read from the ELF file itself or from
// where the kernel mapped them.  Tests that include this link movra_resolver.

#include "numbers.h"
#include "symbol_resolver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace movra_test {

// File offset of strSymbol in strFile; a resolution failure fails the test.
inline uint64_t OffsetOf(const std::string& strFile, const std::string& strSymbol)
{
    movra::ResolvedSymbol sym;
    std::string strError;
    if (!movra::ResolveSymbol(strFile, strSymbol, sym, strError)) {
        ADD_FAILURE() << strError;
        return 0;
    }
    return sym.ullOffset;
}

// File offset of a loaded code address as the kernel maps it: the mapping
// that holds it, from /proc/self/maps, belonging to strFile.
inline bool KernelFileOffset(const void* pAddr, const std::string& strFile, uint64_t& ullOffset)
{
    char szReal[PATH_MAX];
    if (realpath(strFile.c_str(), szReal) == nullptr) {
        return false;
    }
    std::ifstream maps("/proc/self/maps");
    std::string strLine;
    const auto ullAddr = reinterpret_cast<uintptr_t>(pAddr);
    while (std::getline(maps, strLine)) {
        unsigned long long ullStart, ullEnd, ullOff;
        int nPath = -1;
        if (std::sscanf(strLine.c_str(), "%llx-%llx %*s %llx %*s %*s %n", &ullStart, &ullEnd,
                        &ullOff, &nPath) < 3 ||
            nPath < 0 || ullAddr < ullStart || ullAddr >= ullEnd) {
            continue;
        }
        if (strLine.substr(nPath) != szReal) {
            return false;
        }
        ullOffset = ullAddr - ullStart + ullOff;
        return true;
    }
    return false;
}

}  // namespace movra_test

#endif
