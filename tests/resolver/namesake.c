// The exported movra_rv_namesake; namesake_local.c has a static one.
__attribute__((noinline, used)) long movra_rv_namesake(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 5;
}
