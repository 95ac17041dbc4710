// The library the targeting tests probe by every spelling: a function whose
// first 16 bytes are one-byte instructions (so +16 and +0x10 are places a
// probe can sit), a family for globs with an IFUNC and an import among its
// names, and C++ overloads in a namespace.
#include <cstdio>

extern "C" {

__asm__(".text\n"
        ".globl movra_rv_sled\n"
        ".type movra_rv_sled, @function\n"
        "movra_rv_sled:\n"
        ".rept 16\n"
        "nop\n"
        ".endr\n"
        "lea 1(%rdi), %rax\n"
        "ret\n"
        ".size movra_rv_sled, .-movra_rv_sled\n");

#define MOVRA_RV_FN __attribute__((noinline, used, visibility("default")))

MOVRA_RV_FN long movra_rv_glob_one(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 1;
}
MOVRA_RV_FN long movra_rv_glob_two(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 2;
}
MOVRA_RV_FN long movra_rv_glob_three(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 3;
}

static long movra_rv_ifunc_impl(long tag)
{
    return tag + 4;
}
static long (*movra_rv_ifunc_select(void))(long)
{
    return movra_rv_ifunc_impl;
}
long movra_rv_glob_ifunc(long tag)
    __attribute__((ifunc("movra_rv_ifunc_select"), visibility("default")));

// GCC's clones, named by hand (asm names) so that every compiler makes the
// same ones: a C function here only as its .isra copy, as when the
// original was inlined into every caller.
MOVRA_RV_FN long movra_rv_half_clone(long tag) __asm__("movra_rv_half.isra.0");
long movra_rv_half_clone(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 50;
}

// Defined nowhere (weak, so nothing needs it): an import among the glob's
// matches.
long movra_rv_glob_import(long tag) __attribute__((weak));
MOVRA_RV_FN long movra_rv_calls_import(long tag)
{
    return movra_rv_glob_import ? movra_rv_glob_import(tag) : 0;
}

}  // extern "C"

namespace movra_rv {
class Shape {
public:
    MOVRA_RV_FN static long area(long tag);
    MOVRA_RV_FN static long area(long tag, int scale);
    MOVRA_RV_FN static long perimeter(long tag);
};

// A const member function: found by its name with or without "const".
class Box {
public:
    MOVRA_RV_FN long volume(long tag) const;
};

long Box::volume(long tag) const
{
    __asm__ volatile("" ::: "memory");
    return tag + 40;
}

// Clones of C++ functions: Box::radius(long) const only as a clone, whose
// name `symbols` prints as "movra_rv::Box::radius(long) const [clone
// .isra.0]"; Clone::twice both as itself and as a .constprop copy.
MOVRA_RV_FN long radius_clone(long tag) __asm__("_ZNK8movra_rv3Box6radiusEl.isra.0");
long radius_clone(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 60;
}

class Clone {
public:
    MOVRA_RV_FN static long twice(long tag);
};
long Clone::twice(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 70;
}
MOVRA_RV_FN long twice_clone(long tag) __asm__("_ZN8movra_rv5Clone5twiceEl.constprop.0");
long twice_clone(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 71;
}

long Shape::area(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 10;
}
long Shape::area(long tag, int scale)
{
    __asm__ volatile("" ::: "memory");
    return tag + 20 + scale;
}
long Shape::perimeter(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 30;
}
}  // namespace movra_rv
