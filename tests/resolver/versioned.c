// A shared library for the resolver's table: two versions of one name, a
// version with no default, a function only the static table knows, an
// IFUNC, a data object and two static functions that share a name.
#define MOVRA_RV_FN __attribute__((noinline, used))

MOVRA_RV_FN long movra_rv_foo_v1(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 100;
}
MOVRA_RV_FN long movra_rv_foo_v2(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 200;
}
MOVRA_RV_FN long movra_rv_baz_v1(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 300;
}
__asm__(".symver movra_rv_foo_v1, foo@V1");
__asm__(".symver movra_rv_foo_v2, foo@@V2");
__asm__(".symver movra_rv_baz_v1, baz@V1");

static MOVRA_RV_FN long movra_rv_local(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag * 7;
}
static MOVRA_RV_FN long movra_rv_twin(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag * 11;
}
long movra_rv_twin_other(long tag);

MOVRA_RV_FN long bar(long tag)
{
    return movra_rv_local(tag) + movra_rv_twin(tag) + movra_rv_twin_other(tag);
}

static long movra_rv_ifunc_impl(long tag)
{
    return tag + 1;
}
static long (*movra_rv_ifunc_select(void))(long)
{
    return movra_rv_ifunc_impl;
}
long movra_rv_ifunc(long tag) __attribute__((ifunc("movra_rv_ifunc_select")));

long movra_rv_data[4] = {1, 2, 3, 4};
