// Multi links on the real kernel: many offsets of one file in one link, the
// cookie of the probe that fired in every record, offsets the kernel
// refuses inside a batch, rebuilding a link without one offset, and the
// per-probe links the same requests fall back to.
#include "multi_kernel.h"
#include "event_sink.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "multi/support.h"
#include "multi/uprobe_set.h"
#include "multi_event.h"
#include "output_capture.h"
#include "symbol_offset.h"

#include <bpf/libbpf.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace movra_test;
using movra::multi::Refusal;
using movra::multi::UprobeAt;
using movra::multi::UprobeSet;

namespace {

using TargetFn = long (*)(long);

const std::string kLib = MOVRA_TARGET_LIB;
const std::string kMultiLib = MOVRA_MULTI_TARGET_LIB;
const std::string kObject = std::string(MOVRA_FIXTURE_DIR) + "/multi.bpf.o";

// The kernel's ENOTSUPP: x86 uprobes cannot single-step a lock prefix.
constexpr int kKernelNotSupp = 524;
// enum bpf_link_type, as the kernel's BTF has it.
constexpr uint32_t kLinkPerfEvent = 7;
constexpr uint32_t kLinkUprobeMulti = 12;

// (cookie, value) of a record, the tgid apart.
using Seen = std::multiset<std::pair<uint64_t, uint64_t>>;

// Functions of a loaded library, by name, and their file offsets.
struct Library {
    void* pHandle = nullptr;
    std::string strPath;

    explicit Library(const std::string& strFile) : strPath(strFile)
    {
        pHandle = dlopen(strFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, pHandle) << dlerror();
    }
    ~Library()
    {
        if (pHandle != nullptr) {
            dlclose(pHandle);
        }
    }
    TargetFn Fn(const char* pszName) const
    {
        return reinterpret_cast<TargetFn>(dlsym(pHandle, pszName));
    }
    uint64_t Offset(const char* pszName) const { return OffsetOf(strPath, pszName); }
};

enum class Mode { kMulti, kPerProbe };

std::string ModeName(const testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::kMulti ? "MultiLink" : "PerProbe";
}

// The fixture object, loaded with its programs prepared for multi links or
// left for per-probe ones, and the records it sends.
class MultiObject {
public:
    explicit MultiObject(Mode mode)
    {
        m_pObj = bpf_object__open_file(kObject.c_str(), nullptr);
        if (m_pObj == nullptr) {
            ADD_FAILURE() << "cannot open " << kObject;
            return;
        }
        // The per-probe path as a kernel without multi links takes it.
        if (mode == Mode::kPerProbe) {
            setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
        }
        for (const char* pszProg : {"on_multi_entry", "on_multi_return", "on_multi_section"}) {
            m_bPrepared = movra::multi::PrepareForMulti(Prog(pszProg));
        }
        unsetenv("MOVRAEBPF_NO_UPROBE_MULTI");
        if (bpf_object__load(m_pObj) != 0) {
            ADD_FAILURE() << "cannot load " << kObject;
            return;
        }
        m_pBuf = perf_buffer__new(bpf_object__find_map_fd_by_name(m_pObj, "perf_event_array_map"),
                                  8, OnRecord, nullptr, this, nullptr);
        EXPECT_NE(nullptr, m_pBuf);
    }
    ~MultiObject()
    {
        perf_buffer__free(m_pBuf);
        bpf_object__close(m_pObj);
    }
    MultiObject(const MultiObject&) = delete;
    MultiObject& operator=(const MultiObject&) = delete;

    bool Prepared() const { return m_bPrepared; }
    bpf_program* Prog(const char* pszName) const
    {
        return bpf_object__find_program_by_name(m_pObj, pszName);
    }

    // Every record written so far, of tgid only, then forgotten.
    Seen Take(pid_t tgid = getpid())
    {
        if (m_pBuf != nullptr) {
            PollUntilQuiet([&](int nMs) { return perf_buffer__poll(m_pBuf, nMs); });
        }
        Seen seen;
        for (const movra_multi_event& ev : m_vecRecords) {
            if (ev.tgid == static_cast<uint32_t>(tgid)) {
                seen.insert({ev.cookie, ev.value});
            }
        }
        m_vecRecords.clear();
        return seen;
    }

private:
    static void OnRecord(void* pCtx, int, void* pData, uint32_t uSize)
    {
        if (uSize >= sizeof(movra_multi_event)) {
            movra_multi_event ev;
            std::memcpy(&ev, pData, sizeof(ev));
            static_cast<MultiObject*>(pCtx)->m_vecRecords.push_back(ev);
        }
    }

