// Built without <movraebpf.bpf.h>: its own event map and one syscall
// tracepoint, which run -c and -p cannot filter.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "test_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} perf_event_array_map SEC(".maps");

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(struct sys_enter_ctx* ctx)
{
    struct movra_test_event ev = {};
    __u64 id = bpf_get_current_pid_tgid();

    ev.tgid = id >> 32;
    ev.tid = (__u32)id;
    ev.kind = MOVRA_KIND_TRACEPOINT;
    ev.arg = ctx->args[0];
    bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}
