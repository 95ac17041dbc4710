// The file a uprobe goes on is the file whose symbols were read: another
// library (or a symbolic link to one) renamed over the name before a
// rebuild that an off request makes, or before a host's descriptor is
// placed, leaves the probes in the first file, firing there.  (The window
// between the resolution and the attach is held open in cli_multi_test,
// where the command blocks on its stderr.)  The test process maps
// the first file and never the second, so a probe in the wrong file shows
// as a record that does not come.
#include "file_io.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "multi_kernel.h"
#include "multi_event.h"
#include "symbol_offset.h"
#include "temp_dir.h"

#include <movraebpf/probes.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace movra_test;

namespace {

using TargetFn = long (*)(long);

const std::string kLib = MOVRA_TARGET_LIB;
const std::string kOtherLib = MOVRA_MULTI_TARGET_LIB;
const std::string kObject = std::string(MOVRA_FIXTURE_DIR) + "/multi.bpf.o";
const uint32_t kSelf = static_cast<uint32_t>(getpid());

enum class Mode { kMulti, kPerProbe };
enum class Swap { kFile, kSymlink };  // what is renamed over the name

using Param = std::tuple<Mode, Swap>;

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param) == Mode::kMulti ? "MultiLink" : "PerProbe") +
           (std::get<1>(info.param) == Swap::kFile ? "File" : "Symlink");
}

class ProbesFileSwap : public testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        if (std::get<0>(GetParam()) == Mode::kMulti) {
            MOVRA_REQUIRE_MULTI_LINKS();
        }
        ASSERT_TRUE(m_tmp.Ok());
        m_strPath = WriteFile(m_tmp.Path("libt.so"), ReadFile(kLib));
        const std::string strOther = WriteFile(m_tmp.Path("other.so"), ReadFile(kOtherLib));
        if (std::get<1>(GetParam()) == Swap::kFile) {
            m_strNew = strOther;
        } else {
            m_strNew = m_tmp.Path("link");
            ASSERT_EQ(0, symlink(strOther.c_str(), m_strNew.c_str()));
        }
        // The file read, mapped here before anything is renamed over it.
        m_pLib = dlopen(m_strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, m_pLib) << dlerror();
        m_pOracle = std::make_unique<LeakOracle>();
    }
    void TearDown() override
    {
        m_probes.Stop();
        if (m_pLib != nullptr) {
            dlclose(m_pLib);
        }
        if (m_pOracle) {
            EXPECT_EQ(0, CountOwnLinks());
            EXPECT_NO_KERNEL_LEAKS(*m_pOracle);
        }
    }

    movra::Status Start()
    {
        movra::Options opts;
        opts.object = kObject;
        opts.multi_programs = {"on_multi_entry"};
        opts.on_record = [this](int, const void* pData, uint32_t uSize) {
            movra_multi_event ev;
            if (uSize >= sizeof(ev)) {
                std::memcpy(&ev, pData, sizeof(ev));
                if (ev.tgid == kSelf) {
                    m_got.insert(ev.value);
                }
            }
        };
        opts.on_log = [this](const std::string& strLine) { m_log.push_back(strLine); };
        if (std::get<0>(GetParam()) == Mode::kPerProbe) {
            setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
        }
        movra::Status st = m_probes.Start(opts);
        unsetenv("MOVRAEBPF_NO_UPROBE_MULTI");
        return st;
    }

    void SwapName() { m_bSwapped = rename(m_strNew.c_str(), m_strPath.c_str()) == 0; }

    // Calls movra_target_a, _b and _c of the file read with 1, 2 and 3
    // plus nBase; the values of this process's records until those of
    // want have come (two seconds at most), and what is still on its way.
    std::set<uint64_t> Fire(long nBase, std::size_t nWant)
    {
        m_got.clear();
        long n = nBase;
        for (const char* pszFn : {"movra_target_a", "movra_target_b", "movra_target_c"}) {
            reinterpret_cast<TargetFn>(dlsym(m_pLib, pszFn))(++n);
        }
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (m_got.size() < nWant && std::chrono::steady_clock::now() < tEnd) {
            m_probes.Poll(50);
        }
        m_probes.Poll(100);
        return m_got;
    }

    std::string Line(const char* pszFn) const
    {
        char szHex[32];
        std::snprintf(szHex, sizeof(szHex), "0x%llx",
                      static_cast<unsigned long long>(OffsetOf(kLib, pszFn)));
        return "get uprobe name:on_multi_entry|" + m_strPath + "|" + szHex;
    }

    TempDir m_tmp{"movra-swap"};
    std::string m_strPath;  // the name, first of the file read
    std::string m_strNew;   // what is renamed over it
    void* m_pLib = nullptr;
    std::unique_ptr<LeakOracle> m_pOracle;
    movra::Probes m_probes;
    std::set<uint64_t> m_got;
    std::vector<std::string> m_log;
    bool m_bSwapped = false;
};

