#include "core/session.h"

#include "event_map.h"
#include "listed.h"
#include "multi/support.h"
#include "object_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace movra::core {
namespace {

bool HasNul(const std::string& str)
{
    return str.find('\0') != std::string::npos;
}


}  // namespace

bool Session::Load(const std::string& strPath, const std::vector<std::string>& vecPrograms,
                   Failure& failure, const std::vector<std::string>& vecMulti,
                   bool bMultiSections)
{
    Close();
    // libbpf 1.1 follows what a malformed ELF file or BTF section says
    // without checking it, and crashes the host on some: the file is read
    // once, checked, and that image is what libbpf opens.
    std::string strWhy;
    bpf_object* pObj = OpenCheckedBpfObject(strPath, strWhy);
    if (pObj == nullptr) {
        return Fail(failure, Fault::kMalformed, strPath, strWhy, errno);
    }
    m_pObj = pObj;
    for (const std::string& strName : vecPrograms) {
        if (FindProgram(strName) == nullptr) {
            Fail(failure, Fault::kNoProgram, strName, ProgramNames(), ENOENT);
            Close();
            return false;
        }
    }
    if (!vecPrograms.empty()) {
        bpf_program* pProg = nullptr;
        bpf_object__for_each_program(pProg, m_pObj)
        {
            const bool bWanted = std::find(vecPrograms.begin(), vecPrograms.end(),
                                           bpf_program__name(pProg)) != vecPrograms.end();
            bpf_program__set_autoload(pProg, bWanted);
        }
    }
    for (const std::string& strName : vecMulti) {
        if (FindProgram(strName) == nullptr) {
            Fail(failure, Fault::kNoProgram, strName, ProgramNames(), ENOENT);
            Close();
            return false;
        }
    }
    // Decided before load: a program loaded for multi links takes no other.
    bpf_program* pEach = nullptr;
    bpf_object__for_each_program(pEach, m_pObj)
    {
        const bool bListed = std::find(vecMulti.begin(), vecMulti.end(),
                                       bpf_program__name(pEach)) != vecMulti.end();
        if (bListed || (bMultiSections &&
                        multi::ParseMultiSection(bpf_program__section_name(pEach)).bMulti)) {
            multi::PrepareForMulti(pEach);
        }
    }
    if (bpf_object__load(m_pObj) != 0) {
        const int nErr = errno;
        Close();
        return Fail(failure, Fault::kLoad, strPath, "", nErr);
    }
    return true;
}

bool Session::PickEventMap(const EventPlan& plan, bpf_map*& pMap, Failure& failure) const
{
    if (!plan.strMap.empty() || !plan.bPick) {
        pMap = FindMap(plan.strMap.empty() ? kEventMapName : plan.strMap);
        if (pMap == nullptr) {
            return Fail(failure, Fault::kNoEventMap, plan.strMap.empty() ? kEventMapName : plan.strMap,
                        MapNames(), ENOENT);
        }
        if (plan.bPick && bpf_map__type(pMap) != BPF_MAP_TYPE_PERF_EVENT_ARRAY) {
            const char* pszType = libbpf_bpf_map_type_str(bpf_map__type(pMap));
            return Fail(failure, Fault::kEventMapType, plan.strMap, pszType ? pszType : "unknown");
        }
        return true;
    }
    if ((pMap = FindMap(kEventMapName)) != nullptr) {
        return PickEventMap(EventPlan{kEventMapName, true}, pMap, failure);
    }
    std::string strCandidates;
    int nFound = 0;
    bpf_map* pEach = nullptr;
    bpf_object__for_each_map(pEach, m_pObj)
    {
        if (bpf_map__type(pEach) == BPF_MAP_TYPE_PERF_EVENT_ARRAY) {
            AppendListed(strCandidates, bpf_map__name(pEach));
            ++nFound;
            pMap = pEach;
        }
    }
    if (nFound == 1) {
        return true;
    }
    pMap = nullptr;
    return Fail(failure, Fault::kNoEventMap, "", strCandidates, nFound == 0 ? ENOENT : EINVAL);
}

bool Session::OpenEvents(const EventPlan& plan, Failure& failure)
{
    bpf_map* pMap = nullptr;
    if (m_pObj == nullptr || !PickEventMap(plan, pMap, failure)) {
        return false;
    }
    perf_buffer* pBuf = perf_buffer__new(bpf_map__fd(pMap), static_cast<size_t>(plan.nPages),
                                         plan.pfnSample, plan.pfnLost, plan.pCtx, nullptr);
    const int nErr = errno;
    if (pBuf == nullptr || libbpf_get_error(pBuf) != 0) {
        return Fail(failure, Fault::kEventBuffer, bpf_map__name(pMap), "", nErr);
    }
    m_pEvents = pBuf;
    return true;
}

bpf_program* Session::FindProgram(const std::string& strName) const
{
    if (m_pObj == nullptr || HasNul(strName)) {
        return nullptr;
    }
    bpf_program* pProg = bpf_object__find_program_by_name(m_pObj, strName.c_str());
    return pProg == nullptr || libbpf_get_error(pProg) != 0 ? nullptr : pProg;
}

bpf_map* Session::FindMap(const std::string& strName) const
{
    if (m_pObj == nullptr || HasNul(strName)) {
        return nullptr;
    }
    return bpf_object__find_map_by_name(m_pObj, strName.c_str());
}

std::string Session::ProgramNames() const
{
    std::string str;
    bpf_program* pProg = nullptr;
    if (m_pObj == nullptr) {
        return str;
    }
    bpf_object__for_each_program(pProg, m_pObj)
    {
        AppendListed(str, bpf_program__name(pProg));
    }
    return str;
}

std::string Session::MapNames() const
{
    std::string str;
    bpf_map* pMap = nullptr;
    if (m_pObj == nullptr) {
        return str;
    }
    bpf_object__for_each_map(pMap, m_pObj)
    {
        AppendListed(str, bpf_map__name(pMap));
    }
    return str;
}

void RaiseLockedMemoryLimit()
{
    // Best effort: without CAP_SYS_RESOURCE this fails, and kernels that
    // charge BPF memory to the cgroup do not need it.
    struct rlimit rlim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &rlim);
}

void Session::Close()
{
    if (m_pEvents != nullptr) {
        perf_buffer__free(m_pEvents);
        m_pEvents = nullptr;
    }
    if (m_pObj != nullptr) {
        bpf_object__close(m_pObj);
        m_pObj = nullptr;
    }
}

}  // namespace movra::core
