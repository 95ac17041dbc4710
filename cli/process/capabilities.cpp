/*
 * Judges from the CapEff line of /proc/self/status, a hexadecimal mask, whether the kernel's
 * capability checks for BPF and perf would pass.
 */
#include "process/capabilities.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace movra_cli {
namespace {

constexpr int kCapSysAdmin = 21;
constexpr int kCapPerfmon = 38;
constexpr int kCapBpf = 39;

}  // namespace

const char kNeedsCaps[] = "needs root or CAP_BPF and CAP_PERFMON";

bool HasBpfCapabilities()
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 7, "CapEff:") == 0) {
            const uint64_t ullCaps = std::strtoull(strLine.c_str() + 7, nullptr, 16);
            // Capability n is bit n: CAP_SYS_ADMIN, 21, is 0x200000, and that bit alone is enough
            // below.
            auto has = [ullCaps](int nCap) { return (ullCaps >> nCap & 1) != 0; };
            return (has(kCapBpf) && has(kCapPerfmon)) || has(kCapSysAdmin);
        }
    }
    return true;  // no way to tell: let the kernel decide
}

}  // namespace movra_cli