// Renamed over after the attach: an off request for one function takes it
// off the file read (the link rebuilt there, not on the new file), and the
// glob asked for again puts it back there.
TEST_P(ProbesFileSwap, RenamedOverBeforeARebuildTheLinkIsRebuiltOnTheFileRead)
{
    ASSERT_TRUE(Start());
    const std::string strGlob = m_strPath + ":movra_target_*";
    ASSERT_TRUE(m_probes.EnableUprobe("on_multi_entry", strGlob));
    EXPECT_EQ((std::set<uint64_t>{1, 2, 3}), Fire(0, 3));
    SwapName();
    ASSERT_TRUE(m_bSwapped);

    const movra::Status stOff =
        m_probes.DisableUprobe("on_multi_entry", m_strPath + ":movra_target_b");
    ASSERT_TRUE(stOff) << stOff.message();
    EXPECT_EQ((std::set<uint64_t>{11, 13}), Fire(10, 2));

    const movra::Status stOn = m_probes.EnableUprobe("on_multi_entry", strGlob);
    ASSERT_TRUE(stOn) << stOn.message();
    EXPECT_EQ((std::set<uint64_t>{21, 22, 23}), Fire(20, 3));
    movra::UprobeSite site;
    for (uint64_t ullCookie = 1; ullCookie < 64; ++ullCookie) {
        if (m_probes.LookupCookie(ullCookie, site)) {
            EXPECT_EQ(m_strPath, site.file) << ullCookie;
        }
    }

    ASSERT_TRUE(m_probes.DisableUprobe("on_multi_entry", strGlob));
    EXPECT_EQ(0, CountOwnLinks("on_multi_entry"));
}

// A host that holds the file open gives its descriptor: the kernel gets
// that file whatever the name leads to, the name only names the probes,
// and the instance's own copy of the descriptor carries a rebuild after
// the host closed its.
TEST_P(ProbesFileSwap, ADescriptorGivenIsTheFileProbed)
{
    ASSERT_TRUE(Start());
    const int nFd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nFd, 0);
    SwapName();
    ASSERT_TRUE(m_bSwapped);
    std::vector<uint64_t> vecOffsets;
    for (const char* pszFn : {"movra_target_a", "movra_target_b", "movra_target_c"}) {
        vecOffsets.push_back(OffsetOf(kLib, pszFn));
    }
    movra::UprobeOptions where;
    where.fd = nFd;
    std::vector<uint64_t> cookies;
    const movra::Status st =
        m_probes.EnableUprobesAt("on_multi_entry", m_strPath, vecOffsets, where, &cookies);
    close(nFd);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ((std::set<uint64_t>{1, 2, 3}), Fire(0, 3));
    movra::UprobeSite site;
    ASSERT_TRUE(m_probes.LookupCookie(cookies.at(0), site));
    EXPECT_EQ(m_strPath, site.file);
    EXPECT_EQ(1, std::count(m_log.begin(), m_log.end(), Line("movra_target_b")));

    ASSERT_TRUE(m_probes.DisableUprobeAt("on_multi_entry", m_strPath, vecOffsets[1]));
    EXPECT_EQ((std::set<uint64_t>{11, 13}), Fire(10, 2));
}

INSTANTIATE_TEST_SUITE_P(Swaps, ProbesFileSwap,
                         testing::Combine(testing::Values(Mode::kMulti, Mode::kPerProbe),
                                          testing::Values(Swap::kFile, Swap::kSymlink)),
                         ParamName);

}  // namespace
