// Without vmlinux.h: the UAPI headers and libbpf's, as before CO-RE.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "consumer_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} perf_event_array_map SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void *ctx)
{
    struct consumer_event ev = {};

    ev.tgid = bpf_get_current_pid_tgid() >> 32;
    bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}
