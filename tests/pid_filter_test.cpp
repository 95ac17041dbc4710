// run -c and -p filter the tracepoints of an object built with
// <movraebpf.bpf.h>: only the process, or the command and every process it
// starts, reaches the output, while other processes (a caller started
// here, and whatever else runs on the machine) make the same calls.
#include "cli_child.h"
#include "cli_records.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace movra_test;

namespace {

const std::string kCaller = MOVRA_GETPGID_CALLER;

// pid= and ppid= of the caller's first line in strText; false when absent.
bool CallerIds(const std::string& strText, int& nPid, int& nPpid)
{
    const size_t n = strText.find("getpgid caller pid=");
    return n != std::string::npos &&
           std::sscanf(strText.c_str() + n, "getpgid caller pid=%d ppid=%d", &nPid, &nPpid) == 2;
}

// "(pid N)" of the line that reports the command's end.
int CommandPid(const std::string& strErr)
{
    const size_t n = strErr.find("' (pid ");
    return n == std::string::npos ? -1 : std::atoi(strErr.c_str() + n + 7);
}

// The caller as a process of its own, calling getpgid(TAG) every DELAY_MS
// until it is killed.
class CallerProcess {
public:
    CallerProcess(uint64_t ullTag, int nDelayMs)
    {
        int anPipe[2];
        if (pipe(anPipe) != 0) {
            return;
        }
        const std::string strTag = std::to_string(ullTag), strDelay = std::to_string(nDelayMs);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(anPipe[1], STDOUT_FILENO);
            execl(kCaller.c_str(), "caller", strTag.c_str(), "-1", strDelay.c_str(),
                  static_cast<char*>(nullptr));
            _exit(97);
        }
        close(anPipe[1]);
        char sz[128] = {};
        int nPid = 0, nPpid = 0;
        m_bReady =
            m_pid > 0 && read(anPipe[0], sz, sizeof sz - 1) > 0 && CallerIds(sz, nPid, nPpid);
        close(anPipe[0]);
    }
    ~CallerProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_bReady; }
    uint32_t Pid() const { return static_cast<uint32_t>(m_pid); }
    // Ends it but leaves it unreaped, a zombie.
    void Kill() { kill(m_pid, SIGKILL); }

private:
    bool m_bReady = false;
    pid_t m_pid = -1;
};

// Every fixture record of the output, from whichever process.
std::vector<movra_test_event> AllRecords(const std::string& strOut)
{
    std::vector<movra_test_event> events;
    for (const nlohmann::json& j : JsonLines(strOut)) {
        if (j.contains("data")) {
            const std::vector<uint8_t> bytes = FromHex(j["data"].get<std::string>());
            movra_test_event ev{};
            if (bytes.size() >= sizeof ev) {
                std::memcpy(&ev, bytes.data(), sizeof ev);
                events.push_back(ev);
            }
        }
    }
    return events;
}

size_t CountTagged(const std::vector<movra_test_event>& events, uint64_t ullTag, uint32_t uTgid)
{
    size_t n = 0;
    for (const movra_test_event& ev : events) {
        n += ev.kind == MOVRA_KIND_TRACEPOINT && ev.arg == ullTag && ev.tgid == uTgid ? 1 : 0;
    }
    return n;
}

class PidFilterRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// The grandchild of `sh -c` is followed through two forks; the outsider,
// calling getpgid with the same tag all the while, is not.  Without -c the
// outsider's calls are there, so it is the filter that keeps them out.
TEST_F(PidFilterRun, CommandIsFollowedToItsGrandchildAndNoOtherProcess)
{
    const uint64_t ullTag = Tag(1);
    CallerProcess outsider(ullTag, 1);
    ASSERT_TRUE(outsider.Ready());
    CliResult open = RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format",
                             "json", "--duration", "0.3"});
    ASSERT_EQ(0, open.nStatus) << open.strErr;
    EXPECT_GT(CountTagged(AllRecords(open.strOut), ullTag, outsider.Pid()), 0u)
        << "the outsider makes no calls";

    LeakOracle oracle;
    const std::string strCommand =
        "sh -c 'sh -c \"" + kCaller + " " + std::to_string(ullTag) + " 5 2; true\"; true'";
    CliResult r = RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json",
                          "-c", strCommand});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    int nPid = 0, nPpid = 0;
    ASSERT_TRUE(CallerIds(r.strErr, nPid, nPpid)) << r.strErr;
    const int nCommand = CommandPid(r.strErr);
    ASSERT_GT(nCommand, 0) << r.strErr;
    EXPECT_NE(nCommand, nPpid) << "the caller is to be the command's grandchild";
    const std::vector<movra_test_event> events = AllRecords(r.strOut);
    EXPECT_EQ(5u, CountTagged(events, ullTag, static_cast<uint32_t>(nPid))) << r.strOut;
    const std::set<uint32_t> tree = {static_cast<uint32_t>(nCommand), static_cast<uint32_t>(nPpid),
                                     static_cast<uint32_t>(nPid)};
    for (const movra_test_event& ev : events) {
        EXPECT_EQ(1u, tree.count(ev.tgid))
            << "a record of process " << ev.tgid << ", outside the command";
    }
    EXPECT_EQ(std::string::npos, r.strErr.find("warning")) << r.strErr;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// -p: that process's calls, and nobody else's, though both call alike; the
