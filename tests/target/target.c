// A shared library whose functions the uprobe tests probe.  Each returns
// its argument plus a distinct bias, so entry and return records name the
// function that produced them.
#define MOVRA_TARGET_FN(name, bias)                                      \
    __attribute__((noinline, visibility("default"))) long name(long tag) \
    {                                                                    \
        __asm__ volatile("" ::: "memory");                               \
        return tag + (bias);                                             \
    }

MOVRA_TARGET_FN(movra_target_a, 1000)
MOVRA_TARGET_FN(movra_target_b, 2000)
MOVRA_TARGET_FN(movra_target_c, 3000)
