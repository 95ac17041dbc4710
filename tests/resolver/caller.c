// The program the targeting tests start or watch: opens LIB (a path as the
// caller sees it, which may exist only inside its chroot), then COUNT
// times calls SYMBOL(TAG) and getpid(), DELAY_MS apart, says so on stdout
// and exits with STATUS.  Needs nothing but the C library.
//   movra_rv_caller LIB SYMBOL TAG COUNT STATUS [DELAY_MS]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: %s LIB SYMBOL TAG COUNT STATUS [DELAY_MS]\n", argv[0]);
        return 2;
    }
    void* pLib = dlopen(argv[1], RTLD_NOW);
    if (pLib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    long (*pfn)(long) = (long (*)(long))dlsym(pLib, argv[2]);
    if (pfn == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 4;
    }
    const long lTag = strtol(argv[3], NULL, 0);
    const long lCount = strtol(argv[4], NULL, 0);
    const long lDelayMs = argc > 6 ? strtol(argv[6], NULL, 0) : 0;
    printf("caller %ld ready\n", (long)getpid());
    fflush(stdout);
    for (long i = 0; lCount < 0 || i < lCount; ++i) {
        pfn(lTag);
        getpid();
        if (lDelayMs > 0) {
            struct timespec ts = {lDelayMs / 1000, (lDelayMs % 1000) * 1000000L};
            nanosleep(&ts, NULL);
        }
    }
    printf("caller done\n");
    return atoi(argv[5]);
}
