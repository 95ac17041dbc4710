// The object `movraebpf run` loads when given none: new processes from the
// execve tracepoint, plus entry and return probes ready to place anywhere.
#include <linux/bpf.h>
#include <linux/ptrace.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>
#include <movraebpf.bpf.h>

#include "demo/demo_event.h"

char LICENSE[] SEC("license") = "GPL";

// Scratch space: the record is too big for the BPF stack next to the
// helpers' own frames.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct movra_demo_event);
} demo_scratch SEC(".maps");

// Only the fields read here; CO-RE finds their offsets in the running
// kernel's BTF.
struct task_struct {
    struct task_struct* real_parent;
    int tgid;
} __attribute__((preserve_access_index));

struct sys_enter_execve_ctx {
    __u64 common;
    long id;
    const char* filename;
    const char* const* argv;
    const char* const* envp;
};

// Null for a process the host's filter leaves out (run -c, -p), too.
static __always_inline struct movra_demo_event* begin(__u32 kind)
{
    __u32 key = 0;
    struct movra_demo_event* ev;
    if (!movraebpf_wanted())
        return 0;
    ev = bpf_map_lookup_elem(&demo_scratch, &key);
    if (!ev)
        return 0;
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    ev->magic = MOVRA_DEMO_MAGIC;
    ev->kind = kind;
    ev->pid = bpf_get_current_pid_tgid() >> 32;
    ev->ppid = BPF_CORE_READ(task, real_parent, tgid);
    ev->value = 0;
    ev->file[0] = 0;
    bpf_get_current_comm(ev->comm, sizeof(ev->comm));
    return ev;
}

SEC("tracepoint/syscalls/sys_enter_execve")
int on_execve(struct sys_enter_execve_ctx* ctx)
{
    struct movra_demo_event* ev = begin(MOVRA_DEMO_EXEC);
    if (!ev)
        return 0;
    bpf_probe_read_user_str(ev->file, sizeof(ev->file), ctx->filename);
    movraebpf_output(ctx, ev, sizeof(*ev));
    return 0;
}

SEC("uprobe")
int on_call(struct pt_regs* ctx)
{
    struct movra_demo_event* ev = begin(MOVRA_DEMO_CALL);
    if (!ev)
        return 0;
    ev->value = PT_REGS_PARM1(ctx);
    movraebpf_output(ctx, ev, sizeof(*ev));
    return 0;
}

SEC("uretprobe")
int on_return(struct pt_regs* ctx)
{
    struct movra_demo_event* ev = begin(MOVRA_DEMO_RETURN);
    if (!ev)
        return 0;
    ev->value = PT_REGS_RC(ctx);
    movraebpf_output(ctx, ev, sizeof(*ev));
    return 0;
}
