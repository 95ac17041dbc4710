/*
 * Turns an index into the file offset of that numbered function; a failed lookup goes to Die with
 * the resolver's message.
 */
#include "target_lib.h"

#include "bench_util.h"
#include "symbol_resolver.h"

#include <string>

namespace movra_bench {

uint64_t TargetFunctionOffset(int nIndex)
{
    movra::ResolvedSymbol sym;
    std::string strError;
    if (!movra::ResolveSymbol(MOVRA_BENCH_TARGET_LIB, "movra_bench_fn_" + std::to_string(nIndex),
                              sym, strError)) {
        Die("%s", strError.c_str());
    }
    return sym.ullOffset;
}

}  // namespace movra_bench
