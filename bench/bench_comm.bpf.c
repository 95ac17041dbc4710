// The comm records (bench_comm.h) through the library's perf buffer.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

#include "bench_comm.h"

char LICENSE[] SEC("license") = "GPL";

SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid_comm64(void* ctx)
{
    // The page-sized scratch record serves here too: both structs start with the same fields, so
    // its first 64 bytes form a valid movra_bench_comm64.
    struct movra_bench_comm4k* ev = bench_comm_record();

    if (ev)
        movraebpf_output(ctx, ev, sizeof(struct movra_bench_comm64));
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getppid")
int on_getppid_comm4k(void* ctx)
{
    struct movra_bench_comm4k* ev = bench_comm_record();

    // The whole page goes out, 32 bytes of fields and 4064 of pad.
    if (ev)
        movraebpf_output(ctx, ev, sizeof(*ev));
    return 0;
}
