// Without vmlinux.h: the UAPI headers and libbpf's, as before CO-RE.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <movraebpf.bpf.h>

#include "consumer_event.h"

char LICENSE[] SEC("license") = "GPL";

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(void* ctx)
{
    struct consumer_event ev = {};

    ev.tgid = bpf_get_current_pid_tgid() >> 32;
    movraebpf_output(ctx, &ev, sizeof(ev));
    return 0;
}
