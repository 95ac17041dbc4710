/* The key and value of the dumps fixture's `calls` map. */
#ifndef MOVRA_DUMP_MAPS_H
#define MOVRA_DUMP_MAPS_H

#ifdef __BPF__
typedef __u32 dump_u32;
typedef __u64 dump_u64;
#else
#include <stdint.h>
typedef uint32_t dump_u32;
typedef uint64_t dump_u64;
#endif

/* log2 buckets: slot 0 holds 0, slot n the values of n bits (2^(n-1) up to 2^n - 1). */
#define DUMP_HIST_SLOTS 65

struct dump_call_key {
    dump_u32 tgid;
    dump_u32 arg; /* the pid argument, its low 32 bits */
};

struct dump_calls {
    dump_u64 count;
    dump_u64 last_arg;
};

#endif
