// What both faces promise alike, run against each through an adapter of a
// few lines: start and stop, a program switched by name, a uprobe at an
// offset read from the ELF file, a map written and seen by the programs,
// and nothing left in the kernel after the stop.  A case that holds for one
// face and not the other means they have drifted apart.
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "test_event.h"

#include <movraebpf/probes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" long movra_target_a(long tag);

using namespace movra_test;

namespace {

const std::string kProbes = FixturePath("probes");
const std::string kTargetLib = MOVRA_TARGET_LIB;
const uint32_t kSelf = static_cast<uint32_t>(getpid());

// This process's records, whichever face delivered them.
struct Catch {
    std::vector<movra_test_event> events;

    void Take(const void* pData, uint32_t uSize)
    {
        movra_test_event ev;
        if (uSize >= sizeof(ev)) {
            std::memcpy(&ev, pData, sizeof(ev));
            if (ev.tgid == kSelf) {
                events.push_back(ev);
            }
        }
    }
    std::vector<movra_test_event> Of(uint32_t uKind, uint64_t ullArg) const
    {
        std::vector<movra_test_event> out;
        for (const movra_test_event& ev : events) {
            if (ev.kind == uKind && ev.arg == ullArg) {
                out.push_back(ev);
            }
        }
        return out;
    }
};

// One face, as the cases drive it.
class Face {
public:
    virtual ~Face() = default;
    virtual bool Start(const std::string& strObject, Catch& c) = 0;
    virtual bool Running() = 0;
    virtual bool Switch(const std::string& strProgram, bool bOn) = 0;
    virtual bool SwitchUprobe(const std::string& strProgram, const std::string& strFile,
                              uint64_t ullOffset, bool bOn) = 0;
    virtual bool UpdateMap(const std::string& strMap, uint32_t uKey, uint64_t ullValue) = 0;
    virtual int Poll(int nTimeoutMs) = 0;
    virtual void Stop() = 0;
};

// The singleton's callbacks get no context of the host's: the catch is
// found through this.
Catch* g_pSingletonCatch = nullptr;

void SingletonSample(void*, int, void* pData, uint32_t uSize)
{
    if (g_pSingletonCatch != nullptr) {
        g_pSingletonCatch->Take(pData, uSize);
    }
}
void SingletonLost(void*, int, unsigned long long) {}

// Its lines go to stdout; they have suites of their own, so here they are
// swallowed.
class SingletonFace final : public Face {
public:
    SingletonFace() : m_pModule(EbpfGetModuleBase()) {}
    ~SingletonFace() override
    {
        ResetModule();
        g_pSingletonCatch = nullptr;
    }
    bool Start(const std::string& strObject, Catch& c) override
    {
        g_pSingletonCatch = &c;
        OutputCapture quiet;
        return m_pModule->StartWork(strObject, SingletonSample, SingletonLost, 8);
    }
    bool Running() override { return m_pModule->IsWork(); }
    bool Switch(const std::string& strProgram, bool bOn) override
    {
        OutputCapture quiet;
        return m_pModule->SetEventEnableByName(strProgram, bOn);
    }
    bool SwitchUprobe(const std::string& strProgram, const std::string& strFile, uint64_t ullOffset,
                      bool bOn) override
    {
        OutputCapture quiet;
        return m_pModule->SetUprobeEventV2(strProgram, strFile, ullOffset, false, -1, bOn, false);
    }
    bool UpdateMap(const std::string& strMap, uint32_t uKey, uint64_t ullValue) override
    {
        OutputCapture quiet;
        return m_pModule->UpdateMapValue(strMap, &uKey, &ullValue, 0 /* BPF_ANY */);
    }
    int Poll(int nTimeoutMs) override { return m_pModule->EbpfEventPoll(nTimeoutMs); }
    void Stop() override
    {
        OutputCapture quiet;
        m_pModule->StopWork();
    }

private:
    IEbpfInterfaceBase* m_pModule;
};

class ProbesFace final : public Face {
public:
    bool Start(const std::string& strObject, Catch& c) override
    {
        movra::Options opts;
        opts.object = strObject;
        opts.on_record = [&c](int, const void* pData, uint32_t uSize) { c.Take(pData, uSize); };
        const movra::Status st = m_probes.Start(opts);
        EXPECT_TRUE(st.ok()) << st.message();
        return st.ok();
    }
    bool Running() override { return m_probes.Running(); }
    bool Switch(const std::string& strProgram, bool bOn) override
    {
        return (bOn ? m_probes.Enable(strProgram) : m_probes.Disable(strProgram)).ok();
    }
    bool SwitchUprobe(const std::string& strProgram, const std::string& strFile, uint64_t ullOffset,
                      bool bOn) override
    {
        return (bOn ? m_probes.EnableUprobeAt(strProgram, strFile, ullOffset)
                    : m_probes.DisableUprobeAt(strProgram, strFile, ullOffset))
            .ok();
    }
    bool UpdateMap(const std::string& strMap, uint32_t uKey, uint64_t ullValue) override
    {
        return m_probes.UpdateMap(strMap, &uKey, sizeof(uKey), &ullValue, sizeof(ullValue)).ok();
    }
    int Poll(int nTimeoutMs) override { return m_probes.Poll(nTimeoutMs); }
    void Stop() override { m_probes.Stop(); }

private:
    movra::Probes m_probes;
};

struct FaceKind {
    const char* pszName;
    std::unique_ptr<Face> (*make)();
};

void PrintTo(const FaceKind& kind, std::ostream* pOut)
{
    *pOut << kind.pszName;
}

const FaceKind kFaces[] = {
    {"Singleton", [] { return std::unique_ptr<Face>(new SingletonFace); }},
    {"Probes", [] { return std::unique_ptr<Face>(new ProbesFace); }},
};

class FaceContract : public ::testing::TestWithParam<FaceKind> {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        m_pFace = GetParam().make();
    }
    void TearDown() override { m_pFace.reset(); }

