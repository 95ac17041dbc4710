/*
 * Ends the benchmark on a fatal error, through exit so that stdio buffers still get flushed.
 */
#include "bench_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace movra_bench {

void Die(const char* pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    std::fputs("movraebpf_bench: ", stderr);
    std::vfprintf(stderr, pszFmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(1);
}

}  // namespace movra_bench
