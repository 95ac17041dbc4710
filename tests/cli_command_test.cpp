// run -c CMD from the command's side: the descriptors it is started with,
// who is signalled when it or the run ends, and the terminal it reads.
#include "cli_child.h"
#include "cli_records.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

const std::string kCaller = MOVRA_GETPGID_CALLER;

class CommandRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// A standard descriptor the command was started without is /dev/null, not
// the next file it opens (libbpf's epoll descriptor, a map), so records go
// nowhere rather than somewhere, and the command -c starts finds /dev/null
// there too.  The others are left as they were: pipes here.
TEST_F(CommandRun, ClosedStandardDescriptorsAreDevNull)
{
    struct Case {
        const char* pszName;
        std::vector<int> closed;
    };
    const Case cases[] = {{"stdin", {0}}, {"stdout", {1}}, {"stderr", {2}}, {"all three", {0, 1, 2}}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pszName);
        TempDir dir("movra-fds");
        ASSERT_TRUE(dir.Ok());
        const std::string strFile = dir.Path("fds");
        const uint64_t ullTag = Tag(static_cast<int>(i) + 1);
        // In text mode the command's three descriptors are the run's own.
        const std::string strCommand = "sh -c 'fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > " +
                                       strFile + "; " + kCaller + " " + std::to_string(ullTag) + " 3 >> " +
                                       strFile + "'";
        const std::vector<int> closed = c.closed;
        const auto isClosed = [&closed](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
        const CliResult r = RunCli({"run", FixturePath("probes"), "--prog", "on_getpgid", "-c", strCommand},
                                   [closed, isClosed] {
                                       int anIn[2];
                                       if (!isClosed(0) && pipe(anIn) == 0) {
                                           dup2(anIn[0], STDIN_FILENO);
                                       }
                                       for (int fd : closed) {
                                           close(fd);
                                       }
                                   });
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        const std::vector<std::string> lines = Lines(ReadFile(strFile));
        ASSERT_EQ(4u, lines.size()) << ReadFile(strFile);
        for (int fd = 0; fd <= 2; ++fd) {
            EXPECT_EQ(isClosed(fd) ? "/dev/null" : "pipe:", lines[fd].substr(0, isClosed(fd) ? 9 : 5))
                << "fd " << fd << ": " << lines[fd];
        }
        EXPECT_EQ(0u, lines[3].find("getpgid caller pid=")) << lines[3];
        EXPECT_EQ(std::string::npos, r.strErr.find("cannot")) << r.strErr;
    }
}

}  // namespace