    bpf_object* m_pObj = nullptr;
    perf_buffer* m_pBuf = nullptr;
    bool m_bPrepared = false;
    std::vector<movra_multi_event> m_vecRecords;
};

// The types of the links the process holds for one program, sorted.
class UprobeMulti : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        if (GetParam() == Mode::kMulti) {
            MOVRA_REQUIRE_MULTI_LINKS();
        }
        m_pOracle = std::make_unique<LeakOracle>();
        m_pObj = std::make_unique<MultiObject>(GetParam());
        ASSERT_EQ(GetParam() == Mode::kMulti, m_pObj->Prepared());
    }
    void TearDown() override
    {
        m_pObj.reset();
        if (m_pOracle) {
            EXPECT_EQ(0, CountOwnLinks());
            EXPECT_NO_KERNEL_LEAKS(*m_pOracle);
        }
    }

    // What one link per probe or one multi link over n offsets looks like.
    std::vector<uint32_t> Links(std::size_t nProbes) const
    {
        return GetParam() == Mode::kMulti ? std::vector<uint32_t>(nProbes ? 1 : 0, kLinkUprobeMulti)
                                          : std::vector<uint32_t>(nProbes, kLinkPerfEvent);
    }

    std::unique_ptr<LeakOracle> m_pOracle;
    std::unique_ptr<MultiObject> m_pObj;
};

const char* const kTargetFns[] = {"movra_target_a", "movra_target_b", "movra_target_c"};
const long kTargetBias[] = {1000, 2000, 3000};
const uint64_t kCookies[] = {0xa1, 0xb2, 0xc3};

TEST_P(UprobeMulti, RecordsCarryTheCookieOfTheFunctionThatFired)
{
    const Library lib(kLib);
    // Entry: the argument; return: the argument plus the function's bias.
    for (const bool bRet : {false, true}) {
        SCOPED_TRACE(bRet ? "return" : "entry");
        const char* pszProg = bRet ? "on_multi_return" : "on_multi_entry";
        UprobeSet set(m_pObj->Prog(pszProg), kLib, bRet, -1);
        EXPECT_EQ(GetParam() == Mode::kMulti, set.Multi());
        std::vector<UprobeAt> probes;
        for (int i = 0; i < 3; ++i) {
            probes.push_back({lib.Offset(kTargetFns[i]), kCookies[i]});
        }
        std::vector<Refusal> refused;
        ASSERT_EQ(0, set.Add(probes, refused));
        EXPECT_TRUE(refused.empty());
        EXPECT_EQ(3u, set.Size());
        EXPECT_EQ(Links(3), OwnLinkTypes(pszProg));

        Seen want;
        for (int i = 0; i < 3; ++i) {
            const long tag = 7100 + i;
            EXPECT_EQ(tag + kTargetBias[i], lib.Fn(kTargetFns[i])(tag));
            want.insert({kCookies[i], static_cast<uint64_t>(bRet ? tag + kTargetBias[i] : tag)});
        }
        EXPECT_EQ(want, m_pObj->Take());
        set.Clear();
        EXPECT_EQ(0, CountOwnLinks(pszProg));
    }
}

