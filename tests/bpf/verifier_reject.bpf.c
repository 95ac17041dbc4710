// Broken on purpose: dereferences a hash-map lookup without a null check.
// (A constant-key array lookup would be accepted by recent kernels.)
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 8);
    __type(key, __u32);
    __type(value, __u64);
} counts SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    __u32 key = 0;
    __u64* v = bpf_map_lookup_elem(&counts, &key);
    *v += 1;
    return 0;
}
