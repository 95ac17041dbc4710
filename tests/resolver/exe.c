// A position-dependent executable: its text segment's virtual address is
// not its file offset.  Prints the file offset of movra_rv_exe_fn as the
// kernel maps it, from /proc/self/maps, for the resolver test to compare.
#include <stdio.h>
#include <string.h>

__attribute__((noinline, used)) long movra_rv_exe_fn(long tag)
{
    __asm__ volatile("" ::: "memory");
    return tag + 1;
}

int main(void)
{
    unsigned long ulAddr = (unsigned long)&movra_rv_exe_fn;
    FILE* pMaps = fopen("/proc/self/maps", "r");
    char szLine[4096];
    while (pMaps && fgets(szLine, sizeof szLine, pMaps)) {
        unsigned long ulStart, ulEnd, ulOff;
        if (sscanf(szLine, "%lx-%lx %*s %lx", &ulStart, &ulEnd, &ulOff) == 3 && ulAddr >= ulStart &&
            ulAddr < ulEnd) {
            printf("0x%lx 0x%lx\n", ulAddr, ulAddr - ulStart + ulOff);
            return 0;
        }
    }
    return 1;
}
