// The log2 slot the fixtures' histograms count a value in.
#ifndef MOVRA_TEST_BIT_LENGTH_H
#define MOVRA_TEST_BIT_LENGTH_H

#include <linux/types.h>
#include <bpf/bpf_helpers.h>

// Bits needed to write v: 0 for 0, 1 for 1, 2 for 2-3, ... 64.
static __always_inline __u32 bit_length(__u64 v)
{
    __u32 n = 0;

    if (v >> 32) {
        n += 32;
        v >>= 32;
    }
    if (v >> 16) {
        n += 16;
        v >>= 16;
    }
    if (v >> 8) {
        n += 8;
        v >>= 8;
    }
    if (v >> 4) {
        n += 4;
        v >>= 4;
    }
    if (v >> 2) {
        n += 2;
        v >>= 2;
    }
    if (v >> 1) {
        n += 1;
        v >>= 1;
    }
    return n + (__u32)v;
}

#endif
