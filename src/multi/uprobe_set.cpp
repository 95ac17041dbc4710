#include "multi/uprobe_set.h"

#include "core/attach.h"
#include "core/kernel_errno.h"
#include "file_access.h"
#include "multi/support.h"

#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>
#include <utility>

namespace movra::multi {

namespace {

// Whether the first byte at ullOffset is one that x86-64 uprobes refuse to
// start at: a lock or segment prefix, or int3.  Only a guess at what the
// kernel will say, read from the file; it decides.
bool LikelyRefused(int nFd, uint64_t ullOffset)
{
    unsigned char b = 0;
    if (pread(nFd, &b, 1, static_cast<off_t>(ullOffset)) != 1) {
        return false;
    }
    return b == 0xf0 || b == 0x26 || b == 0x2e || b == 0x36 || b == 0x3e || b == 0xcc;
}

// Whether strPath, as the kernel will walk it, reaches the file nFd holds.
bool NamesFile(const std::string& strPath, int nFd)
{
    struct stat byName;
    struct stat held;
    return stat(strPath.c_str(), &byName) == 0 && fstat(nFd, &held) == 0 &&
           byName.st_dev == held.st_dev && byName.st_ino == held.st_ino;
}

}  // namespace

bool IsOffsetError(int nError)
{
    // EINVAL: past the file's end; ENOEXEC: bytes that decode to no
    // instruction; ENOTSUPP: an instruction uprobes cannot step.
    return nError == core::kKernelNotSupp || nError == EOPNOTSUPP || nError == EINVAL ||
           nError == ENOEXEC;
}

UprobeSet::UprobeSet(bpf_program* pProg, std::string strPath, bool bRetprobe, int nPid,
                     std::shared_ptr<const OpenFile> pFile)
    : m_pProg(pProg),
      m_strPath(std::move(strPath)),
      m_bRetprobe(bRetprobe),
      m_nPid(nPid),
      m_pFile(std::move(pFile)),
      m_bMulti(LoadedForMulti(pProg))
{}

OwnedLink UprobeSet::Create(const std::vector<UprobeAt>& vecProbes, int& nError) const
{
    // The kernel goes by name: the name must still reach what was read.
    if (m_pFile && !NamesFile(m_strPath, m_pFile->Fd())) {
        nError = ESTALE;
        return {};
    }
    if (m_bMulti) {
        MultiRequest req;
        req.strPath = m_strPath;
        req.bRetprobe = m_bRetprobe;
        req.nPid = m_nPid;
        for (const UprobeAt& p : vecProbes) {
            req.vecOffsets.push_back(p.ullOffset);
            req.vecCookies.push_back(p.ullCookie);
        }
        return CreateMultiLink(m_pProg, req, nError);
    }
    if (vecProbes.size() != 1) {
        nError = EINVAL;
        return {};
    }
    errno = 0;
    bpf_link* pLink = core::AttachUprobe(m_pProg, m_strPath, vecProbes[0].ullOffset, m_bRetprobe,
                                         m_nPid, vecProbes[0].ullCookie);
    if (pLink == nullptr) {
        nError = errno != 0 ? errno : EINVAL;
        return {};
    }
    return OwnedLink::FromLibbpf(pLink);
}

// A batch the kernel refuses for an offset's sake is split in halves until
// the offsets at fault stand alone: k refused offsets of n cost about
// 2 k log2(n) tries, and each accepted part keeps the link it got.
int UprobeSet::Place(std::vector<UprobeAt> vecProbes, std::vector<Held>& vecNew,
                     std::vector<Refusal>& vecRefused) const
{
    if (vecProbes.empty()) {
        return 0;
    }
    if (!m_bMulti && vecProbes.size() > 1) {
        for (UprobeAt& p : vecProbes) {
            if (const int nErr = Place({p}, vecNew, vecRefused)) {
                return nErr;
            }
        }
        return 0;
    }
    int nError = 0;
    OwnedLink link = Create(vecProbes, nError);
    if (link) {
        vecNew.push_back(Held{std::move(link), std::move(vecProbes)});
        return 0;
    }
    if (!IsOffsetError(nError)) {
        m_bFailedAtOne = vecProbes.size() == 1;
        m_ullFailedAt = vecProbes[0].ullOffset;
        return nError;
    }
    if (vecProbes.size() == 1) {
        vecRefused.push_back(Refusal{vecProbes[0].ullOffset, nError});
        return 0;
    }
    const auto mid = vecProbes.begin() + static_cast<std::ptrdiff_t>(vecProbes.size() / 2);
    std::vector<UprobeAt> vecBack(mid, vecProbes.end());
    vecProbes.erase(mid, vecProbes.end());
    if (const int nErr = Place(std::move(vecProbes), vecNew, vecRefused)) {
        return nErr;
    }
    return Place(std::move(vecBack), vecNew, vecRefused);
}

int UprobeSet::Add(const std::vector<UprobeAt>& vecProbes, std::vector<Refusal>& vecRefused)
{
    std::set<uint64_t> seen;
    for (const Held& h : m_vecLinks) {
        for (const UprobeAt& p : h.vecProbes) {
            seen.insert(p.ullOffset);
        }
    }
    std::vector<UprobeAt> vecTodo;
    for (const UprobeAt& p : vecProbes) {
        if (seen.insert(p.ullOffset).second) {
            vecTodo.push_back(p);
        }
    }
    // Each refusal inside a batch costs the kernel a grace period to take
    // back what it had placed, and finding it by halving takes about
    // 2 log2(n) of them; so offsets that look refusable are tried alone,
    // after the rest went in at once.
    std::vector<UprobeAt> vecAlone;
    if (m_bMulti && vecTodo.size() > 1) {
        const int nFd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (nFd >= 0) {
            const auto split =
                std::stable_partition(vecTodo.begin(), vecTodo.end(), [&](const UprobeAt& p) {
                    return !LikelyRefused(nFd, p.ullOffset);
                });
            vecAlone.assign(split, vecTodo.end());
            vecTodo.erase(split, vecTodo.end());
            close(nFd);
        }
    }
    std::vector<Held> vecNew;
    std::vector<Refusal> vecNewRefused;
    m_bFailedAtOne = false;
    if (const int nErr = Place(std::move(vecTodo), vecNew, vecNewRefused)) {
        return nErr;  // vecNew's links come off as it goes
    }
    for (const UprobeAt& p : vecAlone) {
        if (const int nErr = Place({p}, vecNew, vecNewRefused)) {
            return nErr;
        }
    }
    // Room first, so that nothing below can throw with links half moved.
    m_vecLinks.reserve(m_vecLinks.size() + vecNew.size());
    vecRefused.reserve(vecRefused.size() + vecNewRefused.size());
    for (Held& h : vecNew) {
        m_vecLinks.push_back(std::move(h));
    }
    vecRefused.insert(vecRefused.end(), vecNewRefused.begin(), vecNewRefused.end());
    return 0;
}

int UprobeSet::Remove(uint64_t ullOffset)
{
    for (auto it = m_vecLinks.begin(); it != m_vecLinks.end(); ++it) {
        auto& probes = it->vecProbes;
        const auto at = std::find_if(probes.begin(), probes.end(),
                                     [&](const UprobeAt& p) { return p.ullOffset == ullOffset; });
        if (at == probes.end()) {
            continue;
        }
        if (probes.size() == 1) {
            m_vecLinks.erase(it);
            return 0;
        }
        std::vector<UprobeAt> vecRest(probes.begin(), at);
        vecRest.insert(vecRest.end(), at + 1, probes.end());
        int nError = 0;
        OwnedLink link = Create(vecRest, nError);
        if (!link) {
            return nError;
        }
        it->link = std::move(link);  // the old link comes off here
        probes = std::move(vecRest);
        return 0;
    }
    return ENOENT;
}

int UprobeSet::Remove(const std::vector<uint64_t>& vecOffsets, std::vector<UprobeAt>& vecRemoved)
{
    const std::unordered_set<uint64_t> off(vecOffsets.begin(), vecOffsets.end());
    // Every new link first, so that a failure leaves the set as it was.
    std::vector<std::pair<std::size_t, OwnedLink>> vecRebuilt;
    std::vector<std::vector<UprobeAt>> vecKept;
    std::vector<std::size_t> vecEmptied;
    for (std::size_t i = 0; i < m_vecLinks.size(); ++i) {
        std::vector<UprobeAt> vecRest;
        const auto& probes = m_vecLinks[i].vecProbes;
        for (const UprobeAt& p : probes) {
            if (off.count(p.ullOffset) == 0) {
                vecRest.push_back(p);
            }
        }
        if (vecRest.size() == probes.size()) {
            continue;
        }
        if (vecRest.empty()) {
            vecEmptied.push_back(i);
            continue;
        }
        int nError = 0;
        OwnedLink link = Create(vecRest, nError);
        if (!link) {
            return nError;
        }
        vecRebuilt.emplace_back(i, std::move(link));
        vecKept.push_back(std::move(vecRest));
    }
    for (std::size_t i = 0; i < m_vecLinks.size(); ++i) {
        for (const UprobeAt& p : m_vecLinks[i].vecProbes) {
            if (off.count(p.ullOffset) != 0) {
                vecRemoved.push_back(p);
            }
        }
    }
    for (std::size_t k = 0; k < vecRebuilt.size(); ++k) {
        Held& h = m_vecLinks[vecRebuilt[k].first];
        h.link = std::move(vecRebuilt[k].second);  // the old link comes off here
        h.vecProbes = std::move(vecKept[k]);
    }
    for (auto it = vecEmptied.rbegin(); it != vecEmptied.rend(); ++it) {
        m_vecLinks.erase(m_vecLinks.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return 0;
}

bool UprobeSet::Has(uint64_t ullOffset) const
{
    for (const Held& h : m_vecLinks) {
        for (const UprobeAt& p : h.vecProbes) {
            if (p.ullOffset == ullOffset) {
                return true;
            }
        }
    }
    return false;
}

std::size_t UprobeSet::Size() const
{
    std::size_t n = 0;
    for (const Held& h : m_vecLinks) {
        n += h.vecProbes.size();
    }
    return n;
}

std::vector<UprobeAt> UprobeSet::Probes() const
{
    std::vector<UprobeAt> v;
    for (const Held& h : m_vecLinks) {
        v.insert(v.end(), h.vecProbes.begin(), h.vecProbes.end());
    }
    return v;
}

}  // namespace movra::multi
