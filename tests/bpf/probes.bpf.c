// The good fixture: the event map, two syscall tracepoints, entry and return
// uprobes, a self-declared uprobe, a program no generic attach can place,
// a config map whose value every record carries, and two filters that keep
// other processes' records out of the buffers: the header's, which the
// command sets for -c and -p, and a tgid map of its own, which --set fills.
#include <linux/bpf.h>
#include <linux/ptrace.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>
#include <movraebpf.bpf.h>

#include "test_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 4);
    __type(key, __u32);
    __type(value, __u64);
} config_map SEC(".maps");

// The syscall tracepoints fire in every process on the machine; a host
// beside busy neighbours writes its own tgid here.  0: every process.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} tgid_filter_map SEC(".maps");

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

static __always_inline int emit(void* ctx, __u32 kind, __u64 arg)
{
    struct movra_test_event ev = {};
    __u64 id = bpf_get_current_pid_tgid();
    __u32 key = 0;
    __u64* cfg = bpf_map_lookup_elem(&config_map, &key);
    __u32* only = bpf_map_lookup_elem(&tgid_filter_map, &key);

    if (!movraebpf_wanted())
        return 0;
    if (only && *only && *only != id >> 32)
        return 0;
    ev.tgid = id >> 32;
    ev.tid = (__u32)id;
    ev.kind = kind;
    ev.cpu = bpf_get_smp_processor_id();
    ev.arg = arg;
    if (cfg)
        ev.config = *cfg;
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(struct sys_enter_ctx* ctx)
{
    return emit(ctx, MOVRA_KIND_TRACEPOINT, ctx->args[0]);
}

SEC("tracepoint/syscalls/sys_enter_getsid")
int on_getsid(struct sys_enter_ctx* ctx)
{
    return emit(ctx, MOVRA_KIND_TRACEPOINT2, ctx->args[0]);
}

SEC("uprobe")
int on_uprobe(struct pt_regs* ctx)
{
    return emit(ctx, MOVRA_KIND_UPROBE, PT_REGS_PARM1(ctx));
}

SEC("uretprobe")
int on_uretprobe(struct pt_regs* ctx)
{
    return emit(ctx, MOVRA_KIND_URETPROBE, PT_REGS_RC(ctx));
}

SEC("uprobe//proc/self/exe:movra_self_probe_target")
int on_self_uprobe(struct pt_regs* ctx)
{
    return emit(ctx, MOVRA_KIND_SELF_UPROBE, PT_REGS_PARM1(ctx));
}

// Loads fine, but a socket filter has no attach point of its own.
SEC("socket")
int not_attachable(struct __sk_buff* skb)
{
    (void)skb; /* the attach point's context, not read */
    return 0;
}
