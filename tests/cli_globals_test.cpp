// `movraebpf run` on an object written for a skeleton loader
// (tests/bpf/wild_filters.bpf.c): --const sets its filters before load,
// fired for real by two processes; only the programs asked for are loaded;
// a refused one is named, with the verifier's last lines.
#include "caller.h"
#include "cli_child.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;
using nlohmann::json;

namespace {

const std::string kWild = FixturePath("wild_filters");
const std::string kReject = FixturePath("verifier_reject");

uint64_t Tag(int n)
{
    return 0x5c000000u + (static_cast<uint32_t>(getpid()) & 0xffff) * 16 + static_cast<uint64_t>(n);
}

std::vector<json> Records(const std::string& strOut)
{
    std::vector<json> records;
    for (const std::string& strLine : Lines(strOut)) {
        json j = json::parse(strLine, nullptr, false);
        if (j.is_object() && j.contains("record")) {
            records.push_back(j["record"]);
        }
    }
    return records;
}

// The command's own lines; a kernel address, which differs from one load to
// the next, as 0x….
std::vector<std::string> WithoutLibbpf(const std::string& strErr)
{
    static const std::regex kAddress("0x[0-9a-f]{12,}");
    std::vector<std::string> lines;
    for (const std::string& strLine : Lines(strErr)) {
        if (strLine.rfind("libbpf: ", 0) != 0) {
            lines.push_back(std::regex_replace(strLine, kAddress, "0x…"));
        }
    }
    return lines;
}

class CliGlobals : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// targ_pid, set before load, keeps the child's records and drops the
// test's own, which make the same call with the same tag.
TEST_F(CliGlobals, APidSetBeforeLoadLetsOnlyThatProcessThrough)
{
    LeakOracle oracle;
    Caller child("wf_cli_child", 3, Tag(1));
    CliChild run({"run", kWild, "--prog", "on_getpgid", "--record", "wf_event", "--format", "json",
                  "--const", "targ_pid=" + std::to_string(child.Pid()), "--const", "bias=-7",
                  "--count", "3"});
    ASSERT_TRUE(run.WaitRunning()) << run.Err();
    FireGetpgid(3, Tag(1));
    child.Wait();
    ASSERT_EQ(0, run.Wait()) << run.Err();
    const std::vector<json> records = Records(run.Out());
    ASSERT_EQ(3u, records.size()) << run.Out();
    for (const json& record : records) {
        EXPECT_EQ(child.Pid(), record["tgid"]) << record;
        EXPECT_EQ(Tag(1), record["arg"]) << record;
        EXPECT_EQ(-7, record["bias"]) << record;
        EXPECT_EQ("wf_cli_child", record["comm"]) << record;
    }
    EXPECT_EQ("", oracle.Leaks());
}

// Refused before anything is loaded, naming what the object has; the usage
// errors exit 2.
TEST_F(CliGlobals, SettingsThatDoNotFitAreRefusedBeforeLoad)
{
    LeakOracle oracle;
    struct Row {
        std::vector<std::string> consts;
        int nStatus;
        std::string strErr;
    };
    const std::vector<Row> rows = {
        {{"targ_pd=1"},
         1,
         "movraebpf: --const targ_pd=1: no global variable 'targ_pd' in .rodata, .data or .bss; it has: seen "
         "(wf_u64), unused_wf_event (const struct wf_event *), written (wf_u32), targ_pid (const volatile pid_t), "
         "min_arg (const volatile wf_u64), even_only (const volatile _Bool), mode (const volatile enum wf_mode), "
         "targ_comm (const volatile char[16]), bias (const volatile wf_s16), pair (const volatile struct wf_pair)\n"},
        {{"targ_pid=1", "bias=40000"},
         1,
         "movraebpf: --const bias=40000: 40000 is out of range for bias (const volatile wf_s16): -32768 to 32767\n"},
        {{"mode=WF_MODE_SOME"},
         1,
         "movraebpf: --const mode=WF_MODE_SOME: 'WF_MODE_SOME' is not an enumerator of mode (const volatile enum "
         "wf_mode) nor a number in its range; it has: WF_MODE_ALL, WF_MODE_NONE, WF_MODE_DEBUG\n"},
        {{"bias"}, 2, "movraebpf run: --const 'bias': expected NAME=VALUE\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"run", kWild, "--prog", "on_getpgid"};
        for (const std::string& strConst : row.consts) {
            args.insert(args.end(), {"--const", strConst});
        }
        const CliResult r = RunCli(args);
        EXPECT_EQ(row.nStatus, r.nStatus) << r.strErr;
        EXPECT_EQ(row.strErr, r.strErr.substr(0, row.strErr.size()));
        EXPECT_EQ("", r.strOut);
    }
    EXPECT_EQ("", oracle.Leaks());
}

// The fentry program, which this kernel may refuse, is not asked for: it is
// never loaded, and -v says so.
TEST_F(CliGlobals, AProgramNotAskedForStaysUnloaded)
{
    const CliResult r = RunCli({"run", kWild, "--prog", "on_getpgid", "-v", "--duration", "0.1"});
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ("movraebpf: left unloaded, not asked for: extra_fentry",
              WithoutLibbpf(r.strErr).at(0))
        << r.strErr;
}

// The verifier's log: its last lines under the error that names the
// program, all of it with -v, as libbpf gave it.
TEST_F(CliGlobals, ARefusedProgramIsNamedWithTheVerifiersLastLines)
{
    const CliResult full = RunCli({"run", kReject, "--prog", "on_getpgid", "-v"});
    EXPECT_EQ(1, full.nStatus);
    const std::vector<std::string> all = Lines(full.strErr);
    std::vector<std::string> log;
    bool bIn = false;
    for (const std::string& strLine : all) {
        if (strLine == "-- END PROG LOAD LOG --") {
            bIn = false;
        } else if (bIn) {
            log.push_back(strLine);
        } else if (strLine == "libbpf: prog 'on_getpgid': -- BEGIN PROG LOAD LOG --") {
            bIn = true;
        }
    }
    ASSERT_GT(log.size(), 6u) << full.strErr;

    const CliResult r = RunCli({"run", kReject, "--prog", "on_getpgid"});
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("", r.strOut);
    std::vector<std::string> expected = {"movraebpf: the kernel refused program 'on_getpgid' of " +
                                         kReject +
                                         ": Permission denied; the last 6 of the verifier's " +
                                         std::to_string(log.size()) + " lines:"};
    const std::vector<std::string> logShown = WithoutLibbpf([&] {
        std::string str;
        for (size_t i = log.size() - 6; i < log.size(); ++i) {
            str += "  " + log[i] + "\n";
        }
        return str;
    }());
    expected.insert(expected.end(), logShown.begin(), logShown.end());
    EXPECT_EQ(expected, WithoutLibbpf(r.strErr)) << r.strErr;
    EXPECT_NE(std::string::npos, expected.at(5).find("invalid mem access")) << r.strErr;
}

}  // namespace
