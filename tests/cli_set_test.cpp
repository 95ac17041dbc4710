// run --set on a per-CPU map: the kernel reads one value for every possible
// CPU, each in a slot of the value size rounded up to 8 bytes.  What the
// command wrote is read back from the running command's own map, CPU by CPU.
#include "cli_child.h"
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"

#include <bpf/bpf.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

// A descriptor of the map named strName that process nPid holds, or -1.
int MapOfProcess(pid_t nPid, const std::string& strName)
{
    const std::string strDir = "/proc/" + std::to_string(nPid) + "/fdinfo";
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return -1;
    }
    int fdFound = -1;
    while (const dirent* pEntry = readdir(pDir)) {
        std::ifstream in(strDir + "/" + pEntry->d_name);
        std::string strKey;
        uint32_t uId = 0;
        while (fdFound < 0 && in >> strKey) {
            if (strKey != "map_id:" || !(in >> uId)) {
                continue;
            }
            const int fd = bpf_map_get_fd_by_id(uId);
            struct bpf_map_info info = {};
            uint32_t uLen = sizeof(info);
            if (fd >= 0 && bpf_obj_get_info_by_fd(fd, &info, &uLen) == 0 && strName == info.name) {
                fdFound = fd;
            } else if (fd >= 0) {
                close(fd);
            }
        }
    }
    closedir(pDir);
    return fdFound;
}

std::string Hex32(uint32_t u)
{
    char sz[9];
    std::snprintf(sz, sizeof(sz), "%02x%02x%02x%02x", u & 0xff, u >> 8 & 0xff, u >> 16 & 0xff,
                  u >> 24);
    return sz;
}

TEST(CliSet, PerCpuValuesLandInEveryCpusSlot)
{
    MOVRA_REQUIRE_KERNEL();
    const int nCpus = PossibleCpus();
    ASSERT_GT(nCpus, 0);
    // Key 0: one value for every CPU.  Key 1: CPU n gets 0x100 + n.
    std::string strEach;
    for (int i = 0; i < nCpus; ++i) {
        strEach += Hex32(0x100u + static_cast<uint32_t>(i));
    }
    CliChild child({"run", FixturePath("percpu_set"), "--prog", "on_getpgid", "--set",
                    "percpu_map:00000000=2a000000", "--set", "percpu_map:01000000=" + strEach});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    const int fd = MapOfProcess(child.Pid(), "percpu_map");
    ASSERT_GE(fd, 0);
    // The 4-byte values sit 8 bytes apart, as the kernel copies them.
    for (uint32_t uKey : {0u, 1u}) {
        SCOPED_TRACE("key " + std::to_string(uKey));
        std::vector<uint8_t> slots(8 * static_cast<size_t>(nCpus), 0xee);
        ASSERT_EQ(0, bpf_map_lookup_elem(fd, &uKey, slots.data()));
        for (int i = 0; i < nCpus; ++i) {
            uint32_t uValue = 0;
            std::memcpy(&uValue, slots.data() + 8 * i, sizeof(uValue));
            EXPECT_EQ(uKey == 0 ? 0x2au : 0x100u + static_cast<uint32_t>(i), uValue) << "CPU " << i;
        }
    }
    close(fd);
    child.Signal(SIGINT);
    EXPECT_EQ(0, child.Wait()) << child.Err();
}

TEST(CliSet, PerCpuValueOfAnotherSizeIsRefused)
{
    MOVRA_REQUIRE_KERNEL();
    const int nCpus = PossibleCpus();
    ASSERT_GT(nCpus, 0);
    const CliResult r = RunCli({"run", FixturePath("percpu_set"), "--prog", "on_getpgid", "--set",
                                "percpu_map:00000000=2a0000"});
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("", r.strOut);
    EXPECT_EQ(
        "movraebpf: --set percpu_map: the map's key is 4 bytes and its value 4 bytes on each of " +
            std::to_string(nCpus) + " possible CPUs (give 4 bytes for all of them, or " +
            std::to_string(4 * nCpus) + ", one value per CPU), not 4 and 3\n",
        r.strErr);
}

}  // namespace