// run ends with the process.
TEST_F(PidFilterRun, PidKeepsOneProcess)
{
    const uint64_t ullTag = Tag(2);
    CallerProcess watched(ullTag, 1), outsider(ullTag, 1);
    ASSERT_TRUE(watched.Ready() && outsider.Ready());
    LeakOracle oracle;
    CliResult r = RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json",
                          "-p", std::to_string(watched.Pid()), "--count", "20"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const std::vector<movra_test_event> events = AllRecords(r.strOut);
    EXPECT_EQ(20u, events.size()) << r.strOut;
    EXPECT_EQ(20u, CountTagged(events, ullTag, watched.Pid())) << r.strOut;
    EXPECT_EQ(std::string::npos, r.strErr.find("warning")) << r.strErr;

    // Nothing more can pass once it has gone, so the run stops.
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json", "-p",
                    std::to_string(watched.Pid())});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    watched.Kill();
    const std::string strGone =
        "movraebpf: process " + std::to_string(watched.Pid()) + " has exited; stopping\n";
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string&, const std::string& strErr) {
            return strErr.find(strGone) != std::string::npos;
        },
        5000))
        << child.Err();
    EXPECT_EQ(0, child.Wait(5000)) << child.Err();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A process stays in the filter while any thread of it runs: after its
// first thread has ended (pthread_exit() in main), and after another
// thread's execve(), which makes that thread the first.
TEST_F(PidFilterRun, ProcessIsFollowedWhileAnyThreadOfItRuns)
{
    const char* const apszModes[] = {"leader-exits", "thread-execs"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(apszModes[i]);
        const uint64_t ullTag = Tag(10 + i);
        const std::string strCommand = std::string(MOVRA_THREAD_CALLER) + " " + apszModes[i] + " " +
                                       std::to_string(ullTag) + (i == 1 ? " " + kCaller : "");
        const CliResult r = RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid",
                                    "--format", "json", "-c", strCommand});
        ASSERT_EQ(0, r.nStatus) << r.strErr;
        const int nCommand = CommandPid(r.strErr);
        ASSERT_GT(nCommand, 0) << r.strErr;
        EXPECT_EQ(5u, CountTagged(AllRecords(r.strOut), ullTag, static_cast<uint32_t>(nCommand)))
            << r.strOut;
    }
}

