// The process the filter tests start, watch or run beside: says its pid and
// its parent's, then COUNT times (-1: until killed) calls getpgid(TAG),
// DELAY_MS apart, and exits 0.
//   movra_getpgid_caller TAG COUNT [DELAY_MS]
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s TAG COUNT [DELAY_MS]\n", argv[0]);
        return 2;
    }
    const long lTag = strtol(argv[1], NULL, 0);
    const long lCount = strtol(argv[2], NULL, 0);
    const long lDelayMs = argc > 3 ? strtol(argv[3], NULL, 0) : 0;
    printf("getpgid caller pid=%ld ppid=%ld\n", (long)getpid(), (long)getppid());
    fflush(stdout);
    for (long i = 0; lCount < 0 || i < lCount; ++i) {
        syscall(SYS_getpgid, lTag);
        if (lDelayMs > 0) {
            struct timespec ts = {lDelayMs / 1000, (lDelayMs % 1000) * 1000000L};
            nanosleep(&ts, NULL);
        }
    }
    return 0;
}
