// Where `movraebpf run` writes its records when the output misbehaves: a
// reader that stops reading (`| head`) ends the run quietly, a full disk or
// a short write ends it with a message and status 1.
#include "cli_child.h"
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "summary_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace movra_test;

namespace {

// Above any pid the kernel hands out, so the syscalls fail and the tag is ours.
uint64_t Tag(int n)
{
    return 0x6e000000u + (static_cast<uint64_t>(getpid()) & 0xffff) * 64 + static_cast<uint64_t>(n);
}

// In the child, before exec: stdout becomes a pipe whose only reader takes
// one line and exits, as `| head -n 1` does.
void StdoutToHeadOfOneLine()
{
    int fds[2];
    if (pipe(fds) != 0) {
        _exit(126);
    }
    if (fork() == 0) {
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
        }
        _exit(0);
    }
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
}

void StdoutToDevFull()
{
    const int nFd = open("/dev/full", O_WRONLY);
    dup2(nFd, STDOUT_FILENO);
    close(nFd);
}

// A file that takes 100 bytes: the write that crosses the limit is short,
// the next one fails with EFBIG.
void StdoutToSmallFile()
{
    char szPath[] = "/tmp/movra_cli_output_XXXXXX";
    const int nFd = mkstemp(szPath);
    unlink(szPath);
    dup2(nFd, STDOUT_FILENO);
    close(nFd);
    signal(SIGXFSZ, SIG_DFL);  // the default, which kills: the command must not rely on its caller
    rlimit lim = {100, 100};
    setrlimit(RLIMIT_FSIZE, &lim);
}

struct OutputCase {
    const char* pszName;
    void (*pfnStdout)();
    int nStatus;
    const char* pszError;  // the error on stderr; null: no error at all
};

// The line an error is on stderr in each format.
std::string ErrorLine(const std::string& strFormat, const std::string& strError)
{
    return strFormat == "json" ? "{\"error\":\"" + strError + "\"}" : "movraebpf: " + strError;
}

class CliOutput : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

TEST_F(CliOutput, OutputThatEndsEndsTheRun)
{
    const OutputCase cases[] = {
        {"reader closes the pipe", StdoutToHeadOfOneLine, 0, nullptr},
        {"disk full", StdoutToDevFull, 1, "cannot write records: No space left on device"},
        {"short write, then too large", StdoutToSmallFile, 1,
         "cannot write records: File too large"},
    };
    for (const char* pszFormat : {"json", "text"}) {
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + ", " + pszFormat);
            LeakOracle oracle;
            CliChild child(
                {"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", pszFormat},
                c.pfnStdout);
            ASSERT_TRUE(child.WaitRunning()) << child.Err();
            // Records until the run notices; it must not need a signal.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool bEnded = false;
            while (!bEnded && std::chrono::steady_clock::now() < deadline) {
                FireGetpgid(50, Tag(1));
                bEnded = child.WaitUntil(
                    [](const std::string&, const std::string& strErr) {
                        return LastSummary(strErr).bOk;
                    },
                    50);
            }
            EXPECT_TRUE(bEnded) << child.Err();
            EXPECT_EQ(c.nStatus, child.Wait());
            const SummaryLine summary = LastSummary(child.Err());
            EXPECT_TRUE(summary.bOk && summary.bJson == (std::string(pszFormat) == "json"))
                << child.Err();
            if (c.pszError != nullptr) {
                EXPECT_NE(std::string::npos,
                          child.Err().find("\n" + ErrorLine(pszFormat, c.pszError) + "\n"))
                    << child.Err();
            } else {
                EXPECT_EQ(std::string::npos, child.Err().find("cannot")) << child.Err();
            }
            EXPECT_NO_KERNEL_LEAKS(oracle);
        }
    }
}

}  // namespace

