// A per-CPU array whose 4-byte values the kernel copies 8 bytes apart, one
// slot per possible CPU: what --set writes into it, and how.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 2);
    __type(key, __u32);
    __type(value, __u32);
} percpu_map SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    __u32 key = 0;
    __u32* value = bpf_map_lookup_elem(&percpu_map, &key);
    if (value)
        movraebpf_output(ctx, value, sizeof(*value));
    return 0;
}
