// How the command's stdout behaves over time, fired for real: an idle run
// writes a record as soon as it arrives, and a reader that pauses or reads
// slowly costs records, counted, but never the answers, and never half a
// line.
#include "cli_child.h"
#include "cli_records.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "summary_line.h"
#include "temp_dir.h"
#include "file_io.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        dFastestMs = std::min(dFastestMs, dMs);
        usleep(30 * 1000);  // idle again
    }
    child.Signal(SIGINT);
    EXPECT_EQ(0, child.Wait(5000)) << child.Err();
    EXPECT_LT(dFastestMs, 8.0);
}

// Many more records than the pipe and the writer's queue hold, then the
// answer; stdout's reader sleeps or reads at 3 MB/s.  The answer comes
// whole after every record that went out, each stdout line parses, and
// the summary counts the dropped records.
TEST_F(CliStream, ASlowOrPausedReaderGetsTheAnswerWhole)
{
    struct Case {
        const char* pszName;
        const char* pszReader;  // sh, from the command's stdout to OUT
    };
    const Case cases[] = {
        {"paused 3 s", "sleep 3; cat > \"$OUT\""},
        {"3 MB/s", "/usr/bin/python3 -c 'import sys, time\n"
                   "while True:\n"
                   "    b = sys.stdin.buffer.read1(65536)\n"
                   "    if not b: break\n"
                   "    sys.stdout.buffer.write(b)\n"
                   "    time.sleep(0.02)' > \"$OUT\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string strOut = dir.Path("out"), strErr = dir.Path("err"),
                          strStatus = dir.Path("status");
        const std::string strRun =
            std::string("'") + MOVRA_CLI_EXE + "' run '" + FixturePath("answers") +
            "' --prog on_getpgid --record answer_event --format json --count-by comm -c '" +
            MOVRA_GETPGID_CALLER + " 1000 150000'";
        const std::string strShell = "OUT='" + strOut + "'; export OUT; { " + strRun + " 2>'" +
                                     strErr + "'; echo $? >'" + strStatus + "'; } | { " +
                                     c.pszReader + "; }";
        WriteFile(dir.Path("run.sh"), strShell + "\n");
        ASSERT_EQ(0, std::system(("timeout 60 sh '" + dir.Path("run.sh") + "'").c_str()))
            << strShell;
        const std::string strErrText = ReadFile(strErr);
        EXPECT_EQ("0\n", ReadFile(strStatus)) << strErrText;
        const std::string strText = ReadFile(strOut);
        ASSERT_FALSE(strText.empty()) << strErrText;
        EXPECT_EQ('\n', strText.back()) << "the stream ends inside a line";
        size_t nRecords = 0;
        nlohmann::json answer;
        for (const std::string& strLine : Lines(strText)) {
            const nlohmann::json j = nlohmann::json::parse(strLine, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << "a line cut short: " << strLine.substr(0, 200);
            if (j.contains("count_by")) {
                EXPECT_TRUE(answer.is_null()) << "two answers";
                answer = j;
            } else if (!j.contains("dropped")) {
                EXPECT_TRUE(answer.is_null()) << "a record after the answer";
                ++nRecords;
            }
        }
        ASSERT_TRUE(answer.is_object()) << "no answer; stderr:\n" << strErrText;
        SummaryLine summary;
        for (const std::string& strLine : Lines(strErrText)) {
            if (strLine.rfind("{\"summary\"", 0) == 0) {
                summary = ParseSummaryLine(strLine);
            }
        }
        ASSERT_TRUE(summary.bOk) << strErrText;
        EXPECT_EQ(summary.ullRecords, answer["counts"][0]["count"].get<uint64_t>())
            << answer.dump();
        EXPECT_EQ(summary.ullRecords, nRecords + summary.ullDropped) << strErrText;
    }
}

// A reader that closes its end before the answers end the run quietly when
// only records were asked for, as head(1) expects; when answers were asked
// for and it took none, the run says so and fails.
TEST_F(CliStream, AReaderThatClosesItsEndBeforeTheAnswersFailsTheRun)
{
    struct Case {
        const char* pszName;
        const char* pszAnswers;  // run's options after its object and program
        const char* pszStatus;
        bool bSaid;  // the run says the answers were not written
    };
    const Case cases[] = {
        {"answers in text", "--record answer_event --count-by comm", "1\n", true},
        {"answers in json", "--record answer_event --count-by comm --format json", "1\n", true},
        {"records only", "--record answer_event", "0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string strErr = dir.Path("err"), strStatus = dir.Path("status");
        // The caller waits until the reader has gone, and writes nothing to
        // the pipe itself.
        const std::string strRun = std::string("'") + MOVRA_CLI_EXE + "' run '" +
                                   FixturePath("answers") + "' --prog on_getpgid " + c.pszAnswers +
                                   " -c \"sh -c 'sleep 0.5; exec " + MOVRA_GETPGID_CALLER +
                                   " 5 1 >/dev/null'\"";
        const std::string strShell =
            "{ " + strRun + " 2>'" + strErr + "'; echo $? >'" + strStatus + "'; } | true";
        WriteFile(dir.Path("run.sh"), strShell + "\n");
        ASSERT_EQ(0, std::system(("timeout 30 sh '" + dir.Path("run.sh") + "'").c_str()))
            << strShell;
        const std::string strErrText = ReadFile(strErr);
        EXPECT_EQ(c.pszStatus, ReadFile(strStatus)) << strErrText;
        EXPECT_EQ(c.bSaid, strErrText.find("the output's reader closed it: ") != std::string::npos)
            << strErrText;
    }
}

}  // namespace
