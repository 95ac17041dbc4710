// Broken on purpose: loads, but its event map has another name.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} other_events SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    __u32 v = 1;
    bpf_perf_event_output(ctx, &other_events, BPF_F_CURRENT_CPU, &v, sizeof(v));
    return 0;
}
