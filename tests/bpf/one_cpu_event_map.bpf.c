// Loads and runs, but its event map has one entry: only CPU 0 has a ring,
// and a record from any other CPU is refused without a lost count.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "test_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(max_entries, 1);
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
    ev.cpu = bpf_get_smp_processor_id();
    ev.arg = ctx->args[0];
    bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}
