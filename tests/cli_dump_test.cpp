// run --dump against the real kernel: the dumps fixture's maps, filled by
// its program for the processes of -c, printed at the end in text, JSON and
// CSV, compared byte for byte, and every --interval seconds.  The command
// is pinned to one CPU, so the per-CPU map's counts stand at that CPU.
#include "cli_child.h"
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <string>
#include <utility>
#include <vector>

using namespace movra_test;

namespace {

const std::string kCaller = MOVRA_GETPGID_CALLER;
const std::string kDumps = FixturePath("dumps");

// Two callers, one after the other: getpgid(5) three times, getpgid(1000) once.
const std::string kTwoCallers = "sh -c '" + kCaller + " 5 3; " + kCaller + " 1000 1'";

// The pids the callers print, in the order they ran.
std::vector<int> CallerPids(const std::string& strText)
{
    std::vector<int> pids;
    for (const std::string& strLine : Lines(strText)) {
        int nPid = 0, nPpid = 0;
        if (std::sscanf(strLine.c_str(), "getpgid caller pid=%d ppid=%d", &nPid, &nPpid) == 2) {
            pids.push_back(nPid);
        }
    }
    return pids;
}

// The lines from the first that starts with strFrom on, without the caller's.
std::vector<std::string> LinesFrom(const std::string& strText, const std::string& strFrom)
{
    std::vector<std::string> lines;
    for (const std::string& strLine : Lines(strText)) {
        if (!lines.empty() || strLine.rfind(strFrom, 0) == 0) {
            if (strLine.rfind("getpgid caller", 0) != 0 && strLine != "on stop work.") {
                lines.push_back(strLine);
            }
        }
    }
    return lines;
}

class CliDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
        for (m_nCpu = 0; m_nCpu < CPU_SETSIZE && !CPU_ISSET(m_nCpu, &set); ++m_nCpu) {
        }
        ASSERT_LT(m_nCpu, PossibleCpus());
    }

    // The run, on m_nCpu with the command it starts.
    CliResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"run", kDumps, "--prog", "count_getpgid"});
        const int nCpu = m_nCpu;
        return RunCli(args, [nCpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(nCpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
        });
    }

    // The per-CPU counts, 4 calls on m_nCpu: "[0,4,0...]".
    std::string PerCpu() const
    {
        std::string str = "[";
        for (int i = 0; i < PossibleCpus(); ++i) {
            str += std::string(i == 0 ? "" : ",") + (i == m_nCpu ? "4" : "0");
        }
        return str + "]";
    }

    int m_nCpu = 0;
};

