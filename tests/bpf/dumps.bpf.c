// Maps filled by a program fired for real, for reading them back: calls by
// process and argument, a log2 histogram of the argument (index = slot),
// calls per CPU, a map without BTF types, and one that stays empty.  Only
// the processes the header's filter wants are counted.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

#include "dump_maps.h"
#include "bit_length.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 64);
    __type(key, struct dump_call_key);
    __type(value, struct dump_calls);
} calls SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, DUMP_HIST_SLOTS);
    __type(key, __u32);
    __type(value, __u64);
} hist SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} per_cpu SEC(".maps");

// Sized, not typed: no BTF to decode its keys and values by.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u64));
} untyped SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4);
    __type(key, __u64);
    __type(value, __u64);
} never SEC(".maps");

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

static __always_inline void add(void* map, void* key, __u64 n)
{
    __u64* v = bpf_map_lookup_elem(map, key);

    if (v)
        __sync_fetch_and_add(v, n);
    else
        bpf_map_update_elem(map, key, &n, BPF_NOEXIST);
}

SEC("tracepoint/syscalls/sys_enter_getpgid")
int count_getpgid(struct sys_enter_ctx* ctx)
{
    __u64 arg = ctx->args[0];
    struct dump_call_key key = {};
    struct dump_calls* seen;
    struct dump_calls first = {1, arg};
    __u32 slot = bit_length(arg);
    __u32 zero = 0;
    __u32 low = (__u32)arg;

    if (!movraebpf_wanted())
        return 0;
    key.tgid = bpf_get_current_pid_tgid() >> 32;
    key.arg = low;
    seen = bpf_map_lookup_elem(&calls, &key);
    if (seen) {
        __sync_fetch_and_add(&seen->count, 1);
        seen->last_arg = arg;
    } else {
        bpf_map_update_elem(&calls, &key, &first, BPF_NOEXIST);
    }
    if (slot < DUMP_HIST_SLOTS)
        add(&hist, &slot, 1);
    add(&per_cpu, &zero, 1);
    add(&untyped, &low, 1);
    return 0;
}
