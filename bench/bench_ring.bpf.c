// The benchmark's ring buffer object: bench.bpf.o's tracepoint and filter,
// with the records in a ring buffer, as the delivery and drain figures of
// perf buffers measure them.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "bench_event.h"

char LICENSE[] SEC("license") = "GPL";

// As large as the perf side's drain buffer on one CPU (1024 pages).
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 4 << 20);
} bench_ring SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} bench_filter SEC(".maps");

const struct movra_bench_event* unused_bench_event __attribute__((unused));

SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    struct movra_bench_event ev = {};
    __u32 key = 0;
    __u32* want = bpf_map_lookup_elem(&bench_filter, &key);

    ev.tgid = bpf_get_current_pid_tgid() >> 32;
    if (want && *want && *want != ev.tgid)
        return 0;
    ev.cpu = bpf_get_smp_processor_id();
    bpf_ringbuf_output(&bench_ring, &ev, sizeof(ev), 0);
    return 0;
}
