// The Probes face's programs placed many times: a glob in one multi link
// (or, on a kernel without them, one link per probe), the cookie of the
// function that fired in each record, one offset taken off a glob, offsets
// the kernel refuses told to on_log, and a program marked by its section.
#include "multi_kernel.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "multi_event.h"
#include "symbol_offset.h"

#include <movraebpf/probes.h>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace movra_test;

namespace {

using TargetFn = long (*)(long);

const std::string kLib = MOVRA_TARGET_LIB;
const std::string kMultiLib = MOVRA_MULTI_TARGET_LIB;
const std::string kObject = std::string(MOVRA_FIXTURE_DIR) + "/multi.bpf.o";
const uint32_t kSelf = static_cast<uint32_t>(getpid());
constexpr uint32_t kLinkPerfEvent = 7;
constexpr uint32_t kLinkUprobeMulti = 12;

enum class Mode { kMulti, kPerProbe };

std::string ModeName(const testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::kMulti ? "MultiLink" : "PerProbe";
}

// This process's records: the value each cookie came with.
struct Catch {
    std::multimap<uint64_t, uint64_t> byCookie;
    std::vector<std::string> log;
};

class ProbesMulti : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        if (GetParam() == Mode::kMulti) {
            MOVRA_REQUIRE_MULTI_LINKS();
        }
        m_pOracle = std::make_unique<LeakOracle>();
        m_pLib = dlopen(kLib.c_str(), RTLD_NOW | RTLD_LOCAL);
        m_pMultiLib = dlopen(kMultiLib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, m_pLib);
        ASSERT_NE(nullptr, m_pMultiLib);
    }
    void TearDown() override
    {
        m_probes.Stop();
        if (m_pLib != nullptr) {
            dlclose(m_pLib);
        }
        if (m_pMultiLib != nullptr) {
            dlclose(m_pMultiLib);
        }
        if (m_pOracle) {
            EXPECT_EQ(0, CountOwnLinks());
            EXPECT_NO_KERNEL_LEAKS(*m_pOracle);
        }
    }

    // Starts on the fixture with these programs placed many times; a
    // per-probe run starts as on a kernel without multi links.
    movra::Status Start(const std::vector<std::string>& vecMulti)
    {
        movra::Options opts;
        opts.object = kObject;
        opts.multi_programs = vecMulti;
        opts.on_record = [this](int, const void* pData, uint32_t uSize) {
            movra_multi_event ev;
            if (uSize >= sizeof(ev)) {
                std::memcpy(&ev, pData, sizeof(ev));
                if (ev.tgid == kSelf) {
                    m_catch.byCookie.emplace(ev.cookie, ev.value);
                }
            }
        };
        opts.on_log = [this](const std::string& strLine) { m_catch.log.push_back(strLine); };
        if (GetParam() == Mode::kPerProbe) {
            setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
        }
        movra::Status st = m_probes.Start(opts);
        unsetenv("MOVRAEBPF_NO_UPROBE_MULTI");
        return st;
    }

    long Call(void* pLib, const char* pszFn, long tag) const
    {
        return reinterpret_cast<TargetFn>(dlsym(pLib, pszFn))(tag);
    }

    // The records of this process until n have come (two seconds at most),
    // then what is still on its way.
    std::multimap<uint64_t, uint64_t> Take(std::size_t n)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (m_catch.byCookie.size() < n && std::chrono::steady_clock::now() < tEnd) {
            m_probes.Poll(50);
        }
        m_probes.Poll(100);
        std::multimap<uint64_t, uint64_t> got;
        got.swap(m_catch.byCookie);
        return got;
    }

    // Values that fired, by the cookies' order of appearance: which
    // function fired is told by the value its call was made with.
    static std::set<uint64_t> Values(const std::multimap<uint64_t, uint64_t>& got)
    {
        std::set<uint64_t> v;
        for (const auto& kv : got) {
            v.insert(kv.second);
        }
        return v;
    }
    static std::set<uint64_t> Cookies(const std::multimap<uint64_t, uint64_t>& got)
    {
        std::set<uint64_t> c;
        for (const auto& kv : got) {
            c.insert(kv.first);
        }
        return c;
    }

    std::vector<uint32_t> Links(std::size_t nProbes) const
    {
        return GetParam() == Mode::kMulti ? std::vector<uint32_t>(nProbes ? 1 : 0, kLinkUprobeMulti)
                                          : std::vector<uint32_t>(nProbes, kLinkPerfEvent);
    }

    std::unique_ptr<LeakOracle> m_pOracle;
    void* m_pLib = nullptr;
    void* m_pMultiLib = nullptr;
    movra::Probes m_probes;
    Catch m_catch;
};

