// The second static movra_rv_twin, at its own address.
static __attribute__((noinline, used)) long movra_rv_twin(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag * 13;
}

long movra_rv_twin_other(long tag)
{
    return movra_rv_twin(tag);
}
