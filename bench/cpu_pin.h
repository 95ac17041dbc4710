// Pinning the calling thread, for every benchmark's producers and readers.
#ifndef MOVRA_BENCH_CPU_PIN_H
#define MOVRA_BENCH_CPU_PIN_H

namespace movra_bench {

// The calling thread runs on CPU nCpu only; nothing for nCpu < 0.
void PinTo(int nCpu);

}  // namespace movra_bench

#endif
