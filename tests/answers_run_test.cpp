// The run's answers from records fired for real: a command (-c) calls
// getpgid a known number of times with a known argument, and the answers
// fixture tags each record with the caller's tgid, its comm and that
// argument.  Counts must be exact and the histogram's bucket the value's.
#include "cli_child.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

using namespace movra_test;

extern "C" long movra_target_a(long);
extern "C" long movra_target_b(long);

namespace {

const std::string kCaller = MOVRA_GETPGID_CALLER;
// The kernel keeps a task's name in 16 bytes, NUL included: the caller's
// file name cut to 15.
const std::string kCallerComm = "movra_getpgid_c";

int CallerPid(const std::string& strText)
{
    int nPid = 0, nPpid = 0;
    const size_t n = strText.find("getpgid caller pid=");
    return n != std::string::npos &&
                   std::sscanf(strText.c_str() + n, "getpgid caller pid=%d ppid=%d", &nPid,
                               &nPpid) == 2
               ? nPid
               : -1;
}

std::vector<std::string> Args(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"run",      FixturePath("answers"), "--prog", "on_getpgid",
                                     "--record", "answer_event"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

class AnswersRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// Text, the default: the answers in place of the records.  Seven calls of
// getpgid(1000) are one row of seven, and 1000 lies in [512, 1K).
TEST_F(AnswersRun, CountByCommCountsOneProcessExactlyAndHistDrawsItsBucket)
{
    LeakOracle oracle;
    const CliResult r = RunCli(Args({"--count-by", "comm", "--count-by", "tgid", "--hist", "value",
                                     "-c", kCaller + " 1000 7"}));
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const int nPid = CallerPid(r.strOut);  // its stdout passes through in text mode
    ASSERT_GT(nPid, 0) << r.strOut;
    EXPECT_NE(std::string::npos, r.strErr.find("movraebpf: 7 records, 0 lost")) << r.strErr;
    EXPECT_EQ(std::string::npos, r.strOut.find("cpu=")) << "records printed:\n" << r.strOut;
    const std::regex table("count by comm,tgid:\ncount  comm +tgid\n    7  \"" + kCallerComm +
                           "\"  " + std::to_string(nPid) + "\n\n");
    EXPECT_TRUE(std::regex_search(r.strOut, table)) << r.strOut;
    EXPECT_NE(
        std::string::npos,
        r.strOut.find(
            "hist value:\n"
            "[512, 1K)              7 |@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@|\n"))
        << r.strOut;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// JSON asked for: the records as well, then one document per answer, in
// the shapes documented.  A negative argument falls below zero.
TEST_F(AnswersRun, JsonDocumentsBesideTheRecords)
{
    const CliResult r =
        RunCli(Args({"--format", "json", "--count-by", "comm", "--count-by", "tgid", "--hist",
                     "svalue", "--lhist", "value:0:2000:500", "-c", kCaller + " -3 2"}));
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const int nPid = CallerPid(r.strErr);  // json mode: its stdout goes to stderr
    ASSERT_GT(nPid, 0) << r.strErr;
    std::vector<nlohmann::json> records, answers;
    for (const std::string& strLine : Lines(r.strOut)) {
        const nlohmann::json j = nlohmann::json::parse(strLine);
        (j.contains("record") ? records : answers).push_back(j);
    }
    ASSERT_EQ(2u, records.size()) << r.strOut;
    for (const nlohmann::json& j : records) {
        EXPECT_EQ(nPid, j["record"]["tgid"]);
        EXPECT_EQ(-3, j["record"]["svalue"]);
    }
    ASSERT_EQ(3u, answers.size()) << r.strOut;
    EXPECT_EQ(nlohmann::json::parse(R"({"count_by":"comm,tgid","counts":[{"value":{"comm":")" +
                                    kCallerComm + R"(","tgid":)" + std::to_string(nPid) +
                                    R"(},"count":2}]})"),
              answers[0]);
    EXPECT_EQ(
        nlohmann::json::parse(R"({"hist":"svalue","buckets":[{"low":null,"high":0,"count":2}]})"),
        answers[1]);
    // 2^64 - 3 is past MAX.
    EXPECT_EQ(
        nlohmann::json::parse(R"({"hist":"value","buckets":[{"low":2000,"high":null,"count":2}]})"),
        answers[2]);
}

// --print keeps the records in text; a linear histogram's bucket.
TEST_F(AnswersRun, PrintKeepsTheRecords)
{
    const CliResult r =
        RunCli(Args({"--print", "--lhist", "value:0:2000:500", "-c", kCaller + " 1000 3"}));
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const int nPid = CallerPid(r.strOut);
    ASSERT_GT(nPid, 0) << r.strOut;
    size_t nRecords = 0;
    for (const std::string& strLine : Lines(r.strOut)) {
        nRecords += strLine.find("tgid=" + std::to_string(nPid) + " ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(3u, nRecords) << r.strOut;
    EXPECT_NE(
        std::string::npos,
        r.strOut.find(
            "lhist value:0:2000:500:\n"
            "[1000, 1500)           3 |@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@|\n"))
        << r.strOut;
}

// --interval prints the answers so far every S seconds, and once more at
// the end: counts that only grow, the last one every record of the run.
TEST_F(AnswersRun, IntervalPrintsTheAnswersSoFar)
{
    const CliResult r = RunCli(Args({"--count-by", "comm", "--interval", "0.2", "--duration", "0.9",
                                     "-c", kCaller + " 1000 -1 20"}));
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    std::vector<unsigned long> counts;
    const std::regex row("count by comm:\ncount  comm\n +([0-9]+)  \"" + kCallerComm + "\"\n\n");
    for (std::sregex_iterator it(r.strOut.begin(), r.strOut.end(), row), end; it != end; ++it) {
        counts.push_back(std::stoul((*it)[1]));
    }
    ASSERT_GE(counts.size(), 3u) << r.strOut;
    for (size_t i = 1; i < counts.size(); ++i) {
        EXPECT_LE(counts[i - 1], counts[i]) << r.strOut;
    }
    // Each print is led by its number, its time and what it counts; the last is the run's end.
    const std::regex header(
        "interval ([0-9]+)(, the run's end,)? at [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}, "
        "[0-9]+\\.[0-9]{3} s in \\(cumulative: every record since the start\\)\ncount by comm:\n");
    std::vector<std::sregex_iterator::value_type> marks(
        std::sregex_iterator(r.strOut.begin(), r.strOut.end(), header), std::sregex_iterator());
    ASSERT_EQ(counts.size(), marks.size()) << r.strOut;
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(std::to_string(i + 1), marks[i][1].str()) << r.strOut;
        EXPECT_EQ(i + 1 == marks.size(), marks[i][2].matched) << r.strOut;
    }
    EXPECT_NE(std::string::npos,
              r.strErr.find("movraebpf: " + std::to_string(counts.back()) + " records, 0 lost"))
        << r.strErr;
}

// A histogram the program keeps in the kernel, one array entry per log2
// slot, drawn as the user-space one: the two agree bucket for bucket.
TEST_F(AnswersRun, KernelSlotsDrawnAsTheUserSpaceHistogram)
{
    const CliResult r = RunCli(
        Args({"--format", "json", "--dump", "value_slots", "--as-hist", "--hist", "value", "-c",
              "sh -c '" + kCaller + " 1000 4 >/dev/null; " + kCaller + " 3 2 >/dev/null'"}));
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    std::vector<nlohmann::json> answers;
    for (const std::string& strLine : Lines(r.strOut)) {
        const nlohmann::json j = nlohmann::json::parse(strLine);
        if (!j.contains("record")) {
            answers.push_back(j);
        }
    }
    ASSERT_EQ(2u, answers.size()) << r.strOut;
    // 3 has 2 bits, 1000 has 10: [2, 4) and [512, 1K), the slots between empty.
    nlohmann::json buckets = nlohmann::json::array();
    buckets.push_back({{"low", 2}, {"high", 4}, {"count", 2}});
    for (int i = 2; i < 9; ++i) {
        buckets.push_back({{"low", 1 << i}, {"high", 2 << i}, {"count", 0}});
    }
    buckets.push_back({{"low", 512}, {"high", 1024}, {"count", 4}});
    EXPECT_EQ((nlohmann::json{{"map", "value_slots"}, {"buckets", buckets}}), answers[0]);
    EXPECT_EQ((nlohmann::json{{"hist", "value"}, {"buckets", buckets}}), answers[1]);

    // A map that is not an array of counts is refused, with why.
    const CliResult bad = RunCli(Args({"--dump", "movraebpf_tgids", "--as-hist"}));
    EXPECT_EQ(1, bad.nStatus);
    EXPECT_NE(
        std::string::npos,
        bad.strErr.find(
            "movraebpf: --dump movraebpf_tgids --as-hist: not an array map, whose index is the slot\n"))
        << bad.strErr;
}

// docs/bpf-objects.md's latency object: a sleep of 40 ms timed from entry to return
// of libc's clock_nanosleep, in the kernel's slots and through --hist alike.
TEST_F(AnswersRun, LatencyKeptInTheKernelAndInUserSpace)
{
    const CliResult r = RunCli(
        {"run", FixturePath("latency"), "--uprobe", "on_entry=c:clock_nanosleep", "--uretprobe",
         "on_return=c:clock_nanosleep", "--record", "lat_event", "--hist", "lat_ns", "--dump",
         "lat_slots", "--as-hist", "--format", "json", "-c", "sleep 0.04"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    std::vector<nlohmann::json> answers;
    for (const std::string& strLine : Lines(r.strOut)) {
        const nlohmann::json j = nlohmann::json::parse(strLine);
        if (!j.contains("record")) {
            answers.push_back(j);
        }
    }
    ASSERT_EQ(2u, answers.size()) << r.strOut;
    ASSERT_EQ("lat_slots", answers[0]["map"]);
    ASSERT_EQ(1u, answers[0]["buckets"].size()) << r.strOut;
    const nlohmann::json& bucket = answers[0]["buckets"][0];
    EXPECT_EQ(1, bucket["count"]);
    // At least 40 ms: a power-of-two bucket that holds it starts at 2^25 ns or later.
    EXPECT_GE(bucket["low"].get<uint64_t>(), uint64_t{1} << 25) << r.strOut;
    EXPECT_EQ(answers[0]["buckets"], answers[1]["buckets"]) << r.strOut;
}

// Records that carry their probe's cookie count by the probe that fired:
// two functions of the test library under one glob, called here.
TEST_F(AnswersRun, CountByProbe)
{
    const std::string strLib = MOVRA_TARGET_LIB;
    CliChild child({"run", FixturePath("multi"), "--uprobe",
                    "on_multi_entry=" + strLib + ":movra_target_[ab]", "--pid",
                    std::to_string(getpid()), "--record", "movra_multi_event", "--count-by",
                    "probe", "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    for (long i = 0; i < 3; ++i) {
        movra_target_a(i);
    }
    movra_target_b(7);
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return strOut.find("\"value\":7") != std::string::npos;
        },
        5000))
        << child.Out();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait()) << child.Err();
    const std::string strBase = strLib.substr(strLib.rfind('/') + 1);
    const std::vector<std::string> lines = Lines(child.Out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(nlohmann::json::parse(R"({"count_by":"probe","counts":[{"value":")" + strBase +
                                    R"(:movra_target_a","count":3},{"value":")" + strBase +
                                    R"(:movra_target_b","count":1}]})"),
              nlohmann::json::parse(lines.back()))
        << child.Out();
}

