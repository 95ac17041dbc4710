// A host written from the interface's description alone: its own copy of
// the eight operations, the library loaded with dlopen, nothing linked.
#include "event_sink.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <sys/syscall.h>

// Takes the library through one whole life: fetch the instance, start it on the probes fixture,
// gather four records, send off requests, then stop and remove it. The host reaches it through two
// functions found by dlsym and the vtable behind IHostView, so the declarations below have to
// agree with the library's in layout. Printed lines, records and kernel objects are checked after
// the removal and before dlclose.
typedef void (*SampleFn)(void*, int, void*, uint32_t);
// The count is unsigned long long because libbpf's __u64 is that type on x86-64, where uint64_t is
// unsigned long and would make a different function pointer type.
typedef void (*LostFn)(void*, int, unsigned long long);

// A virtual call picks its vtable slot by declaration order, so moving, adding or dropping a
// method here sends calls to the wrong function without any build error. There is no virtual
// destructor: the instance is given back through EbpfRemoveModule, not by delete.
class IHostView {
public:
    virtual bool IsWork() = 0;
    virtual bool StartWork(const std::string&, SampleFn, LostFn, int32_t) = 0;
    virtual void StopWork() = 0;
    virtual bool SetEventEnableByName(const std::string&, bool) = 0;
    virtual bool SetUprobeEvent(const std::string&, const std::string&, uint64_t, bool, int32_t,
                                bool) = 0;
    virtual bool SetUprobeEventV2(const std::string&, const std::string&, uint64_t, bool, int32_t,
                                  bool, bool) = 0;
    virtual int32_t EbpfEventPoll(int32_t) = 0;
    virtual bool UpdateMapValue(const std::string&, const void*, const void*, uint64_t) = 0;
};
// External linkage on purpose: in an anonymous namespace, with no visible
// implementation, the compiler may bind the calls to the pure virtuals.

namespace {

std::string Fixture(const char* pszName)
{
    return std::string(MOVRA_FIXTURE_DIR) + "/" + pszName + ".bpf.o";
}

TEST(AbiHost, DrivesTheLibraryThroughItsOwnDeclarations)
{
    MOVRA_REQUIRE_KERNEL();
    movra_test::LeakOracle oracle;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails at dlopen
    // with a message and not at a later call.
    void* pLib = dlopen(MOVRA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, pLib) << dlerror();
    auto pfnGet = reinterpret_cast<IHostView* (*)()>(dlsym(pLib, "EbpfGetModuleBase"));
    auto pfnRemove = reinterpret_cast<void (*)()>(dlsym(pLib, "EbpfRemoveModule"));
    ASSERT_NE(nullptr, pfnGet);
    ASSERT_NE(nullptr, pfnRemove);

    IHostView* p = pfnGet();
    ASSERT_EQ(p, pfnGet());
    EXPECT_FALSE(p->IsWork());
    movra_test::Sink().Reset();

    movra_test::OutputCapture cap;
    ASSERT_TRUE(p->StartWork(Fixture("probes"), movra_test::OnSample, movra_test::OnLost, 8));
    EXPECT_TRUE(p->IsWork());
    EXPECT_TRUE(p->SetEventEnableByName("on_getpgid", true));
    uint32_t uKey = 0;
    uint64_t ullValue = 0xabcdef;
    // Set before the getpgid calls, so that the four records carry 0xabcdef in config, which the
    // loop over the sink's events checks.
    EXPECT_TRUE(p->UpdateMapValue("config_map", &uKey, &ullValue, 0));
    for (int i = 0; i < 4; ++i) {
        syscall(SYS_getpgid, 0xab1L);
    }
    movra_test::PollUntilQuiet([p](int nMs) { return p->EbpfEventPoll(nMs); });
    // An empty program name is refused by both forms, and without a printed line: the expected
    // output below has none for these two calls.
    EXPECT_FALSE(p->SetUprobeEvent("", "/bin/true", 0, false, -1, true));
    EXPECT_FALSE(p->SetUprobeEventV2("", "/bin/true", 0, false, -1, true, false));
    // Off requests that find nothing: each slot tells itself by its key,
    // the second form's with the offset.
    EXPECT_TRUE(p->SetUprobeEvent("on_uprobe", "/bin/true", 0x4f0, false, -1, false));
    EXPECT_TRUE(p->SetUprobeEventV2("on_uprobe", "/bin/true", 0x4f0, false, -1, false, true));
    EXPECT_TRUE(p->SetEventEnableByName("on_getpgid", false));
    p->StopWork();
    EXPECT_FALSE(p->IsWork());
    // p must not be used from here on. The capture ends after the removal, so anything printed by
    // it would show up in the comparison.
    pfnRemove();
    cap.Finish();

    EXPECT_EQ("on enable prog:on_getpgid\n"
              "get uprobe name:on_uprobe|/bin/true\n"
              "get uprobe name:on_uprobe|/bin/true|0x4f0\n"
              "on disable prog:on_getpgid\n"
              "on stop work.\n",
              cap.Out());
    EXPECT_EQ("", cap.ErrWithoutLibbpf());
    EXPECT_EQ(4u, movra_test::Sink().Count(MOVRA_KIND_TRACEPOINT, 0xab1));
    for (const auto& ev : movra_test::Sink().events) {
        EXPECT_EQ(0xabcdefu, ev.config);
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
    dlclose(pLib);
}

}  // namespace
