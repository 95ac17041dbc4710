#include "multi/support.h"

#include "multi/multi_link.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace movra::multi {

namespace {

// errno of a multi link on pszPath at ullOffset for nPid, made with a
// loaded do-nothing program; 0 if one got made (it is closed at once).
int LinkError(int nProgFd, const char* pszPath, uint64_t ullOffset, int nPid)
{
    MultiRequest req;
    req.strPath = pszPath;
    req.vecOffsets = {ullOffset};
    req.vecCookies = {0};
    req.nPid = nPid;
    const int nFd = CreateMultiLinkFd(nProgFd, req);
    if (nFd >= 0) {
        close(nFd);
        return 0;
    }
    return -nFd;
}

// The id of a thread of ours that is not the leader, for as long as fn runs.
template <class Fn>
int WithOtherThread(Fn fn)
{
    std::mutex mu;
    std::condition_variable cv;
    pid_t tid = 0;
    bool bDone = false;
    std::thread t([&] {
        std::unique_lock<std::mutex> lock(mu);
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        cv.notify_all();
        cv.wait(lock, [&] { return bDone; });
    });
    int nResult;
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return tid != 0; });
        nResult = fn(tid);
        bDone = true;
    }
    cv.notify_all();
    t.join();
    return nResult;
}

bool Probe()
{
    // r0 = 0; exit
    const bpf_insn insns[] = {
        {BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0},
        {BPF_JMP | BPF_EXIT, 0, 0, 0, 0},
    };
    LIBBPF_OPTS(bpf_prog_load_opts, opts);
    opts.expected_attach_type = static_cast<bpf_attach_type>(kAttachUprobeMulti);
    const int nProg = bpf_prog_load(BPF_PROG_TYPE_KPROBE, "movra_multi", "GPL", insns, 2, &opts);
    if (nProg < 0) {
        return false;
    }
    // A kernel with these links looks the path up and finds "/" is not a
    // regular file; one without refuses the attach type itself (EINVAL).
    // Neither places a probe.
    bool bHas = LinkError(nProg, "/", 0, 0) == EBADF;
    // The first kernels with them filtered by thread, not by process: a
    // pid that names a thread but no process must be refused (ESRCH) before
    // the offset, past any file's end, could be.
    if (bHas) {
        const int nErr = WithOtherThread([&](pid_t tid) {
            return LinkError(nProg, "/proc/self/exe", std::numeric_limits<uint64_t>::max() / 2,
                             tid);
        });
        bHas = nErr == ESRCH;
    }
    close(nProg);
    return bHas;
}

}  // namespace

bool KernelHasMultiLinks()
{
    const char* pszOff = std::getenv("MOVRAEBPF_NO_UPROBE_MULTI");
    if (pszOff != nullptr && std::strcmp(pszOff, "1") == 0) {
        return false;
    }
    static const bool bHas = Probe();
    return bHas;
}

bool PrepareForMulti(bpf_program* pProg)
{
    // A libbpf that knows the multi sections sets the attach type itself;
    // without kernel support it must go again, for per-probe links.
    const bool bMulti = KernelHasMultiLinks();
    const auto eType = static_cast<bpf_attach_type>(bMulti ? kAttachUprobeMulti : 0);
    return bpf_program__set_type(pProg, BPF_PROG_TYPE_KPROBE) == 0 &&
           bpf_program__set_expected_attach_type(pProg, eType) == 0 && bMulti;
}

MultiSection ParseMultiSection(const std::string& strSection)
{
    MultiSection sec;
    for (const char* pszHead : {"uprobe.multi", "uretprobe.multi"}) {
        const std::string strHead = pszHead;
        if (strSection.compare(0, strHead.size(), strHead) != 0) {
            continue;
        }
        const std::string strRest = strSection.substr(strHead.size());
        if (!strRest.empty() && strRest[0] != '/') {
            continue;  // uprobe.multix names another section
        }
        sec.bMulti = true;
        sec.bRetprobe = strHead[1] == 'r';
        sec.strTarget = strRest.empty() ? "" : strRest.substr(1);
    }
    return sec;
}

bool LoadedForMulti(const bpf_program* pProg)
{
    return static_cast<uint32_t>(bpf_program__expected_attach_type(pProg)) == kAttachUprobeMulti;
}

}  // namespace movra::multi
