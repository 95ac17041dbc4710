/* The record and settings of wild_filters.bpf.c, shared with the tests. */
#ifndef MOVRA_WILD_FILTERS_H
#define MOVRA_WILD_FILTERS_H

#ifdef __BPF__
typedef __u32 wf_u32;
typedef __s16 wf_s16;
typedef __u64 wf_u64;
#else
#include <stdint.h>
typedef uint32_t wf_u32;
typedef int16_t wf_s16;
typedef uint64_t wf_u64;
#endif

/* Numbered apart, so that a name and its number cannot be taken for each other. */
enum wf_mode {
    WF_MODE_ALL = 0,
    WF_MODE_NONE = 5,
    WF_MODE_DEBUG = 9,
};

struct wf_pair {
    wf_u32 lo;
    wf_u32 hi;
};

struct wf_event {
    wf_u32 tgid;
    wf_u32 mode;
    wf_u64 arg; /* getpgid's argument */
    wf_s16 bias;
    wf_u32 written; /* the .data counter's start */
    char comm[16];
};

#endif
