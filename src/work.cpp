#include "movra_ebpf.h"

#include "object_file.h"

#include <bpf/libbpf.h>

#include <cstdio>
#include <sys/resource.h>

namespace {
const char kEventMapName[] = "perf_event_array_map";
const char kNoEventMap[] = "ERROR: finding a map in obj file failed\n";
}  // namespace

bool CMovraEbpf::StartWork(const std::string& strObjPath, perf_buffer_sample_fn pfnSample,
                           perf_buffer_lost_fn pfnLost, int32_t nPageCount)
{
    if (m_bIsWork) {
        return true;
    }

    // Best effort: without CAP_SYS_RESOURCE this fails, and kernels that
    // charge BPF memory to the cgroup do not need it.
    struct rlimit rlim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &rlim);

    bool bOk = false;
    if (pfnSample != nullptr && pfnLost != nullptr && nPageCount > 0) {
        // libbpf 1.1 follows what a malformed ELF file or BTF section says
        // without checking it, and crashes the host on some; the file is
        // read once, checked, and that image is what libbpf opens.  A refused
        // file fails as one libbpf cannot open, with errno saying why;
        // libbpf's printer is the host's, and stays untouched.
        std::string strWhy;
        m_pObj = movra::OpenCheckedBpfObject(strObjPath, strWhy);
        if (m_pObj != nullptr && bpf_object__load(m_pObj) == 0) {
            int nMapFd = bpf_object__find_map_fd_by_name(m_pObj, kEventMapName);
            if (nMapFd < 0) {
                std::fputs(kNoEventMap, stderr);
            } else {
                perf_buffer* pBuf = perf_buffer__new(nMapFd, static_cast<size_t>(nPageCount),
                                                     pfnSample, pfnLost, nullptr, nullptr);
                m_pPerfBuffer =
                    (pBuf == nullptr || libbpf_get_error(pBuf) != 0) ? nullptr : pBuf;
                bOk = m_pPerfBuffer != nullptr;
            }
        }
    }

    if (!bOk) {
        ReleaseHandles();
    }
    m_bIsWork = bOk;
    return bOk;
}

void CMovraEbpf::StopWork()
{
    std::printf("on stop work.\n");
    for (auto& entry : m_mapLinks) {
        bpf_link__destroy(entry.second);
    }
    m_mapLinks.clear();
    ReleaseHandles();
    m_bIsWork = false;
}

// The perf buffer goes before the object whose map it reads.
void CMovraEbpf::ReleaseHandles()
{
    if (m_pPerfBuffer != nullptr) {
        perf_buffer__free(m_pPerfBuffer);
        m_pPerfBuffer = nullptr;
    }
    if (m_pObj != nullptr) {
        bpf_object__close(m_pObj);
        m_pObj = nullptr;
    }
}