// A process named to retitle the terminal and to run as a formula: its
// comm reaches the CSV of the records and of the count escaped and led by
// a quote, byte for byte.
TEST_F(AnswersRun, CsvCommEscapedAndNoFormula)
{
    char szDir[] = "/tmp/movra_csv_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const std::string strCaller = std::string(szDir) + "/=\x1b]0;t\x07\x9bx";
    ASSERT_EQ(0, std::system(("cp '" + kCaller + "' '" + strCaller + "'").c_str()));
    const CliResult r =
        RunCli(Args({"--count-by", "comm", "--format", "csv", "-c", "'" + strCaller + "' 1000 2"}));
    std::remove(strCaller.c_str());
    rmdir(szDir);
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const std::string strCell = "'=\\u001b]0;t\\u0007\\u009bx";
    const int nPid = CallerPid(r.strErr);
    ASSERT_GT(nPid, 0) << r.strErr;
    const std::string strRecord =
        "," + std::to_string(nPid) + "," + std::to_string(nPid) + "," + strCell + ",1000,1000,";
    size_t nRecords = 0;
    for (size_t at = 0; (at = r.strOut.find(strRecord, at)) != std::string::npos; ++at) {
        ++nRecords;
    }
    EXPECT_EQ(2u, nRecords) << r.strOut;
    const std::string strCount = "\r\ncount_by,comm,count\r\ncomm," + strCell + ",2\r\n";
    ASSERT_GE(r.strOut.size(), strCount.size());
    EXPECT_EQ(strCount, r.strOut.substr(r.strOut.size() - strCount.size())) << r.strOut;
    for (const char c : r.strOut) {
        EXPECT_TRUE(c == '\r' || c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
            << int(c);
    }
}

// A field the type does not have is a usage error before anything is
// loaded, naming the fields there are.
TEST_F(AnswersRun, BadFieldIsAUsageError)
{
    LeakOracle oracle;
    const struct Case {
        std::vector<std::string> args;
        std::string strError;
    } cases[] = {
        {{"--count-by", "pid"},
         "movraebpf run: --count-by 'pid': struct answer_event has no member pid; the fields there are: tgid, tid, "
         "comm, value, svalue, cpu, size\n"},
        {{"--hist", "comm"},
         "movraebpf run: --hist 'comm': member comm of struct answer_event is a string, not an integer of at most 64 "
         "bits; the fields that can be: tgid, tid, value, svalue, cpu, size\n"},
        {{"--lhist", "value:10:0:1"},
         "movraebpf run: --lhist 'value:10:0:1': MIN must be less than MAX\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(Args(c.args));
        EXPECT_EQ(2, r.nStatus) << r.strErr;
        EXPECT_EQ(c.strError + "Try 'movraebpf run --help'.\n", r.strErr);
        EXPECT_EQ("", r.strOut);
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
