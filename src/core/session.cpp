#include "core/session.h"

#include "core/load_refusal.h"
#include "core/log_route.h"

#include "globals.h"
#include "listed.h"
#include "object_file.h"
#include "object_names.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace movra::core {
namespace {

bool HasNul(const std::string& str)
{
    // A std::string may hold "ab\0c", which c_str() would pass on as "ab" and so match another
    // program or map.
    return str.find('\0') != std::string::npos;
}

}  // namespace

bool Session::Load(const LoadPlan& plan, Failure& failure)
{
    Close();
    const std::string& strPath = plan.strPath;
    // libbpf 1.1 follows what a malformed ELF file or BTF section says
    // without checking it, and crashes the host on some: the file is read
    // once, checked, and that image is what libbpf opens.
    std::string strWhy;
    bpf_object* pObj = plan.pImage != nullptr ? OpenCheckedBpfImage(strPath, *plan.pImage, strWhy)
                                              : OpenCheckedBpfObject(strPath, strWhy);
    if (pObj == nullptr) {
        return Fail(failure, Fault::kMalformed, strPath, strWhy, errno);
    }
    m_pObj = pObj;
    const std::vector<std::string>& vecPrograms = plan.vecPrograms;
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
    for (const std::string& strName : plan.vecNamed) {
        if (FindProgram(strName) == nullptr) {
            Fail(failure, Fault::kNoProgram, strName, ProgramNames(), ENOENT);
            Close();
            return false;
        }
    }
    if (plan.fnBeforeLoad) {
        bpf_program* pEach = nullptr;
        bpf_object__for_each_program(pEach, m_pObj)
        {
            plan.fnBeforeLoad(pEach);
        }
    }
    if (!SetGlobals(m_pObj, plan.vecGlobals, failure.global)) {
        Fail(failure, Fault::kGlobal, failure.global.strName);
        Close();
        return false;
    }
    std::vector<std::string> vecSaid;
    int nLoaded = 0;
    {
        LogTap tap(vecSaid);
        nLoaded = bpf_object__load(m_pObj);
    }
    if (nLoaded != 0) {
        const int nErr = errno;
        LoadRefusal refusal = FindLoadRefusal(vecSaid);
        const bool bNamed =
            !refusal.strProgram.empty() && FindProgram(refusal.strProgram) != nullptr;
        Close();
        if (bNamed) {
            failure.vecLog = std::move(refusal.vecLog);
            return Fail(failure, Fault::kProgramLoad, refusal.strProgram, "", nErr);
        }
        return Fail(failure, Fault::kLoad, strPath, "", nErr);
    }
    return true;
}

bool Session::PickEventMap(const EventPlan& plan, bpf_map*& pMap, EventMapKind& kind,
                           Failure& failure) const
{
    kind = EventMapKind::kPerfBuffer;
    if (!plan.bPick) {
        pMap = FindMap(plan.strMap);
        return pMap != nullptr ||
               Fail(failure, Fault::kNoEventMap, plan.strMap, MapNames(), ENOENT);
    }
    const EventMapChoice choice = ChooseEventMap(m_pObj, plan.strMap);
    pMap = choice.pMap;
    kind = choice.kind;
    std::string strCandidates;
    for (const std::string& strName : choice.vecCandidates) {
        AppendListed(strCandidates, strName);
    }
    switch (choice.problem) {
    case EventMapChoice::Problem::kNone:
        return true;
    case EventMapChoice::Problem::kNoSuchMap:
        return Fail(failure, Fault::kNoEventMap, choice.strName, MapNames(), ENOENT);
    case EventMapChoice::Problem::kWrongType:
        return Fail(failure, Fault::kEventMapType, choice.strName, choice.strType, EINVAL);
    case EventMapChoice::Problem::kNoCandidate:
        return Fail(failure, Fault::kNoEventMap, "", "", ENOENT);
    case EventMapChoice::Problem::kSeveral:
        return Fail(failure, Fault::kNoEventMap, "", strCandidates, EINVAL);
    }
    return false;
}

bool Session::OpenEvents(const EventPlan& plan, Failure& failure)
{
    bpf_map* pMap = nullptr;
    EventMapKind kind = EventMapKind::kPerfBuffer;
    if (m_pObj == nullptr || !PickEventMap(plan, pMap, kind, failure)) {
        return false;
    }
    std::unique_ptr<EventReader> pReader =
        kind == EventMapKind::kRingBuffer
            ? OpenRingReader(bpf_map__fd(pMap), plan.pfnSample, plan.pCtx)
            : OpenPerfReader(bpf_map__fd(pMap), static_cast<size_t>(plan.nPages), plan.pfnSample,
                             plan.pfnLost, plan.pCtx);
    if (pReader == nullptr) {
        return Fail(failure,
                    kind == EventMapKind::kRingBuffer ? Fault::kRingBuffer : Fault::kEventBuffer,
                    bpf_map__name(pMap), "", errno);
    }
    m_pEvents = pReader.release();
    m_eEventsKind = kind;
    return true;
}

bpf_program* Session::FindProgram(const std::string& strName) const
{
    if (m_pObj == nullptr || HasNul(strName)) {
        return nullptr;
    }
    bpf_program* pProg = bpf_object__find_program_by_name(m_pObj, strName.c_str());
    // Null and libbpf's error-encoded pointers both come out as null, so callers need one test.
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
    return ProgramNamesOf(m_pObj);
}

std::string Session::MapNames() const
{
    return MapNamesOf(m_pObj);
}

void RaiseLockedMemoryLimit()
{
    // Best effort: without CAP_SYS_RESOURCE this fails, and kernels that
    // charge BPF memory to the cgroup do not need it.
    struct rlimit rlim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &rlim);
}

namespace {

void Free(EventReader* pEvents, bpf_object* pObj)
{
    delete pEvents;
    if (pObj != nullptr) {
        bpf_object__close(pObj);
    }
}

}  // namespace

int Session::Poll(int nTimeoutMs)
{
    if (m_pEvents == nullptr) {
        return -1;
    }
    // Held here: a callback that closes the session leaves the member null.
    EventReader* pEvents = m_pEvents;
    struct Depth {
        Session& self;
        explicit Depth(Session& s) : self(s) { ++self.m_nPolling; }
        ~Depth()
        {
            if (--self.m_nPolling == 0) {
                for (const auto& [pRetiredEvents, pRetiredObj] : self.m_vecRetired) {
                    Free(pRetiredEvents, pRetiredObj);
                }
                self.m_vecRetired.clear();
            }
        }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } depth(*this);
    return pEvents->Poll(nTimeoutMs);
}

void Session::Close()
{
    if (m_nPolling > 0 && (m_pEvents != nullptr || m_pObj != nullptr)) {
        // libbpf is inside this buffer, below the callback that closes it.
        m_vecRetired.emplace_back(m_pEvents, m_pObj);
    } else {
        Free(m_pEvents, m_pObj);
    }
    m_pEvents = nullptr;
    m_pObj = nullptr;
}

}  // namespace movra::core
