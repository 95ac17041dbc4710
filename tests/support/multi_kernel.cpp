/*
 * Finds out from the running kernel whether uprobe-multi links can be used, and gives the answer
 * as a reason string that is empty when they can. The attach type's number comes from the kernel's
 * BTF, a tiny program is loaded for that type, and links at an impossible offset are then tried
 * with this process's id and with a thread's id. No link is meant to succeed: the errno shows
 * which check stopped it. The environment switch is read on each call, while the kernel's answer
 * is worked out once.
 */
#include "multi_kernel.h"

#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace movra_test {
namespace {

// enum bpf_attach_type's value of that name in the kernel's BTF; -1 without.
int KernelAttachType(const char* pszName)
{
    btf* pBtf = btf__load_vmlinux_btf();
    if (pBtf == nullptr) {
        return -1;
    }
    int nValue = -1;
    const int nId = btf__find_by_name_kind(pBtf, "bpf_attach_type", BTF_KIND_ENUM);
    // Id 0 is BTF's void type and a negative id is an error, so both leave nValue at -1.
    if (nId > 0) {
        const btf_type* t = btf__type_by_id(pBtf, static_cast<uint32_t>(nId));
        const struct btf_enum* e = btf_enum(t);
        for (uint16_t i = 0; i < btf_vlen(t); ++i) {
            if (std::strcmp(btf__name_by_offset(pBtf, e[i].name_off), pszName) == 0) {
                nValue = e[i].val;
            }
        }
    }
    btf__free(pBtf);
    return nValue;
}

// BPF_LINK_CREATE's attr for a uprobe-multi link, as the kernel lays it out
// (linux/bpf.h of 6.6 on; the headers here are older).
struct UprobeMultiAttr {
    uint32_t prog_fd;
    uint32_t target_fd;
    uint32_t attach_type;
    uint32_t flags;
    uint64_t path;
    uint64_t offsets;
    uint64_t ref_ctr_offsets;
    uint64_t cookies;
    uint32_t cnt;
    uint32_t multi_flags;
    uint32_t pid;
    // Brings the struct to 112 bytes. The kernel takes an attr longer than the one it knows only
    // if the extra bytes are zero, so this must stay zeroed.
    uint32_t pad[13];
};

// errno of a link on this binary at an offset past its end, for nPid.
int LinkErrno(int nProg, int nAttachType, int nPid)
{
    const char szPath[] = "/proc/self/exe";
    // Far past the end of the binary, so a link whose pid is accepted still has an offset that
    // cannot be probed.
    const uint64_t ullOffset = UINT64_C(1) << 62;
    UprobeMultiAttr attr = {};
    attr.prog_fd = static_cast<uint32_t>(nProg);
    attr.attach_type = static_cast<uint32_t>(nAttachType);
    attr.path = reinterpret_cast<uint64_t>(szPath);
    attr.offsets = reinterpret_cast<uint64_t>(&ullOffset);
    attr.cnt = 1;
    attr.pid = static_cast<uint32_t>(nPid);
    const long nFd = syscall(SYS_bpf, BPF_LINK_CREATE, &attr, sizeof(attr));
    if (nFd >= 0) {
        // The descriptor is the only hold on the link, so closing it detaches the probe.
        close(static_cast<int>(nFd));
        return 0;
    }
    return errno;
}

// What the pid filter takes a thread's id for: ESRCH when it filters by
// process, as it must to keep a process's other threads.
int ErrnoForAThread(int nProg, int nAttachType)
{
    std::mutex mu;
    std::condition_variable cv;
    pid_t tid = 0;
    bool bDone = false;
    // The thread publishes its id under the lock, then stays parked until bDone is set.
    std::thread t([&] {
        std::unique_lock<std::mutex> lock(mu);
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        cv.notify_all();
        cv.wait(lock, [&] { return bDone; });
    });
    int nErr = 0;
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return tid != 0; });
        // The thread must still be alive here: the id of an exited one would give ESRCH under
        // either kind of filter.
        nErr = LinkErrno(nProg, nAttachType, tid);
        bDone = true;
    }
    cv.notify_all();
    t.join();
    return nErr;
}

std::string AskTheKernel()
{
    const int nAttachType = KernelAttachType("BPF_TRACE_UPROBE_MULTI");
    if (nAttachType < 0) {
        return "the kernel's BTF has no BPF_TRACE_UPROBE_MULTI";
    }
    const bpf_insn insns[] = {
        {BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0},
        {BPF_JMP | BPF_EXIT, 0, 0, 0, 0},
    };
    LIBBPF_OPTS(bpf_prog_load_opts, opts);
    opts.expected_attach_type = static_cast<bpf_attach_type>(nAttachType);
    const int nProg = bpf_prog_load(BPF_PROG_TYPE_KPROBE, "movra_t_multi", "GPL", insns, 2, &opts);
    if (nProg < 0) {
        return std::string("cannot load a program for them: ") + std::strerror(errno);
    }
    std::string strWhy;
    const int nOwn = LinkErrno(nProg, nAttachType, getpid());
    const int nThread = ErrnoForAThread(nProg, nAttachType);
    // Only these three count as refusals of the process itself; another errno, such as one for the
    // bad offset, is expected.
    if (nOwn == ESRCH || nOwn == EOPNOTSUPP || nOwn == EPERM) {
        strWhy = std::string("a link on this process is refused: ") + std::strerror(nOwn);
    } else if (nThread != ESRCH) {
        strWhy = std::string("they filter by thread, not by process (a thread's id gave ") +
                 (nThread == 0 ? "a link" : std::strerror(nThread)) + ")";
    }
    close(nProg);
    return strWhy;
}

}  // namespace

std::string WhyNoMultiLinks()
{
    const char* pszOff = std::getenv("MOVRAEBPF_NO_UPROBE_MULTI");
    if (pszOff != nullptr && std::strcmp(pszOff, "1") == 0) {
        return "MOVRAEBPF_NO_UPROBE_MULTI=1";
    }
    // Kept for the life of the process, so later callers neither load the program nor start the
    // thread again.
    static const std::string strWhy = AskTheKernel();
    return strWhy;
}

}  // namespace movra_test
