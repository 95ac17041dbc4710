// A process whose first thread is not its last, for the filter tests: the
// calls come from another thread once the first is gone.
//   movra_thread_caller leader-exits TAG   main ends with pthread_exit();
//                                          a second thread then calls
//                                          getpgid(TAG) 5 times
//   movra_thread_caller thread-execs TAG CALLER
//                                          a second thread execs CALLER TAG 5
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static char** g_argv;

static void Nap(long lMs)
{
    struct timespec ts = {lMs / 1000, (lMs % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static void* CallAfterLeader(void* pArg)
{
    (void)pArg;
    Nap(100);  // the first thread has ended by now
    const long lTag = strtol(g_argv[2], NULL, 0);
    for (int i = 0; i < 5; ++i) {
        syscall(SYS_getpgid, lTag);
    }
    exit(0);
}

static void* Exec(void* pArg)
{
    (void)pArg;
    execl(g_argv[3], g_argv[3], g_argv[2], "5", (char*)NULL);
    perror("execl");
    exit(97);
}

int main(int argc, char** argv)
{
    g_argv = argv;
    pthread_t thread;
    if (argc == 3 && strcmp(argv[1], "leader-exits") == 0) {
        pthread_create(&thread, NULL, CallAfterLeader, NULL);
        pthread_exit(NULL);
    }
    if (argc == 4 && strcmp(argv[1], "thread-execs") == 0) {
        pthread_create(&thread, NULL, Exec, NULL);
        for (;;) {
            pause();
        }
    }
    fprintf(stderr, "usage: %s leader-exits TAG | thread-execs TAG CALLER\n", argv[0]);
    return 2;
}
