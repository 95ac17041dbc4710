/*
 * Tells from /proc and a null signal whether a process can be watched and whether it has ended.
 * WatchProblem asks in order whether the id exists, whether it is a process or a thread, and
 * whether it is a zombie, and returns the first reason found. ProcessGone asks afresh at each
 * call; nothing is kept between calls.
 */
#include "process/watched_process.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace movra_cli {
namespace {

// The state letter of /proc/N/stat, or '\0'.  It follows the name, which
// may hold ')' itself.
char ProcessState(int nPid)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/stat");
    std::string strStat;
    std::getline(in, strStat);
    // The last ')' closes the name: in "7 (a) b) S 1" the state is the S two places after it.
    const size_t nClose = strStat.rfind(')');
    return nClose != std::string::npos && nClose + 2 < strStat.size() ? strStat[nClose + 2] : '\0';
}

// The Tgid: line of /proc/N/status, for a thread id too; -1 when unreadable.
long ThreadGroupOf(int nPid)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 5, "Tgid:") == 0) {
            return std::stol(strLine.substr(5));
        }
    }
    return -1;
}

}  // namespace

bool ProcessGone(int nPid)
{
    // Signal 0 sends nothing. Failing with EPERM still means that the process exists, so ESRCH
    // alone counts as gone.
    if (kill(nPid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    return ProcessState(nPid) == 'Z';
}

std::string WatchProblem(int nPid)
{
    const std::string strPid = std::to_string(nPid);
    const long lTgid = ThreadGroupOf(nPid);
    if (lTgid < 0 || (kill(nPid, 0) != 0 && errno == ESRCH)) {
        return "no process " + strPid + " is running";
    }
    if (lTgid != nPid) {
        return strPid + " is a thread of process " + std::to_string(lTgid) + ": give -p " +
               std::to_string(lTgid) + ", which takes in every thread of it";
    }
    if (ProcessState(nPid) == 'Z') {
        return "process " + strPid + " has exited (a zombie, not yet reaped)";
    }
    return "";
}

}  // namespace movra_cli
