// run places the uprobes of one program on one file in one multi link (one
// link each without them), and records that carry their cookie name the
// probe that fired, in every format.
#include "multi_kernel.h"
#include "cli_child.h"
#include "cli_records.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "multi_event.h"
#include "numbers.h"
#include "symbol_offset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

extern "C" long movra_target_a(long);
extern "C" long movra_target_b(long);
extern "C" long movra_target_c(long);

using namespace movra_test;

namespace {

const std::string kLib = MOVRA_TARGET_LIB;
const uint32_t kSelf = static_cast<uint32_t>(getpid());

enum class Mode { kMulti, kPerProbe };

std::string BaseName(const std::string& strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

// One record of ours: the probe named beside it, and the value it carries.
struct Named {
    std::string strProbe;  // "" when none was named
    uint64_t ullValue = 0;
    uint64_t ullCookie = 0;
};

std::vector<Named> FromJson(const std::string& strOut)
{
    std::vector<Named> v;
    for (const nlohmann::json& line : JsonLines(strOut)) {
        if (!line.contains("record") || line["record"]["tgid"].get<uint32_t>() != kSelf) {
            continue;
        }
        v.push_back({line.value("probe", ""), line["record"]["value"].get<uint64_t>(),
                     line["record"]["cookie"].get<uint64_t>()});
    }
    return v;
}

std::vector<Named> FromText(const std::string& strOut)
{
    std::vector<Named> v;
    const std::regex line(R"re(cpu=\d+ size=\d+: (?:probe="([^"]*)" )?tgid=(\d+) ret=0 cookie=(\d+) value=(\d+))re");
    std::smatch m;
    for (const std::string& strLine : Lines(strOut)) {
        if (std::regex_match(strLine, m, line) && std::stoul(m[2]) == kSelf) {
            v.push_back({m[1], std::stoull(m[4]), std::stoull(m[3])});
        }
    }
    return v;
}

std::vector<Named> FromCsv(const std::string& strOut)
{
    std::vector<Named> v;
    const std::vector<std::string> lines = Lines(strOut);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) {
        return v;
    }
    EXPECT_EQ("cpu,size,probe,tgid,ret,cookie,value,truncated,data\r", lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::string strCell;
        for (char c : lines[i]) {
            if (c == ',' || c == '\r') {
                cells.push_back(strCell);
                strCell.clear();
            } else {
                strCell += c;
            }
        }
        if (cells.size() >= 7 && std::stoul(cells[3]) == kSelf) {
            v.push_back({cells[2], std::stoull(cells[6]), std::stoull(cells[5])});
        }
    }
    return v;
}

struct Case {
    const char* pszName;
    Mode mode;
    const char* pszFormat;
};

class CliMulti : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        if (GetParam().mode == Mode::kMulti) {
            MOVRA_REQUIRE_MULTI_LINKS();
        }
    }
};

