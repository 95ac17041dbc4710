// The output capture that the suites compare lines with: a failure while it
// captures still shows its reason, and a capture that cannot work says why.
#include "file_io.h"
#include "output_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace movra_test;

namespace {

struct ChildRun {
    std::string strOut;
    std::string strErr;
    int nStatus = 0;
};

// Runs fn in a child whose stdout and stderr go to files; the child never
// returns to GoogleTest, so that its failures stay its own.
ChildRun InChild(const TempDir& dir, const std::function<void()>& fn)
{
    const std::string strOut = dir.Path("out");
    const std::string strErr = dir.Path("err");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fdOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdOut < 0 || fdErr < 0 || dup2(fdOut, STDOUT_FILENO) < 0 ||
            dup2(fdErr, STDERR_FILENO) < 0) {
            _exit(99);
        }
        fn();
        std::fflush(nullptr);
        _exit(0);
    }
    ChildRun run;
    EXPECT_EQ(pid, waitpid(pid, &run.nStatus, 0));
    run.strOut = ReadFile(strOut);
    run.strErr = ReadFile(strErr);
    return run;
}

TEST(OutputCapture, AFailureWhileCapturingShowsItsReasonOutside)
{
    const TempDir dir("movra-capture-test");
    ASSERT_TRUE(dir.Ok());
    const int nLine = __LINE__ + 4;  // the ADD_FAILURE below
    const ChildRun run = InChild(dir, [] {
        OutputCapture cap;
        std::printf("captured line\n");
        ADD_FAILURE() << "the reason, 0x7f3a";
        cap.Finish();
        // The capture kept its own text, and gave the real stdout only the failure.
        if (cap.Out().find("captured line\n") == std::string::npos) {
            _exit(3);
        }
    });
    EXPECT_TRUE(WIFEXITED(run.nStatus) && WEXITSTATUS(run.nStatus) == 0) << run.nStatus;
    EXPECT_EQ(std::string(__FILE__) + ":" + std::to_string(nLine) +
                  ": Failure (while output was captured)\nFailed\nthe reason, 0x7f3a\n",
              run.strOut);
    EXPECT_EQ("", run.strErr);
}

// No descriptor left for saving stdout: the capture names what failed and
// why, on the real stderr, instead of losing every later line.
TEST(OutputCapture, ACaptureThatCannotWorkSaysWhy)
{
    const TempDir dir("movra-capture-test");
    ASSERT_TRUE(dir.Ok());
    const ChildRun run = InChild(dir, [] {
        // One that works first, so that only the second meets the limit.
        {
            const OutputCapture first;
        }
        // Room for stdin, stdout and stderr only.
        struct rlimit lim = {3, 3};
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            _exit(4);
        }
        OutputCapture cap;
        _exit(5);
    });
    EXPECT_TRUE(WIFSIGNALED(run.nStatus) && WTERMSIG(run.nStatus) == SIGABRT) << run.nStatus;
    EXPECT_EQ("output capture: saving stdout: Too many open files\n", run.strErr);
    EXPECT_EQ("", run.strOut);
}

}  // namespace