    // Polls until want() holds or two seconds pass.
    template <class Pred>
    bool PollFor(Pred want)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!want() && std::chrono::steady_clock::now() < tEnd) {
            m_pFace->Poll(50);
        }
        return want();
    }
    // Polls a little longer, for records that should not come.
    void Settle()
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < tEnd) {
            m_pFace->Poll(50);
        }
    }
    // A syscall argument no other case and no real process uses.
    static uint64_t Tag(uint64_t n)
    {
        return 0x5c0e0000ull + (static_cast<uint64_t>(kSelf & 0xfff) << 4) + n;
    }

    std::unique_ptr<Face> m_pFace;
    Catch m_catch;
};

TEST_P(FaceContract, StartsAndStopsAndStartsAgain)
{
    EXPECT_FALSE(m_pFace->Running());
    ASSERT_TRUE(m_pFace->Start(kProbes, m_catch));
    EXPECT_TRUE(m_pFace->Running());
    m_pFace->Stop();
    EXPECT_FALSE(m_pFace->Running());
    m_pFace->Stop();  // a second stop is harmless
    EXPECT_FALSE(m_pFace->Running());

    ASSERT_TRUE(m_pFace->Start(kProbes, m_catch));
    EXPECT_TRUE(m_pFace->Running());
    ASSERT_TRUE(m_pFace->Switch("on_getpgid", true));
    FireGetpgid(2, Tag(0));
    EXPECT_TRUE(PollFor([&] { return m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(0)).size() == 2; }));
    m_pFace->Stop();
}

TEST_P(FaceContract, AProgramSwitchedByNameRecordsOnlyWhileOn)
{
    ASSERT_TRUE(m_pFace->Start(kProbes, m_catch));
    EXPECT_FALSE(m_pFace->Switch("no_such_program", true));

    FireGetpgid(2, Tag(1));  // before it is on
    ASSERT_TRUE(m_pFace->Switch("on_getpgid", true));
    FireGetpgid(5, Tag(2));
    EXPECT_TRUE(PollFor([&] { return m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(2)).size() == 5; }));
    for (const movra_test_event& ev : m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(2))) {
        EXPECT_EQ(kSelf, ev.tgid);
        EXPECT_EQ(static_cast<uint32_t>(gettid()), ev.tid);
    }

    ASSERT_TRUE(m_pFace->Switch("on_getpgid", false));
    FireGetpgid(3, Tag(3));
    Settle();
    EXPECT_EQ(0u, m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(1)).size());
    EXPECT_EQ(5u, m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(2)).size());
    EXPECT_EQ(0u, m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(3)).size());
    m_pFace->Stop();
}

