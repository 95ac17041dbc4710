// `movraebpf run` on objects written for libbpf alone: records from a ring
// buffer decoded in every format, a perf event array called `events` read
// without a flag, and --events choosing between two.  The fixtures fire on
// this process's own syscalls and tag each record with its tgid.
#include "cli_child.h"
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "summary_line.h"
#include "wild_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;
using nlohmann::json;

namespace {

// Above any pid the kernel hands out, so the syscalls fail and the tag is ours.
uint64_t Tag(int n)
{
    return 0x6e000000u + (static_cast<uint64_t>(getpid()) & 0xffff) * 64 + static_cast<uint64_t>(n);
}

std::string Hex(const std::string& strBytes, const char* pszSep)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < strBytes.size(); ++i) {
        const auto u = static_cast<unsigned char>(strBytes[i]);
        str += (i == 0 ? "" : pszSep) + std::string{kDigits[u >> 4], kDigits[u & 15]};
    }
    return str;
}

// The complete lines of strOut that hold needle.
std::vector<std::string> LinesWith(const std::string& strOut, const std::string& strNeedle)
{
    std::vector<std::string> found;
    const size_t nEnd = strOut.rfind('\n');
    for (const std::string& strLine :
         Lines(nEnd == std::string::npos ? "" : strOut.substr(0, nEnd + 1))) {
        if (strLine.find(strNeedle) != std::string::npos) {
            found.push_back(strLine);
        }
    }
    return found;
}

// Runs the command with args, fires one full and one trimmed record, and
// returns once both lines that hold strOwn are out and the run has ended.
CliResult RunAndFire(const std::vector<std::string>& args, const std::string& strOwn,
                     bool bTrimmed = true)
{
    CliChild child(args);
    EXPECT_TRUE(child.WaitRunning()) << child.Err();
    FireGetpgid(1, Tag(1));
    if (bTrimmed) {
        FireGetsid(1, Tag(2));
    }
    const size_t nWant = bTrimmed ? 2 : 1;
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) {
            return LinesWith(strOut, strOwn).size() >= nWant;
        },
        5000))
        << child.Out();
    child.Signal(SIGINT);
    const int nStatus = child.Wait();
    return {nStatus, child.Out(), child.Err()};
}

const char kNotReported[] = ", lost: not reported by ring buffers";

class CliEvents : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// Whole and trimmed, in each format; the cpu is -1, as no CPU's buffer held
// them, and the summary claims no lost count.
TEST_F(CliEvents, RingBufferRecordsDecodedInEveryFormat)
{
    const std::string strSelf = std::to_string(getpid());
    const std::string strComm = OwnComm();
    const std::string strFull = WildRecord(WILD_FULL, Tag(1));
    const std::string strTrimmed = TrimmedWildRecord(Tag(2));
    const std::string strFields = "name_len=" + std::to_string(strComm.size() + 1) + " comm=\"" +
                                  strComm + "\" name=\"" + strComm + "\"";
    const std::string strJsonFields = ",\"name_len\":" + std::to_string(strComm.size() + 1) +
                                      ",\"comm\":\"" + strComm + "\",\"name\":\"" + strComm + "\"}";
    const std::string strCsvFields =
        "," + std::to_string(strComm.size() + 1) + "," + strComm + "," + strComm;
    const std::string strTrimmedSize = std::to_string(strTrimmed.size());
    const struct {
        const char* pszFormat;
        std::string strOwn;  // what only our own record lines hold
        std::vector<std::string> want;
    } cases[] = {
        {"text",
         " tgid=" + strSelf + " ",
         {"cpu=-1 size=104: tgid=" + strSelf + " kind=1 arg=" + std::to_string(Tag(1)) + " " +
              strFields,
          "cpu=-1 size=" + strTrimmedSize + ": tgid=" + strSelf +
              " kind=2 arg=" + std::to_string(Tag(2)) + " " + strFields +
              " (truncated: " + strTrimmedSize + " of 104 bytes: " + Hex(strTrimmed, " ") + ")"}},
        {"json",
         "\"tgid\":" + strSelf + ",",
         {"{\"cpu\":-1,\"size\":104,\"record\":{\"tgid\":" + strSelf +
              ",\"kind\":1,\"arg\":" + std::to_string(Tag(1)) + strJsonFields + "}",
          "{\"cpu\":-1,\"size\":" + strTrimmedSize + ",\"record\":{\"tgid\":" + strSelf +
              ",\"kind\":2,\"arg\":" + std::to_string(Tag(2)) + strJsonFields +
              ",\"truncated\":true,\"data\":\"" + Hex(strTrimmed, "") + "\"}"}},
        {"csv",
         "," + strSelf + ",",
         {"-1,104," + strSelf + ",1," + std::to_string(Tag(1)) + strCsvFields + ",,\r",
          "-1," + strTrimmedSize + "," + strSelf + ",2," + std::to_string(Tag(2)) + strCsvFields +
              ",true," + Hex(strTrimmed, "") + "\r"}},
    };
    ASSERT_EQ(strFull.substr(0, 4), strTrimmed.substr(0, 4));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFormat);
        const LeakOracle oracle;
        const CliResult r =
            RunAndFire({"run", FixturePath("wild_ring"), "--prog", "handle_getpgid", "--prog",
                        "handle_getsid", "--record", "wild_event", "--format", c.pszFormat},
                       c.strOwn);
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        EXPECT_EQ(c.want, LinesWith(r.strOut, c.strOwn));
        const SummaryLine summary = LastSummary(r.strErr);
        EXPECT_TRUE(summary.bOk) << r.strErr;
        EXPECT_EQ(std::nullopt, summary.lost) << r.strErr;
        EXPECT_EQ(std::string(c.pszFormat) != "json",
                  r.strErr.find(kNotReported) != std::string::npos)
            << r.strErr;
        EXPECT_EQ(std::string::npos, r.strErr.find(" lost,")) << r.strErr;
        if (std::string(c.pszFormat) == "csv") {
            EXPECT_EQ(0u,
                      r.strOut.find("cpu,size,tgid,kind,arg,name_len,comm,name,truncated,data\r\n"))
                << r.strOut;
        }
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// Each line led by its receive time, the record after it unchanged.
TEST_F(CliEvents, RingBufferRecordsWithTimestamps)
{
    const std::string strSelf = std::to_string(getpid());
    const CliResult r = RunAndFire({"run", FixturePath("wild_ring"), "--prog", "handle_getpgid",
                                    "--record", "wild_event", "--format", "json", "--timestamps"},
                                   "\"tgid\":" + strSelf + ",", false);
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    const std::vector<std::string> lines = LinesWith(r.strOut, "\"tgid\":" + strSelf + ",");
    ASSERT_EQ(1u, lines.size()) << r.strOut;
    const json j = json::parse(lines[0]);
    EXPECT_EQ(0u, lines[0].find("{\"ts\":")) << lines[0];
    EXPECT_TRUE(j["ts"].is_number_unsigned());
    EXPECT_EQ(-1, j["cpu"]);
    EXPECT_EQ(Tag(1), j["record"]["arg"]);
}

