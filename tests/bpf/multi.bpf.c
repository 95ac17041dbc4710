// Entry and return programs for many offsets at once: each record carries
// the cookie of the probe that fired.
#include <linux/bpf.h>
#include <linux/ptrace.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>
#define MOVRAEBPF_NO_FOLLOW /* uprobes only */
#include <movraebpf.bpf.h>

#include "multi_event.h"

char LICENSE[] SEC("license") = "GPL";

/* Keeps the type in the object's BTF, for `run --record movra_multi_event`. */
const struct movra_multi_event* unused_multi_event __attribute__((unused));

static __always_inline int emit(struct pt_regs* ctx, __u32 ret, __u64 value)
{
    struct movra_multi_event ev = {};

    ev.tgid = bpf_get_current_pid_tgid() >> 32;
    ev.ret = ret;
    ev.cookie = movraebpf_cookie(ctx);
    ev.value = value;
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}

SEC("uprobe")
int on_multi_entry(struct pt_regs* ctx)
{
    return emit(ctx, 0, PT_REGS_PARM1(ctx));
}

SEC("uretprobe")
int on_multi_return(struct pt_regs* ctx)
{
    return emit(ctx, 1, PT_REGS_RC(ctx));
}

// Marked for multi links by its section, as newer libbpf names it; libbpf
// 1.1 gives it no program type of its own.
SEC("uretprobe.multi")
int on_multi_section(struct pt_regs* ctx)
{
    return emit(ctx, 1, PT_REGS_RC(ctx));
}

// The same record from a program no uprobe placed: its cookie names no probe.
SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_multi_getpgid(void* ctx)
{
    struct movra_multi_event ev = {};

    ev.tgid = bpf_get_current_pid_tgid() >> 32;
    ev.cookie = movraebpf_cookie(ctx);
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