// A glob: one link (or one per match), a cookie per function, each record
// carrying the cookie of the function that fired; one function off a glob
// rebuilds the rest, and the glob's own off takes down what is left.
TEST_P(ProbesMulti, GlobPlacesOneLinkAndOneFunctionComesOffAlone)
{
    ASSERT_TRUE(Start({"on_multi_entry"}));
    const std::string strGlob = kLib + ":movra_target_*";
    const movra::Status st = m_probes.EnableUprobe("on_multi_entry", strGlob);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ(Links(3), OwnLinkTypes("on_multi_entry"));
    const bool bSaid = std::find(m_catch.log.begin(), m_catch.log.end(),
                                 "program 'on_multi_entry': this kernel has no uprobe-multi links; "
                                 "3 probes placed one link each") != m_catch.log.end();
    EXPECT_EQ(GetParam() == Mode::kPerProbe, bSaid) << testing::PrintToString(m_catch.log);

    Call(m_pLib, "movra_target_a", 11);
    Call(m_pLib, "movra_target_b", 12);
    Call(m_pLib, "movra_target_c", 13);
    std::multimap<uint64_t, uint64_t> got = Take(3);
    EXPECT_EQ((std::set<uint64_t>{11, 12, 13}), Values(got));
    EXPECT_EQ(3u, Cookies(got).size()) << "a cookie of its own for each function";
    EXPECT_EQ(3u, got.size());
    uint64_t ullCookieB = 0, ullCookieC = 0;
    const std::map<uint64_t, std::string> byValue = {
        {11, "movra_target_a"}, {12, "movra_target_b"}, {13, "movra_target_c"}};
    for (const auto& kv : got) {
        movra::UprobeSite site;
        const movra::Status stSite = m_probes.LookupCookie(kv.first, site);
        ASSERT_TRUE(stSite) << stSite.message();
        const std::string& strFn = byValue.at(kv.second);
        EXPECT_EQ(strFn, site.symbol);
        EXPECT_EQ(OffsetOf(kLib, strFn), site.offset);
        EXPECT_EQ("on_multi_entry", site.program);
        EXPECT_EQ(kLib, site.file);
        EXPECT_FALSE(site.retprobe);
        EXPECT_EQ(-1, site.pid);
        if (kv.second == 12) {
            ullCookieB = kv.first;
        } else if (kv.second == 13) {
            ullCookieC = kv.first;
        }
    }

    const std::set<uint32_t> before = OwnLinkIds();
    ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", kLib + ":movra_target_b"));
    EXPECT_EQ(Links(2), OwnLinkTypes("on_multi_entry"));
    std::set<uint32_t> gone;
    for (uint32_t id : before) {
        if (OwnLinkIds().count(id) == 0) {
            gone.insert(id);
        }
    }
    EXPECT_EQ(1u, gone.size());
    ASSERT_TRUE(AwaitLinksFreed(gone));
    Call(m_pLib, "movra_target_a", 21);
    Call(m_pLib, "movra_target_b", 22);
    Call(m_pLib, "movra_target_c", 23);
    got = Take(2);
    EXPECT_EQ((std::set<uint64_t>{21, 23}), Values(got));
    EXPECT_EQ(1u, got.count(ullCookieC)) << "c keeps its cookie";
    movra::UprobeSite site;
    EXPECT_EQ(ENOENT, m_probes.LookupCookie(ullCookieB, site).error()) << "b's went with it";
    EXPECT_TRUE(m_probes.LookupCookie(ullCookieC, site));

    ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", strGlob));
    EXPECT_EQ(0, CountOwnLinks("on_multi_entry"));
    EXPECT_EQ(ENOENT, m_probes.LookupCookie(ullCookieC, site).error());
}

