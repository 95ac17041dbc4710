/*
 * Looks for a tracepoint's directory in the tracing file system and words the reason when it is
 * absent. An empty answer covers both "found" and "cannot tell".
 */
#include "run/tracepoints.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace movra_cli {
namespace {

// libbpf reads tracepoint IDs under debugfs's tracing directory when that
// exists, and under tracefs's own mount point otherwise.
std::string TracingDir()
{
    static const char kDebugTracing[] = "/sys/kernel/debug/tracing";
    return access(kDebugTracing, F_OK) == 0 ? kDebugTracing : "/sys/kernel/tracing";
}

bool Missing(const std::string& strPath)
{
    // Only ENOENT counts as missing: a directory closed to this user fails with EACCES, which
    // proves nothing.
    struct stat st {};
    return stat(strPath.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string TracepointProblem(const std::string& strTarget)
{
    const size_t nColon = strTarget.find(':');
    if (nColon == std::string::npos) {
        return "";
    }
    const std::string strDir = TracingDir();
    // "sched:sched_switch" becomes events/sched/sched_switch.
    const std::string strEvent =
        strDir + "/events/" + strTarget.substr(0, nColon) + "/" + strTarget.substr(nColon + 1);
    if (!Missing(strEvent)) {
        return "";
    }
    // Tells an unmounted tracefs from a tracepoint the kernel lacks.
    if (Missing(strDir + "/events")) {
        return "tracefs is not mounted; mount it with 'mount -t tracefs tracefs /sys/kernel/tracing'";
    }
    return "this kernel has no such tracepoint (no " + strEvent + ")";
}

}  // namespace movra_cli
