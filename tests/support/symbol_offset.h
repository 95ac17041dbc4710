#ifndef MOVRA_TEST_SYMBOL_OFFSET_H
#define MOVRA_TEST_SYMBOL_OFFSET_H

// Uprobe offsets of test functions, read from the ELF file itself.  Tests
// that include this link movra_resolver.

#include "numbers.h"
#include "symbol_resolver.h"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace movra_test

#endif
