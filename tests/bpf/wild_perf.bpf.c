// An object in the style of those written for libbpf alone: no header of
// this library, its perf event array called `events`, records built in a
// per-CPU heap, one of them trimmed to the bytes its string uses.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "wild_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} events SEC(".maps");

const volatile __u32 targ_tgid = 0;

static __always_inline int emit(struct wild_sys_enter* ctx, __u32 kind)
{
    __u32 zero = 0;
    struct wild_event* e = bpf_map_lookup_elem(&heap, &zero);

    if (!e || !wild_fill(e, targ_tgid, kind, ctx))
        return 0;
    bpf_perf_event_output(ctx, &events, BPF_F_CURRENT_CPU, e,
                          kind == WILD_FULL ? sizeof(*e) : wild_event_size(e));
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getpgid")
int handle_getpgid(struct wild_sys_enter* ctx)
{
    return emit(ctx, WILD_FULL);
}

SEC("tracepoint/syscalls/sys_enter_getsid")
int handle_getsid(struct wild_sys_enter* ctx)
{
    return emit(ctx, WILD_TRIMMED);
}
