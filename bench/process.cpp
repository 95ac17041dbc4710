/*
 * Sets up the process that the figures run in: it moves standard output aside, runs this program
 * again as a child and picks CPUs. PickCpus only records its choice in g_cpus and pins nothing
 * itself.
 */
#include "process.h"

#include "bench_util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace movra_bench {

Cpus g_cpus;

FILE* RedirectStdout()
{
    // Text still buffered must reach the original output before descriptor 1 changes.
    std::fflush(stdout);
    const int nOut = dup(1);
    const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nOut < 0 || nNull < 0 || dup2(nNull, 1) < 0) {
        Die("cannot redirect standard output");
    }
    close(nNull);
    // dup clears close-on-exec, so it is set again to keep the table's stream out of executed
    // children.
    fcntl(nOut, F_SETFD, FD_CLOEXEC);
    return fdopen(nOut, "w");
}

bool RunSelf(std::initializer_list<const char*> args, std::string& strOut)
{
    // Built before the fork: the child only calls what is safe there.
    std::vector<char*> vecArgv{const_cast<char*>("movraebpf_bench")};
    for (const char* psz : args) {
        vecArgv.push_back(const_cast<char*>(psz));
    }
    vecArgv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        Die("pipe failed");
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        Die("fork failed");
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv("/proc/self/exe", vecArgv.data());
        // Reached only when execv fails; the nonzero status makes RunSelf return false.
        _exit(127);
    }
    // Without this close the read loop would never reach end of file.
    close(fds[1]);
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) {
        strOut.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

void PickCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return;
    }
    std::vector<int> vecCpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) {
            vecCpus.push_back(i);
        }
    }
    // The last CPUs: CPU 0 tends to take more of the machine's interrupts.
    if (vecCpus.size() >= 2) {
        // With CPUs 0 to 7 allowed, the producer gets 7 and the consumer 6.
        g_cpus.nProducer = vecCpus[vecCpus.size() - 1];
        g_cpus.nConsumer = vecCpus[vecCpus.size() - 2];
    } else if (!vecCpus.empty()) {
        // With a single CPU only the consumer is given one; the producer stays at -1.
        g_cpus.nConsumer = vecCpus[0];
    }
}

}  // namespace movra_bench
