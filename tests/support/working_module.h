// A test fixture around a working instance on the good fixture object.
#ifndef MOVRA_TEST_WORKING_MODULE_H
#define MOVRA_TEST_WORKING_MODULE_H

#include "event_sink.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "movraebpf.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

namespace movra_test {

class WorkingModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        Sink().Reset();
        m_pModule = EbpfGetModuleBase();
    }
    void TearDown() override { ResetModule(); }

    // Starts on probes.bpf.o, which prints nothing of its own.
    void Start(int nPages = 8)
    {
        OutputCapture cap;
        ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, nPages));
        cap.Finish();
        ASSERT_EQ("", cap.Out());
        ASSERT_EQ("", cap.ErrWithoutLibbpf());
    }

    // Switches quietly, for tests whose subject is elsewhere.
    bool Switch(const std::string& strName, bool bEnable)
    {
        OutputCapture quiet;
        return m_pModule->SetEventEnableByName(strName, bEnable);
    }

    void StopQuietly()
    {
        OutputCapture quiet;
        m_pModule->StopWork();
    }

    // A syscall argument that no other test and no real process uses.
    static uint64_t UniqueTag()
    {
        static uint64_t ullNext = 0;
        return 0x40000000ull | (static_cast<uint64_t>(getpid() & 0xffff) << 8) | (++ullNext & 0xff);
    }

    IEbpfInterfaceBase* m_pModule = nullptr;
};

}  // namespace movra_test

#endif
