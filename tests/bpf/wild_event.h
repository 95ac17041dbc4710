/* The record of the wild_* fixtures, laid out as objects written for libbpf
 * alone lay theirs: a fixed head, then a string of which only the bytes in
 * use are sent (WILD_EVENT_SIZE), so a record may end before its type does. */
#ifndef MOVRA_WILD_EVENT_H
#define MOVRA_WILD_EVENT_H

#ifdef __BPF__
typedef __u32 wild_u32;
typedef __u64 wild_u64;
#else
#include <stdint.h>
typedef uint32_t wild_u32;
typedef uint64_t wild_u64;
#endif

#define WILD_COMM_LEN 16
#define WILD_NAME_LEN 64

enum wild_kind {
    WILD_FULL = 1,    /* sys_enter_getpgid: the whole struct */
    WILD_TRIMMED = 2, /* sys_enter_getsid: up to the name's NUL */
};

struct wild_event {
    wild_u32 tgid;
    wild_u32 kind;
    wild_u64 arg;      /* the syscall's pid argument */
    wild_u32 name_len; /* bytes of name in use, its NUL among them */
    char comm[WILD_COMM_LEN];
    char name[WILD_NAME_LEN]; /* the caller's comm again, as a tail */
};

#define WILD_BASE_SIZE __builtin_offsetof(struct wild_event, name)

#ifdef __BPF__
/* Where a record is built before it is copied out: too big for the stack
 * once its string grows, as in the objects this imitates. */
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct wild_event);
} heap SEC(".maps");

struct wild_sys_enter {
    __u64 common;
    long id;
    unsigned long args[6];
};

/* Fills e for the current task; false when it is not the one asked for. */
static __always_inline int wild_fill(struct wild_event* e, __u32 targ_tgid, __u32 kind,
                                     struct wild_sys_enter* ctx)
{
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    long len;

    if (targ_tgid && targ_tgid != tgid)
        return 0;
    __builtin_memset(e, 0, sizeof(*e));
    e->tgid = tgid;
    e->kind = kind;
    e->arg = ctx->args[0];
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    len = bpf_probe_read_kernel_str(e->name, sizeof(e->name), e->comm);
    e->name_len = len > 0 ? len : 0;
    return 1;
}

/* What WILD_EVENT_SIZE() sends, bounded for the verifier. */
static __always_inline __u32 wild_event_size(const struct wild_event* e)
{
    return WILD_BASE_SIZE + (e->name_len & (WILD_NAME_LEN - 1));
}
#endif

#endif
