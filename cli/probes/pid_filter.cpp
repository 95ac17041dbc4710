/*
 * Limits an object's programs to one process, and optionally its children, by filling two maps the
 * object carries. Arm() writes the maps through the library, enables the fork and exit programs
 * when following, then duplicates both map descriptors. Unfollowed() and Followed() read through
 * those duplicates, so they depend on an earlier Arm() but not on the library's descriptors
 * staying open.
 */
#include "probes/pid_filter.h"

#include "process_filter.h"
#include "process/report.h"

#include <movraebpf/probes.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace movra_cli {

using namespace movra::filter;

namespace {

// Our own descriptor of the loaded object's map NAME: the command loads
// one object, and the library holds each of its maps open.
int DupOwnMap(const char* pszName)
{
    // Scans this process's descriptors, keeps those whose link text marks a BPF map, and asks the
    // kernel for each one's name. Returns a duplicate the caller must close, or -1 if none
    // matches.
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) {
        return -1;
    }
    int nFound = -1;
    while (dirent* pEntry = readdir(pDir)) {
        char szLink[64] = {};
        const std::string strPath = std::string("/proc/self/fd/") + pEntry->d_name;
        // Reading one byte less than the zeroed buffer holds keeps the text terminated. The "."
        // and ".." entries are not links, so they fail here and never reach atoi.
        if (readlink(strPath.c_str(), szLink, sizeof szLink - 1) <= 0 ||
            std::strcmp(szLink, "anon_inode:bpf-map") != 0) {
            continue;
        }
        const int nFd = std::atoi(pEntry->d_name);
        bpf_map_info info{};
        uint32_t uLen = sizeof info;
        if (bpf_obj_get_info_by_fd(nFd, &info, &uLen) == 0 &&
            std::strcmp(info.name, pszName) == 0) {
            nFound = fcntl(nFd, F_DUPFD_CLOEXEC, 0);
            break;
        }
    }
    closedir(pDir);
    return nFound;
}

movra::Status WriteState(movra::Probes& probes, uint32_t uKey, uint64_t ullValue)
{
    return probes.UpdateMap(kStateMap, &uKey, sizeof uKey, &ullValue, sizeof ullValue);
}

}  // namespace

std::string UnfilteredNote(const std::string& strObject)
{
    return "only uprobes are filtered to the process: " + strObject +
           " has no process filter (#include <movraebpf.bpf.h> and begin each program with "
           "`if (!movraebpf_wanted()) return 0;`)";
}

PidFilter::~PidFilter()
{
    for (int fd : {m_nState, m_nTgids}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool PidFilter::Arm(movra::Probes& probes, const FilterSupport& support, pid_t nPid, bool bFollow)
{
    const uint32_t uTgid = static_cast<uint32_t>(nPid);
    const uint8_t uOne = 1;
    TaskLayout layout;
    if (bFollow && !support.bFollow) {
        ReportWarning("the command's children are not followed: the object was built with "
                      "MOVRAEBPF_NO_FOLLOW, so only the command itself is filtered in");
    } else if (bFollow) {
        std::string strWhy;
        if (!ReadTaskLayout(layout, strWhy)) {
            ReportWarning("the command's children are not followed: " + strWhy);
        }
    }
    movra::Status st = probes.UpdateMap(kTgidMap, &uTgid, sizeof uTgid, &uOne, sizeof uOne);
    std::vector<std::pair<uint32_t, uint64_t>> states = {{kStateTgidOffset, layout.ullTgid},
                                                         {kStateUnfollowed, 0}};
    // Keys count from zero, so the object's map has this key only if its key count is greater;
    // writing to a map without it would fail the whole Arm().
    if (support.uStateKeys > kStateLiveOffset) {
        states.insert(states.end(),
                      {{kStateSignalOffset, layout.ullSignal}, {kStateLiveOffset, layout.ullLive}});
    }
    // The switch goes last, so the filter is never on before its process and offsets are in place.
    states.emplace_back(kStateOn, 1);
    for (const auto& [uKey, ullValue] : states) {
        // After the first failure the remaining writes are skipped and st keeps that first error
        // for the report.
        st = st ? WriteState(probes, uKey, ullValue) : st;
    }
    if (!st) {
        ReportError("cannot set the process filter: " + st.message());
        return false;
    }
    // A zero offset means there is no layout to follow children with, so the fork and exit
    // programs stay off.
    if (layout.ullTgid != 0) {
        for (const char* pszProg : {kForkProgram, kExitProgram}) {
            st = probes.Enable(pszProg);
            if (!st) {
                ReportError(st.message() + ", which follows the command's children");
                return false;
            }
        }
    }
    // A failed duplicate leaves -1 and does not fail Arm(): Unfollowed() then gives 0 and
    // Followed() an empty list.
    m_nState = DupOwnMap(kStateMap);
    m_nTgids = DupOwnMap(kTgidMap);
    return true;
}

uint64_t PidFilter::Unfollowed() const
{
    uint32_t uKey = kStateUnfollowed;
    uint64_t ullCount = 0;
    if (m_nState < 0 || bpf_map_lookup_elem(m_nState, &uKey, &ullCount) != 0) {
        return 0;
    }
    return ullCount;
}

std::vector<int> PidFilter::Followed() const
{
    std::vector<int> pids;
    uint32_t uKey = 0;
    // A null previous key asks for the first one. Each key found is copied to uKey, because the
    // next call reads the old key while writing uNext.
    const void* pPrev = nullptr;
    // Bounded: entries that come and go meanwhile cannot keep the walk going.
    for (uint32_t uNext = 0; m_nTgids >= 0 && pids.size() < (1u << 20) &&
                             bpf_map_get_next_key(m_nTgids, pPrev, &uNext) == 0;) {
        uKey = uNext;
        pPrev = &uKey;
        pids.push_back(static_cast<int>(uKey));
    }
    return pids;
}

}  // namespace movra_cli