// Offsets a host found itself, many in one call: one link (or one each),
// a cookie per offset and the same one for an offset given twice, 0 for
// the one the kernel refuses, each record's cookie naming the offset that
// fired; each offset comes off alone, and one more goes on by itself.
TEST_P(ProbesMulti, OffsetsOfOneFileInOneCallEachNamedByItsCookie)
{
    ASSERT_TRUE(Start({"on_multi_entry"}));
    const uint64_t ullA = OffsetOf(kMultiLib, "movra_multi_a");
    const uint64_t ullB = OffsetOf(kMultiLib, "movra_multi_b");
    const uint64_t ullLocked = OffsetOf(kMultiLib, "movra_multi_locked");
    std::vector<uint64_t> cookies;
    const movra::Status st = m_probes.EnableUprobesAt("on_multi_entry", kMultiLib,
                                                      {ullA, ullLocked, ullB, ullA}, {}, &cookies);
    ASSERT_TRUE(st) << st.message();
    ASSERT_EQ(4u, cookies.size());
    EXPECT_NE(0u, cookies[0]);
    EXPECT_EQ(0u, cookies[1]) << "refused";
    EXPECT_NE(0u, cookies[2]);
    EXPECT_NE(cookies[0], cookies[2]);
    EXPECT_EQ(cookies[0], cookies[3]);
    EXPECT_EQ(1, std::count_if(
                     m_catch.log.begin(), m_catch.log.end(),
                     [](const std::string& s) {
                         return s.find("the kernel cannot probe the instruction there (ENOTSUPP); "
                                       "the others are placed") != std::string::npos;
                     }))
        << testing::PrintToString(m_catch.log);
    EXPECT_EQ(Links(2), OwnLinkTypes("on_multi_entry"));

    Call(m_pMultiLib, "movra_multi_a", 1);
    Call(m_pMultiLib, "movra_multi_b", 2);
    std::multimap<uint64_t, uint64_t> got = Take(2);
    ASSERT_EQ(2u, got.size());
    for (const auto& kv : got) {
        movra::UprobeSite site;
        ASSERT_TRUE(m_probes.LookupCookie(kv.first, site));
        EXPECT_EQ(kv.second == 1 ? ullA : ullB, site.offset);
        EXPECT_EQ(kv.second == 1 ? cookies[0] : cookies[2], kv.first);
        EXPECT_EQ(kMultiLib, site.file);
        EXPECT_EQ("", site.symbol);
        EXPECT_EQ(GetParam() == Mode::kMulti, site.multi_link);
    }

    // Each offset is its own key: b off alone, the link rebuilt for a.
    ASSERT_TRUE(m_probes.DisableUprobeAt("on_multi_entry", kMultiLib, ullB));
    EXPECT_EQ(Links(1), OwnLinkTypes("on_multi_entry"));
    movra::UprobeSite site;
    EXPECT_EQ(ENOENT, m_probes.LookupCookie(cookies[2], site).error());
    // c by itself, on a program loaded for multi links.
    const uint64_t ullC = OffsetOf(kMultiLib, "movra_multi_c");
    const movra::Status stC = m_probes.EnableUprobeAt("on_multi_entry", kMultiLib, ullC);
    ASSERT_TRUE(stC) << stC.message();
    std::vector<uint64_t> again;
    ASSERT_TRUE(m_probes.EnableUprobesAt("on_multi_entry", kMultiLib, {ullA, ullC}, {}, &again));
    EXPECT_EQ(cookies[0], again.at(0)) << "on already: the same probe";
    const uint32_t uType = GetParam() == Mode::kMulti ? kLinkUprobeMulti : kLinkPerfEvent;
    EXPECT_EQ(std::vector<uint32_t>(2, uType), OwnLinkTypes("on_multi_entry"));
    Call(m_pMultiLib, "movra_multi_a", 3);
    Call(m_pMultiLib, "movra_multi_b", 4);
    Call(m_pMultiLib, "movra_multi_c", 5);
    got = Take(2);
    EXPECT_EQ((std::set<uint64_t>{3, 5}), Values(got));
    EXPECT_EQ(1u, got.count(again.at(1)));
}

