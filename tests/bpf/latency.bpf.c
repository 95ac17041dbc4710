// A latency histogram kept in the kernel, beside records for one kept by
// the command: a function's time from entry to return, per thread.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>
#include "bit_length.h"

char LICENSE[] SEC("license") = "GPL";

struct lat_event {
    __u32 tgid;
    __u64 lat_ns;
};
/* Keeps the type in the object's BTF, for `run --record lat_event`. */
const struct lat_event* unused_lat_event __attribute__((unused));

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 10240);
    __type(key, __u32);   /* thread id */
    __type(value, __u64); /* entry time */
} lat_start SEC(".maps");

/* Entry i counts the latencies of i bits: 0, 1, then [2^(i-1), 2^i) ns. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 65);
    __type(key, __u32);
    __type(value, __u64);
} lat_slots SEC(".maps");

SEC("uprobe")
int on_entry(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    __u32 tid = (__u32)bpf_get_current_pid_tgid();
    __u64 now = bpf_ktime_get_ns();

    if (!movraebpf_wanted())
        return 0;
    bpf_map_update_elem(&lat_start, &tid, &now, BPF_ANY);
    return 0;
}

SEC("uretprobe")
int on_return(void* ctx)
{
    __u64 id = bpf_get_current_pid_tgid();
    __u32 tid = (__u32)id;
    __u64* start = bpf_map_lookup_elem(&lat_start, &tid);
    __u32 slot;
    __u64* count;

    if (!start)
        return 0;
    struct lat_event ev = {.tgid = id >> 32, .lat_ns = bpf_ktime_get_ns() - *start};
    bpf_map_delete_elem(&lat_start, &tid);
    slot = bit_length(ev.lat_ns);
    count = bpf_map_lookup_elem(&lat_slots, &slot);
    if (count)
        __sync_fetch_and_add(count, 1);
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
