// One uprobe-multi link: a program on many offsets of one file, each with
// its own cookie, in one kernel object that comes off in one step.
#ifndef MOVRAEBPF_MULTI_MULTI_LINK_H
#define MOVRAEBPF_MULTI_MULTI_LINK_H

#include <cstdint>
#include <string>
#include <vector>

struct bpf_link;
struct bpf_program;

namespace movra::multi {

// The kernel's attach type for these links (enum bpf_attach_type, 6.6 and
// later).  A program must be loaded with it as its expected attach type.
constexpr uint32_t kAttachUprobeMulti = 48;

// Owns one attachment, a bare link descriptor or a libbpf link, and takes it
// down exactly once.
class OwnedLink {
public:
    OwnedLink() = default;
    static OwnedLink FromFd(int nFd);
    static OwnedLink FromLibbpf(bpf_link* pLink);
    ~OwnedLink() { Reset(); }
    OwnedLink(OwnedLink&& o) noexcept;
    OwnedLink& operator=(OwnedLink&& o) noexcept;
    OwnedLink(const OwnedLink&) = delete;
    OwnedLink& operator=(const OwnedLink&) = delete;

    explicit operator bool() const { return m_nFd >= 0 || m_pLink != nullptr; }
    void Reset();

private:
    int m_nFd = -1;
    bpf_link* m_pLink = nullptr;
};

struct MultiRequest {
    std::string strPath;
    std::vector<uint64_t> vecOffsets;
    std::vector<uint64_t> vecCookies;  // one per offset
    bool bRetprobe = false;
    int nPid = -1;  // -1: every process
};

// Creates the link for a program loaded with kAttachUprobeMulti.  Empty,
// with nError set to a positive errno, when the kernel refused it: for one
// offset it cannot probe, the whole request is refused.
OwnedLink CreateMultiLink(bpf_program* pProg, const MultiRequest& req, int& nError);

// The same through BPF_LINK_CREATE itself, for any loaded program's
// descriptor: the link's descriptor, or -errno.
int CreateMultiLinkFd(int nProgFd, const MultiRequest& req);

}  // namespace movra::multi

#endif
