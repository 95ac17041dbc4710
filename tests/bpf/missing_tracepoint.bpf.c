// Loads, but names a tracepoint no kernel has.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} perf_event_array_map SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_movra_no_such_call")
int on_missing(void *ctx)
{
    __u32 v = 1;
    bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, &v, sizeof(v));
    return 0;
}
