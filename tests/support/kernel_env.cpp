/*
 * Finds out by trial whether the tests can run on this kernel. Each probe returns an empty string
 * on success and the reason on failure. MissingKernelFeature runs them in order and keeps the
 * first reason, while KernelRequired decides whether that reason fails a test or skips it.
 */
#include "kernel_env.h"

#include <bpf/bpf.h>
#include <linux/bpf.h>
#include <linux/perf_event.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace movra_test {
namespace {

std::string ProbeBpfLoad()
{
    // Sets r0 to 0 and exits; the verifier rejects a program that exits with r0 unset.
    const struct bpf_insn insns[] = {
        {BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0},
        {BPF_JMP | BPF_EXIT, 0, 0, 0, 0},
    };
    int fd = bpf_prog_load(BPF_PROG_TYPE_SOCKET_FILTER, "movra_probe", "GPL", insns, 2, nullptr);
    if (fd < 0) {
        return std::string("BPF program loading (CAP_BPF): ") + std::strerror(errno);
    }
    close(fd);
    return "";
}

std::string ProbeTracepoint()
{
    std::ifstream id("/sys/kernel/tracing/events/syscalls/sys_enter_getpgid/id");
    long nId = -1;
    if (!(id >> nId)) {
        return "syscall tracepoints (tracefs at /sys/kernel/tracing)";
    }
    struct perf_event_attr attr = {};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof(attr);
    attr.config = static_cast<unsigned long long>(nId);
    // Pid -1 with CPU 0 asks for the events of all processes on that CPU, which takes more
    // privilege than watching oneself.
    int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, -1, 0, -1, 0));
    if (fd < 0) {
        return std::string("perf events on tracepoints (CAP_PERFMON): ") + std::strerror(errno);
    }
    close(fd);
    return "";
}

// Checks that the PMU is registered, without placing a uprobe.
std::string ProbeUprobe()
{
    std::ifstream type("/sys/bus/event_source/devices/uprobe/type");
    int nType = -1;
    if (!(type >> nType)) {
        return "uprobe PMU (CONFIG_UPROBE_EVENTS)";
    }
    return "";
}

}  // namespace

std::string MissingKernelFeature()
{
    // Initialised on the first call only, so the probes run once per process and later changes go
    // unnoticed.
    static const std::string strMissing = [] {
        for (auto probe : {ProbeBpfLoad, ProbeTracepoint, ProbeUprobe}) {
            std::string why = probe();
            if (!why.empty()) {
                return why;
            }
        }
        return std::string();
    }();
    return strMissing;
}

bool KernelRequired()
{
    const char* psz = std::getenv("MOVRAEBPF_REQUIRE_KERNEL");
    return psz != nullptr && std::strcmp(psz, "1") == 0;
}

}  // namespace movra_test
