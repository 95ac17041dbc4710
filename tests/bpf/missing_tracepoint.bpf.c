// Loads, but names a tracepoint no kernel has.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

char LICENSE[] SEC("license") = "GPL";

SEC("tracepoint/syscalls/sys_enter_movra_no_such_call")
int on_missing(void* ctx)
{
    __u32 v = 1;
    movraebpf_output(ctx, &v, sizeof(v));
    return 0;
}
