#include "vmlinux.h"
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} perf_event_array_map SEC(".maps");

struct event { __u32 tgid, parent_tgid; };
/* Keeps the type in the object's BTF, for `movraebpf run --record event`. */
const struct event *unused_event __attribute__((unused));

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void *ctx)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    struct event ev = {
        .tgid = BPF_CORE_READ(task, tgid),
        .parent_tgid = BPF_CORE_READ(task, real_parent, tgid),
    };
    bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}
