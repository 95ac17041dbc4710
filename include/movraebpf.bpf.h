/* The BPF side of libmovraebpf: the event map the library reads records
 * from, the call that sends one, and the process filter a host sets.
 * Include it once in a BPF object, after vmlinux.h or <linux/bpf.h>.
 * movraebpf_add_bpf_object() puts it on the include path. */
#ifndef MOVRAEBPF_BPF_H
#define MOVRAEBPF_BPF_H

#include <bpf/bpf_helpers.h>

/* In a uprobe program: the cookie the host gave the probe that fired, which
 * tells the offsets of one program apart (0 when none was given).  Works
 * alike for per-probe links and for the offsets of a multi link. */
static __always_inline __u64 movraebpf_cookie(void* ctx)
{
    return bpf_get_attach_cookie(ctx);
}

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
static __always_inline long movraebpf_output(void* ctx, void* data, __u64 size)
{
    return bpf_perf_event_output(ctx, &perf_event_array_map, BPF_F_CURRENT_CPU, data, size);
}

/* The process filter.  The host fills both maps; an object only calls
 * movraebpf_wanted().  Names start with movraebpf_, which is the
 * library's own prefix: keep it out of your programs and maps. */

/* movraebpf_state, key by key (each value a __u64):
 *   MOVRAEBPF_STATE_ON          1: only the thread groups in movraebpf_tgids
 *                               are wanted; 0 (as loaded): every one is
 *   MOVRAEBPF_STATE_TGID_OFFSET where struct task_struct keeps tgid in the
 *                               running kernel (0: children are not followed)
 *   MOVRAEBPF_STATE_UNFOLLOWED  children not added because the set was full
 *   MOVRAEBPF_STATE_SIGNAL_OFFSET  where struct task_struct keeps signal (0:
 *                               unknown, and a group leaves the set when its
 *                               leader exits)
 *   MOVRAEBPF_STATE_LIVE_OFFSET where struct signal_struct keeps live */
#define MOVRAEBPF_STATE_ON 0
#define MOVRAEBPF_STATE_TGID_OFFSET 1
#define MOVRAEBPF_STATE_UNFOLLOWED 2
#define MOVRAEBPF_STATE_SIGNAL_OFFSET 3
#define MOVRAEBPF_STATE_LIVE_OFFSET 4

#ifndef MOVRAEBPF_FILTER_MAX_TGIDS
#define MOVRAEBPF_FILTER_MAX_TGIDS 8192
#endif

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 5);
    __type(key, __u32);
    __type(value, __u64);
} movraebpf_state SEC(".maps");

/* The wanted thread groups, by tgid; the value is unused.  Allocated as
 * entries go in, so an object whose host never filters pays nothing. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MOVRAEBPF_FILTER_MAX_TGIDS);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u32);
    __type(value, __u8);
} movraebpf_tgids SEC(".maps");

/* True when no filter is set, or when the current thread group is in the
 * filter's set.  Call it first: if (!movraebpf_wanted()) return 0; */
static __always_inline int movraebpf_wanted(void)
{
    __u32 key = MOVRAEBPF_STATE_ON;
    __u64* on = bpf_map_lookup_elem(&movraebpf_state, &key);
    __u32 tgid;

    if (!on || !*on)
        return 1;
    tgid = bpf_get_current_pid_tgid() >> 32;
    return bpf_map_lookup_elem(&movraebpf_tgids, &tgid) != 0;
}

/* Following children: a host that filters a command and its descendants
 * attaches these two programs.  Define MOVRAEBPF_NO_FOLLOW before the
 * include to leave them out; the filter then holds what the host put in. */
#ifndef MOVRAEBPF_NO_FOLLOW

/* Runs in the parent.  The child is the second argument of the raw
 * tracepoint; its tgid is read at the offset the host found in the
 * kernel's BTF, so that the object itself needs no BTF of the kernel's. */
SEC("raw_tracepoint/sched_process_fork")
int movraebpf_fork(struct bpf_raw_tracepoint_args* ctx)
{
    __u32 key = MOVRAEBPF_STATE_ON;
    __u64* on = bpf_map_lookup_elem(&movraebpf_state, &key);
    __u32 parent = bpf_get_current_pid_tgid() >> 32;
    __u64* offset;
    __u64* unfollowed;
    __u32 child = 0;
    __u8 one = 1;

    if (!on || !*on || !bpf_map_lookup_elem(&movraebpf_tgids, &parent))
        return 0;
    key = MOVRAEBPF_STATE_TGID_OFFSET;
    offset = bpf_map_lookup_elem(&movraebpf_state, &key);
    if (!offset || !*offset)
        return 0;
    if (bpf_probe_read_kernel(&child, sizeof(child), (void*)(ctx->args[1] + *offset)) != 0 ||
        child == parent)
        return 0; /* a new thread of a wanted group is wanted already */
    if (bpf_map_update_elem(&movraebpf_tgids, &child, &one, BPF_ANY) != 0) {
        key = MOVRAEBPF_STATE_UNFOLLOWED;
        unfollowed = bpf_map_lookup_elem(&movraebpf_state, &key);
        if (unfollowed)
            __sync_fetch_and_add(unfollowed, 1);
    }
    return 0;
}

/* Fires for every exiting thread.  A group leaves the set when its last
 * thread exits, not its leader: the leader may end first (pthread_exit()
 * in main), and a thread that calls execve() takes the leader's place.
 * The kernel counts a group's threads that have not begun to exit in
 * signal->live, down before this tracepoint fires, so 0 here means the
 * whole group is going.  A host that did not find signal and live in the
 * kernel's BTF leaves their offsets 0, and the leader's exit stands in. */
SEC("raw_tracepoint/sched_process_exit")
int movraebpf_exit(struct bpf_raw_tracepoint_args* ctx)
{
    __u64 id = bpf_get_current_pid_tgid();
    __u32 tgid = id >> 32;
    __u32 key = MOVRAEBPF_STATE_SIGNAL_OFFSET;
    __u64* signal_offset = bpf_map_lookup_elem(&movraebpf_state, &key);
    __u64* live_offset;
    __u64 signal = 0;
    int live = 1;

    key = MOVRAEBPF_STATE_LIVE_OFFSET;
    live_offset = bpf_map_lookup_elem(&movraebpf_state, &key);
    if (!signal_offset || !*signal_offset || !live_offset) {
        if ((__u32)id == tgid)
            bpf_map_delete_elem(&movraebpf_tgids, &tgid);
        return 0;
    }
    /* Unreadable: the leader's exit stands in, so that no entry outlives
     * its process and comes to name another one. */
    if (bpf_probe_read_kernel(&signal, sizeof(signal), (void*)(ctx->args[0] + *signal_offset)) !=
            0 ||
        !signal || bpf_probe_read_kernel(&live, sizeof(live), (void*)(signal + *live_offset)) != 0)
        live = (__u32)id == tgid ? 0 : 1;
    if (live == 0)
        bpf_map_delete_elem(&movraebpf_tgids, &tgid);
    return 0;
}

#endif /* MOVRAEBPF_NO_FOLLOW */

#endif
