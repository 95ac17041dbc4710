// An object in the style of the tools built on libbpf skeletons: its
// settings are const volatile globals that the loader fills in before load
// (a pid, a threshold, a flag, a mode, a command name), it counts in .data
// and .bss, and it carries a program this kernel does not load (an fentry,
// where there are no trampolines), which a loader that does not ask for it
// leaves out.  No header of this library: its perf event array is `events`.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <stdbool.h>

#include "wild_filters.h"

char LICENSE[] SEC("license") = "GPL";

typedef int pid_t;

const volatile pid_t targ_pid = 0;
const volatile wf_u64 min_arg = 0; /* like min_us: below it, nothing is written */
const volatile bool even_only = false;
const volatile enum wf_mode mode = WF_MODE_ALL;
const volatile char targ_comm[16] = {};
const volatile wf_s16 bias = -300;
const volatile struct wf_pair pair = {7, 9};
wf_u32 written = 5;
wf_u64 seen;
/* Keeps the record's type in the object's BTF, for run --record wf_event. */
const struct wf_event* unused_wf_event __attribute__((unused));

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} events SEC(".maps");

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

static bool comm_matches(const char* comm)
{
    if (!targ_comm[0])
        return true;
    for (int i = 0; i < 16; i++) {
        if (comm[i] != targ_comm[i])
            return false;
        if (!comm[i])
            break;
    }
    return true;
}

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(struct sys_enter_ctx* ctx)
{
    struct wf_event ev = {};
    pid_t tgid = bpf_get_current_pid_tgid() >> 32;

    if (targ_pid && tgid != targ_pid)
        return 0;
    ev.arg = ctx->args[0];
    if (ev.arg < min_arg)
        return 0;
    if (even_only && (ev.arg & 1))
        return 0;
    if (mode == WF_MODE_NONE)
        return 0;
    bpf_get_current_comm(ev.comm, sizeof(ev.comm));
    if (!comm_matches(ev.comm))
        return 0;
    if (mode == WF_MODE_DEBUG)
        bpf_printk("getpgid %d", tgid); /* its format is a static of .rodata */
    ev.tgid = tgid;
    ev.mode = mode;
    ev.bias = bias;
    ev.written = written + pair.lo - pair.lo;
    __sync_fetch_and_add(&seen, 1);
    bpf_perf_event_output(ctx, &events, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}

SEC("fentry/__x64_sys_getpgid")
int extra_fentry(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    return 0;
}
