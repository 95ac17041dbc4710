#include "kernel_objects.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace movra_test {
namespace {

std::string ReadLink(const std::string& strPath)
{
    char buf[256];
    ssize_t n = readlink(strPath.c_str(), buf, sizeof(buf) - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

template <class Fn>
void ForEachFd(const std::string& strFdDir, Fn&& fn)
{
    DIR* pDir = opendir(strFdDir.c_str());
    if (pDir == nullptr) {
        return;
    }
    while (dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] != '.') {
            fn(pEnt->d_name);
        }
    }
    closedir(pDir);
}

using GetNextId = int (*)(uint32_t, uint32_t*);

std::set<uint32_t> AllIds(GetNextId next)
{
    std::set<uint32_t> ids;
    uint32_t id = 0;
    while (next(id, &id) == 0) {
        ids.insert(id);
    }
    return ids;
}

// Which IDs of each kind are behind this process's descriptors, and which
// behind any other process's.  A link's fdinfo names its program as well.
struct Holders {
    std::set<uint32_t> selfProgs, selfMaps, selfLinks;
    std::set<uint32_t> otherProgs, otherMaps, otherLinks;

    static Holders Take()
    {
        Holders h;
        const std::string strSelf = std::to_string(getpid());
        ForEachFd("/proc", [&](const char* szPid) {
            if (szPid[0] < '0' || szPid[0] > '9') {
                return;
            }
            const bool bSelf = strSelf == szPid;
            std::set<uint32_t>& progs = bSelf ? h.selfProgs : h.otherProgs;
            std::set<uint32_t>& maps = bSelf ? h.selfMaps : h.otherMaps;
            std::set<uint32_t>& links = bSelf ? h.selfLinks : h.otherLinks;
            const std::string strBase = std::string("/proc/") + szPid + "/fdinfo";
            ForEachFd(strBase, [&](const char* szFd) {
                std::ifstream in(strBase + "/" + szFd);
                std::string strKey;
                uint32_t id;
                while (in >> strKey) {
                    std::set<uint32_t>* pInto = strKey == "prog_id:" ? &progs
                                              : strKey == "map_id:"  ? &maps
                                              : strKey == "link_id:" ? &links
                                                                     : nullptr;
                    if (pInto != nullptr && in >> id) {
                        pInto->insert(id);
                    }
                }
            });
        });
        return h;
    }
};

// The kernel keeps at most BPF_OBJ_NAME_LEN - 1 characters of a name.
std::string KernelName(const char* szName)
{
    return std::string(szName).substr(0, BPF_OBJ_NAME_LEN - 1);
}

template <class Info>
bool InfoById(int (*getFd)(uint32_t), uint32_t id, Info& info)
{
    int fd = getFd(id);
    if (fd < 0) {
        return false;  // already gone
    }
    uint32_t len = sizeof(info);
    bool bOk = bpf_obj_get_info_by_fd(fd, &info, &len) == 0;
    close(fd);
    return bOk;
}

std::string ProgName(uint32_t id)
{
    struct bpf_prog_info info = {};
    return InfoById(bpf_prog_get_fd_by_id, id, info) ? KernelName(info.name) : "";
}

std::string MapName(uint32_t id)
{
    struct bpf_map_info info = {};
    return InfoById(bpf_map_get_fd_by_id, id, info) ? KernelName(info.name) : "";
}

uint32_t LinkProg(uint32_t id)
{
    struct bpf_link_info info = {};
    return InfoById(bpf_link_get_fd_by_id, id, info) ? info.prog_id : 0;
}

std::set<uint32_t> Fresh(const std::set<uint32_t>& before, const std::set<uint32_t>& after)
{
    std::set<uint32_t> fresh;
    for (uint32_t id : after) {
        if (!before.count(id)) {
            fresh.insert(id);
        }
    }
    return fresh;
}

// Objects traceable to this test: behind our own descriptors, or one of the
// fixtures' programs and maps that nobody else holds (pinned, or left by a
// child we started), or a link to such a program.
class Ownership {
public:
    Ownership() : m_h(Holders::Take()) {}

    bool Prog(uint32_t id) const
    {
        return m_h.selfProgs.count(id) ||
               (!m_h.otherProgs.count(id) && FixtureObjectNames().count(ProgName(id)));
    }
    bool Map(uint32_t id) const
    {
        return m_h.selfMaps.count(id) ||
               (!m_h.otherMaps.count(id) && FixtureObjectNames().count(MapName(id)));
    }
    bool Link(uint32_t id) const
    {
        if (m_h.selfLinks.count(id)) {
            return true;
        }
        if (m_h.otherLinks.count(id)) {
            return false;
        }
        uint32_t prog = LinkProg(id);
        return prog != 0 && Prog(prog);
    }

private:
    Holders m_h;
};

}  // namespace