// The pid is a process, every thread of it, and no other process.
TEST_P(UprobeMulti, PidFiltersByProcess)
{
    const Library lib(kLib);
    const TargetFn fnA = lib.Fn("movra_target_a");
    UprobeSet set(m_pObj->Prog("on_multi_entry"), kLib, false, getpid());
    std::vector<Refusal> refused;
    ASSERT_EQ(0, set.Add({{lib.Offset("movra_target_a"), 1}}, refused));

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        _exit(fnA(42) == 1042 ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(child, waitpid(child, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    std::thread other([&] { EXPECT_EQ(1043, fnA(43)); });
    other.join();
    EXPECT_EQ(1044, fnA(44));

    EXPECT_EQ(Seen({{1, 43}, {1, 44}}), m_pObj->Take());
    EXPECT_EQ(Seen(), m_pObj->Take(child));
}

// Offsets the kernel will not probe among plain functions: each is refused
// and reported, the others are placed and fire.  A lock prefix first, one
// behind an operand-size prefix, and an offset past the file's end.
TEST_P(UprobeMulti, RefusedOffsetsDoNotSinkTheBatch)
{
    const Library lib(kMultiLib);  // mapped: the kernel checks the code then
    const char* const fns[] = {"movra_multi_a", "movra_multi_b",        "movra_multi_locked",
                               "movra_multi_c", "movra_multi_locked16", "movra_multi_d"};
    const long bias[] = {100, 200, 0, 300, 0, 400};
    const uint64_t ullLocked = lib.Offset("movra_multi_locked");
    const uint64_t ullLocked16 = lib.Offset("movra_multi_locked16");
    std::ifstream in(kMultiLib, std::ios::binary | std::ios::ate);
    const uint64_t ullPastEnd = static_cast<uint64_t>(in.tellg()) + 0x1000;
    unsigned char first[2], first16[2];
    in.seekg(static_cast<std::streamoff>(ullLocked));
    in.read(reinterpret_cast<char*>(first), 2);
    in.seekg(static_cast<std::streamoff>(ullLocked16));
    in.read(reinterpret_cast<char*>(first16), 2);
    EXPECT_EQ(0xf0, first[0]) << "the fixture's lock prefix";
    EXPECT_EQ(0x66, first16[0]);
    EXPECT_EQ(0xf0, first16[1]);

    std::vector<UprobeAt> probes;
    for (uint64_t i = 0; i < 6; ++i) {
        probes.push_back({lib.Offset(fns[i]), 0x100 + i});
        if (i == 1) {
            probes.push_back({ullPastEnd, 0x1ff});
        }
    }
    UprobeSet set(m_pObj->Prog("on_multi_entry"), kMultiLib, false, -1);
    std::vector<Refusal> refused;
    ASSERT_EQ(0, set.Add(probes, refused));
    std::set<std::pair<uint64_t, int>> got;
    for (const Refusal& r : refused) {
        got.insert({r.ullOffset, r.nError});
    }
    EXPECT_EQ((std::set<std::pair<uint64_t, int>>{{ullLocked, kKernelNotSupp},
                                                  {ullLocked16, kKernelNotSupp},
                                                  {ullPastEnd, EINVAL}}),
              got);
    EXPECT_EQ(4u, set.Size());
    EXPECT_FALSE(set.Has(ullLocked));
    EXPECT_EQ(set.LinkCount(), OwnLinks("on_multi_entry").size());

    Seen want;
    for (uint64_t i = 0; i < 6; ++i) {
        if (bias[i] == 0) {
            long counter = 0;
            auto* pfnLocked = reinterpret_cast<long (*)(long*)>(dlsym(lib.pHandle, fns[i]));
            EXPECT_EQ(1, pfnLocked(&counter));
            continue;
        }
        EXPECT_EQ(static_cast<long>(10 + i) + bias[i], lib.Fn(fns[i])(static_cast<long>(10 + i)));
        want.insert({0x100 + i, 10 + i});
    }
    EXPECT_EQ(want, m_pObj->Take());
}

// One offset off: one new link for the rest, the old one gone, no call of
// the rest missed.
TEST_P(UprobeMulti, TakingOneOffsetOffRebuildsForTheRest)
{
    const Library lib(kLib);
    UprobeSet set(m_pObj->Prog("on_multi_entry"), kLib, false, -1);
    std::vector<UprobeAt> probes;
    for (int i = 0; i < 3; ++i) {
        probes.push_back({lib.Offset(kTargetFns[i]), kCookies[i]});
    }
    std::vector<Refusal> refused;
    ASSERT_EQ(0, set.Add(probes, refused));
    const std::set<uint32_t> before = OwnLinkIds();

    EXPECT_EQ(ENOENT, set.Remove(lib.Offset(kTargetFns[1]) + 1));
    EXPECT_EQ(before, OwnLinkIds());
    ASSERT_EQ(0, set.Remove(lib.Offset(kTargetFns[1])));
    EXPECT_EQ(2u, set.Size());
    EXPECT_FALSE(set.Has(lib.Offset(kTargetFns[1])));
    EXPECT_EQ(Links(2), OwnLinkTypes("on_multi_entry"));
    std::set<uint32_t> gone;
    const std::set<uint32_t> after = OwnLinkIds();
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(gone, gone.end()));
    EXPECT_EQ(1u, gone.size());
    ASSERT_TRUE(AwaitLinksFreed(gone));

    for (int i = 0; i < 3; ++i) {
        lib.Fn(kTargetFns[i])(500 + i);
    }
    EXPECT_EQ(Seen({{kCookies[0], 500}, {kCookies[2], 502}}), m_pObj->Take());

    // Adding it back places it beside the others; the first of a repeated
    // offset wins.
    ASSERT_EQ(0, set.Add({{lib.Offset(kTargetFns[1]), 0xbb},
                          {lib.Offset(kTargetFns[1]), 0xcc},
                          {lib.Offset(kTargetFns[0]), 0xdd}},
                         refused));
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(3u, set.Size());
    lib.Fn(kTargetFns[1])(600);
    lib.Fn(kTargetFns[0])(601);
    EXPECT_EQ(Seen({{0xbb, 600}, {kCookies[0], 601}}), m_pObj->Take());

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, set.Remove(lib.Offset(kTargetFns[i])));
    }
    EXPECT_TRUE(set.Empty());
    EXPECT_EQ(0, CountOwnLinks());
}

