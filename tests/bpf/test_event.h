/* Record layout shared by the fixture programs and the tests. */
#ifndef MOVRA_TEST_EVENT_H
#define MOVRA_TEST_EVENT_H

#ifdef __BPF__
typedef __u32 movra_u32;
typedef __u64 movra_u64;
#else
#include <stdint.h>
typedef uint32_t movra_u32;
typedef uint64_t movra_u64;
#endif

enum movra_test_kind {
    MOVRA_KIND_TRACEPOINT = 1,  /* sys_enter_getpgid; arg = the pid argument */
    MOVRA_KIND_TRACEPOINT2 = 2, /* sys_enter_getsid; arg = the pid argument */
    MOVRA_KIND_UPROBE = 3,      /* arg = first function argument */
    MOVRA_KIND_URETPROBE = 4,   /* arg = return value */
    MOVRA_KIND_SELF_UPROBE = 5, /* uprobe declared in its own section */
};

struct movra_test_event {
    movra_u32 tgid;
    movra_u32 tid;
    movra_u32 kind;
    movra_u32 cpu;
    movra_u64 arg;
    movra_u64 config; /* config_map[0] when the program ran */
};

/* The function that the self-declared uprobe names; the test binary defines it. */
#define MOVRA_SELF_PROBE_TARGET movra_self_probe_target

#endif
