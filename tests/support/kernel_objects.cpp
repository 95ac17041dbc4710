#include "kernel_objects.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace movra_test {
namespace {

std::string ReadLink(const std::string& strPath)
{
    char buf[256];
    ssize_t n = readlink(strPath.c_str(), buf, sizeof(buf) - 1);
    // readlink does not terminate the buffer, so the string is built from the returned length.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Calls fn with the name of each entry that does not begin with a dot. A directory that cannot be
// opened, such as that of a process that has just exited, counts as empty. In a listing of
// /proc/self/fd the directory's own descriptor appears too, but its target matches none of the BPF
// names.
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
    // Each call stores the next id above the one passed in, so starting at 0 walks them all; the
    // first failure, normally the end of the list, stops the walk.
    while (next(id, &id) == 0) {
        ids.insert(id);
    }
    return ids;
}

// This process and every process descended from it, by PPid: the test and
// the children it started, which may hold what the test made.
std::set<std::string> ProcessTree()
{
    std::map<std::string, std::vector<std::string>> children;
    ForEachFd("/proc", [&](const char* szPid) {
        // Only the numeric names in /proc are processes.
        if (szPid[0] < '0' || szPid[0] > '9') {
            return;
        }
        std::ifstream in(std::string("/proc/") + szPid + "/stat");
        std::string strStat;
        std::getline(in, strStat);
        // The command name may hold spaces and parentheses; the fields
        // after its last ')' are the state, then the parent.
        const size_t uEnd = strStat.rfind(')');
        // A process that exited during the scan leaves strStat empty and is skipped here. For "42
        // (a) b) S 7" the last ')' leaves " S 7", so 42 is filed under parent 7.
        if (uEnd == std::string::npos) {
            return;
        }
        std::istringstream rest(strStat.substr(uEnd + 1));
        std::string strState, strParent;
        if (rest >> strState >> strParent) {
            children[strParent].push_back(szPid);
        }
    });
    std::set<std::string> tree;
    std::vector<std::string> todo = {std::to_string(getpid())};
    while (!todo.empty()) {
        std::string strPid = todo.back();
        todo.pop_back();
        // A pid is expanded only when first inserted, so the walk ends even if pids reused during
        // the scan form a loop.
        if (tree.insert(strPid).second) {
            for (const std::string& strChild : children[strPid]) {
                todo.push_back(strChild);
            }
        }
    }
    return tree;
}

// The kernel keeps at most BPF_OBJ_NAME_LEN - 1 characters of a name.
std::string KernelName(const char* szName)
{
    // With a limit of 16, "perf_event_array_map" becomes "perf_event_arra".
    return std::string(szName).substr(0, BPF_OBJ_NAME_LEN - 1);
}

// Opens the object by id, fills info and closes the descriptor again, since that descriptor is
// itself a reference that would keep the object alive. The kernel reads info as well as writing
// it, so callers must zero it and set any buffer fields first.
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

// Returns 0, which is no valid id, when the link is gone; ProgName then yields an empty name.
uint32_t LinkProg(uint32_t id)
{
    struct bpf_link_info info = {};
    return InfoById(bpf_link_get_fd_by_id, id, info) ? info.prog_id : 0;
}

std::vector<uint32_t> MapsOfProg(uint32_t id)
{
    std::vector<uint32_t> maps(64);
    struct bpf_prog_info info = {};
    info.nr_map_ids = static_cast<uint32_t>(maps.size());
    info.map_ids = reinterpret_cast<uintptr_t>(maps.data());
    const bool bOk = InfoById(bpf_prog_get_fd_by_id, id, info);
    // The kernel fills no more slots than it was offered but reports the program's full count. The
    // count is therefore clipped to the 64 slots, and a failed query gives an empty list.
    maps.resize(bOk ? std::min<size_t>(info.nr_map_ids, maps.size()) : 0);
    return maps;
}

// The IDs that the test's process tree holds: behind its descriptors, a
// link's program (its fdinfo names it), and the maps of every such program.
// What nothing of the tree holds is not the test's: a pinned object belongs
// to whoever pinned it, and another process's objects to that process, even
// when they carry the fixtures' names.
struct Held {
    std::set<uint32_t> progs, maps, links;

    static Held ByProcessTree()
    {
        Held h;
        for (const std::string& strPid : ProcessTree()) {
            const std::string strBase = "/proc/" + strPid + "/fdinfo";
            ForEachFd(strBase, [&](const char* szFd) {
                std::ifstream in(strBase + "/" + szFd);
                std::string strKey;
                uint32_t id;
                while (in >> strKey) {
                    std::set<uint32_t>* pInto = strKey == "prog_id:"   ? &h.progs
                                                : strKey == "map_id:"  ? &h.maps
                                                : strKey == "link_id:" ? &h.links
                                                                       : nullptr;
                    if (pInto != nullptr && in >> id) {
                        pInto->insert(id);
                    }
                }
            });
        }
        for (uint32_t prog : h.progs) {
            for (uint32_t map : MapsOfProg(prog)) {
                h.maps.insert(map);
            }
        }
        return h;
    }
};

// Ids in after but not in before: {3, 5} and {5, 9} give {9}. Ids that have vanished are ignored.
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

}  // namespace

// Sorts this process's descriptors by the text of their links; files, sockets and the like are not
// counted.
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

// Lists ids of the whole machine, other processes' objects included. The three lists are read one
// after another, so they are not a single instant's picture.
KernelIds KernelIds::Take()
{
    KernelIds k;
    k.progs = AllIds(bpf_prog_get_next_id);
    k.maps = AllIds(bpf_map_get_next_id);
    k.links = AllIds(bpf_link_get_next_id);
    return k;
}

