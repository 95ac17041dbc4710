// How the command's stdout behaves over time, fired for real: an idle run
// writes a record as soon as it arrives.
#include "cli_child.h"
#include "cli_records.h"
#include "fixtures.h"
#include "kernel_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <unistd.h>

using namespace movra_test;

namespace {

class CliStream : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// One getpgid of this process at a time, the run otherwise idle: the
// fastest of five records is on stdout in well under the 20 ms a batch may
// wait while records keep coming.
TEST_F(CliStream, AnIdleRunWritesARecordAtOnce)
{
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json", "-p",
                    std::to_string(getpid())});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    double dFastestMs = 1e9;
    for (int i = 0; i < 5; ++i) {
        const uint64_t ullTag = Tag(40 + i);
        const auto start = std::chrono::steady_clock::now();
        getpgid(static_cast<pid_t>(ullTag));
        ASSERT_TRUE(child.WaitUntil(
            [&](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_TRACEPOINT, ullTag) == 1;
            },
            5000))
            << child.Out() << child.Err();
        const double dMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        dFastestMs = std::min(dFastestMs, dMs);
        usleep(30 * 1000);  // idle again
    }
    child.Signal(SIGINT);
    EXPECT_EQ(0, child.Wait(5000)) << child.Err();
    EXPECT_LT(dFastestMs, 8.0);
}

}  // namespace
