// The uprobes one program has on one file, for one direction and one pid:
// one multi link when the program was loaded for them, one link per probe
// otherwise.  An offset the kernel refuses is reported and left out; the
// rest are placed.
#ifndef MOVRAEBPF_MULTI_UPROBE_SET_H
#define MOVRAEBPF_MULTI_UPROBE_SET_H

#include "multi/multi_link.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct bpf_program;

namespace movra {
class OpenFile;
}

namespace movra::multi {

struct UprobeAt {
    uint64_t ullOffset = 0;
    uint64_t ullCookie = 0;  // what bpf_get_attach_cookie() returns when it fires
};

// An offset left out, and the kernel's errno for it (ENOTSUPP, 524, for an
// instruction that x86 uprobes cannot step over, such as a lock prefix).
struct Refusal {
    uint64_t ullOffset = 0;
    int nError = 0;
};

class UprobeSet {
public:
    // pProg must stay loaded as long as the set holds links.  pFile, when
    // given, is the file that was read: strPath (usually its ProcPath())
    // must name that very file each time a link is made, or the link is
    // refused with ESTALE; the set keeps it open for the links it rebuilds.
    UprobeSet(bpf_program* pProg, std::string strPath, bool bRetprobe, int nPid,
              std::shared_ptr<const OpenFile> pFile = nullptr);
    ~UprobeSet() = default;
    UprobeSet(UprobeSet&&) = default;
    UprobeSet& operator=(UprobeSet&&) = default;

    // Places the probes whose offsets the set does not hold yet (the first
    // of a repeated offset wins).  Offsets the kernel will not probe go to
    // vecRefused and the others are placed.  0, or a positive errno when the
    // request failed as a whole (no such file, no rights, a pid that is
    // gone): then nothing of it is placed.
    int Add(const std::vector<UprobeAt>& vecProbes, std::vector<Refusal>& vecRefused);
    // After Add() failed: whether a link of one probe failed, and where;
    // false when a batch of several did.
    bool FailedAt(uint64_t& ullOffset) const
    {
        ullOffset = m_ullFailedAt;
        return m_bFailedAtOne;
    }

    // Takes one offset off.  The link that held it is made again for its
    // other offsets before the old one goes, so they miss no call (one may
    // be seen twice meanwhile).  0; ENOENT when the set lacks it; another
    // errno when the new link could not be made, with everything as it was.
    int Remove(uint64_t ullOffset);
    // The same for many offsets at once, each link rebuilt once for what
    // it keeps; vecRemoved gets the probes taken off.  Offsets the set
    // lacks are passed over.  0, or the errno of a link that could not be
    // made, with everything as it was.
    int Remove(const std::vector<uint64_t>& vecOffsets, std::vector<UprobeAt>& vecRemoved);

    // Takes everything off.
    void Clear() { m_vecLinks.clear(); }

    bool Multi() const { return m_bMulti; }
    bool Retprobe() const { return m_bRetprobe; }
    bpf_program* Program() const { return m_pProg; }
    // The file that was read, or null when the set goes by name alone.
    const std::shared_ptr<const OpenFile>& File() const { return m_pFile; }
    const std::string& Path() const { return m_strPath; }
    bool Has(uint64_t ullOffset) const;
    std::size_t Size() const;
    bool Empty() const { return m_vecLinks.empty(); }
    // Links held: one per batch on multi links, plus one for each side a
    // refused offset split a batch into; one per probe otherwise.
    std::size_t LinkCount() const { return m_vecLinks.size(); }
    // Every placed probe, in no set order.
    std::vector<UprobeAt> Probes() const;

private:
    struct Held {
        OwnedLink link;
        std::vector<UprobeAt> vecProbes;
    };

    OwnedLink Create(const std::vector<UprobeAt>& vecProbes, int& nError) const;
    int Place(std::vector<UprobeAt> vecProbes, std::vector<Held>& vecNew,
              std::vector<Refusal>& vecRefused) const;

    bpf_program* m_pProg;
    std::string m_strPath;
    bool m_bRetprobe;
    int m_nPid;
    std::shared_ptr<const OpenFile> m_pFile;
    bool m_bMulti;
    std::vector<Held> m_vecLinks;
    mutable bool m_bFailedAtOne = false;
    mutable uint64_t m_ullFailedAt = 0;
};

// Whether an errno from placing a batch can be one offset's alone, so that
// the batch is worth splitting to find it.
bool IsOffsetError(int nError);

}  // namespace movra::multi

#endif
