// The benchmark's object: the event map, a syscall tracepoint that nothing
// else in the project uses (with and without the header's process filter),
// and a plain uprobe program placed on the generated library's functions.
#include <linux/bpf.h>
#include <linux/ptrace.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>
#include <movraebpf.bpf.h>

#include "bench_event.h"

char LICENSE[] SEC("license") = "GPL";

// Key 0: the only process whose records are written (0: every process).
// Without it, other processes' calls would wake the consumer too.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} bench_filter SEC(".maps");

// Nothing refers to the record type by value, so it is named here to land
// in the object's BTF, for the command's typed records.
const struct movra_bench_event* unused_bench_event __attribute__((unused));

static __always_inline int emit(void* ctx, __u64 arg)
{
    struct movra_bench_event ev = {};
    __u32 key = 0;
    __u32* want = bpf_map_lookup_elem(&bench_filter, &key);

    ev.tgid = bpf_get_current_pid_tgid() >> 32;
    if (want && *want && *want != ev.tgid)
        return 0;
    ev.cpu = bpf_get_smp_processor_id();
    ev.arg = arg;
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid(void* ctx)
{
    return emit(ctx, 0);
}

// The same program behind the header's process filter, for what the call
// costs per event.
SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid_wanted(void* ctx)
{
    if (!movraebpf_wanted())
        return 0;
    return emit(ctx, 0);
}

SEC("uprobe")
int on_bench_uprobe(struct pt_regs* ctx)
{
    return emit(ctx, PT_REGS_PARM1(ctx));
}
