// The header's filter with room for two processes: a command and one child
// at a time fit, a grandchild does not.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#define MOVRAEBPF_FILTER_MAX_TGIDS 2
#include <movraebpf.bpf.h>

#include "test_event.h"

char LICENSE[] SEC("license") = "GPL";

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(struct sys_enter_ctx* ctx)
{
    struct movra_test_event ev = {};
    __u64 id = bpf_get_current_pid_tgid();

    if (!movraebpf_wanted())
        return 0;
    ev.tgid = id >> 32;
    ev.tid = (__u32)id;
    ev.kind = MOVRA_KIND_TRACEPOINT;
    ev.arg = ctx->args[0];
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