// What fails for the request as a whole fails at once, with nothing placed.
TEST_P(UprobeMulti, WholeRequestFailuresPlaceNothing)
{
    const Library lib(kLib);
    const uint64_t ullA = lib.Offset("movra_target_a");
    pid_t gone = fork();
    ASSERT_NE(-1, gone);
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    const struct {
        const char* pszWhat;
        std::string strPath;
        int nPid;
        int nError;
    } cases[] = {
        {"no such file", kLib + ".missing", -1, ENOENT},
        {"a process that is gone", kLib, gone, ESRCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        UprobeSet set(m_pObj->Prog("on_multi_entry"), c.strPath, false, c.nPid);
        std::vector<Refusal> refused;
        {
            OutputCapture quiet;  // libbpf's warnings
            EXPECT_EQ(c.nError, set.Add({{ullA, 1}, {ullA + 4, 2}}, refused));
        }
        EXPECT_TRUE(refused.empty());
        EXPECT_TRUE(set.Empty());
        EXPECT_EQ(0, CountOwnLinks());
    }
}

// A program marked by its section loads on this libbpf once prepared, and
// takes the direction its section names.
TEST_P(UprobeMulti, SectionMarksAProgramForMultiLinks)
{
    const Library lib(kLib);
    bpf_program* pProg = m_pObj->Prog("on_multi_section");
    const movra::multi::MultiSection sec =
        movra::multi::ParseMultiSection(bpf_program__section_name(pProg));
    ASSERT_TRUE(sec.bMulti);
    EXPECT_TRUE(sec.bRetprobe);
    UprobeSet set(pProg, kLib, sec.bRetprobe, -1);
    std::vector<Refusal> refused;
    ASSERT_EQ(0, set.Add({{lib.Offset("movra_target_a"), 9}, {lib.Offset("movra_target_b"), 8}},
                         refused));
    EXPECT_EQ(Links(2), OwnLinkTypes("on_multi_section"));
    lib.Fn("movra_target_a")(1);
    lib.Fn("movra_target_b")(2);
    EXPECT_EQ(Seen({{9, 1001}, {8, 2002}}), m_pObj->Take());
}

INSTANTIATE_TEST_SUITE_P(Links, UprobeMulti, testing::Values(Mode::kMulti, Mode::kPerProbe),
                         ModeName);

TEST(UprobeMultiSection, NamesAsNewerLibbpfNamesThem)
{
    const struct {
        const char* pszSection;
        bool bMulti, bRetprobe;
        const char* pszTarget;
    } cases[] = {
        {"uprobe.multi", true, false, ""},
        {"uretprobe.multi", true, true, ""},
        {"uprobe.multi//usr/lib/libfoo.so:foo_*", true, false, "/usr/lib/libfoo.so:foo_*"},
        {"uretprobe.multi/libc.so.6:str*", true, true, "libc.so.6:str*"},
        {"uprobe", false, false, ""},
        {"uretprobe//proc/self/exe:f", false, false, ""},
        {"uprobe.multix", false, false, ""},
        {"uprobe.multi.s", false, false, ""},
        {"kprobe.multi/foo", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszSection);
        const movra::multi::MultiSection sec = movra::multi::ParseMultiSection(c.pszSection);
        EXPECT_EQ(c.bMulti, sec.bMulti);
        EXPECT_EQ(c.bRetprobe, sec.bRetprobe);
        EXPECT_EQ(c.pszTarget, sec.strTarget);
    }
}

// The library uses multi links exactly when the kernel has them, as found
// out without it; and none when told not to.
TEST(UprobeMultiSupport, AsTheKernelSaysAndOffWhenAskedTo)
{
    MOVRA_REQUIRE_KERNEL();
    const LeakOracle oracle;
    const std::string strWhyNot = WhyNoMultiLinks();
    EXPECT_EQ(strWhyNot.empty(), movra::multi::KernelHasMultiLinks())
        << (strWhyNot.empty() ? "the kernel has usable uprobe-multi links" : strWhyNot);
    setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
    EXPECT_FALSE(movra::multi::KernelHasMultiLinks());
    unsetenv("MOVRAEBPF_NO_UPROBE_MULTI");
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
