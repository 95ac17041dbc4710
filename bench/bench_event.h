/* Record that both benchmark programs write: small on purpose, so that the
 * figures measure delivery rather than copying. */
#ifndef MOVRA_BENCH_EVENT_H
#define MOVRA_BENCH_EVENT_H

#ifdef __BPF__
typedef __u32 movra_bench_u32;
typedef __u64 movra_bench_u64;
#else
#include <stdint.h>
typedef uint32_t movra_bench_u32;
typedef uint64_t movra_bench_u64;
#endif

struct movra_bench_event {
    movra_bench_u32 tgid;
    movra_bench_u32 cpu;
    movra_bench_u64 arg;
};

#endif
