// A record of every member kind, for the typed decoder: a full record on
// each getpgid call and a short one on each getsid call, tagged with the
// caller's tgid and the call's argument.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
// Filtered for -c and -p, without following children: the header's opt-out.
#define MOVRAEBPF_NO_FOLLOW
#include <movraebpf.bpf.h>

#include "record_kinds.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16);
    __type(key, __u32);
    __type(value, __u64);
} seen_map SEC(".maps");

// Nothing refers to the record type by value, so it is named here to land
// in the object's BTF.
const struct rk_record* unused_rk_record __attribute__((unused));

struct sys_enter_ctx {
    __u64 common;
    long id;
    unsigned long args[6];
};

static __always_inline void fill(struct rk_record* r, __u64 seq)
{
    __builtin_memset(r, 0, sizeof(*r));
    r->tgid = bpf_get_current_pid_tgid() >> 32;
    r->seq = (__u32)seq;
    r->u8v = 200;
    r->s8v = -100;
    r->u16v = 65000;
    r->s16v = -30000;
    r->flag = 1;
    r->letter = 'A';
    r->s32v = -2000000000;
    r->u32v = 4000000000u;
    r->s64v = -9000000000000000000ll;
    r->u64v = 18000000000000000000ull;
    // Byte by byte: a string literal would need a data section of its own.
    r->name[0] = 'h';
    r->name[1] = 'i';
    r->name[2] = '"';
    r->name[3] = '\\';
    r->name[4] = (char)0xff;
    r->name[5] = 0x01;
    r->name[6] = ' ';
    r->name[8] = 'x'; /* after the NUL: not part of the string */
    r->triple[0] = 1;
    r->triple[1] = 2;
    r->triple[2] = 3;
    r->point.x = -7;
    r->point.y = 7;
    r->word.u = 0x04030201;
    r->color = RK_GREEN;
    r->odd = (enum rk_color)7;
    r->ptr = (const void*)RK_PTR;
    r->bits_u = 5;
    r->bits_s = -9;
    r->bits_e = RK_BLUE;
    r->grid[0][0] = 1;
    r->grid[0][1] = 2;
    r->grid[1][0] = 3;
    r->grid[1][1] = 4;
    r->big = ((unsigned __int128)RK_BIG_HIGH << 64) | RK_BIG_LOW;
    r->sbig = -2;
}

SEC("tracepoint/syscalls/sys_enter_getpgid")
int on_getpgid(struct sys_enter_ctx* ctx)
{
    struct rk_record r;
    if (!movraebpf_wanted())
        return 0;
    fill(&r, ctx->args[0]);
    movraebpf_output(ctx, &r, sizeof(r));
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_getsid")
int on_getsid(struct sys_enter_ctx* ctx)
{
    struct rk_record r;
    if (!movraebpf_wanted())
        return 0;
    fill(&r, ctx->args[0]);
    movraebpf_output(ctx, &r, RK_SHORT_SIZE);
    return 0;
}

SEC("uprobe")
int on_uprobe(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    return 0;
}

SEC("socket")
int no_attach(void* ctx)
{
    (void)ctx; /* the attach point's context, not read */
    return 0;
}
