// One function under several names, as the C library has them: its
// exported default version, an older exported version under another name,
// internal aliases the version script makes local, and the name of its
// definition.  And a function with local names only.
#define MOVRA_RV_FN __attribute__((noinline, used))

MOVRA_RV_FN long movra_rv_alias_impl(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 41;
}
extern long __GI_movra_rv_alias(long) __attribute__((alias("movra_rv_alias_impl")));
extern long movra_rv_alias_v2(long) __attribute__((alias("movra_rv_alias_impl")));
extern long movra_rv_alias_compat(long) __attribute__((alias("movra_rv_alias_impl")));
__asm__(".symver movra_rv_alias_v2, movra_rv_alias@@V2");
__asm__(".symver movra_rv_alias_compat, __movra_rv_alias@V1");

static MOVRA_RV_FN long movra_rv_alias_hidden(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 43;
}
extern long __GI_movra_rv_alias_hidden(long) __attribute__((alias("movra_rv_alias_hidden")));

long movra_rv_alias_caller(long tag)
{
    return movra_rv_alias_impl(tag) + movra_rv_alias_hidden(tag);
}
