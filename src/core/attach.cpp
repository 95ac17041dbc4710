#include "core/attach.h"

#include <bpf/libbpf.h>

#include <cerrno>

namespace movra::core {
namespace {

// Never keep an error pointer, whatever libbpf's mode.
bpf_link* Checked(bpf_link* pLink)
{
    if (pLink != nullptr && libbpf_get_error(pLink) != 0) {
        errno = static_cast<int>(-libbpf_get_error(pLink));
        return nullptr;
    }
    return pLink;
}

}  // namespace

bpf_link* AttachAtSection(bpf_program* pProg)
{
    return Checked(bpf_program__attach(pProg));
}

bpf_link* AttachUprobe(bpf_program* pProg, const std::string& strPath, uint64_t ullOffset,
                       bool bRetprobe, int nPid, uint64_t ullCookie)
{
    // libbpf would probe the file named up to a NUL byte.
    if (strPath.find('\0') != std::string::npos) {
        errno = EINVAL;
        return nullptr;
    }
    LIBBPF_OPTS(bpf_uprobe_opts, opts);
    opts.retprobe = bRetprobe;
    opts.bpf_cookie = ullCookie;
    return Checked(bpf_program__attach_uprobe_opts(pProg, nPid, strPath.c_str(),
                                                   static_cast<size_t>(ullOffset), &opts));
}

}  // namespace movra::core
