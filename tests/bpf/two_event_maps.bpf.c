// A perf event array and a ring buffer, neither named perf_event_array_map:
// which one to read must be named.  Each getpgid call writes to both.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "wild_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} events SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 64 * 1024);
} rb SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getpgid")
int handle_getpgid(struct wild_sys_enter* ctx)
{
    __u32 zero = 0;
    struct wild_event* e = bpf_map_lookup_elem(&heap, &zero);

    if (!e || !wild_fill(e, 0, WILD_FULL, ctx))
        return 0;
    bpf_perf_event_output(ctx, &events, BPF_F_CURRENT_CPU, e, sizeof(*e));
    bpf_ringbuf_output(&rb, e, sizeof(*e), 0);
    return 0;
}
