/* Record layout of the bundled demo object, shared with the host that
 * decodes it. */
#ifndef MOVRA_DEMO_EVENT_H
#define MOVRA_DEMO_EVENT_H

#ifdef __BPF__
typedef __u32 movra_demo_u32;
typedef __u64 movra_demo_u64;
#else
#include <stdint.h>
typedef uint32_t movra_demo_u32;
typedef uint64_t movra_demo_u64;
#endif

/* "MVD1": tells a demo record from anything else a user's object emits. */
#define MOVRA_DEMO_MAGIC 0x3144564du
#define MOVRA_DEMO_COMM_LEN 16
#define MOVRA_DEMO_FILE_LEN 256

enum movra_demo_kind {
    MOVRA_DEMO_EXEC = 1,   /* execve entry; file = the program being started */
    MOVRA_DEMO_CALL = 2,   /* uprobe; value = first function argument */
    MOVRA_DEMO_RETURN = 3, /* uretprobe; value = return value */
};

struct movra_demo_event {
    movra_demo_u32 magic;
    movra_demo_u32 kind;
    movra_demo_u32 pid;  /* thread group id */
    movra_demo_u32 ppid; /* parent's thread group id */
    movra_demo_u64 value;
    char comm[MOVRA_DEMO_COMM_LEN];
    char file[MOVRA_DEMO_FILE_LEN];
};

#endif
