/* Records that carry the caller's comm, counted by it: one of 64 bytes and
 * one of a page, whose pad a count must not pay for.  Shared by the perf
 * and the ring buffer objects and the hosts that count their records. */
#ifndef MOVRA_BENCH_COMM_H
#define MOVRA_BENCH_COMM_H

#ifdef __BPF__
typedef __u8 movra_comm_u8;
typedef __u32 movra_comm_u32;
typedef __u64 movra_comm_u64;
#else
#include <stdint.h>
typedef uint8_t movra_comm_u8;
typedef uint32_t movra_comm_u32;
typedef uint64_t movra_comm_u64;
#endif

#define MOVRA_BENCH_COMM_OFFSET 16
#define MOVRA_BENCH_COMM_LEN 16

struct movra_bench_comm64 {
    movra_comm_u32 tgid;
    movra_comm_u32 cpu;
    movra_comm_u64 arg;
    char comm[MOVRA_BENCH_COMM_LEN];
    movra_comm_u8 pad[32];
};

struct movra_bench_comm4k {
    movra_comm_u32 tgid;
    movra_comm_u32 cpu;
    movra_comm_u64 arg;
    char comm[MOVRA_BENCH_COMM_LEN];
    movra_comm_u8 pad[4064];
};

#ifdef __BPF__
/* Key 0: the only process whose records are written. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} bench_filter SEC(".maps");

/* A page does not fit on the BPF stack: each CPU builds its record here. */
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct movra_bench_comm4k);
} bench_scratch SEC(".maps");

const struct movra_bench_comm64* unused_bench_comm64 __attribute__((unused));
const struct movra_bench_comm4k* unused_bench_comm4k __attribute__((unused));

/* This call's record, filled but for its pad; NULL when the process is
 * not the one wanted. */
static __always_inline struct movra_bench_comm4k* bench_comm_record(void)
{
    __u32 key = 0;
    __u32* want = bpf_map_lookup_elem(&bench_filter, &key);
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    struct movra_bench_comm4k* ev;

    if (want && *want && *want != tgid)
        return 0;
    ev = bpf_map_lookup_elem(&bench_scratch, &key);
    if (!ev)
        return 0;
    ev->tgid = tgid;
    ev->cpu = bpf_get_smp_processor_id();
    bpf_get_current_comm(ev->comm, sizeof(ev->comm));
    return ev;
}
#endif

#endif