FdCensus FdCensus::Take()
{
    FdCensus c;
    ForEachFd("/proc/self/fd", [&](const char* szFd) {
        const std::string strTarget = ReadLink(std::string("/proc/self/fd/") + szFd);
        if (strTarget == "anon_inode:bpf-prog") {
            ++c.nProgs;
        } else if (strTarget == "anon_inode:bpf-map") {
            ++c.nMaps;
        } else if (strTarget == "anon_inode:bpf_link") {
            ++c.nLinks;
        } else if (strTarget == "anon_inode:[perf_event]") {
            ++c.nPerfEvents;
        }
    });
    return c;
}

bool FdCensus::operator==(const FdCensus& o) const
{
    return nProgs == o.nProgs && nMaps == o.nMaps && nLinks == o.nLinks &&
           nPerfEvents == o.nPerfEvents;
}

std::string FdCensus::ToString() const
{
    std::ostringstream os;
    os << "bpf-prog=" << nProgs << " bpf-map=" << nMaps << " bpf_link=" << nLinks
       << " perf_event=" << nPerfEvents;
    return os.str();
}

KernelIds KernelIds::Take()
{
    KernelIds k;
    k.progs = AllIds(bpf_prog_get_next_id);
    k.maps = AllIds(bpf_map_get_next_id);
    k.links = AllIds(bpf_link_get_next_id);
    return k;
}

const std::set<std::string>& FixtureObjectNames()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> found;
        const std::string strDir = MOVRA_FIXTURE_DIR;
        const std::string strSuffix = ".bpf.o";
        ForEachFd(strDir, [&](const char* szFile) {
            const std::string strFile = szFile;
            if (strFile.size() <= strSuffix.size() ||
                strFile.compare(strFile.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0) {
                return;
            }
            struct bpf_object* pObj = bpf_object__open_file((strDir + "/" + strFile).c_str(), nullptr);
            if (pObj == nullptr) {
                return;
            }
            struct bpf_program* pProg;
            bpf_object__for_each_program(pProg, pObj) {
                found.insert(KernelName(bpf_program__name(pProg)));
            }
            struct bpf_map* pMap;
            bpf_object__for_each_map(pMap, pObj) {
                found.insert(KernelName(bpf_map__name(pMap)));
            }
            bpf_object__close(pObj);
        });
        return found;
    }();
    return names;
}

LeakOracle::LeakOracle() : m_fds(FdCensus::Take()), m_ids(KernelIds::Take()) {}

std::string LeakOracle::FdLeaks() const
{
    FdCensus now = FdCensus::Take();
    if (now == m_fds) {
        return "";
    }
    return "descriptors before: " + m_fds.ToString() + ", after: " + now.ToString();
}

std::string LeakOracle::Leaks() const
{
    std::string strLeaks;
    // Maps and programs are freed from deferred work after their last
    // reference goes; give that a moment before calling it a leak.
    for (int i = 0; i < 40; ++i) {
        KernelIds now = KernelIds::Take();
        std::set<uint32_t> progs = Fresh(m_ids.progs, now.progs);
        std::set<uint32_t> maps = Fresh(m_ids.maps, now.maps);
        std::set<uint32_t> links = Fresh(m_ids.links, now.links);
        if (progs.empty() && maps.empty() && links.empty()) {
            return "";
        }
        Ownership ours;
        std::ostringstream os;
        for (uint32_t id : progs) {
            if (ours.Prog(id)) {
                os << "prog id " << id << " (" << ProgName(id) << ") left behind; ";
            }
        }
        for (uint32_t id : maps) {
            if (ours.Map(id)) {
                os << "map id " << id << " (" << MapName(id) << ") left behind; ";
            }
        }
        for (uint32_t id : links) {
            if (ours.Link(id)) {
                os << "link id " << id << " (to prog " << ProgName(LinkProg(id)) << ") left behind; ";
            }
        }
        strLeaks = os.str();
        if (strLeaks.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return strLeaks;
}

int CountOwnLinks(const std::string& strProgName)
{
    int n = 0;
    ForEachFd("/proc/self/fd", [&](const char* szFd) {
        const std::string strFd = std::string("/proc/self/fd/") + szFd;
        if (ReadLink(strFd) != "anon_inode:bpf_link") {
            return;
        }
        if (strProgName.empty()) {
            ++n;
            return;
        }
        int fd = std::atoi(szFd);
        struct bpf_link_info linkInfo = {};
        uint32_t len = sizeof(linkInfo);
        if (bpf_obj_get_info_by_fd(fd, &linkInfo, &len) != 0) {
            return;
        }
        int progFd = bpf_prog_get_fd_by_id(linkInfo.prog_id);
        if (progFd < 0) {
            return;
        }
        struct bpf_prog_info progInfo = {};
        len = sizeof(progInfo);
        if (bpf_obj_get_info_by_fd(progFd, &progInfo, &len) == 0 &&
            strProgName.compare(0, BPF_OBJ_NAME_LEN - 1, progInfo.name) == 0) {
            ++n;
        }
        close(progFd);
    });
    return n;
}

}  // namespace movra_test
