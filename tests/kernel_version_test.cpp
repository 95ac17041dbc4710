/*
 * Checks ParseKernelRelease and get_kernel_version against numbers worked out apart from them, as
 * 65536 * major + 256 * minor + patch. The table feeds release strings to the parser; 0 is
 * expected for a malformed one, and also where the product wraps to it. The last test splits the
 * running kernel's procfs release itself and expects the module's member to return the same
 * number.
 */
#include "singleton/kernel_version.h"
#include "singleton/movra_ebpf.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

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
                      ReleaseCase{"4.9.337", 4u * 65536 + 9 * 256 + 337}, ReleaseCase{"5.4", 0},
                      ReleaseCase{"5", 0}, ReleaseCase{"", 0}, ReleaseCase{"linux-5.4.0", 0},
                      ReleaseCase{"5.x.1", 0}, ReleaseCase{"6.1.0.1", 6u * 65536 + 1 * 256},
                      // Unsigned arithmetic wraps rather than failing.
                      ReleaseCase{"65536.0.0", 0}, ReleaseCase{"4294967295.0.0", 4294901760u}),
    // Named by the release, so that ctest lists the same names on every run.
    [](const ::testing::TestParamInfo<ReleaseCase>& info) {
        // The index keeps names unique when two releases turn into the same text, and gives the
        // empty release a usable name, "6_".
        std::string strName = std::to_string(info.index) + "_";
        for (const char* p = info.param.pszRelease; *p != '\0'; ++p) {
            strName += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return strName;
    });

TEST(KernelVersion, NullReleaseIsZero)
{
    EXPECT_EQ(0u, ParseKernelRelease(nullptr));
}

// The running kernel's version from procfs, split without the parser under
// test: major.minor.patch as 65536 * major + 256 * minor + patch.
uint32_t VersionFromProcfs()
{
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string strRelease;
    std::getline(in, strRelease);
    uint32_t uVersion = 0;
    std::size_t i = 0;
    for (uint32_t uWeight : {65536u, 256u, 1u}) {
        const std::size_t uStart = i;
        while (i < strRelease.size() && std::isdigit(static_cast<unsigned char>(strRelease[i]))) {
            ++i;
        }
        // No digit where a number must start, as in "5.x.1", makes the whole reading 0, which the
        // caller asserts against.
        if (i == uStart) {
            return 0;
        }
        uVersion +=
            uWeight * static_cast<uint32_t>(std::stoul(strRelease.substr(uStart, i - uStart)));
        // The test itself steps over the dot after major and minor. Patch needs no dot after it,
        // so a suffix such as "-91-generic" is left unread.
        if (uWeight != 1u && (i >= strRelease.size() || strRelease[i++] != '.')) {
            return 0;
        }
    }
    return uVersion;
}

TEST(KernelVersion, MemberReadsRunningKernel)
{
    const uint32_t uExpected = VersionFromProcfs();
    ASSERT_NE(0u, uExpected);
    CMovraEbpf* pModule = CMovraEbpf::NewInstance();
    EXPECT_EQ(uExpected, pModule->get_kernel_version());
    EXPECT_NE(0u, pModule->get_kernel_version());
    CMovraEbpf::RemoveInstance();
}

}  // namespace
