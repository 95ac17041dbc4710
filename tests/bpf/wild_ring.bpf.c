// An object in the style of those written for libbpf alone: no header of
// this library, records in a ring buffer through bpf_ringbuf_reserve and
// bpf_ringbuf_submit, a const volatile filter set before load, and a
// record trimmed to the bytes its string uses.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "wild_event.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 256 * 1024);
} rb SEC(".maps");

const volatile __u32 targ_tgid = 0;

SEC("tracepoint/syscalls/sys_enter_getpgid")
int handle_getpgid(struct wild_sys_enter* ctx)
{
    struct wild_event* e = bpf_ringbuf_reserve(&rb, sizeof(*e), 0);

    if (!e)
        return 0;
    if (!wild_fill(e, targ_tgid, WILD_FULL, ctx)) {
        bpf_ringbuf_discard(e, 0);
        return 0;
    }
    bpf_ringbuf_submit(e, 0);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getsid")
int handle_getsid(struct wild_sys_enter* ctx)
{
    __u32 zero = 0;
    struct wild_event* e = bpf_map_lookup_elem(&heap, &zero);

    if (!e || !wild_fill(e, targ_tgid, WILD_TRIMMED, ctx))
        return 0;
    bpf_ringbuf_output(&rb, e, wild_event_size(e), 0);
    return 0;
}
