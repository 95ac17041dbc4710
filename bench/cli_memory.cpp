// The command's own peak resident set for one short run, with and without
// -c: what following a command costs in memory, beside bpftrace's -c.
#include "cli_bench.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace movra_cli_bench {
namespace {

// ru_maxrss (KiB) of the program run to its end with its output on
// /dev/null; -1 when it failed.
long PeakKb(const std::vector<std::string>& args)
{
    // argv borrows the strings of args, which outlive the fork and the exec. The cast is needed
    // because execvp takes pointers to non-const char, though it does not change the text.
    std::vector<char*> argv;
    for (const std::string& str : args) {
        argv.push_back(const_cast<char*>(str.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fdNull = open("/dev/null", O_RDWR);
        dup2(fdNull, STDOUT_FILENO);
        dup2(fdNull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit leaves the stdio buffers copied from the parent
        // unwritten, so table text is not printed twice; the status 127 makes the parent return
        // -1.
        _exit(127);
    }
    int nStatus = 0;
    rusage usage{};
    // wait4 reports the usage of this child, where getrusage for children would give the largest
    // of all runs so far.
    if (pid < 0 || wait4(pid, &nStatus, 0, &usage) != pid || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

// For an even count this takes the upper of the two middle values, unlike Median: {10, 20, 30, 40}
// gives 30.
long MedianKb(std::vector<long> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

void CliMemoryFigure()
{
    // Both command lines share this start and differ only in what ends the run after 0.3 s, so the
    // difference in memory is down to -c.
    const std::vector<std::string> run = {MOVRA_CLI_EXE, "run", MOVRA_BENCH_OBJECT, "--prog",
                                          "on_getppid"};
    std::vector<std::string> plain = run, command = run;
    plain.insert(plain.end(), {"--duration", "0.3"});
    command.insert(command.end(), {"-c", "sleep 0.3"});
    const bool bBpftrace = g_opt.bBpftrace && HaveBpftrace();
    const std::vector<std::string> bpftrace = {
        "bpftrace", "-e", "tracepoint:syscalls:sys_enter_getppid /pid == cpid/ { @ = count(); }",
        "-c", "sleep 0.3"};
    std::vector<long> plainKb, commandKb, bpftraceKb;
    for (int r = 0; r < g_opt.nRounds; ++r) {
        plainKb.push_back(PeakKb(plain));
        commandKb.push_back(PeakKb(command));
        if (bBpftrace) {
            bpftraceKb.push_back(PeakKb(bpftrace));
        }
    }
    std::fprintf(g_pOut, "Peak RSS of one 0.3 s run (ru_maxrss), median of %d\n", g_opt.nRounds);
    const long lPlain = MedianKb(plainKb), lCommand = MedianKb(commandKb);
    std::fprintf(g_pOut, "%-34s %8ld KiB\n", "movraebpf run (no -c)", lPlain);
    // Medians of 9000 and 10500 KiB give 1500 KiB added, which is ok. A median of -1, from failed
    // runs, makes it a MISS whatever the difference.
    std::fprintf(g_pOut, "%-34s %8ld KiB   -c adds %ld KiB   target: <= 2048 KiB %s\n",
                 "movraebpf run -c 'sleep 0.3'", lCommand, lCommand - lPlain,
                 lPlain > 0 && lCommand > 0 && lCommand - lPlain <= 2048 ? "ok" : "MISS");
    if (bBpftrace) {
        std::fprintf(g_pOut, "%-34s %8ld KiB\n", "bpftrace -c 'sleep 0.3'", MedianKb(bpftraceKb));
    }
    std::fputc('\n', g_pOut);
    std::fflush(g_pOut);
}

}  // namespace movra_cli_bench
