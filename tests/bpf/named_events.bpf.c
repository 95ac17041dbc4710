// An object in the style of those written without this library's header:
// its perf event array is called `events`, it keeps a per-CPU counter, and
// it holds a program that the kernel refuses, which a host that does not
// ask for it never loads.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "test_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} events SEC(".maps");

// A 4-byte value: the kernel gives each CPU an 8-byte slot of it.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 2);
    __type(key, __u32);
    __type(value, __u32);
} hits SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 8);
    __type(key, __u32);
    __type(value, __u64);
} counts SEC(".maps");

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid_events(struct sys_enter_ctx* ctx)
{
    struct movra_test_event ev = {};
    __u64 id = bpf_get_current_pid_tgid();
    __u32 key = 0;
    __u32* hit = bpf_map_lookup_elem(&hits, &key);

    if (hit)
        *hit += 1;
    ev.tgid = id >> 32;
    ev.tid = (__u32)id;
    ev.kind = MOVRA_KIND_TRACEPOINT;
    ev.cpu = bpf_get_smp_processor_id();
    ev.arg = ctx->args[0];
    bpf_perf_event_output(ctx, &events, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}

// Refused by the verifier: a hash-map lookup dereferenced without a check.
SEC("tracepoint/syscalls/sys_enter_getsid")
int refused(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    __u32 key = 0;
    __u64* v = bpf_map_lookup_elem(&counts, &key);
    *v += 1;
    return 0;
}
