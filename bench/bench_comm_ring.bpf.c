// The comm records (bench_comm.h) through a ring buffer as large as the
// ring buffer rows of the delivery figure use.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "bench_comm.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 4 << 20);
} bench_ring SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid_comm64(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    struct movra_bench_comm4k* ev = bench_comm_record();

    if (ev)
        bpf_ringbuf_output(&bench_ring, ev, sizeof(struct movra_bench_comm64), 0);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid_comm4k(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    struct movra_bench_comm4k* ev = bench_comm_record();

    if (ev)
        bpf_ringbuf_output(&bench_ring, ev, sizeof(*ev), 0);
    return 0;
}
