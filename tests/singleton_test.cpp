#include "fixtures.h"
#include "output_capture.h"
#include "singleton/movra_ebpf.h"
#include "movraebpf.h"
#include "singleton/singleton.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// A non-empty first base, as CMovraEbpf has its interface: the singleton
// part then sits past the object's start, so only a real downcast from it
// finds the object.
struct CProbeFirstBase {
    virtual ~CProbeFirstBase() {}
    long m_lData = 0;
};

// A stand-in that records what GetInstance() says while it is being built.
class CProbe : public CProbeFirstBase, public CSingleton<CProbe> {
public:
    CProbe() : m_pSeenDuringConstruction(GetInstance()) { ++s_nLive; }
    ~CProbe() override { --s_nLive; }
    CProbe* m_pSeenDuringConstruction;
    static int s_nLive;
};
int CProbe::s_nLive = 0;

TEST(Singleton, InstanceIsRecordedBeforeTheConstructorBodyRuns)
{
    CProbe* p = CSingleton<CProbe>::NewInstance();
    ASSERT_NE(static_cast<void*>(p), static_cast<void*>(static_cast<CSingleton<CProbe>*>(p)));
    EXPECT_EQ(p, p->m_pSeenDuringConstruction);
    EXPECT_EQ(p, CSingleton<CProbe>::GetInstance());
    EXPECT_EQ(p, CSingleton<CProbe>::NewInstance());
    EXPECT_EQ(1, CProbe::s_nLive);
    CSingleton<CProbe>::RemoveInstance();
    EXPECT_EQ(nullptr, CSingleton<CProbe>::GetInstance());
    EXPECT_EQ(0, CProbe::s_nLive);
    CSingleton<CProbe>::RemoveInstance();  // no instance: nothing happens
    EXPECT_EQ(0, CProbe::s_nLive);
}

TEST(ModuleExports, SameInstanceUntilRemoved)
{
    IEbpfInterfaceBase* p1 = EbpfGetModuleBase();
    ASSERT_NE(nullptr, p1);
    EXPECT_EQ(p1, EbpfGetModuleBase());
    // The exported pointer is a whole CMovraEbpf seen through its first base,
    // so it is the object's own start, as its run-time type information says,
    // and the recorded instance is that same object.
    EXPECT_EQ(typeid(CMovraEbpf), typeid(*p1));
    EXPECT_EQ(dynamic_cast<void*>(p1), static_cast<void*>(p1));
    EXPECT_EQ(dynamic_cast<CMovraEbpf*>(p1), CMovraEbpf::GetInstance());
    EXPECT_FALSE(p1->IsWork());
    EbpfRemoveModule();
    EXPECT_EQ(nullptr, CMovraEbpf::GetInstance());
}

TEST(ModuleExports, RemoveWithoutInstanceAndTwiceIsHarmless)
{
    EbpfRemoveModule();
    EXPECT_EQ(nullptr, CMovraEbpf::GetInstance());
    EbpfGetModuleBase();
    EbpfRemoveModule();
    EbpfRemoveModule();
    EXPECT_EQ(nullptr, CMovraEbpf::GetInstance());
}

TEST(ModuleExports, NewInstanceAfterRemoveIsIdle)
{
    IEbpfInterfaceBase* p = EbpfGetModuleBase();
    EbpfRemoveModule();
    p = EbpfGetModuleBase();
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(p->IsWork());
    EXPECT_EQ(-1, p->EbpfEventPoll(0));
    EbpfRemoveModule();
}

TEST(ModuleExports, IdleInstanceRefusesEveryOperationSilently)
{
    IEbpfInterfaceBase* p = EbpfGetModuleBase();
    movra_test::OutputCapture cap;
    uint32_t key = 0;
    uint64_t value = 0;
    EXPECT_FALSE(p->SetEventEnableByName("on_getpgid", true));
    EXPECT_FALSE(p->SetEventEnableByName("on_getpgid", false));
    EXPECT_FALSE(p->SetUprobeEvent("on_uprobe", "/bin/true", 0, false, -1, true));
    EXPECT_FALSE(p->SetUprobeEventV2("on_uprobe", "/bin/true", 0, false, -1, false, true));
    EXPECT_FALSE(p->UpdateMapValue("config_map", &key, &value, 0));
    EXPECT_EQ(-1, p->EbpfEventPoll(1000));
    cap.Finish();
    EXPECT_EQ("", cap.Out());
    EXPECT_EQ("", cap.Err());
    EbpfRemoveModule();
}

}  // namespace