namespace {

// Sum of the numbers after KEY in the lines that start with it.
uint64_t SumAfter(const std::vector<std::string>& lines, const std::string& strKey)
{
    uint64_t ull = 0;
    for (const std::string& str : lines) {
        if (str.rfind(strKey, 0) == 0) {
            ull += std::strtoull(str.c_str() + strKey.size(), nullptr, 10);
        }
    }
    return ull;
}

TEST_F(CliOutput, AReaderThatPausesGetsEveryDropCounted)
{
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json",
                    "--pages", "64"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    // Nothing reads our end while this fires more than the pipe and the
    // writer's queue hold together.
    FireGetpgid(1000000, Tag(2));
    auto reported = [](const std::string& strOut, const std::string&) {
        return strOut.find("{\"dropped\":") != std::string::npos;
    };
    EXPECT_TRUE(child.WaitUntil(reported, 10000)) << child.Err();
    child.WaitUntil([](const std::string&, const std::string&) { return false; }, 300);
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait()) << child.Err();

    const SummaryLine summary = LastSummary(child.Err());
    ASSERT_TRUE(summary.bOk && summary.bJson) << child.Err();
    ASSERT_TRUE(summary.lost.has_value()) << child.Err();
    const uint64_t ullRecords = summary.ullRecords, ullDropped = summary.ullDropped;
    const std::vector<std::string> lines = Lines(child.Out());
    uint64_t ullWritten = 0;
    for (const std::string& str : lines) {
        ullWritten += str.find("\"data\":\"") != std::string::npos;
    }
    EXPECT_GT(ullDropped, 0u);
    EXPECT_EQ(ullDropped, SumAfter(lines, "{\"dropped\":"));
    EXPECT_EQ(ullRecords, ullWritten + ullDropped);
}

}  // namespace

namespace {

// The far end of the run's stdout, held open by this process and never read.
enum class Stuck { kPipe, kNonBlockingPipe, kSocket, kNonBlockingSocket };

struct StuckReader {
    int anFds[2] = {-1, -1};  // [0] stays here, [1] becomes the run's stdout
    explicit StuckReader(Stuck kind)
    {
        const bool bSocket = kind == Stuck::kSocket || kind == Stuck::kNonBlockingSocket;
        EXPECT_EQ(0, bSocket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, anFds)
                             : pipe2(anFds, O_CLOEXEC));
        if (kind == Stuck::kNonBlockingPipe || kind == Stuck::kNonBlockingSocket) {
            fcntl(anFds[1], F_SETFL, O_NONBLOCK);
        }
    }
    ~StuckReader()
    {
        for (int fd : anFds) {
            close(fd);
        }
    }
    std::function<void()> InChild() const
    {
        const int nFd = anFds[1];
        return [nFd] { dup2(nFd, STDOUT_FILENO); };
    }
};

const char* Name(Stuck kind)
{
    switch (kind) {
    case Stuck::kPipe:
        return "pipe";
    case Stuck::kNonBlockingPipe:
        return "non-blocking pipe";
    case Stuck::kSocket:
        return "socket";
    case Stuck::kNonBlockingSocket:
        return "non-blocking socket";
    }
    return "";
}

// Fires until the output must be full, then ends the run as asked, or lets
// it end itself; it must end within its reader's half second and the
// detaching, with its summary and nothing left attached.
void EndWithAStuckReader(Stuck kind, const char* pszFormat, const std::vector<std::string>& extra,
                         int nSignal)
{
    SCOPED_TRACE(std::string(Name(kind)) + ", " + pszFormat +
                 (nSignal != 0 ? ", signal" : ", " + extra[0]));
    StuckReader reader(kind);
    LeakOracle oracle;
    std::vector<std::string> args = {
        "run", FixturePath("probes"), "--prog", "on_getpgid", "--format", pszFormat};
    args.insert(args.end(), extra.begin(), extra.end());
    CliChild child(args, reader.InChild());
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    // Far more than a pipe of 1 MiB, a socket's buffer and the writer's queue hold.
    FireGetpgid(nSignal != 0 ? 100000 : 30000, Tag(3));
    const auto start = std::chrono::steady_clock::now();
    if (nSignal != 0) {
        child.Signal(nSignal);
    }
    const int nStatus = child.Wait(nSignal != 0 ? 8000 : 12000);
    const double dSec =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, nStatus) << "the run hung on its reader\n" << child.Err();
    if (nSignal != 0) {
        EXPECT_LT(dSec, 5.0);
    }
    const SummaryLine summary = LastSummary(child.Err());
    EXPECT_TRUE(summary.bOk && summary.bJson == (std::string(pszFormat) == "json")) << child.Err();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(CliOutput, AReaderThatNeverReadsHoldsUpNoStop)
{
    for (Stuck kind :
         {Stuck::kPipe, Stuck::kNonBlockingPipe, Stuck::kSocket, Stuck::kNonBlockingSocket}) {
        for (const char* pszFormat : {"text", "json"}) {
            EndWithAStuckReader(kind, pszFormat, {}, SIGINT);
        }
    }
}

