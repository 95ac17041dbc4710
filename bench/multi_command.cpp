/*
 * Measures whole runs of the command as child processes and reduces each to a RunCost: the wall
 * time beyond the requested duration, and the probe count parsed from the child's stderr. Each
 * measurement goes through the vector form of Run, which builds the arguments, starts the child
 * with Spawn, drains its stderr and only then reaps it. CommandRows makes three such runs against
 * one sleeping process and computes the last figure of its table from them.
 */
#include "multi_command.h"

#include "bench_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace movra_bench {

namespace {

constexpr double kDuration = 1.0;  // --duration of each run

// A negative nErr leaves the child on this process's stderr. dup2 clears close-on-exec on the
// copies, so the child keeps its output while the O_CLOEXEC originals close at exec. The caller
// still owns both descriptors and has to reap the returned pid.
pid_t Spawn(const std::vector<std::string>& args, int nOut, int nErr)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, nOut, STDOUT_FILENO);
    if (nErr >= 0) {
        posix_spawn_file_actions_adddup2(&fa, nErr, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& s : args) {
        argv.push_back(const_cast<char*>(s.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        Die("cannot start %s", argv[0]);
    }
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

RunCost Run(const std::vector<std::string>& vecTargets, bool bOneLinkEach, pid_t nPid)
{
    const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fds[2];
    if (nNull < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        Die("cannot open the command's output");
    }
    if (bOneLinkEach) {
        // Set in this process because Spawn hands environ to the child; it is removed right after
        // the spawn so that the next run gets multi links again.
        setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
    }
    char szDuration[16];
    std::snprintf(szDuration, sizeof(szDuration), "%g", kDuration);
    const auto t0 = Clock::now();
    std::vector<std::string> args = {MOVRA_CLI_EXE, "run"};
    for (const std::string& strTarget : vecTargets) {
        args.insert(args.end(), {"--uprobe", strTarget});
    }
    args.insert(args.end(),
                {"--max-probes", "100000", "--duration", szDuration, "--format", "json"});
    if (nPid > 0) {
        args.insert(args.end(), {"--pid", std::to_string(nPid)});
    }
    const pid_t pid = Spawn(args, nNull, fds[1]);
    unsetenv("MOVRAEBPF_NO_UPROBE_MULTI");
    // While this write end stays open, read never reports end of file and the loop below would
    // hang after the child exits.
    close(fds[1]);
    std::string strErr;
    char buf[4096];
    ssize_t n;
    // Drained before waitpid: a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        strErr.append(buf, static_cast<size_t>(n));
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    const auto t1 = Clock::now();
    close(fds[0]);
    close(nNull);
    RunCost cost;
    const size_t nAt = strErr.find(" with ");
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0 || nAt == std::string::npos ||
        std::sscanf(strErr.c_str() + nAt, " with %u probe", &cost.nProbes) != 1) {
        Die("movraebpf run on %s%s failed: %s", vecTargets.front().c_str(),
            vecTargets.size() > 1 ? " and others" : "", strErr.c_str());
    }
    // A run that took 1.35 s with a duration of 1 s counts as 0.35.
    cost.dBeyond = Seconds(t0, t1) - kDuration;
    return cost;
}

// One run of the command on libc.
RunCost Run(const std::string& strGlob, bool bOneLinkEach, pid_t nPid)
{
    return Run(std::vector<std::string>{"on_call=c:" + strGlob}, bOneLinkEach, nPid);
}

}  // namespace

RunCost RunTargets(const std::vector<std::string>& vecTargets, pid_t nPid)
{
    return Run(vecTargets, false, nPid);
}

RunCost RunSystemWide(const std::string& strGlob)
{
    // A pid of 0 makes Run leave out --pid.
    return Run(strGlob, false, 0);
}

pid_t StartSleeper()
{
    const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t nSleeper = Spawn({"sleep", "100000"}, nNull, -1);
    close(nNull);
    return nSleeper;
}

void StopSleeper(pid_t nSleeper)
{
    kill(nSleeper, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(nSleeper, nullptr, 0);
}

void CommandRows(bool bQuick)
{
    const pid_t nSleeper = StartSleeper();
    const std::string strFew = bQuick ? "getpw*" : "getp*";
    // The same glob both ways, so the two runs differ only in how they link.
    const RunCost fewMulti = Run(strFew, false, nSleeper);
    const RunCost fewEach = Run(strFew, true, nSleeper);
    const RunCost allMulti = Run("*", false, nSleeper);
    StopSleeper(nSleeper);
    // What a link each adds per probe, beyond the run's fixed cost.
    const double dEachPerProbe = (fewEach.dBeyond - fewMulti.dBeyond) / fewEach.nProbes;
    std::printf(
        "\nthe command: `movraebpf run --uprobe on_call=c:GLOB --duration %g --pid P`, "
        "its whole run less the duration (start, resolve, attach, stop); per-probe links for "
        "all of libc estimated (*): the multi run's cost plus what a link each added per probe at c:%s\n\n",
        kDuration, strFew.c_str());
    std::printf("%-9s  %-7s  %-12s  %-16s\n", "glob", "probes", "multi links", "per-probe links");
    std::printf("%-9s  %-7u  %-12.2f  %-16.2f\n", ("c:" + strFew).c_str(), fewMulti.nProbes,
                fewMulti.dBeyond, fewEach.dBeyond);
    // With 50 probes costing 0.30 s multi and 1.30 s per probe link, each link adds 0.02 s; 3000
    // probes at 0.90 s multi then print as 61 (0.90 + 60).
    std::printf("%-9s  %-7u  %-12.2f  %.0f *\n", "c:*", allMulti.nProbes, allMulti.dBeyond,
                allMulti.dBeyond + dEachPerProbe * allMulti.nProbes);
    std::printf("(seconds)\n");
}

}  // namespace movra_bench
