// The Probes face's uprobes: placed by target, by offset and by batch,
// each with a cookie and the site it names, and taken off again.
#include "probes/probes_impl.h"

#include "core/uprobe_key.h"
#include "file_access.h"
#include "file_search.h"
#include "multi/support.h"
#include "probes/reasons.h"
#include "probes/sized_struct.h"
#include "probes/uprobe_targets.h"

#include <bpf/libbpf.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

namespace movra {
namespace detail {

using probes::AtOf;
using probes::FileOfTarget;
using probes::ResolveUprobes;
using probes::Where;

ProbesImpl::Placed* ProbesImpl::FindUprobe(const UprobeKey& key)
{
    const auto it =
        m_uprobes.find({key.strProgram, key.strTarget, key.bAt, key.bRetprobe, key.nPid});
    if (it == m_uprobes.end()) {
        return nullptr;
    }
    const auto at = it->second.find(key.bAt ? key.ullOffset : 0);
    return at == it->second.end() ? nullptr : &at->second;
}

std::shared_ptr<multi::UprobeSet> ProbesImpl::NewSet(const UprobeKey& key, bpf_program* pProg,
                                                     const std::string& strFile, int nFd,
                                                     std::shared_ptr<const OpenFile> pFile) const
{
    const bool bRetprobe =
        key.bRetprobe || multi::ParseMultiSection(bpf_program__section_name(pProg)).bRetprobe;
    if (!pFile && nFd >= 0) {
        // The host's descriptor is its own to close: the set holds a copy.
        const int nCopy = fcntl(nFd, F_DUPFD_CLOEXEC, 0);
        if (nCopy < 0) {
            return nullptr;
        }
        pFile = std::make_shared<const OpenFile>(nCopy);
    }
    // Through the descriptor, the kernel gets the file that was read,
    // whatever has been renamed over its name since.
    const std::string strAttach = pFile ? pFile->ProcPath() : strFile;
    return std::make_shared<multi::UprobeSet>(pProg, strAttach, bRetprobe, key.nPid,
                                              std::move(pFile));
}

Status ProbesImpl::PlaceUprobes(const UprobeKey& key, bpf_program* pProg, int nFd, Placed& placed)
{
    std::vector<std::pair<uint64_t, std::string>> vecAt;
    std::shared_ptr<const OpenFile> pFile;
    std::string strFile = key.strTarget;
    if (key.bAt) {
        vecAt.emplace_back(key.ullOffset, "");
    } else {
        TargetResolution res;
        if (Status st = ResolveUprobes(key.strTarget, key.nPid, res); !st) {
            return st;
        }
        vecAt = AtOf(res);
        pFile = res.file.pOpened;
        strFile = res.file.strPath;
    }
    std::shared_ptr<multi::UprobeSet> pSet = NewSet(key, pProg, strFile, nFd, std::move(pFile));
    if (!pSet) {
        return Status::Error(
            "UprobeOptions::fd " + std::to_string(nFd) + ": " + std::strerror(errno), EBADF);
    }
    Batch batch;
    Prepare(key, *pSet, strFile, vecAt, batch);
    if (Status st = Commit(key, *pSet, strFile, batch); !st) {
        return st;
    }
    placed.pSet = std::move(pSet);
    placed.strFile = strFile;
    placed.vecShown = std::move(batch.vecShown);
    placed.ullCookie = key.bAt ? batch.vecProbes.front().ullCookie : 0;
    return Status();
}

void ProbesImpl::Prepare(const UprobeKey& key, const multi::UprobeSet& set,
                         const std::string& strFile,
                         const std::vector<std::pair<uint64_t, std::string>>& vecAt, Batch& batch)
{
    std::unordered_set<uint64_t> seen;
    seen.reserve(vecAt.size());
    for (const multi::UprobeAt& p : set.Probes()) {
        seen.insert(p.ullOffset);
    }
    batch.vecProbes.reserve(vecAt.size());
    batch.vecShown.reserve(vecAt.size());
    for (const auto& [ullOffset, strSymbol] : vecAt) {
        if (!seen.insert(ullOffset).second) {
            continue;  // an alias of a function placed, or an offset given twice
        }
        std::string strShown = core::UprobeKeyV2(key.strProgram, strFile, ullOffset);
        if (m_options.log_each_uprobe) {
            m_pLog->Write("get uprobe name:" + strShown);
        }
        const uint64_t ullCookie = m_ullNextCookie++;
        batch.vecProbes.push_back({ullOffset, ullCookie});
        batch.vecShown.push_back(std::move(strShown));
        UprobeSite& site = batch.sites[ullCookie];
        site.program = key.strProgram;
        site.file = strFile;
        site.offset = ullOffset;
        site.symbol = strSymbol;
        site.retprobe = set.Retprobe();
        site.pid = key.nPid;
        site.multi_link = set.Multi();
    }
}

Status ProbesImpl::Commit(const UprobeKey& key, multi::UprobeSet& set, const std::string& strFile,
                          Batch& batch)
{
    if (batch.vecProbes.empty()) {
        return Status();
    }
    const auto SymbolAt = [&](uint64_t ullOffset) {
        for (const auto& [ullCookie, site] : batch.sites) {
            if (site.offset == ullOffset) {
                return site.symbol;
            }
        }
        return std::string();
    };
    const std::size_t nBefore = set.Size();
    std::vector<multi::Refusal> vecRefused;
    core::Failure failure;
    if (const int nErr = set.Add(batch.vecProbes, vecRefused)) {
        // A link of one probe names it; a batch of several, the file.
        uint64_t ullAt = 0;
        const std::string strWhere =
            set.FailedAt(ullAt) ? Where(strFile, ullAt, SymbolAt(ullAt)) : strFile;
        core::Fail(failure, core::Fault::kAttach, key.strProgram, strWhere, nErr);
        return probes::StatusOf(failure, m_options.object);
    }
    if (!set.Multi() && set.Size() > 1 && nBefore == 0 &&
        IsMultiProgram(key.strProgram, set.Program())) {
        m_pLog->Write("program '" + key.strProgram + "': this kernel has no uprobe-multi links; " +
                      std::to_string(set.Size()) + " probes placed one link each");
    }
    if (!vecRefused.empty()) {
        std::unordered_set<uint64_t> refused;
        for (const multi::Refusal& r : vecRefused) {
            core::Fail(failure, core::Fault::kAttach, key.strProgram,
                       Where(strFile, r.ullOffset, SymbolAt(r.ullOffset)), r.nError);
            const Status st = probes::StatusOf(failure, m_options.object);
            if (set.Empty()) {
                return st;
            }
            m_pLog->Write(st.message() + "; the others are placed");
            refused.insert(r.ullOffset);
        }
        for (std::size_t i = 0; i < batch.vecProbes.size(); ++i) {
            multi::UprobeAt& p = batch.vecProbes[i];
            if (refused.count(p.ullOffset) != 0) {
                batch.sites.erase(p.ullCookie);
                batch.vecShown[i].clear();
                p.ullCookie = 0;
            }
        }
        batch.vecShown.erase(
            std::remove(batch.vecShown.begin(), batch.vecShown.end(), std::string()),
            batch.vecShown.end());
    }
    m_sites.merge(batch.sites);  // nodes move: nothing is made or compared but cookies
    if (m_options.log_each_uprobe) {
        // Told of those the kernel took, not of those it refused.
        for (std::size_t i = 0; i < batch.vecShown.size(); ++i) {
            m_pLog->Write("on enable prog:" + key.strProgram);
        }
    }
    return Status();
}

Status ProbesImpl::TakeDown(const UprobeKey& key, Placed& placed)
{
    if (!placed.pSet) {
        return Status();
    }
    if (placed.bShared && placed.pSet.use_count() > 1) {
        if (const int nErr = placed.pSet->Remove(key.ullOffset); nErr != 0 && nErr != ENOENT) {
            core::Failure failure;
            core::Fail(failure, core::Fault::kAttach, key.strProgram,
                       Where(key.strTarget, key.ullOffset, ""), nErr);
            return probes::StatusOf(failure, m_options.object);
        }
        m_sites.erase(placed.ullCookie);
        placed.pSet.reset();
        return Status();
    }
    const std::vector<multi::UprobeAt> vecProbes = placed.pSet->Probes();
    placed.pSet.reset();  // the links come off before anything else is freed
    for (const multi::UprobeAt& p : vecProbes) {
        m_sites.erase(p.ullCookie);
    }
    return Status();
}

Status ProbesImpl::MatchesIn(const UprobeKey& key, const Placed& placed,
                             std::vector<std::pair<uint64_t, std::string>>& vecAt) const
{
    const std::shared_ptr<const OpenFile>& pHeld = placed.pSet->File();
    TargetResolution res;
    if (Status st =
            ResolveUprobes(key.strTarget, key.nPid, res, pHeld ? pHeld->ProcPath() : std::string());
        !st) {
        return st;
    }
    vecAt = AtOf(res);
    return Status();
}

Status ProbesImpl::Restore(const UprobeKey& key, Placed& placed)
{
    if (!placed.pSet) {
        return Status();
    }
    std::vector<std::pair<uint64_t, std::string>> vecAt;
    if (Status st = MatchesIn(key, placed, vecAt); !st) {
        return st;
    }
    Batch batch;
    Prepare(key, *placed.pSet, placed.strFile, vecAt, batch);
    if (Status st = Commit(key, *placed.pSet, placed.strFile, batch); !st) {
        return st;
    }
    for (std::string& strShown : batch.vecShown) {
        placed.vecShown.push_back(std::move(strShown));
    }
    return Status();
}

Status ProbesImpl::TakeOffsets(const UprobeKey& key, bpf_program* pProg)
{
    if (key.bAt || !IsMultiProgram(key.strProgram, pProg)) {
        return Status();
    }
    // A set is this file's when it was asked for by the same name, or the
    // name leads where the set was resolved to; its offsets are read from
    // the file it holds, whatever the name leads to now.
    const std::string strName = FileOfTarget(key.strTarget);
    FoundFile found;
    ResolveReason why;
    const bool bLocated = !strName.empty() && LocateFile(strName, key.nPid, found, why);
    bool bAny = false;
    for (auto& [group, byOffset] : m_uprobes) {
        if (group.bAt || group.strProgram != key.strProgram || group.bRetprobe != key.bRetprobe ||
            group.nPid != key.nPid || byOffset.empty()) {
            continue;
        }
        Placed& placed = byOffset.begin()->second;
        if (!placed.pSet || strName.empty() ||
            (FileOfTarget(group.strTarget) != strName &&
             (!bLocated || placed.strFile != found.strPath))) {
            continue;
        }
        bAny = true;
        std::vector<std::pair<uint64_t, std::string>> vecAt;
        if (Status st = MatchesIn(key, placed, vecAt); !st) {
            return st;
        }
        std::vector<uint64_t> vecOffsets;
        vecOffsets.reserve(vecAt.size());
        for (const auto& at : vecAt) {
            vecOffsets.push_back(at.first);
        }
        std::vector<multi::UprobeAt> vecRemoved;
        if (const int nErr = placed.pSet->Remove(vecOffsets, vecRemoved)) {
            core::Failure failure;
            core::Fail(failure, core::Fault::kAttach, key.strProgram, placed.strFile, nErr);
            return probes::StatusOf(failure, m_options.object);
        }
        std::unordered_set<std::string> gone;
        for (const multi::UprobeAt& p : vecRemoved) {
            m_sites.erase(p.ullCookie);
            std::string strShown = core::UprobeKeyV2(key.strProgram, placed.strFile, p.ullOffset);
            if (m_options.log_each_uprobe) {
                m_pLog->Write("on disable prog:" + strShown);
            }
            gone.insert(std::move(strShown));
        }
        placed.vecShown.erase(
            std::remove_if(placed.vecShown.begin(), placed.vecShown.end(),
                           [&](const std::string& s) { return gone.count(s) != 0; }),
            placed.vecShown.end());
    }
    if (!bAny) {
        // Nothing of it is on: only a target that resolves nowhere is an error.
        TargetResolution res;
        return ResolveUprobes(key.strTarget, key.nPid, res);
    }
    for (auto it = m_uprobes.begin(); it != m_uprobes.end();) {
        const bool bEmptied = !it->first.bAt && !it->second.empty() &&
                              it->second.begin()->second.pSet &&
                              it->second.begin()->second.pSet->Empty();
        it = bEmptied ? m_uprobes.erase(it) : std::next(it);
    }
    return Status();
}

Status ProbesImpl::SwitchUprobe(const std::string& strProgram, const std::string& strTarget,
                                const UprobeOptions& options, bool bEnable)
{
    return SwitchUprobeKey(
        {strProgram, strTarget, false, 0, options.retprobe, options.pid < 0 ? -1 : options.pid},
        bEnable);
}

Status ProbesImpl::SwitchUprobeAt(const std::string& strProgram, const std::string& strFile,
                                  uint64_t ullOffset, const UprobeOptions& options, bool bEnable)
{
    return SwitchUprobeKey({strProgram, strFile, true, ullOffset, options.retprobe,
                            options.pid < 0 ? -1 : options.pid},
                           bEnable, options.fd);
}

Status ProbesImpl::SwitchUprobeKey(const UprobeKey& key, bool bEnable, int nFd)
{
    if (!m_bRunning) {
        return NotRunning();
    }
    core::LogScope scope(m_pLog.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    const UprobeGroup group{key.strProgram, key.strTarget, key.bAt, key.bRetprobe, key.nPid};
    Placed* pPlaced = FindUprobe(key);
    bpf_program* pProg = nullptr;
    if (!bEnable) {
        if (pPlaced == nullptr) {
            Status st = FindProgram(key.strProgram, pProg);
            if (st) {
                st = TakeOffsets(key, pProg);
            }
            return st;
        }
        if (Status st = TakeDown(key, *pPlaced); !st) {
            return st;
        }
        for (const std::string& strShown : pPlaced->vecShown) {
            if (m_options.log_each_uprobe) {
                m_pLog->Write("on disable prog:" + strShown);
            }
        }
        const auto it = m_uprobes.find(group);
        it->second.erase(key.bAt ? key.ullOffset : 0);
        if (it->second.empty()) {
            m_uprobes.erase(it);
        }
        return Status();
    }
    if (pPlaced != nullptr) {
        if (key.bAt) {
            // As the singleton says of a probe asked for again.
            if (m_options.log_each_uprobe) {
                m_pLog->Write("get uprobe name:" +
                              core::UprobeKeyV2(key.strProgram, key.strTarget, key.ullOffset));
            }
            return Status();
        }
        return Restore(key, *pPlaced);
    }
    Status st = FindProgram(key.strProgram, pProg);
    Placed placed;
    if (st) {
        st = PlaceUprobes(key, pProg, nFd, placed);
    }
    if (st) {
        m_uprobes[group].emplace(key.bAt ? key.ullOffset : 0, std::move(placed));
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
    const UprobeKey key{strProgram, strFile,          true,
                        0,          options.retprobe, options.pid < 0 ? -1 : options.pid};
    const UprobeGroup group{strProgram, strFile, true, key.bRetprobe, key.nPid};
    // Found, and made, before anything goes in.
    ByOffset& byOffset = m_uprobes[group];
    std::vector<std::pair<uint64_t, std::string>> vecAt;
    vecAt.reserve(vecOffsets.size());
    for (const uint64_t ullOffset : vecOffsets) {
        if (byOffset.count(ullOffset) == 0) {
            vecAt.emplace_back(ullOffset, "");
        } else if (m_options.log_each_uprobe) {
            m_pLog->Write("get uprobe name:" + core::UprobeKeyV2(strProgram, strFile, ullOffset));
        }
    }
    if (pCookies != nullptr) {
        pCookies->clear();
        pCookies->reserve(vecOffsets.size());
    }
    Status st;
    ByOffset fresh;
    if (!vecAt.empty()) {
        const std::shared_ptr<multi::UprobeSet> pSet =
            NewSet(key, pProg, strFile, options.fd, nullptr);
        if (!pSet) {
            st = Status::Error("UprobeOptions::fd " + std::to_string(options.fd) + ": " +
                                   std::strerror(errno),
                               EBADF);
        } else {
            Batch batch;
            Prepare(key, *pSet, strFile, vecAt, batch);
            for (std::size_t i = 0; i < batch.vecProbes.size(); ++i) {
                Placed& one = fresh[batch.vecProbes[i].ullOffset];
                one.pSet = pSet;
                one.vecShown.push_back(std::move(batch.vecShown[i]));  // nothing to free after
                one.strFile = strFile;
                one.ullCookie = batch.vecProbes[i].ullCookie;
                one.bShared = true;
            }
            st = Commit(key, *pSet, strFile, batch);
            for (const multi::UprobeAt& p : batch.vecProbes) {
                if (p.ullCookie == 0 || !st) {
                    fresh.erase(p.ullOffset);  // refused
                }
            }
        }
    }
    if (pCookies != nullptr && st) {
        for (const uint64_t ullOffset : vecOffsets) {
            // An offset given twice is one probe, and both get its cookie.
            const auto itFresh = fresh.find(ullOffset);
            const auto itOld = byOffset.find(ullOffset);
            pCookies->push_back(itFresh != fresh.end()    ? itFresh->second.ullCookie
                                : itOld != byOffset.end() ? itOld->second.ullCookie
                                                          : 0);
        }
    }
    byOffset.merge(fresh);
    if (byOffset.empty()) {
        m_uprobes.erase(group);
    }
    return st;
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
    if (!SizeHas(nSiteSize, &UprobeSite::multi_link)) {
        return Status::Error("UprobeSite of " + std::to_string(nSiteSize) + " bytes is too small",
                             EINVAL);
    }
    SizedOut(it->second, site, nSiteSize);
    return Status();
}

}  // namespace detail
}  // namespace movra