// --duration and --count end the run as a signal would, whatever the reader.
TEST_F(CliOutput, AReaderThatNeverReadsHoldsUpNoEndOfTheRun)
{
    EndWithAStuckReader(Stuck::kPipe, "text", {"--duration", "3"}, 0);
    EndWithAStuckReader(Stuck::kNonBlockingPipe, "json", {"--count", "20000"}, 0);
    EndWithAStuckReader(Stuck::kSocket, "json", {"--duration", "3"}, 0);
}

// A buffer that overflowed while the run could not poll: the kernel lost
// records but reports that only ahead of a later record, and none came.
// The summary says that its lost count is a floor.
TEST_F(CliOutput, LossesThatNoRecordFollowedAreSaidToBeUncounted)
{
    CliChild child(
        {"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json", "--pages", "1"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    child.Signal(SIGSTOP);
    FireGetpgid(20000, Tag(4));  // one page holds about a hundred
    child.Signal(SIGCONT);
    child.WaitUntil([](const std::string&, const std::string&) { return false; }, 300);
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait()) << child.Err();
    const SummaryLine summary = LastSummary(child.Err());
    EXPECT_TRUE(summary.bOk && summary.bJson) << child.Err();
    EXPECT_TRUE(summary.bLostIsFloor) << child.Err();
}

// Losses the kernel reported: said once, before the summary, with the
// --pages that would have held them.
TEST_F(CliOutput, ReportedLossesNameThePagesThatWouldHaveHeldThem)
{
    CliChild child(
        {"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json", "--pages", "1"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    const PinnedCpu pin;  // the later records land in the buffer that lost
    ASSERT_TRUE(pin.Pinned());
    child.Signal(SIGSTOP);
    FireGetpgid(20000, Tag(5));  // one page holds about a hundred
    child.Signal(SIGCONT);
    child.WaitUntil([](const std::string&, const std::string&) { return false; }, 300);
    FireGetpgid(100, Tag(6));  // records that the loss reports come ahead of
    child.WaitUntil([](const std::string&, const std::string&) { return false; }, 500);
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait()) << child.Err();
    const SummaryLine summary = LastSummary(child.Err());
    ASSERT_TRUE(summary.bOk && summary.lost.has_value()) << child.Err();
    ASSERT_GT(*summary.lost, 0u) << child.Err();
    const std::string strHint =
        "{\"warning\":\"" + std::to_string(*summary.lost) + " of " +
        std::to_string(summary.ullRecords + *summary.lost) +
        " records were lost: the perf buffer's 1 page per CPU filled up; --pages ";
    const size_t nAt = child.Err().find(strHint);
    ASSERT_NE(std::string::npos, nAt) << child.Err();
    EXPECT_EQ(child.Err().find(" records were lost: "), child.Err().rfind(" records were lost: "))
        << "said more than once:\n"
        << child.Err();
    EXPECT_NE(std::string::npos, child.Err().find(" would have held them\"}\n{\"summary\":", nAt))
        << child.Err();
}

}  // namespace
