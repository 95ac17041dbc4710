// The state behind one movra::Probes: the core's session, this instance's
// log and callbacks, and its links.
#ifndef MOVRAEBPF_PROBES_IMPL_H
#define MOVRAEBPF_PROBES_IMPL_H

#include "core/log_route.h"
#include "core/session.h"
#include "multi/uprobe_set.h"

#include <movraebpf/probes.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace movra {
class OpenFile;
}

namespace movra::detail {

class ProbesImpl {
public:
    ProbesImpl() = default;
    ~ProbesImpl() { Stop(); }

    // nOptionsSize: the caller's sizeof(Options); members past it keep
    // their defaults and are never read.
    Status Start(const Options& options, std::size_t nOptionsSize);
    bool Running() const { return m_bRunning; }
    Status Switch(const std::string& strProgram, bool bEnable);
    Status SwitchUprobe(const std::string& strProgram, const std::string& strTarget,
                        const UprobeOptions& options, bool bEnable);
    Status SwitchUprobeAt(const std::string& strProgram, const std::string& strFile,
                          uint64_t ullOffset, const UprobeOptions& options, bool bEnable);
    Status EnableUprobesAt(const std::string& strProgram, const std::string& strFile,
                           const std::vector<uint64_t>& vecOffsets, const UprobeOptions& options,
                           std::vector<uint64_t>* pCookies);
    // nSiteSize: the caller's sizeof(UprobeSite); members past it are not written.
    Status LookupCookie(uint64_t ullCookie, UprobeSite& site, std::size_t nSiteSize) const;
    int Poll(int nTimeoutMs);
    Status UpdateMap(const std::string& strMap, const void* pKey, std::size_t nKeySize,
                     const void* pValue, std::size_t nValueSize);
    Status LookupMap(const std::string& strMap, const void* pKey, std::size_t nKeySize,
                     void* pValue, std::size_t nValueSize);
    Status DeleteMap(const std::string& strMap, const void* pKey, std::size_t nKeySize);
    Status ForEachEntry(const std::string& strMap, const std::function<void(const MapEntry&)>& fn);
    Status DescribeMap(const std::string& strMap, MapInfo& info) const;
    const btf* Btf() const;
    Status FilterProcess(int nPid, bool bDescendants);
    void Stop() noexcept;
    // This instance's lines, for a call to hold them until it is done.
    std::shared_ptr<core::Log> LogOf() const { return m_pLog; }

private:
    struct LinkDestroy {
        void operator()(bpf_link* pLink) const;
    };
    using Link = std::unique_ptr<bpf_link, LinkDestroy>;

    // One EnableUprobe() call: a glob places one link per match.  With the
    // kernel's multi-uprobe links, one link for all of them.  An
    // EnableUprobeAt() call: its file, at ullOffset.
    struct UprobeKey {
        std::string strProgram;
        std::string strTarget;
        bool bAt;
        uint64_t ullOffset;
        bool bRetprobe;
        int nPid;
    };
    // A key but its offset: the registry is keyed by these first, so that
    // the many offsets of one call are filed under one string comparison
    // and by integers after it.
    struct UprobeGroup {
        std::string strProgram;
        std::string strTarget;
        bool bAt;
        bool bRetprobe;
        int nPid;
        bool operator<(const UprobeGroup& o) const
        {
            return std::tie(strProgram, strTarget, bAt, bRetprobe, nPid) <
                   std::tie(o.strProgram, o.strTarget, o.bAt, o.bRetprobe, o.nPid);
        }
    };
    // What one key placed, in one set (a multi link for a program placed
    // many times, Options::multi_programs or a multi section; one link per
    // probe otherwise), and the keys its lines show, one per offset.  The
    // set holds the file a target was resolved to open, so that a rebuild
    // goes on the same file.  The keys of one EnableUprobesAt() call share
    // its set, each owning its own offset (and cookie) there.
    struct Placed {
        std::shared_ptr<multi::UprobeSet> pSet;
        std::vector<std::string> vecShown;
        std::string strFile;     // the set's file as resolved, for an off request to match
        uint64_t ullCookie = 0;  // a shared set's: this key's offset's
        bool bShared = false;
    };
    using ByOffset = std::map<uint64_t, Placed>;  // a glob's key: its one entry at 0
    // The probes of one placement, with all that is filed for them made
    // before the link goes in: the run may probe the very functions this
    // code calls, so after the attach only nodes move.
    struct Batch {
        std::vector<multi::UprobeAt> vecProbes;  // new offsets; a refused one's cookie turns 0
        std::vector<std::string> vecShown;       // their keys, in the same order
        std::map<uint64_t, UprobeSite> sites;    // by cookie
    };

