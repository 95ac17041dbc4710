// Reads fields of the current task through CO-RE relocations, so that the
// object runs on any kernel whose BTF has them.
#include "vmlinux.h"
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

#include "consumer_event.h"

char LICENSE[] SEC("license") = "GPL";

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct consumer_event ev = {};

    ev.tgid = BPF_CORE_READ(task, tgid);
    ev.parent_tgid = BPF_CORE_READ(task, real_parent, tgid);
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
