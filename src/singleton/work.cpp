#include "singleton/movra_ebpf.h"

#include "event_map.h"

#include <bpf/libbpf.h>

#include <cerrno>
#include <cstdio>

namespace {
const char kNoEventMap[] = "ERROR: finding a map in obj file failed\n";
}  // namespace

bool CMovraEbpf::StartWork(const std::string& strObjPath, perf_buffer_sample_fn pfnSample,
                           perf_buffer_lost_fn pfnLost, int32_t nPageCount)
{
    if (m_bIsWork) {
        return true;
    }

    movra::core::RaiseLockedMemoryLimit();
    bool bOk = false;
    movra::core::Failure failure;
    if (pfnSample != nullptr && pfnLost != nullptr && nPageCount > 0) {
        // Every program loaded; the map by its one name, whatever its type,
        // read with a null context.  A refused file fails as one libbpf
        // cannot open, with errno saying why; libbpf's printer is the
        // host's, and stays untouched; libbpf has told the rest already.
        movra::core::EventPlan plan;
        plan.strMap = movra::kEventMapName;
        plan.nPages = nPageCount;
        plan.pfnSample = pfnSample;
        plan.pfnLost = pfnLost;
        // Memory running out midway leaves nothing open behind the exception.
        try {
            movra::core::LoadPlan load;
            load.strPath = strObjPath;
            bOk = m_session.Load(load, failure) && m_session.OpenEvents(plan, failure);
        } catch (...) {
            ReleaseHandles();
            throw;
        }
        if (failure.fault == movra::core::Fault::kNoEventMap) {
            std::fputs(kNoEventMap, stderr);
        }
    }

    if (!bOk) {
        ReleaseHandles();
        if (failure.nErr != 0) {
            errno = failure.nErr;
        }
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

void CMovraEbpf::ReleaseHandles()
{
    m_session.Close();
}