    static void OnSample(void* pCtx, int nCpu, void* pData, uint32_t uSize);
    static void OnLost(void* pCtx, int nCpu, unsigned long long ullCount);
    void KeepError() noexcept;
    Status Open(const Options& options);

    Status NotRunning() const;
    // The program, or why there is none to attach.
    Status FindProgram(const std::string& strProgram, bpf_program*& pProg) const;
    // The map, or why there is none to use (not running among the reasons).
    Status FindMap(const std::string& strMap, bpf_map*& pMap) const;
    Status PlaceUprobes(const UprobeKey& key, bpf_program* pProg, int nFd, Placed& placed);
    Status SwitchUprobeKey(const UprobeKey& key, bool bEnable, int nFd = -1);
    std::shared_ptr<multi::UprobeSet> NewSet(const UprobeKey& key, bpf_program* pProg,
                                             const std::string& strFile, int nFd,
                                             std::shared_ptr<const OpenFile> pFile) const;
    // Writes each new offset's lines and files what it will need; offsets
    // the set holds already, and repeats, are passed over.
    void Prepare(const UprobeKey& key, const multi::UprobeSet& set, const std::string& strFile,
                 const std::vector<std::pair<uint64_t, std::string>>& vecAt, Batch& batch);
    // Places the batch; offsets the kernel refuses are told to on_log and
    // left out, and only a batch with none placed fails.
    Status Commit(const UprobeKey& key, multi::UprobeSet& set, const std::string& strFile,
                  Batch& batch);
    bool IsMultiProgram(const std::string& strProgram, const bpf_program* pProg) const;
    Placed* FindUprobe(const UprobeKey& key);
    // The offsets a target matches in the file a set holds, whatever has
    // been renamed over its name since.
    Status MatchesIn(const UprobeKey& key, const Placed& placed,
                     std::vector<std::pair<uint64_t, std::string>>& vecAt) const;
    // An on request for a glob placed already: offsets taken off it since
    // go back on.
    Status Restore(const UprobeKey& key, Placed& placed);
    // An off request that matches no EnableUprobe() of its own: takes its
    // offsets off the sets of the same program, file, direction and pid,
    // each rebuilt for the rest.
    Status TakeOffsets(const UprobeKey& key, bpf_program* pProg);
    // Takes down what key placed and forgets its cookies; a shared set is
    // rebuilt for the offsets the other keys own.
    Status TakeDown(const UprobeKey& key, Placed& placed);

    Options m_options;
    std::shared_ptr<core::Log> m_pLog = std::make_shared<core::Log>();
    // on_record while running, read once a record.
    using RecordFn = std::function<void(int, const void*, uint32_t)>;
    const RecordFn* m_pOnRecord = nullptr;
    // A callback's exception inside Poll(), thrown when Poll() returns.
    std::exception_ptr m_pCallbackError;
    core::Session m_session;
    bool m_bRunning = false;

    mutable std::mutex m_mutex;  // the registries, against switching threads
    std::map<std::string, Link> m_byName;
    std::map<UprobeGroup, ByOffset> m_uprobes;
    uint64_t m_ullNextCookie = 1;            // each offset placed has its own, never reused
    std::map<uint64_t, UprobeSite> m_sites;  // by cookie, what is placed
};

}  // namespace movra::detail

#endif
