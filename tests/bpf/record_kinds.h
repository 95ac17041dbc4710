/* A record with a member of every kind the typed decoder handles, shared
 * by the fixture program that fills it and the tests that read it back. */
#ifndef MOVRA_RECORD_KINDS_H
#define MOVRA_RECORD_KINDS_H

#ifdef __BPF__
typedef __u8 rk_u8;
typedef __s8 rk_s8;
typedef __u16 rk_u16;
typedef __s16 rk_s16;
typedef __u32 rk_u32;
typedef __s32 rk_s32;
typedef __u64 rk_u64;
typedef __s64 rk_s64;
#else
#include <stdint.h>
typedef uint8_t rk_u8;
typedef int8_t rk_s8;
typedef uint16_t rk_u16;
typedef int16_t rk_s16;
typedef uint32_t rk_u32;
typedef int32_t rk_s32;
typedef uint64_t rk_u64;
typedef int64_t rk_s64;
#endif

enum rk_color {
    RK_RED = 1,
    RK_GREEN = 2,
    RK_BLUE = 9,
};

struct rk_point {
    rk_s16 x;
    rk_u16 y;
};

union rk_word {
    rk_u32 u;
    rk_u8 bytes[4];
};

struct rk_record {
    rk_u32 tgid; /* who fired it */
    rk_u32 seq;  /* the syscall's argument */
    rk_u8 u8v;
    rk_s8 s8v;
    rk_u16 u16v;
    rk_s16 s16v;
    _Bool flag;
    char letter;
    rk_s32 s32v;
    rk_u32 u32v;
    rk_s64 s64v;
    rk_u64 u64v;
    char name[12]; /* a string up to the first NUL */
    rk_u16 triple[3];
    struct rk_point point;
    union rk_word word;
    enum rk_color color;
    enum rk_color odd; /* a value no enumerator has */
    const void* ptr;
    unsigned int bits_u : 3;
    int bits_s : 5;
    enum rk_color bits_e : 4;
    unsigned int : 4; /* padding has no name and no value */
    rk_u8 grid[2][2];
    unsigned __int128 big;
    __int128 sbig;
};

/* What the fixture writes, and what the tests expect back. */
#define RK_PTR 0xffff888012345678ull
#define RK_BIG_HIGH 0x1ull /* big = 2^64 + 5 */
#define RK_BIG_LOW 5ull
/* sbig = -2 */

/* The short record a getsid call produces: tgid, seq, u8v, s8v and u16v.
 * With perf's 4-byte size header it fills whole 8-byte words, so no padding
 * (which perf leaves unwritten) follows it. */
#define RK_SHORT_SIZE 12

#endif
