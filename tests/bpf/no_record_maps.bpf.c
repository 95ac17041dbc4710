// Broken on purpose for a reader of records: no perf event array and no
// ring buffer, only a counter.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} calls SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    __u32 key = 0;
    __u64* v = bpf_map_lookup_elem(&calls, &key);

    if (v)
        __sync_fetch_and_add(v, 1);
    return 0;
}
