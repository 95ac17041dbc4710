#include "probes/probes_impl.h"

#include "core/attach.h"
#include "core/map_access.h"
#include "core/map_walk.h"
#include "file_access.h"
#include "link_registry.h"
#include "multi/support.h"
#include "numbers.h"
#include "probe_target.h"
#include "per_cpu_map.h"
#include "probes/reasons.h"
#include "target_text.h"

#include <bpf/libbpf.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <set>
#include <utility>

namespace movra {
namespace {

std::string TargetTextReason(const std::string& strTarget, const TargetTextError& error)
{
    std::string strWhy;
    switch (error.fault) {
    case TargetTextFault::kNoFile:
        strWhy = "missing FILE: expected FILE:SYMBOL[+N] or FILE:0xOFFSET";
        break;
    case TargetTextFault::kNoWhere:
        strWhy = "missing SYMBOL or 0xOFFSET after ':'";
        break;
    case TargetTextFault::kBadOffset:
        strWhy = "bad offset '" + error.strDetail + "'";
        break;
    case TargetTextFault::kNoSymbol:
        strWhy = "missing SYMBOL before '+'";
        break;
    default:
        strWhy = error.strDetail;
        break;
    }
    return "uprobe target '" + strTarget + "': " + strWhy;
}

}  // namespace

namespace detail {

namespace {

// The instance whose Poll() runs on this thread: OnLost's way to it.
thread_local ProbesImpl* t_pPolling = nullptr;

class PollingScope {
public:
    explicit PollingScope(ProbesImpl* pImpl) : m_pOuter(t_pPolling) { t_pPolling = pImpl; }
    ~PollingScope() { t_pPolling = m_pOuter; }
    PollingScope(const PollingScope&) = delete;
    PollingScope& operator=(const PollingScope&) = delete;

private:
    ProbesImpl* m_pOuter;  // a callback may poll another instance
};

// Whether a caller's Options of nSize bytes holds member: one built
// before it was added passes a smaller struct.
template <class Member>
bool Covers(std::size_t nSize, const Options& options, const Member& member)
{
    const auto nOffset = static_cast<std::size_t>(reinterpret_cast<const char*>(&member) -
                                                  reinterpret_cast<const char*>(&options));
    return nSize >= nOffset + sizeof(Member);
}

// A host built before multi_programs and the function form passes a smaller
// Options: what lies past its size is not its, so it is not read.
Options CopyOptions(const Options& options, std::size_t nSize)
{
    Options copy;
    copy.object = options.object;
    copy.on_record = options.on_record;
    copy.on_lost = options.on_lost;
    copy.on_log = options.on_log;
    copy.events = options.events;
    copy.pages = options.pages;
    copy.programs = options.programs;
    if (Covers(nSize, options, options.multi_programs)) {
        copy.multi_programs = options.multi_programs;
    }
    if (Covers(nSize, options, options.on_record_ctx)) {
        copy.on_record_fn = options.on_record_fn;
        copy.on_record_ctx = options.on_record_ctx;
    }
    if (Covers(nSize, options, options.consts)) {
        copy.consts = options.consts;
    }
    return copy;
}

}  // namespace

void ProbesImpl::LinkDestroy::operator()(bpf_link* pLink) const
{
    bpf_link__destroy(pLink);
}

// No exception crosses libbpf: it would leave the buffer's read position
// where it was, and the record would come again.  The first is kept for
// Poll() to throw; the record counts as delivered.
void ProbesImpl::KeepError() noexcept
{
    if (!m_pCallbackError) {
        m_pCallbackError = std::current_exception();
    }
}

void ProbesImpl::OnSample(void* pCtx, int nCpu, void* pData, uint32_t uSize)
{
    ProbesImpl* pSelf = static_cast<ProbesImpl*>(pCtx);
    // Stopped by a callback of this poll: the rest of what it took is dropped.
    if (pSelf->m_bRunning && pSelf->m_options.on_record) {
        try {
            pSelf->m_options.on_record(nCpu, pData, uSize);
        } catch (...) {
            pSelf->KeepError();
        }
    }
}

int ProbesImpl::OnRingSample(void* pCtx, void* pData, size_t nSize)
{
    OnSample(pCtx, core::kRingBufferCpu, pData, static_cast<uint32_t>(nSize));
    return 0;
}

void ProbesImpl::OnLost(void*, int nCpu, unsigned long long ullCount)
{
    // libbpf's context is the host's own with on_record_fn; the instance
    // is the one polling on this thread either way.
    ProbesImpl* pSelf = t_pPolling;
    if (pSelf->m_bRunning && pSelf->m_options.on_lost) {
        try {
            pSelf->m_options.on_lost(nCpu, ullCount);
        } catch (...) {
            pSelf->KeepError();
        }
    }
}

namespace {

bool PowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

Status ProbesImpl::Start(const Options& options, std::size_t nOptionsSize)
{
    if (m_session.Polling()) {
        // The buffer being read is still this instance's until Poll() returns.
        return Status::Error("Start() called inside a callback of Poll()", EBUSY);
    }
    if (m_bRunning) {
        return Status::Error("already started on " + m_options.object + "; Stop() it first", EBUSY);
    }
    if (!PowerOfTwo(options.pages)) {
        return Status::Error("Options::pages is " + std::to_string(options.pages) +
                                 ": it must be a positive power of two",
                             EINVAL);
    }
    m_options = CopyOptions(options, nOptionsSize);
    m_pLog = std::make_shared<core::Log>(options.on_log);
    core::LogHold hold(m_pLog);
    Status st = Open(options);
    hold.Deliver();
    return st;
}

Status ProbesImpl::Open(const Options& options)
{
    core::LogScope scope(m_pLog.get());
    core::Failure failure;
    core::EventPlan plan;
    plan.strMap = options.events;
    plan.bPick = true;
    plan.nPages = options.pages;
    if (m_options.on_record_fn != nullptr) {
        // The same arguments in the same registers: only data's const differs.
        plan.pfnSample = reinterpret_cast<perf_buffer_sample_fn>(m_options.on_record_fn);
        plan.pCtx = m_options.on_record_ctx;
    } else {
        plan.pfnSample = OnSample;
        plan.pfnRingSample = OnRingSample;
        plan.pCtx = this;
    }
    plan.pfnLost = OnLost;
    core::RaiseLockedMemoryLimit();
    bool bOk = false;
    try {
        bOk = m_session.Load(options.object, options.programs, failure, m_options.multi_programs,
                             true, m_options.consts) &&
              m_session.OpenEvents(plan, failure);
    } catch (...) {
        m_session.Close();
        throw;
    }
    if (!bOk) {
        m_session.Close();
        return probes::StatusOf(failure, options.object);
    }
    m_bRunning = true;
    return Status();
}

Status ProbesImpl::NotRunning() const
{
    return Status::Error("not started: call Start() first", EINVAL);
}

Status ProbesImpl::FindProgram(const std::string& strProgram, bpf_program*& pProg) const
{
    core::Failure failure;
    pProg = m_session.FindProgram(strProgram);
    if (pProg == nullptr) {
        core::Fail(failure, core::Fault::kNoProgram, strProgram, m_session.ProgramNames(), ENOENT);
    } else if (!bpf_program__autoload(pProg)) {
        core::Fail(failure, core::Fault::kNotLoaded, strProgram, "", ENOENT);
        pProg = nullptr;
    }
    return probes::StatusOf(failure, m_options.object);
}

Status ProbesImpl::FindMap(const std::string& strMap, bpf_map*& pMap) const
{
    if (!m_bRunning) {
        return NotRunning();
    }
    core::Failure failure;
    pMap = m_session.FindMap(strMap);
    if (pMap == nullptr) {
        core::Fail(failure, core::Fault::kNoMap, strMap, m_session.MapNames(), ENOENT);
    }
    return probes::StatusOf(failure, m_options.object);
}

Status ProbesImpl::Switch(const std::string& strProgram, bool bEnable)
{
    if (!m_bRunning) {
        return NotRunning();
    }
    core::LogScope scope(m_pLog.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    bpf_program* pProg = nullptr;
    Status st = FindProgram(strProgram, pProg);
    const auto it = m_byName.find(strProgram);
    if (!st || !bEnable) {
        if (it != m_byName.end()) {
            m_pLog->Write("on disable prog:" + strProgram);
            m_byName.erase(it);
        }
        return st;
    }
    if (it != m_byName.end()) {
        return st;
    }
    m_pLog->Write("on enable prog:" + strProgram);
    Link link(core::AttachAtSection(pProg));
    if (!link) {
        core::Failure failure;
        core::Fail(failure, core::Fault::kAttach, strProgram, bpf_program__section_name(pProg), errno);
        return probes::StatusOf(failure, m_options.object);
    }
    m_byName.emplace(strProgram, std::move(link));
    return st;
}

namespace {

Status ResolveUprobes(const std::string& strTarget, int nPid, TargetResolution& res)
{
    TargetText text;
    TargetTextError textError;
    if (!ParseTargetText(strTarget, text, textError)) {
        return Status::Error(TargetTextReason(strTarget, textError), EINVAL);
    }
    TargetRequest req;
    req.strFile = text.strFile;
    req.strSymbol = text.strSymbol;
    req.ullRawOffset = text.ullOffset;
    req.nPid = nPid;
    ResolveReason why;
    if (!ResolveTarget(req, res, why)) {
        return Status::Error(FormatReason(why), ENOENT);
    }
    if (!res.vecWarnings.empty()) {
        why.eKind = ResolveReason::kPlacement;
        why.strFile = res.file.strPath;
        why.strSymbol = text.strSymbol.empty() ? Hex(text.ullOffset) : text.strSymbol;
        why.strDetail = res.vecWarnings.front() + "; not attaching";
        return Status::Error(FormatReason(why), EINVAL);
    }
    return Status();
}

std::string Where(const std::string& strFile, uint64_t ullOffset, const std::string& strSymbol)
{
    return strFile + ":" + Hex(ullOffset) + (strSymbol.empty() ? "" : " (" + strSymbol + ")");
}

}  // namespace

Status ProbesImpl::PlaceUprobes(const UprobeKey& key, bpf_program* pProg, Placed& placed)
{
    if (key.bAt) {
        return PlaceMany(key, pProg, key.strTarget, key.strTarget, {{key.ullOffset, ""}}, placed);
    }
    TargetResolution res;
    if (Status st = ResolveUprobes(key.strTarget, key.nPid, res); !st) {
        return st;
    }
    // res holds the file open meanwhile: the probe goes on what was read.
    std::vector<std::pair<uint64_t, std::string>> vecAt;
    for (const TargetMatch& match : res.vecMatches) {
        vecAt.emplace_back(match.sym.ullOffset, match.strSymbol);
    }
    placed.pFile = res.file.pOpened;
    return PlaceMany(key, pProg, res.file.AttachPath(), res.file.strPath, vecAt, placed);
}

bool ProbesImpl::PlacedMany(const std::string& strProgram, const bpf_program* pProg) const
{
    const auto& many = m_options.multi_programs;
    return std::find(many.begin(), many.end(), strProgram) != many.end() ||
           multi::ParseMultiSection(bpf_program__section_name(pProg)).bMulti;
}

// Every offset in one set, each with the lines a single probe has; offsets
// the kernel refuses are told to on_log and left out, and only a request
// with none placed fails.
Status ProbesImpl::PlaceMany(const UprobeKey& key, bpf_program* pProg, const std::string& strAttach,
                             const std::string& strFile,
                             const std::vector<std::pair<uint64_t, std::string>>& vecAt,
                             Placed& placed)
{
    const bool bRetprobe =
        key.bRetprobe || multi::ParseMultiSection(bpf_program__section_name(pProg)).bRetprobe;
    auto pSet = std::make_shared<multi::UprobeSet>(pProg, strAttach, bRetprobe, key.nPid);
    std::vector<multi::UprobeAt> vecProbes;
    for (const auto& at : vecAt) {
        m_pLog->Write("get uprobe name:" + UprobeKeyV2(key.strProgram, strAttach, at.first));
        m_pLog->Write("on enable prog:" + key.strProgram);
        vecProbes.push_back({at.first, m_ullNextCookie++});
    }
    std::vector<multi::Refusal> vecRefused;
    core::Failure failure;
    if (const int nErr = pSet->Add(vecProbes, vecRefused)) {
        // A link of one probe names it; a batch of several, the file.
        uint64_t ullAt = 0;
        std::string strWhere = strFile;
        if (pSet->FailedAt(ullAt)) {
            const auto it = std::find_if(vecAt.begin(), vecAt.end(),
                                         [&](const auto& at) { return at.first == ullAt; });
            strWhere = Where(strFile, ullAt, it != vecAt.end() ? it->second : "");
        }
        core::Fail(failure, core::Fault::kAttach, key.strProgram, strWhere, nErr);
        placed = Placed();
        return probes::StatusOf(failure, m_options.object);
    }
    if (!pSet->Multi() && pSet->Size() > 1 && PlacedMany(key.strProgram, pProg)) {
        m_pLog->Write("program '" + key.strProgram + "': this kernel has no uprobe-multi links; " +
                      std::to_string(pSet->Size()) + " probes placed one link each");
    }
    for (const multi::Refusal& r : vecRefused) {
        std::string strSymbol;
        for (const auto& at : vecAt) {
            if (at.first == r.ullOffset) {
                strSymbol = at.second;
                break;
            }
        }
        core::Fail(failure, core::Fault::kAttach, key.strProgram,
                   Where(strFile, r.ullOffset, strSymbol), r.nError);
        const Status st = probes::StatusOf(failure, m_options.object);
        if (pSet->Empty()) {
            placed = Placed();
            return st;
        }
        m_pLog->Write(st.message() + "; the others are placed");
    }
    for (const auto& at : vecAt) {
        const std::string strKey = UprobeKeyV2(key.strProgram, strAttach, at.first);
        if (pSet->Has(at.first) &&
            std::find(placed.vecShown.begin(), placed.vecShown.end(), strKey) == placed.vecShown.end()) {
            placed.vecShown.push_back(strKey);
        }
    }
    for (const multi::UprobeAt& p : pSet->Probes()) {
        UprobeSite& site = m_sites[p.ullCookie];
        site.program = key.strProgram;
        site.file = strFile;
        site.offset = p.ullOffset;
        for (const auto& at : vecAt) {
            if (at.first == p.ullOffset) {
                site.symbol = at.second;
                break;
            }
        }
        site.retprobe = bRetprobe;
        site.pid = key.nPid;
        site.multi_link = pSet->Multi();
    }
    placed.strFile = strFile;
    placed.pSet = std::move(pSet);
    return Status();
}

namespace {

uint64_t CookieOf(const multi::UprobeSet& set, uint64_t ullOffset)
{
    for (const multi::UprobeAt& p : set.Probes()) {
        if (p.ullOffset == ullOffset) {
            return p.ullCookie;
        }
    }
    return 0;
}

}  // namespace

Status ProbesImpl::TakeDown(const UprobeKey& key, Placed& placed)
{
    if (!placed.pSet) {
        return Status();
    }
    if (placed.bShared && placed.pSet.use_count() > 1) {
        const uint64_t ullCookie = CookieOf(*placed.pSet, key.ullOffset);
        if (const int nErr = placed.pSet->Remove(key.ullOffset); nErr != 0 && nErr != ENOENT) {
            core::Failure failure;
            core::Fail(failure, core::Fault::kAttach, key.strProgram,
                       Where(key.strTarget, key.ullOffset, ""), nErr);
            return probes::StatusOf(failure, m_options.object);
        }
        m_sites.erase(ullCookie);
        placed.pSet.reset();
        return Status();
    }
    for (const multi::UprobeAt& p : placed.pSet->Probes()) {
        m_sites.erase(p.ullCookie);
    }
    placed.pSet.reset();
    return Status();
}

Status ProbesImpl::TakeOffsets(const UprobeKey& key, bpf_program* pProg)
{
    if (key.bAt || !PlacedMany(key.strProgram, pProg)) {
        return Status();
    }
    TargetResolution res;
    if (Status st = ResolveUprobes(key.strTarget, key.nPid, res); !st) {
        return st;
    }
    for (auto& [other, placed] : m_uprobes) {
        if (!placed.pSet || other.bAt || other.strProgram != key.strProgram ||
            other.bRetprobe != key.bRetprobe || other.nPid != key.nPid ||
            placed.strFile != res.file.strPath) {
            continue;
        }
        for (const TargetMatch& match : res.vecMatches) {
            const uint64_t ullCookie = CookieOf(*placed.pSet, match.sym.ullOffset);
            const int nErr = placed.pSet->Remove(match.sym.ullOffset);
            if (nErr == ENOENT) {
                continue;
            }
            if (nErr != 0) {
                core::Failure failure;
                core::Fail(failure, core::Fault::kAttach, key.strProgram,
                           Where(res.file.strPath, match.sym.ullOffset, match.strSymbol), nErr);
                return probes::StatusOf(failure, m_options.object);
            }
            const std::string strKey =
                UprobeKeyV2(key.strProgram, placed.pSet->Path(), match.sym.ullOffset);
            m_sites.erase(ullCookie);
            m_pLog->Write("on disable prog:" + strKey);
            placed.vecShown.erase(
                std::remove(placed.vecShown.begin(), placed.vecShown.end(), strKey),
                placed.vecShown.end());
        }
    }
    for (auto it = m_uprobes.begin(); it != m_uprobes.end();) {
        it = it->second.pSet && it->second.pSet->Empty() ? m_uprobes.erase(it) : std::next(it);
    }
    return Status();
}

Status ProbesImpl::SwitchUprobe(const std::string& strProgram, const std::string& strTarget,
                                  const UprobeOptions& options, bool bEnable)
{
    return SwitchUprobeKey({strProgram, strTarget, false, 0, options.retprobe, options.pid < 0 ? -1 : options.pid},
                           bEnable);
}

Status ProbesImpl::SwitchUprobeAt(const std::string& strProgram, const std::string& strFile,
                                    uint64_t ullOffset, const UprobeOptions& options, bool bEnable)
{
    return SwitchUprobeKey({strProgram, strFile, true, ullOffset, options.retprobe, options.pid < 0 ? -1 : options.pid},
                           bEnable);
}

Status ProbesImpl::SwitchUprobeKey(const UprobeKey& key, bool bEnable)
{
    if (!m_bRunning) {
        return NotRunning();
    }
    core::LogScope scope(m_pLog.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_uprobes.find(key);
    bpf_program* pProg = nullptr;
    if (!bEnable) {
        if (it == m_uprobes.end()) {
            Status st = FindProgram(key.strProgram, pProg);
            if (st) {
                st = TakeOffsets(key, pProg);
            }
            return st;
        }
        if (Status st = TakeDown(it->first, it->second); !st) {
            return st;
        }
        for (const std::string& strShown : it->second.vecShown) {
            m_pLog->Write("on disable prog:" + strShown);
        }
        m_uprobes.erase(it);
        return Status();
    }
    if (it != m_uprobes.end()) {
        if (key.bAt) {
            // As the singleton says of a probe asked for again.
            m_pLog->Write("get uprobe name:" + UprobeKeyV2(key.strProgram, key.strTarget, key.ullOffset));
        }
        return Status();
    }
    Status st = FindProgram(key.strProgram, pProg);
    Placed placed;
    if (st) {
        st = PlaceUprobes(key, pProg, placed);
    }
    if (st) {
        m_uprobes.emplace(key, std::move(placed));
    }
    return st;
}

// Each offset its own EnableUprobeAt() key, the new ones sharing one set.
Status ProbesImpl::EnableUprobesAt(const std::string& strProgram, const std::string& strFile,
                                   const std::vector<uint64_t>& vecOffsets,
                                   const UprobeOptions& options, std::vector<uint64_t>* pCookies)
{
    if (!m_bRunning) {
        return NotRunning();
    }
    core::LogScope scope(m_pLog.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    bpf_program* pProg = nullptr;
    if (Status st = FindProgram(strProgram, pProg); !st) {
        return st;
    }
    UprobeKey key{strProgram, strFile, true, 0, options.retprobe, options.pid < 0 ? -1 : options.pid};
    std::vector<std::pair<uint64_t, std::string>> vecAt;
    std::set<uint64_t> seen;
    for (const uint64_t ullOffset : vecOffsets) {
        key.ullOffset = ullOffset;
        if (m_uprobes.count(key) != 0) {
            m_pLog->Write("get uprobe name:" + UprobeKeyV2(strProgram, strFile, ullOffset));
        } else if (seen.insert(ullOffset).second) {
            vecAt.emplace_back(ullOffset, "");
        }
    }
    if (!vecAt.empty()) {
        Placed placed;
        key.ullOffset = 0;
        if (Status st = PlaceMany(key, pProg, strFile, strFile, vecAt, placed); !st) {
            return st;
        }
        for (const multi::UprobeAt& p : placed.pSet->Probes()) {
            key.ullOffset = p.ullOffset;
            Placed& one = m_uprobes[key];
            one.pSet = placed.pSet;
            one.vecShown = {UprobeKeyV2(strProgram, strFile, p.ullOffset)};
            one.strFile = strFile;
            one.bShared = true;
        }
    }
    if (pCookies != nullptr) {
        pCookies->clear();
        for (const uint64_t ullOffset : vecOffsets) {
            key.ullOffset = ullOffset;
            const auto it = m_uprobes.find(key);
            pCookies->push_back(it == m_uprobes.end() ? 0 : CookieOf(*it->second.pSet, ullOffset));
        }
    }
    return Status();
}

Status ProbesImpl::LookupCookie(uint64_t ullCookie, UprobeSite& site, std::size_t nSiteSize) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_sites.find(ullCookie);
    if (it == m_sites.end()) {
        return Status::Error("no probe placed has cookie " + std::to_string(ullCookie), ENOENT);
    }
    // Members a later version adds go past these, written only when a
    // host's size covers them.
    if (nSiteSize < offsetof(UprobeSite, multi_link) + sizeof(site.multi_link)) {
        return Status::Error("UprobeSite of " + std::to_string(nSiteSize) + " bytes is too small",
                             EINVAL);
    }
    site = it->second;
    return Status();
}

int ProbesImpl::Poll(int nTimeoutMs)
{
    if (!m_bRunning) {
        return -EINVAL;
    }
    if (m_session.Polling()) {
        // libbpf's read position would go back under the outer poll.
        return -EBUSY;
    }
    core::LogHold hold(m_pLog);
    int nRet = 0;
    {
        core::LogScope scope(m_pLog.get());
        PollingScope polling(this);
        nRet = m_session.Poll(nTimeoutMs);
    }
    const std::exception_ptr pError = std::exchange(m_pCallbackError, nullptr);
    try {
        hold.Deliver();
    } catch (...) {
        if (!pError) {
            throw;
        }
    }
    if (pError) {
        std::rethrow_exception(pError);
    }
    return nRet;
}

Status ProbesImpl::UpdateMap(const std::string& strMap, const void* pKey, std::size_t nKeySize,
                               const void* pValue, std::size_t nValueSize)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    core::Failure failure;
    if (st && !core::WriteMapEntry(pMap, pKey, nKeySize, pValue, nValueSize, 0, failure)) {
        st = probes::StatusOf(failure, m_options.object);
    }
    return st;
}

Status ProbesImpl::LookupMap(const std::string& strMap, const void* pKey, std::size_t nKeySize,
                               void* pValue, std::size_t nValueSize)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    core::Failure failure;
    if (st && !core::ReadMapEntry(pMap, pKey, nKeySize, pValue, nValueSize, failure)) {
        st = probes::StatusOf(failure, m_options.object);
    }
    return st;
}

Status ProbesImpl::DeleteMap(const std::string& strMap, const void* pKey, std::size_t nKeySize)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    core::Failure failure;
    if (st && !core::DeleteMapEntry(pMap, pKey, nKeySize, failure)) {
        st = probes::StatusOf(failure, m_options.object);
    }
    return st;
}

Status ProbesImpl::ForEachEntry(const std::string& strMap, const std::function<void(const MapEntry&)>& fn)
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    if (!st) {
        return st;
    }
    MapEntry entry;
    entry.key_size = bpf_map__key_size(pMap);
    entry.value_size = bpf_map__value_size(pMap);
    entry.cpus = IsPerCpuMap(bpf_map__type(pMap)) ? libbpf_num_possible_cpus() : 1;
    entry.value_stride = entry.cpus > 1 ? (entry.value_size + 7) / 8 * 8 : entry.value_size;
    core::Failure failure;
    const bool bOk = core::WalkMap(
        pMap,
        [&](const uint8_t* pKey, const uint8_t* pValues) {
            entry.key = pKey;
            entry.values = pValues;
            fn(entry);
        },
        failure);
    return bOk ? Status() : probes::StatusOf(failure, m_options.object);
}

Status ProbesImpl::DescribeMap(const std::string& strMap, MapInfo& info) const
{
    bpf_map* pMap = nullptr;
    Status st = FindMap(strMap, pMap);
    if (!st) {
        return st;
    }
    info.type = bpf_map__type(pMap);
    info.key_size = bpf_map__key_size(pMap);
    info.value_size = bpf_map__value_size(pMap);
    info.max_entries = bpf_map__max_entries(pMap);
    info.cpus = IsPerCpuMap(bpf_map__type(pMap)) ? libbpf_num_possible_cpus() : 1;
    info.key_type_id = bpf_map__btf_key_type_id(pMap);
    info.value_type_id = bpf_map__btf_value_type_id(pMap);
    return st;
}

const btf* ProbesImpl::Btf() const
{
    return m_bRunning ? bpf_object__btf(m_session.Object()) : nullptr;
}

// Everything comes down before anything is told: the host's on_log may
// throw, or call back in.
void ProbesImpl::Stop() noexcept
{
    core::LogHold hold(m_pLog);
    const bool bWasRunning = m_bRunning;
    m_bRunning = false;
    {
        core::LogScope scope(m_pLog.get());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_uprobes.clear();
            m_sites.clear();
            m_byName.clear();
        }
        // Inside a callback of Poll(), the buffer is freed when Poll() returns.
        m_session.Close();
    }
    if (bWasRunning) {
        try {
            m_pLog->Write("on stop work.");
        } catch (...) {
            // Out of memory for the line: the stop stands.
        }
    }
    hold.DeliverQuietly();
}

}  // namespace detail
}  // namespace movra
