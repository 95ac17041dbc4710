// A library for the multi-link tests: plain functions, and one whose first
// instruction carries a lock prefix, which x86 uprobes cannot single-step:
// the kernel refuses a probe there (ENOTSUPP) while the file is mapped.
#define MOVRA_MULTI_FN(name, bias) \
    __attribute__((noinline, visibility("default"))) long name(long tag) \
    {                                                                    \
        __asm__ volatile("" ::: "memory");                               \
        return tag + (bias);                                             \
    }

MOVRA_MULTI_FN(movra_multi_a, 100)
MOVRA_MULTI_FN(movra_multi_b, 200)
MOVRA_MULTI_FN(movra_multi_c, 300)
MOVRA_MULTI_FN(movra_multi_d, 400)

// long movra_multi_locked(long *counter): ++*counter, atomically.
__asm__(".text\n"
        ".globl movra_multi_locked\n"
        ".type movra_multi_locked, @function\n"
        "movra_multi_locked:\n"
        "\tlock incq (%rdi)\n"
        "\tmovq (%rdi), %rax\n"
        "\tret\n"
        ".size movra_multi_locked, .-movra_multi_locked\n");
