// Records for the run's answers: who called getpgid and with what
// argument, as an unsigned and a signed value; and the argument's log2
// slot counted in the kernel, for drawing a map as a histogram.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>
#include "bit_length.h"

char LICENSE[] SEC("license") = "GPL";

struct answer_event {
    __u32 tgid;
    __u32 tid;
    char comm[16];
    __u64 value;
    __s64 svalue;
};
const struct answer_event* unused_answer_event __attribute__((unused));

// Slot i counts the values of i bits: 0 for 0, 1 for 1, i for [2^(i-1), 2^i).
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 65);
    __type(key, __u32);
    __type(value, __u64);
} value_slots SEC(".maps");

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(struct sys_enter_ctx* ctx)
{
    struct answer_event ev = {};
    __u64 id = bpf_get_current_pid_tgid();
    __u32 slot;
    __u64* count;

    if (!movraebpf_wanted())
        return 0;
    ev.tgid = id >> 32;
    ev.tid = (__u32)id;
    bpf_get_current_comm(ev.comm, sizeof(ev.comm));
    ev.value = ctx->args[0];
    ev.svalue = (__s64)ctx->args[0];
    slot = bit_length(ev.value);
    count = bpf_map_lookup_elem(&value_slots, &slot);
    if (count)
        __sync_fetch_and_add(count, 1);
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