// The filter's set holds live processes only: children that have exited
// leave room for the next.  A grandchild that finds it full is counted,
// and the count is reported once the run ends.
TEST_F(PidFilterRun, ExitedChildrenLeaveTheSetAndAFullSetIsReported)
{
    const uint64_t ullTag = Tag(3);
    // LeakSanitizer checks at exit from a process of its own, a child the
    // filter would have to hold; the sanitizer build's caller does without.
    const std::string strCall =
        "ASAN_OPTIONS=detect_leaks=0 " + kCaller + " " + std::to_string(ullTag);
    CliResult r =
        RunCli({"run", FixturePath("two_slot_filter"), "--prog", "on_getpgid", "--format", "json",
                "-c", "sh -c '" + strCall + " 1; " + strCall + " 1; " + strCall + " 3; true'"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    std::vector<movra_test_event> events = AllRecords(r.strOut);
    EXPECT_EQ(5u, events.size()) << r.strOut;
    EXPECT_EQ(std::string::npos, r.strErr.find("not followed")) << r.strErr;

    r = RunCli({"run", FixturePath("two_slot_filter"), "--prog", "on_getpgid", "--format", "json",
                "-c", "sh -c 'sh -c \"" + strCall + " 3; true\"; true'"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ(0u, AllRecords(r.strOut).size()) << r.strOut;
    EXPECT_NE(std::string::npos,
              r.strErr.find(
                  "{\"warning\":\"1 of the command's children was not followed, so its records are "
                  "missing: the filter's set was full (it holds 2 processes)\"}\n"))
        << r.strErr;
}

// -p names a process that runs, or the run is refused before anything is
// loaded, in one line, whatever the probes are: a pid nobody has, a zombie,
// and a thread that is not its process's first (named by its process).
TEST_F(PidFilterRun, PidThatIsNoRunningProcessIsRefusedUpFront)
{
    const pid_t nFree = fork();
    if (nFree == 0) {
        _exit(0);
    }
    ASSERT_GT(nFree, 0);
    waitpid(nFree, nullptr, 0);
    CallerProcess zombie(Tag(4), 1);
    ASSERT_TRUE(zombie.Ready());
    zombie.Kill();
    std::atomic<pid_t> nTid{0};
    std::atomic<bool> bStop{false};
    std::thread thread([&] {
        nTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!bStop) {
            usleep(1000);
        }
    });
    while (nTid == 0) {
        usleep(1000);
    }
    const std::string strSelf = std::to_string(getpid());
    struct Case {
        std::string strPid;
        std::string strLine;
    };
    const Case cases[] = {
        {std::to_string(nFree),
         "movraebpf: --pid: no process " + std::to_string(nFree) + " is running\n"},
        {std::to_string(zombie.Pid()), "movraebpf: --pid: process " + std::to_string(zombie.Pid()) +
                                           " has exited (a zombie, not yet reaped)\n"},
        {std::to_string(nTid), "movraebpf: --pid: " + std::to_string(nTid) +
                                   " is a thread of process " + strSelf + ": give -p " + strSelf +
                                   ", which takes in every thread of it\n"},
    };
    const std::vector<std::vector<std::string>> probes = {
        {"--prog", "on_getpgid"},
        {"--uprobe", "on_uprobe=libc.so.6:getpid"},
        {"--uprobe", "on_uprobe=c:getpid"}};
    LeakOracle oracle;
    for (const Case& c : cases) {
        for (const std::vector<std::string>& probe : probes) {
            SCOPED_TRACE(c.strPid + " " + probe[1]);
            std::vector<std::string> argv = {
                "run", FixturePath("probes"), "--duration", "1", "-p", c.strPid};
            argv.insert(argv.end(), probe.begin(), probe.end());
            const CliResult r = RunCli(argv);
            EXPECT_EQ(1, r.nStatus);
            EXPECT_EQ(c.strLine, r.strErr);
            EXPECT_EQ("", r.strOut);
        }
    }
    bStop = true;
    thread.join();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// An object without the header's filter: its tracepoints cannot be kept
// to the process, which run says once, with the way to filter them.
TEST_F(PidFilterRun, ObjectWithoutTheFilterGetsTheNote)
{
    const std::string strObject = FixturePath("no_filter");
    const std::string strNote =
        "movraebpf: warning: only uprobes are filtered to the process: " + strObject +
        " has no process filter (#include <movraebpf.bpf.h> and begin each program with "
        "`if (!movraebpf_wanted()) return 0;`)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", std::to_string(getpid())},
          std::vector<std::string>{"-c", "true"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> argv = {"run",        strObject,    "--prog",
                                         "on_getpgid", "--duration", "0.1"};
        argv.insert(argv.end(), args.begin(), args.end());
        CliResult r = RunCli(argv);
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        const size_t nAt = r.strErr.find(strNote);
        EXPECT_NE(std::string::npos, nAt) << r.strErr;
        EXPECT_EQ(std::string::npos, r.strErr.find(strNote, nAt + 1)) << "said twice: " << r.strErr;
    }
    // Without -c or -p there is nothing to say.
    CliResult r = RunCli({"run", strObject, "--prog", "on_getpgid", "--duration", "0.1"});
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ(std::string::npos, r.strErr.find("warning")) << r.strErr;
}

}  // namespace
