// The offsets the resolver finds are the ones the kernel's uprobes fire at.
#include "event_sink.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "symbol_resolver.h"
#include "working_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

using namespace movra_test;

namespace {

using TargetFn = long (*)(long);

// Holds the dlopen handles as members, so a test that stops at a failed ASSERT still has them
// closed in TearDown.
class ResolverUprobe : public WorkingModule {
protected:
    void TearDown() override
    {
        // The base teardown runs while both libraries are still loaded; the handles are released
        // only afterwards.
        WorkingModule::TearDown();
        for (void* p : {m_pTarget, m_pVersioned}) {
            // A handle is still null when the test ended before its dlopen or the dlopen failed.
            if (p != nullptr) {
                dlclose(p);
            }
        }
    }

    void* m_pTarget = nullptr;
    void* m_pVersioned = nullptr;
};

TEST_F(ResolverUprobe, ResolvedOffsetsFire)
{
    const std::string strTarget = MOVRA_TARGET_LIB;
    const std::string strVersioned = MOVRA_RV_VERSIONED;
    movra::ResolvedSymbol b, foo1;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(strTarget, "movra_target_b", b, strError)) << strError;
    // Linked with its text away from its file offset: the virtual address
    // would be the wrong offset here.
    ASSERT_TRUE(movra::ResolveSymbol(strVersioned, "foo@V1", foo1, strError)) << strError;
    ASSERT_NE(foo1.ullAddress, foo1.ullOffset);

    m_pTarget = dlopen(strTarget.c_str(), RTLD_NOW | RTLD_LOCAL);
    m_pVersioned = dlopen(strVersioned.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, m_pTarget) << dlerror();
    ASSERT_NE(nullptr, m_pVersioned) << dlerror();
    auto pfnB = reinterpret_cast<TargetFn>(dlsym(m_pTarget, "movra_target_b"));
    auto pfnFoo1 = reinterpret_cast<TargetFn>(dlvsym(m_pVersioned, "foo", "V1"));
    auto pfnFoo2 = reinterpret_cast<TargetFn>(dlvsym(m_pVersioned, "foo", "V2"));
    ASSERT_NE(nullptr, pfnB);
    ASSERT_NE(nullptr, pfnFoo1);
    ASSERT_NE(nullptr, pfnFoo2);

    LeakOracle oracle;
    {
        OutputCapture cap;
        ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
        ASSERT_TRUE(m_pModule->SetUprobeEventV2("on_uprobe", strTarget, b.ullOffset, false, -1,
                                                true, false));
        ASSERT_TRUE(m_pModule->SetUprobeEventV2("on_uprobe", strVersioned, foo1.ullOffset, false,
                                                -1, true, false));
        // The unconverted address lies past the end of the file.
        EXPECT_FALSE(m_pModule->SetUprobeEventV2("on_uprobe", strVersioned, foo1.ullAddress, false,
                                                 -1, true, false));
    }
    EXPECT_EQ(2, CountOwnLinks("on_uprobe"));

    const long lTagB = 0x5e50b1, lTagFoo = 0x5e50f1, lTagOther = 0x5e50f2;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lTagB + 2000, pfnB(lTagB));
        EXPECT_EQ(lTagFoo + 100, pfnFoo1(lTagFoo));
        EXPECT_EQ(lTagOther + 200, pfnFoo2(lTagOther));  // the other version is not probed
    }
    Drain(m_pModule);
    EXPECT_EQ(3u, Sink().Count(MOVRA_KIND_UPROBE, lTagB));
    EXPECT_EQ(3u, Sink().Count(MOVRA_KIND_UPROBE, lTagFoo));
    EXPECT_EQ(6u, Sink().Count(MOVRA_KIND_UPROBE));
    EXPECT_EQ(0u, Sink().ullLost);

    {
        OutputCapture cap;
        m_pModule->StopWork();
    }
    EXPECT_EQ(0, CountOwnLinks("on_uprobe"));
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
