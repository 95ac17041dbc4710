// A static function named like the library's exported one, reachable
// only from here.
static __attribute__((noinline, used)) long movra_rv_namesake(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag * 17;
}

long movra_rv_namesake_caller(long tag)
{
    return movra_rv_namesake(tag);
}
