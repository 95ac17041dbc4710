// A library for the multi-link tests: plain functions, and one whose first
// instruction carries a lock prefix, which x86 uprobes cannot single-step:
// the kernel refuses a probe there (ENOTSUPP) while the file is mapped.
#define MOVRA_MULTI_FN(name, bias)                                       \
    __attribute__((noinline, visibility("default"))) long name(long tag) \
    {                                                                    \
        __asm__ volatile("" ::: "memory");                               \
        return tag + (bias);                                             \
    }

MOVRA_MULTI_FN(movra_multi_a, 100)
MOVRA_MULTI_FN(movra_multi_b, 200)
MOVRA_MULTI_FN(movra_multi_c, 300)
MOVRA_MULTI_FN(movra_multi_d, 400)

// long movra_multi_locked(long *counter): ++*counter, atomically.  Its
// 16-bit twin has the operand-size prefix before the lock prefix, so that
// its first byte looks harmless.
__asm__(".text\n"
        ".globl movra_multi_locked\n"
        ".type movra_multi_locked, @function\n"
        "movra_multi_locked:\n"
        "\tlock incq (%rdi)\n"
        "\tmovq (%rdi), %rax\n"
        "\tret\n"
        ".size movra_multi_locked, .-movra_multi_locked\n"
        ".globl movra_multi_locked16\n"
        ".type movra_multi_locked16, @function\n"
        "movra_multi_locked16:\n"
        "\t.byte 0x66, 0xf0, 0xff, 0x07\n" /* lock incw (%rdi) */
        "\tmovzwl (%rdi), %eax\n"
        "\tret\n"
        ".size movra_multi_locked16, .-movra_multi_locked16\n");
