#include "kernel_objects.h"

#include <bpf/bpf.h>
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

// IDs of kind szField ("prog_id", "map_id", "link_id") that processes other
// than this one hold through a descriptor.
std::set<uint32_t> HeldByOthers(const char* szField)
{
    std::set<uint32_t> held;
    const std::string strSelf = std::to_string(getpid());
    ForEachFd("/proc", [&](const char* szPid) {
        if (szPid[0] < '0' || szPid[0] > '9' || strSelf == szPid) {
            return;
        }
        const std::string strBase = std::string("/proc/") + szPid + "/fdinfo";
        ForEachFd(strBase, [&](const char* szFd) {
            std::ifstream in(strBase + "/" + szFd);
            std::string strKey;
            uint32_t id;
            while (in >> strKey) {
                if (strKey == std::string(szField) + ":" && in >> id) {
                    held.insert(id);
                }
            }
        });
    });
    return held;
}

std::string Describe(const char* szKind, const std::set<uint32_t>& before,
                     const std::set<uint32_t>& after, const char* szField)
{
    std::set<uint32_t> fresh;
    for (uint32_t id : after) {
        if (!before.count(id)) {
            fresh.insert(id);
        }
    }
    if (fresh.empty()) {
        return "";
    }
    for (uint32_t id : HeldByOthers(szField)) {
        fresh.erase(id);
    }
    std::ostringstream os;
    for (uint32_t id : fresh) {
        os << szKind << " id " << id << " left behind; ";
    }
    return os.str();
}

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
        strLeaks = Describe("prog", m_ids.progs, now.progs, "prog_id") +
                   Describe("map", m_ids.maps, now.maps, "map_id") +
                   Describe("link", m_ids.links, now.links, "link_id");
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
