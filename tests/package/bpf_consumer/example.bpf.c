#include "vmlinux.h"
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

char LICENSE[] SEC("license") = "GPL";

struct event {
    __u32 tgid, parent_tgid;
};
/* Keeps the type in the object's BTF, for `movraebpf run --record event`. */
const struct event* unused_event __attribute__((unused));

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    if (!movraebpf_wanted()) /* run -c, -p: only the processes asked for */
        return 0;
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct event ev = {
        .tgid = BPF_CORE_READ(task, tgid),
        .parent_tgid = BPF_CORE_READ(task, real_parent, tgid),
    };
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
