#ifndef MOVRA_TEST_SYMBOL_OFFSET_H
#define MOVRA_TEST_SYMBOL_OFFSET_H

// Uprobe offsets of test functions, read from the ELF file itself.  Tests
// that include this link movra_resolver.

#include "symbol_resolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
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

// Lower-case hex digits, as the library writes offsets into keys.
inline std::string Hex(uint64_t ull)
{
    std::ostringstream os;
    os << std::hex << ull;
    return os.str();
}

}  // namespace movra_test

#endif