// An offset given more than once in one call is one probe: its lines once,
// the same cookie wherever it was given, one record per call.
TEST_P(ProbesMulti, AnOffsetGivenTwiceInOneCallIsPlacedOnce)
{
    ASSERT_TRUE(Start({"on_multi_entry"}));
    const uint64_t ullA = OffsetOf(kMultiLib, "movra_multi_a");
    const uint64_t ullB = OffsetOf(kMultiLib, "movra_multi_b");
    struct Case {
        const char* pszName;
        std::vector<uint64_t> vecOffsets;
    };
    const Case cases[] = {
        {"twice in a row", {ullA, ullA}},
        {"apart", {ullA, ullB, ullA}},
        {"three times, two offsets", {ullB, ullA, ullB, ullA, ullB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_catch.log.clear();
        std::vector<uint64_t> cookies;
        const movra::Status st =
            m_probes.EnableUprobesAt("on_multi_entry", kMultiLib, c.vecOffsets, {}, &cookies);
        ASSERT_TRUE(st) << st.message();
        ASSERT_EQ(c.vecOffsets.size(), cookies.size());
        const std::set<uint64_t> distinct(c.vecOffsets.begin(), c.vecOffsets.end());
        std::map<uint64_t, uint64_t> cookieOf;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            EXPECT_NE(0u, cookies[i]);
            const auto [it, bNew] = cookieOf.emplace(c.vecOffsets[i], cookies[i]);
            EXPECT_EQ(it->second, cookies[i])
                << "offset " << c.vecOffsets[i] << ": one probe, one cookie";
        }
        EXPECT_EQ(distinct.size(), std::set<uint64_t>(cookies.begin(), cookies.end()).size());
        std::vector<std::string> gets, enables;
        for (const std::string& strLine : m_catch.log) {
            if (strLine.rfind("get uprobe name:", 0) == 0) {
                gets.push_back(strLine);
            } else if (strLine.rfind("on enable prog:", 0) == 0) {
                enables.push_back(strLine);
            }
        }
        EXPECT_EQ(distinct.size(), gets.size()) << testing::PrintToString(m_catch.log);
        EXPECT_EQ(distinct.size(), std::set<std::string>(gets.begin(), gets.end()).size());
        EXPECT_EQ(distinct.size(), enables.size());
        EXPECT_EQ(Links(distinct.size()), OwnLinkTypes("on_multi_entry"));

        Call(m_pMultiLib, "movra_multi_a", 1);
        Call(m_pMultiLib, "movra_multi_b", 2);
        const std::multimap<uint64_t, uint64_t> got = Take(distinct.size());
        EXPECT_EQ(distinct.size(), got.size()) << "one record per call";
        for (const auto& kv : got) {
            EXPECT_EQ(cookieOf.at(kv.second == 1 ? ullA : ullB), kv.first);
        }
        for (const uint64_t ullOffset : distinct) {
            ASSERT_TRUE(m_probes.DisableUprobeAt("on_multi_entry", kMultiLib, ullOffset));
        }
        EXPECT_EQ(0, CountOwnLinks("on_multi_entry"));
    }
}

// A glob asked for again after some of its functions were taken off puts
// them back, with new cookies and their lines; those still on stay as
// they are.
TEST_P(ProbesMulti, AGlobEnabledAgainPutsBackWhatWasTakenOff)
{
    ASSERT_TRUE(Start({"on_multi_entry"}));
    const std::string strGlob = kLib + ":movra_target_*";
    ASSERT_TRUE(m_probes.EnableUprobe("on_multi_entry", strGlob));
    for (const char* pszOff : {"movra_target_b", "movra_target_c"}) {
        ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", kLib + ":" + pszOff));
    }
    Call(m_pLib, "movra_target_a", 1);
    Call(m_pLib, "movra_target_b", 2);
    Call(m_pLib, "movra_target_c", 3);
    std::multimap<uint64_t, uint64_t> got = Take(1);
    ASSERT_EQ((std::set<uint64_t>{1}), Values(got));
    const uint64_t ullCookieA = got.begin()->first;

    m_catch.log.clear();
    const movra::Status st = m_probes.EnableUprobe("on_multi_entry", strGlob);
    ASSERT_TRUE(st) << st.message();
    std::vector<std::string> gets;
    for (const std::string& strLine : m_catch.log) {
        if (strLine.rfind("get uprobe name:", 0) == 0) {
            gets.push_back(strLine);
        }
    }
    std::sort(gets.begin(), gets.end());
    std::vector<std::string> want;
    for (const char* pszFn : {"movra_target_b", "movra_target_c"}) {
        char szHex[32];
        std::snprintf(szHex, sizeof(szHex), "0x%llx",
                      static_cast<unsigned long long>(OffsetOf(kLib, pszFn)));
        want.push_back("get uprobe name:on_multi_entry|" + kLib + "|" + szHex);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, gets) << "lines for what went back on, and only for it";

    Call(m_pLib, "movra_target_a", 11);
    Call(m_pLib, "movra_target_b", 12);
    Call(m_pLib, "movra_target_c", 13);
    got = Take(3);
    EXPECT_EQ((std::set<uint64_t>{11, 12, 13}), Values(got));
    EXPECT_EQ(3u, got.size());
    for (const auto& kv : got) {
        movra::UprobeSite site;
        ASSERT_TRUE(m_probes.LookupCookie(kv.first, site));
        EXPECT_EQ(kv.second == 11   ? "movra_target_a"
                  : kv.second == 12 ? "movra_target_b"
                                    : "movra_target_c",
                  site.symbol);
        EXPECT_EQ(kv.second == 11, kv.first == ullCookieA)
            << "a keeps its cookie, b and c have new ones";
    }
    // The glob's own off takes down all of it.
    ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", strGlob));
    EXPECT_EQ(0, CountOwnLinks("on_multi_entry"));
    Call(m_pLib, "movra_target_b", 21);
    EXPECT_TRUE(Take(0).empty());
}

// A program not placed many times gets a link per probe, cookie and all.
TEST_P(ProbesMulti, APerProbeLinkCarriesItsCookieToo)
{
    ASSERT_TRUE(Start({}));
    const uint64_t ullB = OffsetOf(kLib, "movra_target_b");
    ASSERT_TRUE(m_probes.EnableUprobeAt("on_multi_return", kLib, ullB, {true, -1}));
    EXPECT_EQ(std::vector<uint32_t>{kLinkPerfEvent}, OwnLinkTypes("on_multi_return"));
    Call(m_pLib, "movra_target_b", 40);
    const std::multimap<uint64_t, uint64_t> got = Take(1);
    ASSERT_EQ(1u, got.size());
    movra::UprobeSite site;
    const movra::Status st = m_probes.LookupCookie(got.begin()->first, site);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ("on_multi_return", site.program);
    EXPECT_EQ(ullB, site.offset);
    EXPECT_TRUE(site.retprobe);
    EXPECT_FALSE(site.multi_link);
    EXPECT_EQ(ENOENT, m_probes.LookupCookie(got.begin()->first + 1000, site).error());
}

// A glob in one set says the lines one probe each would: a get and an
// enable line per offset, and an off line for each offset that comes down,
// whether alone off the glob or with the glob's own off.
TEST_P(ProbesMulti, AGlobSaysTheLinesOfEachOffset)
{
    ASSERT_TRUE(Start({"on_multi_entry"}));
    std::map<std::string, std::string> keys;
    for (const char* pszFn : {"movra_target_a", "movra_target_b", "movra_target_c"}) {
        uint64_t ullOff = 0;
        ASSERT_TRUE(KernelFileOffset(dlsym(m_pLib, pszFn), kLib, ullOff));
        char szHex[32];
        std::snprintf(szHex, sizeof(szHex), "0x%llx", static_cast<unsigned long long>(ullOff));
        keys[pszFn] = "on_multi_entry|" + kLib + "|" + szHex;
    }
    const auto Lines = [this](const std::string& strPrefix) {
        std::vector<std::string> v;
        for (const std::string& strLine : m_catch.log) {
            if (strLine.rfind(strPrefix, 0) == 0) {
                v.push_back(strLine.substr(strPrefix.size()));
            }
        }
        std::sort(v.begin(), v.end());
        m_catch.log.clear();
        return v;
    };
    const std::string strGlob = kLib + ":movra_target_*";
    m_catch.log.clear();
    ASSERT_TRUE(m_probes.EnableUprobe("on_multi_entry", strGlob));
    std::vector<std::string> vecAll = {keys["movra_target_a"], keys["movra_target_b"],
                                       keys["movra_target_c"]};
    std::sort(vecAll.begin(), vecAll.end());
    const std::vector<std::string> vecEnables(3, "on_multi_entry");
    const std::vector<std::string> vecLog = m_catch.log;
    EXPECT_EQ(vecAll, Lines("get uprobe name:")) << testing::PrintToString(vecLog);
    m_catch.log = vecLog;
    EXPECT_EQ(vecEnables, Lines("on enable prog:"));

    ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", kLib + ":movra_target_b"));
    EXPECT_EQ(std::vector<std::string>{keys["movra_target_b"]}, Lines("on disable prog:"));
    ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", strGlob));
    std::vector<std::string> vecRest = {keys["movra_target_a"], keys["movra_target_c"]};
    std::sort(vecRest.begin(), vecRest.end());
    EXPECT_EQ(vecRest, Lines("on disable prog:"));
}

// Functions the kernel will not probe are told to on_log and left out; a
// request with nothing else in it fails with the same reason.
TEST_P(ProbesMulti, RefusedFunctionsAreToldAndTheRestPlaced)
{
    ASSERT_TRUE(Start({"on_multi_entry"}));
    const movra::Status st = m_probes.EnableUprobe("on_multi_entry", kMultiLib + ":movra_multi_*");
    ASSERT_TRUE(st) << st.message();
    std::vector<std::string> refused;
    for (const std::string& strLine : m_catch.log) {
        if (strLine.find("cannot probe the instruction there (ENOTSUPP); the others are placed") !=
            std::string::npos) {
            refused.push_back(strLine);
        }
    }
    ASSERT_EQ(2u, refused.size()) << testing::PrintToString(m_catch.log);
    std::sort(refused.begin(), refused.end());  // by offset: locked, then locked16
    const uint64_t ullLocked = OffsetOf(kMultiLib, "movra_multi_locked");
    char szHex[32];
    std::snprintf(szHex, sizeof(szHex), "0x%llx", static_cast<unsigned long long>(ullLocked));
    EXPECT_EQ(
        "cannot attach program 'on_multi_entry' at " + kMultiLib + ":" + szHex +
            " (movra_multi_locked): the kernel cannot probe the instruction there (ENOTSUPP); "
            "the others are placed",
        refused[0]);
    EXPECT_NE(std::string::npos, refused[1].find("(movra_multi_locked16)"));

    for (const char* pszFn : {"movra_multi_a", "movra_multi_b", "movra_multi_c", "movra_multi_d"}) {
        Call(m_pMultiLib, pszFn, 7);
    }
    EXPECT_EQ(4u, Cookies(Take(4)).size());

    const movra::Status stAlone =
        m_probes.EnableUprobe("on_multi_entry", kMultiLib + ":movra_multi_locked");
    EXPECT_FALSE(stAlone);
    EXPECT_EQ(refused[0].substr(0, refused[0].size() - std::strlen("; the others are placed")),
              stAlone.message());
    // Halving a batch round a refusal leaves a link for each side of it.
    const std::vector<uint32_t> types = OwnLinkTypes("on_multi_entry");
    if (GetParam() == Mode::kMulti) {
        EXPECT_LE(types.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(types.size(), kLinkUprobeMulti), types);
    } else {
        EXPECT_EQ(Links(4), types);
    }
}

// A section uprobe.multi or uretprobe.multi marks a program without
// Options: libbpf 1.1 would leave it without a type and fail the load.
TEST_P(ProbesMulti, SectionMarksAProgramAndItsDirection)
{
    const movra::Status stStart = Start({});
    ASSERT_TRUE(stStart) << stStart.message();
    const movra::Status st = m_probes.EnableUprobe("on_multi_section", kLib + ":movra_target_[ab]");
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ(Links(2), OwnLinkTypes("on_multi_section"));
    Call(m_pLib, "movra_target_a", 1);
    Call(m_pLib, "movra_target_b", 2);
    EXPECT_EQ((std::set<uint64_t>{1001, 2002}), Values(Take(2)));  // return values
}

TEST_P(ProbesMulti, AProgramNamedForMultiLinksMustBeInTheObject)
{
    const movra::Status st = Start({"on_nothing"});
    EXPECT_FALSE(st);
    EXPECT_NE(std::string::npos, st.message().find("'on_nothing'")) << st.message();
    EXPECT_FALSE(m_probes.Running());
}

INSTANTIATE_TEST_SUITE_P(Links, ProbesMulti, testing::Values(Mode::kMulti, Mode::kPerProbe),
                         ModeName);

}  // namespace