// Two targets on one file for one program, a glob and a raw offset, go on
// in one step; each record names the function it came from, by symbol or
// by offset.  With -v, a cookie no probe has is told once, and how the
// probes were placed when each has a link of its own.
TEST_P(CliMulti, RecordsNameTheProbeThatFired)
{
    const Case& c = GetParam();
    const bool bJson = std::string(c.pszFormat) == "json";
    uint64_t ullC = 0;
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_c), kLib, ullC));
    std::vector<std::string> args = {"run", FixturePath("multi"), "--uprobe",
                                     "on_multi_entry=" + kLib + ":movra_target_[ab]", "--uprobe",
                                     "on_multi_entry=" + kLib + ":" + movra::Hex(ullC), "--pid",
                                     std::to_string(kSelf), "--record", "movra_multi_event", "--format",
                                     c.pszFormat};
    if (bJson) {
        args.insert(args.end(), {"--prog", "on_multi_getpgid", "-v"});
    }
    CliChild child(args, [&] {
        if (c.mode == Mode::kPerProbe) {
            setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
        }
    });
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    const std::vector<std::string> vecLinks = LinkTypesOf(child.Pid());
    movra_target_a(11);
    movra_target_b(12);
    movra_target_c(13);
    if (bJson) {
        getpgid(0);
    }
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) {
            const std::string strValue = bJson ? "\"value\":13" : c.pszFormat[0] == 't' ? "value=13" : ",13,";
            return strOut.find(strValue) != std::string::npos &&
                   (!bJson || strOut.find("\"tgid\":" + std::to_string(kSelf) + ",\"ret\":0,\"cookie\":0,") !=
                                  std::string::npos);
        },
        5000))
        << child.Out() << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait()) << child.Err();

    std::vector<std::string> vecWant;
    if (c.mode == Mode::kMulti) {
        vecWant = {"uprobe_multi"};
    } else {
        vecWant = {"perf", "perf", "perf"};
    }
    if (bJson) {
        vecWant.push_back("perf");  // the tracepoint
        std::sort(vecWant.begin(), vecWant.end());
    }
    EXPECT_EQ(vecWant, vecLinks);

    const std::vector<Named> got = bJson ? FromJson(child.Out())
                                   : c.pszFormat[0] == 't' ? FromText(child.Out())
                                                           : FromCsv(child.Out());
    const std::string strBase = BaseName(kLib);
    const std::map<uint64_t, std::string> want = {{11, strBase + ":movra_target_a"},
                                                  {12, strBase + ":movra_target_b"},
                                                  {13, strBase + ":" + movra::Hex(ullC)}};
    std::map<uint64_t, std::string> named;
    std::set<uint64_t> cookies;
    for (const Named& n : got) {
        if (n.ullCookie == 0) {
            EXPECT_EQ("", n.strProbe) << "the tracepoint's record names no probe";
            continue;
        }
        EXPECT_TRUE(named.emplace(n.ullValue, n.strProbe).second) << "once each";
        cookies.insert(n.ullCookie);
    }
    EXPECT_EQ(want, named) << child.Out();
    EXPECT_EQ(3u, cookies.size());

    const std::string strErr = child.Err();
    const std::string strUnknown = "movraebpf: warning: a record's cookie 0 names no probe of this run\n";
    const std::string strOneEach =
        "program 'on_multi_entry': this kernel has no uprobe-multi links; 3 probes placed one link each\n";
    std::size_t nUnknown = 0;
    for (std::size_t at = strErr.find(strUnknown); at != std::string::npos; at = strErr.find(strUnknown, at + 1)) {
        ++nUnknown;
    }
    EXPECT_EQ(bJson ? 1u : 0u, nUnknown) << "once, with -v only: " << strErr;
    EXPECT_EQ(bJson && c.mode == Mode::kPerProbe, strErr.find(strOneEach) != std::string::npos) << strErr;
}

INSTANTIATE_TEST_SUITE_P(Formats, CliMulti,
                         testing::Values(Case{"MultiJson", Mode::kMulti, "json"},
                                         Case{"MultiText", Mode::kMulti, "text"},
                                         Case{"MultiCsv", Mode::kMulti, "csv"},
                                         Case{"PerProbeJson", Mode::kPerProbe, "json"}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.pszName; });

// Every function of libc with an offset of its own goes on, in a link or
// three, less those the kernel will not probe, which -v names.
TEST(CliMultiLibc, AGlobOverAllOfLibcPlacesEveryFunction)
{
    MOVRA_REQUIRE_KERNEL();
    MOVRA_REQUIRE_MULTI_LINKS();
    const CliResult listed = RunCli({"symbols", "--format", "json", "c", "*"});
    ASSERT_EQ(0, listed.nStatus) << listed.strErr;
    std::set<std::string> offsets;
    const nlohmann::json doc = nlohmann::json::parse(listed.strOut);
    for (const nlohmann::json& sym : doc["symbols"]) {
        if (sym["kind"] == "function") {
            offsets.insert(sym["offset"].get<std::string>());
        }
    }
    ASSERT_GT(offsets.size(), 1000u);

    CliChild child({"run", "--uprobe", "on_call=c:*", "--max-probes", "100000", "-v", "-c", "sleep 5",
                    "--format", "json"});
    ASSERT_TRUE(child.WaitRunning(20000)) << child.Err();
    std::vector<std::string> vecLinks = LinkTypesOf(child.Pid());
    // -c's process filter follows the command's children on two of its own.
    vecLinks.erase(std::remove(vecLinks.begin(), vecLinks.end(), "raw_tracepoint"), vecLinks.end());
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait(20000));

    std::size_t nRefused = 0;
    std::size_t nPlaced = 0;
    for (const std::string& strLine : Lines(child.Err())) {
        if (strLine.find("the others are placed") != std::string::npos) {
            ++nRefused;
        }
        std::sscanf(strLine.c_str(), "movraebpf: running %*s with %zu probes on", &nPlaced);
    }
    EXPECT_EQ(offsets.size() - nRefused, nPlaced) << child.Err().substr(child.Err().size() - 2000);
    EXPECT_FALSE(vecLinks.empty());
    EXPECT_LE(vecLinks.size(), 1 + 2 * nRefused) << "one link, and one for each side of a refusal";
    EXPECT_EQ(std::vector<std::string>(vecLinks.size(), "uprobe_multi"), vecLinks);
    EXPECT_EQ(std::string::npos, child.Err().find("stopping will take a while")) << "nothing to warn of";
}

}  // namespace
