// Where the libbpf built against has bpf_program__attach_uprobe_multi (1.3
// and later), the link is libbpf's.  libbpf 1.1 (Debian 12) has neither the
// call nor the attr fields, so the link is made here with BPF_LINK_CREATE
// itself, the attr laid out as the kernel's uapi lays it out.  The support
// probe uses that form on every build: it has a bare program descriptor.
#include "multi/multi_link.h"

#include <bpf/libbpf.h>
#include <linux/bpf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace movra::multi {

OwnedLink OwnedLink::FromFd(int nFd)
{
    OwnedLink l;
    l.m_nFd = nFd;
    return l;
}

OwnedLink OwnedLink::FromLibbpf(bpf_link* pLink)
{
    OwnedLink l;
    l.m_pLink = pLink;
    return l;
}

OwnedLink::OwnedLink(OwnedLink&& o) noexcept
    : m_nFd(std::exchange(o.m_nFd, -1)),
      m_pLink(std::exchange(o.m_pLink, nullptr))
{}

OwnedLink& OwnedLink::operator=(OwnedLink&& o) noexcept
{
    if (this != &o) {
        Reset();
        m_nFd = std::exchange(o.m_nFd, -1);
        m_pLink = std::exchange(o.m_pLink, nullptr);
    }
    return *this;
}

void OwnedLink::Reset()
{
    if (m_pLink != nullptr) {
        bpf_link__destroy(std::exchange(m_pLink, nullptr));
    }
    if (m_nFd >= 0) {
        close(std::exchange(m_nFd, -1));
    }
}

namespace {

int OffsetCount(const MultiRequest& req, int& nError)
{
    if (req.vecOffsets.empty() || req.vecCookies.size() != req.vecOffsets.size() ||
        req.vecOffsets.size() > 0x7fffffffU || req.strPath.find('\0') != std::string::npos) {
        nError = EINVAL;
        return -1;
    }
    return static_cast<int>(req.vecOffsets.size());
}

}  // namespace

// What is missing from the uapi headers of Debian 12 (Linux 6.1), as 6.6
// defines it.
#ifndef BPF_F_UPROBE_MULTI_RETURN
#define BPF_F_UPROBE_MULTI_RETURN (1U << 0)
#endif

#ifdef MOVRA_HAVE_UAPI_UPROBE_MULTI
static_assert(BPF_TRACE_UPROBE_MULTI == kAttachUprobeMulti, "the uapi's attach type");
#endif

namespace {

// union bpf_attr's link_create member, up to the uprobe_multi fields, as
// the kernel lays it out.  The kernel reads as many bytes as we say and
// takes a shorter attr as zeros beyond it.
struct UprobeMultiAttr {
    uint32_t prog_fd;
    uint32_t target_fd;
    uint32_t attach_type;
    uint32_t flags;
    // link_create.uprobe_multi:
    alignas(8) uint64_t path;
    alignas(8) uint64_t offsets;
    alignas(8) uint64_t ref_ctr_offsets;
    alignas(8) uint64_t cookies;
    uint32_t cnt;
    uint32_t multi_flags;
    uint32_t pid;
};
static_assert(offsetof(UprobeMultiAttr, path) == 16, "uprobe_multi follows the four words");
static_assert(offsetof(UprobeMultiAttr, cookies) == 40, "path, offsets, ref_ctr_offsets, cookies");
static_assert(offsetof(UprobeMultiAttr, pid) == 56, "cnt, flags, pid");
static_assert(sizeof(UprobeMultiAttr) <= sizeof(union bpf_attr), "no larger than the attr");

}  // namespace

int CreateMultiLinkFd(int nProgFd, const MultiRequest& req)
{
    int nError = 0;
    const int nCount = OffsetCount(req, nError);
    if (nCount < 0) {
        return -nError;
    }
    if (nProgFd < 0) {
        return -EBADF;
    }
    UprobeMultiAttr attr = {};
    attr.prog_fd = static_cast<uint32_t>(nProgFd);
    attr.attach_type = kAttachUprobeMulti;
    attr.path = reinterpret_cast<uintptr_t>(req.strPath.c_str());
    attr.offsets = reinterpret_cast<uintptr_t>(req.vecOffsets.data());
    attr.cookies = reinterpret_cast<uintptr_t>(req.vecCookies.data());
    attr.cnt = static_cast<uint32_t>(nCount);
    attr.multi_flags = req.bRetprobe ? BPF_F_UPROBE_MULTI_RETURN : 0;
    attr.pid = req.nPid > 0 ? static_cast<uint32_t>(req.nPid) : 0;  // 0: every process
    // Link descriptors come close-on-exec from the kernel.
    const long nFd = syscall(__NR_bpf, BPF_LINK_CREATE, &attr, sizeof(attr));
    if (nFd < 0) {
        return errno != 0 ? -errno : -EINVAL;
    }
    return static_cast<int>(nFd);
}

OwnedLink CreateMultiLink(bpf_program* pProg, const MultiRequest& req, int& nError)
{
#ifdef MOVRA_HAVE_LIBBPF_UPROBE_MULTI
    const int nCount = OffsetCount(req, nError);
    if (nCount < 0) {
        return {};
    }
    LIBBPF_OPTS(bpf_uprobe_multi_opts, opts);
    opts.offsets = req.vecOffsets.data();
    opts.cookies = req.vecCookies.data();
    opts.cnt = static_cast<size_t>(nCount);
    opts.retprobe = req.bRetprobe;
    bpf_link* pLink =
        bpf_program__attach_uprobe_multi(pProg, req.nPid, req.strPath.c_str(), nullptr, &opts);
    if (pLink == nullptr) {
        nError = errno != 0 ? errno : EINVAL;
        return {};
    }
    return OwnedLink::FromLibbpf(pLink);
#else
    const int nFd = CreateMultiLinkFd(bpf_program__fd(pProg), req);
    if (nFd < 0) {
        nError = -nFd;
        return {};
    }
    return OwnedLink::FromFd(nFd);
#endif
}

}  // namespace movra::multi