// The baseline is taken here, so build the oracle before making the objects it is to watch.
LeakOracle::LeakOracle() : m_fds(FdCensus::Take()), m_ids(KernelIds::Take()) {}

std::string LeakOracle::FdLeaks() const
{
    FdCensus now = FdCensus::Take();
    // Compares counts for equality, so one descriptor too few is reported just as one too many.
    if (now == m_fds) {
        return "";
    }
    return "descriptors before: " + m_fds.ToString() + ", after: " + now.ToString();
}

std::string LeakOracle::Leaks() const
{
    std::string strLeaks;
    // A child on its way out still holds its descriptors for a moment; give
    // it that before calling what it holds a leak.
    for (int i = 0; i < 40; ++i) {
        KernelIds now = KernelIds::Take();
        std::set<uint32_t> progs = Fresh(m_ids.progs, now.progs);
        std::set<uint32_t> maps = Fresh(m_ids.maps, now.maps);
        std::set<uint32_t> links = Fresh(m_ids.links, now.links);
        if (progs.empty() && maps.empty() && links.empty()) {
            return "";
        }
        const Held ours = Held::ByProcessTree();
        std::ostringstream os;
        for (uint32_t id : progs) {
            if (ours.progs.count(id)) {
                os << "prog id " << id << " (" << ProgName(id) << ") left behind; ";
            }
        }
        for (uint32_t id : maps) {
            if (ours.maps.count(id)) {
                os << "map id " << id << " (" << MapName(id) << ") left behind; ";
            }
        }
        for (uint32_t id : links) {
            if (ours.links.count(id)) {
                os << "link id " << id << " (to prog " << ProgName(LinkProg(id))
                   << ") left behind; ";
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

// Yields one entry per descriptor, so a link open twice appears twice. Without a name every link
// counts, even one whose info cannot be read, which is entered as id 0 and type 0. With a name, a
// link whose program cannot be queried is left out.
std::vector<OwnLink> OwnLinks(const std::string& strProgName)
{
    std::vector<OwnLink> links;
    ForEachFd("/proc/self/fd", [&](const char* szFd) {
        const std::string strFd = std::string("/proc/self/fd/") + szFd;
        if (ReadLink(strFd) != "anon_inode:bpf_link") {
            return;
        }
        // This descriptor belongs to whoever opened the link and must stay open; only progFd below
        // is ours to close.
        int fd = std::atoi(szFd);
        struct bpf_link_info linkInfo = {};
        uint32_t len = sizeof(linkInfo);
        const bool bInfo = bpf_obj_get_info_by_fd(fd, &linkInfo, &len) == 0;
        if (strProgName.empty()) {
            links.push_back({bInfo ? linkInfo.id : 0, bInfo ? linkInfo.type : 0});
            return;
        }
        if (!bInfo) {
            return;
        }
        int progFd = bpf_prog_get_fd_by_id(linkInfo.prog_id);
        if (progFd < 0) {
            return;
        }
        struct bpf_prog_info progInfo = {};
        len = sizeof(progInfo);
        // The kernel's name is already cut, so only the first 15 characters of strProgName are
        // compared. Programs that share those characters cannot be told apart.
        if (bpf_obj_get_info_by_fd(progFd, &progInfo, &len) == 0 &&
            strProgName.compare(0, BPF_OBJ_NAME_LEN - 1, progInfo.name) == 0) {
            links.push_back({linkInfo.id, linkInfo.type});
        }
        close(progFd);
    });
    return links;
}

int CountOwnLinks(const std::string& strProgName)
{
    return static_cast<int>(OwnLinks(strProgName).size());
}

std::vector<uint32_t> OwnLinkTypes(const std::string& strProgName)
{
    std::vector<uint32_t> v;
    for (const OwnLink& l : OwnLinks(strProgName)) {
        v.push_back(l.type);
    }
    // Sorted, so the result does not depend on descriptor order; duplicates stay.
    std::sort(v.begin(), v.end());
    return v;
}

std::set<uint32_t> OwnLinkIds()
{
    std::set<uint32_t> ids;
    for (const OwnLink& l : OwnLinks()) {
        ids.insert(l.id);
    }
    return ids;
}

// Strikes off each id once it is seen gone, so a later reuse of the number does not bring it back.
// An empty set succeeds without asking the kernel.
bool AwaitLinksFreed(const std::set<uint32_t>& ids)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::set<uint32_t> left = ids;
    while (!left.empty()) {
        const std::set<uint32_t> alive = KernelIds::Take().links;
        for (auto it = left.begin(); it != left.end();) {
            // erase returns the next iterator, which keeps the loop valid while elements are
            // removed.
            it = alive.count(*it) ? std::next(it) : left.erase(it);
        }
        // Tested after the look, so the kernel is asked at least once; past two seconds the ids
        // still listed make the result false.
        if (left.empty() || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return left.empty();
}

std::vector<std::string> LinkTypesOf(pid_t pid)
{
    std::vector<std::string> types;
    const std::string strDir = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return types;
    }
    while (const dirent* pEnt = readdir(pDir)) {
        std::ifstream in(strDir + "/" + pEnt->d_name);
        std::string strKey, strType;
        while (in >> strKey) {
            if (strKey == "link_type:" && in >> strType) {
                types.push_back(strType);
            }
        }
    }
    closedir(pDir);
    std::sort(types.begin(), types.end());
    return types;
}

}  // namespace movra_test