TEST_P(FaceContract, AUprobeAtAnOffsetFromTheElfFileFires)
{
    const uint64_t ullOffset = OffsetOf(kTargetLib, "movra_target_a");
    ASSERT_NE(0u, ullOffset);
    ASSERT_TRUE(m_pFace->Start(kProbes, m_catch));
    ASSERT_TRUE(m_pFace->SwitchUprobe("on_uprobe", kTargetLib, ullOffset, true));
    for (int i = 0; i < 3; ++i) {
        movra_target_a(static_cast<long>(Tag(4)));
    }
    EXPECT_TRUE(PollFor([&] { return m_catch.Of(MOVRA_KIND_UPROBE, Tag(4)).size() == 3; }));

    ASSERT_TRUE(m_pFace->SwitchUprobe("on_uprobe", kTargetLib, ullOffset, false));
    movra_target_a(static_cast<long>(Tag(5)));
    Settle();
    EXPECT_EQ(3u, m_catch.Of(MOVRA_KIND_UPROBE, Tag(4)).size());
    EXPECT_EQ(0u, m_catch.Of(MOVRA_KIND_UPROBE, Tag(5)).size());
    m_pFace->Stop();
}

// The programs copy config_map[0] into every record: the value written is
// read back by the kernel, not by the face that wrote it.
TEST_P(FaceContract, AMapWriteIsWhatTheProgramsRead)
{
    ASSERT_TRUE(m_pFace->Start(kProbes, m_catch));
    const uint64_t ullValue = 0xc0ffee00ull + kSelf;
    ASSERT_TRUE(m_pFace->UpdateMap("config_map", 0, ullValue));
    EXPECT_FALSE(m_pFace->UpdateMap("no_such_map", 0, ullValue));
    ASSERT_TRUE(m_pFace->Switch("on_getpgid", true));
    FireGetpgid(2, Tag(6));
    ASSERT_TRUE(PollFor([&] { return m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(6)).size() == 2; }));
    for (const movra_test_event& ev : m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(6))) {
        EXPECT_EQ(ullValue, ev.config);
    }

    ASSERT_TRUE(m_pFace->UpdateMap("config_map", 0, ullValue + 1));
    FireGetpgid(1, Tag(7));
    ASSERT_TRUE(PollFor([&] { return m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(7)).size() == 1; }));
    EXPECT_EQ(ullValue + 1, m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(7)).front().config);
    m_pFace->Stop();
}

TEST_P(FaceContract, StopLeavesNothingInTheKernel)
{
    LeakOracle oracle;
    const uint64_t ullOffset = OffsetOf(kTargetLib, "movra_target_a");
    ASSERT_TRUE(m_pFace->Start(kProbes, m_catch));
    ASSERT_TRUE(m_pFace->Switch("on_getpgid", true));
    ASSERT_TRUE(m_pFace->SwitchUprobe("on_uprobe", kTargetLib, ullOffset, true));
    ASSERT_TRUE(m_pFace->UpdateMap("config_map", 0, 1));
    FireGetpgid(1, Tag(8));
    movra_target_a(static_cast<long>(Tag(8)));
    EXPECT_TRUE(PollFor([&] {
        return m_catch.Of(MOVRA_KIND_TRACEPOINT, Tag(8)).size() == 1 &&
               m_catch.Of(MOVRA_KIND_UPROBE, Tag(8)).size() == 1;
    }));
    m_pFace->Stop();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

INSTANTIATE_TEST_SUITE_P(Faces, FaceContract, ::testing::ValuesIn(kFaces),
                         [](const ::testing::TestParamInfo<FaceKind>& info) {
                             return info.param.pszName;
                         });

}  // namespace