// The perf event array is called `events`, and no flag names it.  perf
// pads each record to whole 8-byte words with its size word; what the
// program sent comes first, and the padding is not the program's.
TEST_F(CliEvents, PerfEventArrayCalledEventsRunsWithoutAFlag)
{
    const std::string strSelf = std::to_string(getpid());
    const std::string strOwn = "\"tgid\":" + strSelf + ",";
    const CliResult r =
        RunAndFire({"run", FixturePath("wild_perf"), "--prog", "handle_getpgid", "--prog",
                    "handle_getsid", "--record", "wild_event", "--format", "json"},
                   strOwn);
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    const std::vector<std::string> lines = LinesWith(r.strOut, strOwn);
    ASSERT_EQ(2u, lines.size()) << r.strOut;
    const std::string strTrimmed = TrimmedWildRecord(Tag(2));
    for (const std::string& strLine : lines) {
        SCOPED_TRACE(strLine);
        const json j = json::parse(strLine);
        EXPECT_GE(j["cpu"].get<int>(), 0);
        EXPECT_LT(j["cpu"].get<int>(), PossibleCpus());
        EXPECT_EQ(OwnComm(), j["record"]["name"]);
        if (j["record"]["kind"] == WILD_TRIMMED) {
            EXPECT_EQ((strTrimmed.size() + 4 + 7) / 8 * 8 - 4, j["size"]);
            EXPECT_EQ(Tag(2), j["record"]["arg"]);
            EXPECT_EQ(0u, j["data"].get<std::string>().find(Hex(strTrimmed, "")));
        } else {
            EXPECT_EQ(sizeof(wild_event) + 4, j["size"]);
            EXPECT_FALSE(j.contains("truncated"));
        }
    }
    EXPECT_EQ(std::optional<uint64_t>(0), LastSummary(r.strErr).lost) << r.strErr;
}

// Two candidates: --events names the one to read, and the records show
// which kind of buffer held them.
TEST_F(CliEvents, EventsChoosesBetweenTwoEventMaps)
{
    const std::string strOwn = "\"tgid\":" + std::to_string(getpid()) + ",";
    for (const char* pszMap : {"rb", "events"}) {
        SCOPED_TRACE(pszMap);
        const bool bRing = std::string(pszMap) == "rb";
        const CliResult r =
            RunAndFire({"run", FixturePath("two_event_maps"), "--events", pszMap, "--prog",
                        "handle_getpgid", "--record", "wild_event", "--format", "json"},
                       strOwn, false);
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        const std::vector<std::string> lines = LinesWith(r.strOut, strOwn);
        ASSERT_EQ(1u, lines.size()) << r.strOut;
        EXPECT_EQ(bRing, json::parse(lines[0])["cpu"] == -1) << lines[0];
        const SummaryLine summary = LastSummary(r.strErr);
        EXPECT_TRUE(summary.bOk && summary.bJson) << r.strErr;
        EXPECT_EQ(bRing, !summary.lost.has_value()) << r.strErr;
    }
}

// --pages sizes perf buffers only: given with a ring buffer, it says so and
// runs on.
TEST_F(CliEvents, PagesDoNotApplyToARingBuffer)
{
    const CliResult r = RunCli({"run", FixturePath("wild_ring"), "--pages", "16", "--prog",
                                "handle_getpgid", "--duration", "0.1"});
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ(0u,
              r.strErr.find(
                  "movraebpf: warning: --pages does not apply to the ring buffer rb: its size is "
                  "the map's own (262144 bytes)\n"))
        << r.strErr;
}

}  // namespace