const std::vector<std::string> kAllMaps = {"--dump",  "hist",   "--dump",  "calls",  "--dump",
                                           "per_cpu", "--dump", "untyped", "--dump", "never"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Sorted by key: the calls map's keys are (tgid, arg), numbers compared in turn.
std::vector<std::pair<int, int>> CallKeys(const std::vector<int>& pids)
{
    std::vector<std::pair<int, int>> keys = {{pids[0], 5}, {pids[1], 1000}};
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST_F(CliDumpTest, TextJsonAndCsvAtTheEnd)
{
    // Slots: 5 has 3 bits, 1000 has 10.  The untyped map's keys are the
    // arguments' bytes, little-endian: 05000000 and e8030000.
    const CliResult text = Run(With(kAllMaps, {"-c", kTwoCallers}));
    ASSERT_EQ(0, text.nStatus) << text.strErr;
    const std::vector<int> pids = CallerPids(text.strOut);
    ASSERT_EQ(2u, pids.size()) << text.strOut;
    const auto keys = CallKeys(pids);
    auto callText = [&](const std::pair<int, int>& k) {
        return "key {tgid=" + std::to_string(k.first) + " arg=" + std::to_string(k.second) +
               "} value {count=" + (k.second == 5 ? "3" : "1") +
               " last_arg=" + std::to_string(k.second) + "}";
    };
    const std::vector<std::string> wantText = {
        "map hist",
        "key 3 value 3",
        "key 10 value 1",
        "map calls",
        callText(keys[0]),
        callText(keys[1]),
        "map per_cpu",
        "key 0 value " + PerCpu(),
        "map untyped",
        "key 05000000 value 0300000000000000",
        "key e8030000 value 0100000000000000",
        "map never",
    };
    EXPECT_EQ(wantText, LinesFrom(text.strOut, "map ")) << text.strOut;

    // JSON: stdout holds the documents alone, the callers' lines go to stderr.
    const CliResult json = Run(With(kAllMaps, {"-c", kTwoCallers, "--format", "json"}));
    ASSERT_EQ(0, json.nStatus) << json.strErr;
    const auto jsonKeys = CallKeys(CallerPids(json.strErr));
    auto callJson = [&](const std::pair<int, int>& k) {
        return "{\"key\":{\"tgid\":" + std::to_string(k.first) +
               ",\"arg\":" + std::to_string(k.second) +
               "},\"value\":{\"count\":" + (k.second == 5 ? "3" : "1") +
               ",\"last_arg\":" + std::to_string(k.second) + "}}";
    };
    const std::vector<std::string> wantJson = {
        R"({"map":"hist","entries":[{"key":3,"value":3},{"key":10,"value":1}]})",
        R"({"map":"calls","entries":[)" + callJson(jsonKeys[0]) + "," + callJson(jsonKeys[1]) +
            "]}",
        R"({"map":"per_cpu","entries":[{"key":0,"value":)" + PerCpu() + "}]}",
        R"({"map":"untyped","entries":[{"key":"05000000","value":"0300000000000000"},)"
        R"({"key":"e8030000","value":"0100000000000000"}]})",
        R"({"map":"never","entries":[]})",
    };
    EXPECT_EQ(wantJson, Lines(json.strOut));

    // CSV: a header row and rows per map; the per-CPU array is one cell.
    const CliResult csv = Run(With(kAllMaps, {"-c", kTwoCallers, "--format", "csv"}));
    ASSERT_EQ(0, csv.nStatus) << csv.strErr;
    const auto csvKeys = CallKeys(CallerPids(csv.strErr));
    auto callCsv = [&](const std::pair<int, int>& k) {
        return "calls," + std::to_string(k.first) + "," + std::to_string(k.second) + "," +
               (k.second == 5 ? "3" : "1") + "," + std::to_string(k.second) + "\r\n";
    };
    EXPECT_EQ("map,key,value\r\nhist,3,3\r\nhist,10,1\r\n"
              "map,key.tgid,key.arg,value.count,value.last_arg\r\n" +
                  callCsv(csvKeys[0]) + callCsv(csvKeys[1]) + "map,key,value\r\nper_cpu,0,\"" +
                  PerCpu() +
                  "\"\r\nmap,key,value\r\nuntyped,05000000,0300000000000000\r\nuntyped,e8030000,"
                  "0100000000000000\r\nmap,key,value\r\n",
              csv.strOut);
}

// -v shows an array's zero entries too; --interval prints while the run goes.
TEST_F(CliDumpTest, EveryEntryWithVerboseAndEveryInterval)
{
    const CliResult all = Run({"--dump", "hist", "-v", "-c", kCaller + " 5 1"});
    ASSERT_EQ(0, all.nStatus) << all.strErr;
    const std::vector<std::string> lines = LinesFrom(all.strOut, "map hist");
    ASSERT_EQ(66u, lines.size()) << all.strOut;  // the heading and slots 0 to 64
    for (int i = 0; i <= 64; ++i) {
        EXPECT_EQ("key " + std::to_string(i) + " value " + (i == 3 ? "1" : "0"), lines[i + 1]);
    }

    // Four calls 300 ms apart, printed every 200 ms: counts that only grow,
    // and the last dump, at the end, has them all.
    const CliResult every =
        Run({"--dump", "hist", "--interval", "0.2", "-c", kCaller + " 5 4 300"});
    ASSERT_EQ(0, every.nStatus) << every.strErr;
    std::vector<int> counts;
    for (const std::string& strLine : Lines(every.strOut)) {
        int nCount = 0;
        if (strLine == "map hist") {
            counts.push_back(0);
        } else if (std::sscanf(strLine.c_str(), "key 3 value %d", &nCount) == 1) {
            ASSERT_FALSE(counts.empty());
            counts.back() = nCount;
        }
    }
    ASSERT_GE(counts.size(), 3u) << every.strOut;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << every.strOut;
    EXPECT_LT(counts.front(), 4) << every.strOut;
    EXPECT_EQ(4, counts.back()) << every.strOut;
}

// Refused before anything is loaded, with what the object has.
TEST_F(CliDumpTest, MapsThatCannotBeDumped)
{
    struct Case {
        const char* pszMap;
        std::string strWant;
    };
    const Case cases[] = {
        {"nope", "movraebpf: --dump: no map 'nope' in " + kDumps +
                     "; it has: movraebpf_state, movraebpf_tgids, calls, hist, per_cpu, untyped, "
                     "perf_event_array_map, never\n"},
        {"perf_event_array_map",
         "movraebpf: --dump: map 'perf_event_array_map' is a perf_event_array map, whose entries cannot be read\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = Run({"--dump", c.pszMap});
        EXPECT_EQ(1, r.nStatus) << c.pszMap;
        EXPECT_EQ(c.strWant, r.strErr);
        EXPECT_EQ("", r.strOut);
    }
}

}  // namespace
