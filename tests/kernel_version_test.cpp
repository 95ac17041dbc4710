#include "kernel_version.h"
#include "movra_ebpf.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

struct ReleaseCase {
    const char* pszRelease;
    uint32_t uExpected;
};

class KernelReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(KernelReleaseTest, ParsesMajorMinorPatch)
{
    EXPECT_EQ(GetParam().uExpected, ParseKernelRelease(GetParam().pszRelease))
        << GetParam().pszRelease;
}

INSTANTIATE_TEST_SUITE_P(
    Releases, KernelReleaseTest,
    ::testing::Values(ReleaseCase{"3.10.0-957.el7.x86_64", 3u * 65536 + 10 * 256},
                      ReleaseCase{"5.15.0-91-generic", 5u * 65536 + 15 * 256},
                      ReleaseCase{"6.18.44-fc-v5701", 6u * 65536 + 18 * 256 + 44},
                      // A patch above 255 is not clamped: it spills into minor.
                      ReleaseCase{"4.9.337", 4u * 65536 + 9 * 256 + 337},
                      ReleaseCase{"5.4", 0}, ReleaseCase{"5", 0}, ReleaseCase{"", 0},
                      ReleaseCase{"linux-5.4.0", 0}, ReleaseCase{"5.x.1", 0},
                      ReleaseCase{"6.1.0.1", 6u * 65536 + 1 * 256},
                      // Unsigned arithmetic wraps rather than failing.
                      ReleaseCase{"65536.0.0", 0},
                      ReleaseCase{"4294967295.0.0", 4294901760u}));

TEST(KernelVersion, NullReleaseIsZero)
{
    EXPECT_EQ(0u, ParseKernelRelease(nullptr));
}

TEST(KernelVersion, MemberReadsRunningKernel)
{
    struct utsname uts;
    ASSERT_EQ(0, uname(&uts));
    CMovraEbpf* pModule = CMovraEbpf::NewInstance();
    EXPECT_EQ(ParseKernelRelease(uts.release), pModule->get_kernel_version());
    EXPECT_NE(0u, pModule->get_kernel_version());
    CMovraEbpf::RemoveInstance();
}

}  // namespace
