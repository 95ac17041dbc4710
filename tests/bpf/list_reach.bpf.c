// For `list`: types a map or a global leads to, beside those that only a
// program's context or a CO-RE read brings in (as vmlinux.h's structs come),
// and an array global too long to print whole on one line.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>

char LICENSE[] SEC("license") = "GPL";

struct lr_inner {
    __u32 a;
    __u32 b;
};

struct lr_value {
    __u64 count;
    struct lr_inner inner;
};

struct lr_event {
    __u32 pid;
    __u32 flags;
};

// As a kernel struct reads through CO-RE, with one it points to.
struct lr_mm {
    __u64 start;
} __attribute__((preserve_access_index));

struct lr_task {
    int tgid;
    struct lr_mm* mm;
} __attribute__((preserve_access_index));

struct lr_ctx {
    __u64 pad;
    long id;
    unsigned long args[6];
};

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4);
    __type(key, __u32);
    __type(value, struct lr_value);
} lr_counts SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} perf_event_array_map SEC(".maps");

const struct lr_event* unused_lr_event __attribute__((unused));

// 17 bytes set, the rest zero: 2077 in all.
__u8 lr_table[2077] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// Exactly 16 bytes, shown whole.
__u8 lr_small[16] = {0xaa, 0xbb};

SEC("tracepoint/syscalls/sys_enter_getpgid")
int lr_on_getpgid(struct lr_ctx* ctx)
{
    struct lr_task* task = (struct lr_task*)bpf_get_current_task();
    struct lr_event ev = {};
    ev.pid = BPF_CORE_READ(task, tgid);
    ev.flags = (__u32)BPF_CORE_READ(task, mm, start) + lr_table[ctx->id & 7] + lr_small[0];
    bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, &ev, sizeof(ev));
    return 0;
}
