/* The BPF side of libmovraebpf: the event map the library reads records
 * from, and the call that sends one.  Include it once in a BPF object,
 * after vmlinux.h or <linux/bpf.h>.  movraebpf_add_bpf_object() puts it on
 * the include path. */
#ifndef MOVRAEBPF_BPF_H
#define MOVRAEBPF_BPF_H

#include <bpf/bpf_helpers.h>

/* StartWork opens its perf buffer on the map of this name and type; libbpf
 * sizes it to the machine's CPUs. */
struct {
    __uint(type, BPF_MAP_TYPE_PERF_EVENT_ARRAY);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, sizeof(__u32));
} perf_event_array_map SEC(".maps");

/* Sends SIZE bytes at DATA to the host through the current CPU's buffer.
 * 0, or a negative error: -ENOSPC when that buffer is full, which the host
 * is told of as a lost record. */
static __always_inline long movraebpf_output(void *ctx, void *data, __u64 size)
{
    return bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, data, size);
}

#endif
