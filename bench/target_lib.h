// The generated library the uprobes sit on: movra_bench_fn_0 ..
// movra_bench_fn_<MOVRA_BENCH_FUNCS - 1>.
#ifndef MOVRA_BENCH_TARGET_LIB_H
#define MOVRA_BENCH_TARGET_LIB_H

#include <cstdint>

extern "C" long movra_bench_fn_0(long x);

namespace movra_bench {

// File offset of movra_bench_fn_<nIndex>, from the library's ELF file.
uint64_t TargetFunctionOffset(int nIndex);

}  // namespace movra_bench

#endif
