// The Probes face's life: start (load and event buffer), programs switched
// by name, polling with the host's callbacks, and the stop.
#include "probes/probes_impl.h"

#include "core/attach.h"
#include "multi/support.h"
#include "probes/reasons.h"
#include "probes/sized_struct.h"

#include <bpf/libbpf.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

namespace movra {
namespace detail {

namespace {

// The instance whose Poll() runs on this thread: OnLost's way to it.
thread_local ProbesImpl* t_pPolling = nullptr;

// Makes an instance the polling one of this thread for the scope's lifetime, then puts the former
// one back. When a callback of A polls B, t_pPolling goes from A to B and back to A, so losses
// reported after the inner poll still reach A's on_lost.
class PollingScope {
public:
    explicit PollingScope(ProbesImpl* pImpl) : m_pOuter(t_pPolling) { t_pPolling = pImpl; }
    ~PollingScope() { t_pPolling = m_pOuter; }
    PollingScope(const PollingScope&) = delete;
    PollingScope& operator=(const PollingScope&) = delete;

private:
    ProbesImpl* m_pOuter;  // a callback may poll another instance
};

// Programs listed in multi_programs, or in a section that asks for multi
// links, are loaded for them.
bool ForMulti(const Options& options, const std::string& strProgram, const bpf_program* pProg)
{
    const auto& many = options.multi_programs;
    return std::find(many.begin(), many.end(), strProgram) != many.end() ||
           multi::ParseMultiSection(bpf_program__section_name(pProg)).bMulti;
}

// Decided before load: a program loaded for multi links takes no other.
core::LoadPlan LoadPlanOf(const Options& options)
{
    core::LoadPlan plan;
    plan.strPath = options.object;
    plan.pImage = options.object_bytes.empty() ? nullptr : &options.object_bytes;
    plan.vecPrograms = options.programs;
    plan.vecNamed = options.multi_programs;
    plan.vecGlobals = options.consts;
    plan.fnBeforeLoad = [&options](bpf_program* pProg) {
        if (ForMulti(options, bpf_program__name(pProg), pProg)) {
            multi::PrepareForMulti(pProg);
        }
    };
    return plan;
}

}  // namespace

// Destroying a link also detaches its program, so dropping the Link is all that disabling takes.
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
    // Null once stopped by a callback of this poll: the rest it took is dropped.
    if (const RecordFn* pFn = static_cast<ProbesImpl*>(pCtx)->m_pOnRecord; pFn != nullptr) {
        try {
            (*pFn)(nCpu, pData, uSize);
        } catch (...) {
            // The instance polling on this thread; pCtx is not kept across
            // the call, which costs a register a record.
            t_pPolling->KeepError();
        }
    }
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
    m_options = SizedIn(options, nOptionsSize);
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
        plan.pCtx = this;
    }
    plan.pfnLost = OnLost;
    core::RaiseLockedMemoryLimit();
    bool bOk = false;
    try {
        bOk = m_session.Load(LoadPlanOf(m_options), failure) && m_session.OpenEvents(plan, failure);
    } catch (...) {
        m_session.Close();
        throw;
    }
    if (!bOk) {
        m_session.Close();
        return probes::StatusOf(failure, options.object);
    }
    // Loaded: the bytes are not needed again, and may be large.
    std::string().swap(m_options.object_bytes);
    m_bRunning = true;
    m_pOnRecord = m_options.on_record ? &m_options.on_record : nullptr;
    return Status();
}

Status ProbesImpl::NotRunning() const
{
    return Status::Error("not started: call Start() first", EINVAL);
}

// Fails in two ways, both leaving pProg null: the object has no such program, and then the names
// it does have go into the error, or the program is there but was left out of loading, so it
// cannot be attached. With neither, the Failure stays empty and StatusOf makes a success of it.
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
    Link link(core::AttachAtSection(pProg));
    if (!link) {
        core::Failure failure;
        core::Fail(failure, core::Fault::kAttach, strProgram, bpf_program__section_name(pProg),
                   errno);
        return probes::StatusOf(failure, m_options.object);
    }
    m_pLog->Write("on enable prog:" + strProgram);  // once it is on, not before it is tried
    m_byName.emplace(strProgram, std::move(link));
    return st;
}

bool ProbesImpl::IsMultiProgram(const std::string& strProgram, const bpf_program* pProg) const
{
    return ForMulti(m_options, strProgram, pProg);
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

// Everything comes down before anything is told: the host's on_log may
// throw, or call back in.
void ProbesImpl::Stop() noexcept
{
    core::LogHold hold(m_pLog);
    const bool bWasRunning = m_bRunning;
    m_bRunning = false;
    m_pOnRecord = nullptr;
    {
        core::LogScope scope(m_pLog.get());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Every uprobe off before the registries are freed, which a run
            // over this process's own libraries would otherwise trap on.
            for (auto& [group, byOffset] : m_uprobes) {
                for (auto& [ullOffset, placed] : byOffset) {
                    if (placed.pSet) {
                        placed.pSet->Clear();
                    }
                }
            }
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
