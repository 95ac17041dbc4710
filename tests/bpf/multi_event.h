/* Records of the multi-link fixture: who fired, and the cookie of the
 * probe that did. */
#ifndef MOVRA_MULTI_EVENT_H
#define MOVRA_MULTI_EVENT_H

#ifdef __BPF__
typedef __u32 movra_mu32;
typedef __u64 movra_mu64;
#else
#include <stdint.h>
typedef uint32_t movra_mu32;
typedef uint64_t movra_mu64;
#endif

struct movra_multi_event {
    movra_mu32 tgid;
    movra_mu32 ret; /* 1 from the return program, 0 from the entry one */
    movra_mu64 cookie;
    movra_mu64 value; /* first argument at entry, return value at return */
};

#endif
