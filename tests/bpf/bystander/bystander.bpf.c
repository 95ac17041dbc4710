// Not a fixture of the tests: what another BPF user on the machine keeps
// pinned while they run.  Its names are its own, so nothing can confuse its
// objects with the fixtures'.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} bystander_hits SEC(".maps");

SEC("tracepoint/syscalls/sys_enter_getppid")
int bystander_count(void *ctx)
{
    __u32 key = 0;
    __u64 *hits = bpf_map_lookup_elem(&bystander_hits, &key);

    if (hits)
        __sync_fetch_and_add(hits, 1);
    return 0;
}
