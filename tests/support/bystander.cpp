// Another host of this library on the machine, for trying the tests beside
// one.  It works as a real host would, on the tests' own object, so that its
// programs and maps carry the tests' names (perf_event_array_map among them):
//   - the library's instance on the probes fixture, with two tracepoints and
//     an entry and a return uprobe on a function of its own switched on,
//     polled, and started again now and then;
//   - rounds of the same object loaded through libbpf, a tracepoint and a
//     uprobe attached, programs, maps and links pinned under bpffs, every
//     descriptor closed, older rounds unpinned;
// and it fires every probe all along.
//   movra_bystander [-- COMMAND ARGS...]
// With a command it runs it meanwhile and exits with its status; without,
// it runs until SIGINT or SIGTERM.  "ready" on stdout once its probes are
// on and the first round is pinned; the library's own lines go to
// /dev/null.  Round N is pinned under /sys/fs/bpf/movra_bystander_PID/N/
// (progs/, maps/, links/).  Its pins are removed on the way out.
#include "movraebpf.h"
#include "symbol_resolver.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/magic.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" __attribute__((noinline, used)) int movra_bystander_probe_target(int n)
{
    asm volatile("" : "+r"(n));
    return n + 1;
}

namespace {

const char kBpffs[] = "/sys/fs/bpf";
const char kTarget[] = "movra_bystander_probe_target";
volatile sig_atomic_t g_bStop = 0;

void OnSignal(int)
{
    g_bStop = 1;
}

bool BpffsMounted()
{
    struct statfs st = {};
    return statfs(kBpffs, &st) == 0 && st.f_type == BPF_FS_MAGIC;
}

bool EnsureBpffs()
{
    if (BpffsMounted()) {
        return true;
    }
    mkdir(kBpffs, 0700);
    if (mount("bpffs", kBpffs, "bpf", 0, nullptr) != 0) {
        std::fprintf(stderr, "movra_bystander: bpffs is not mounted at %s: %s\n", kBpffs,
                     std::strerror(errno));
        return false;
    }
    return true;
}

int NoPrint(enum libbpf_print_level, const char*, va_list)
{
    return 0;
}
void OnSample(void*, int, void*, unsigned int) {}
void OnLost(void*, int, unsigned long long) {}

// Where the probes go: a function of this very program.
struct Target {
    std::string strFile;
    unsigned long ulOffset = 0;
};

bool FindTarget(Target& t)
{
    char szExe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n <= 0) {
        return false;
    }
    t.strFile.assign(szExe, static_cast<size_t>(n));
    movra::ResolvedSymbol sym;
    std::string strError;
    if (!movra::ResolveSymbol(t.strFile, kTarget, sym, strError)) {
        std::fprintf(stderr, "movra_bystander: %s\n", strError.c_str());
        return false;
    }
    t.ulOffset = sym.ullOffset;
    return true;
}

// The tracepoints fire in every process's programs, the tests' too.
void Fire(bool bTracepoints)
{
    if (bTracepoints) {
        syscall(SYS_getpgid, 0);
        syscall(SYS_getsid, 0);
    }
    int (*volatile fn)(int) = movra_bystander_probe_target;
    fn(1);
}

// The library's instance, as a host drives it.
bool StartHost(IEbpfInterfaceBase* pHost, const Target& t)
{
    if (!pHost->StartWork(MOVRA_FIXTURE_PROBES, OnSample, OnLost, 8)) {
        return false;
    }
    bool bOk =
        pHost->SetEventEnableByName("on_getpgid", true) &&
        pHost->SetEventEnableByName("on_getsid", true) &&
        pHost->SetUprobeEventV2("on_uprobe", t.strFile, t.ulOffset, false, -1, true, false) &&
        pHost->SetUprobeEventV2("on_uretprobe", t.strFile, t.ulOffset, true, -1, true, false);
    if (!bOk) {
        pHost->StopWork();
    }
    return bOk;
}

bool PinAll(const std::string& strDir, struct bpf_object* pObj, const std::vector<bpf_link*>& links)
{
    if (mkdir(strDir.c_str(), 0700) != 0 ||
        bpf_object__pin_programs(pObj, (strDir + "/progs").c_str()) != 0 ||
        bpf_object__pin_maps(pObj, (strDir + "/maps").c_str()) != 0 ||
        mkdir((strDir + "/links").c_str(), 0700) != 0) {
        return false;
    }
    for (size_t i = 0; i < links.size(); ++i) {
        if (bpf_link__pin(links[i], (strDir + "/links/" + std::to_string(i)).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// One round: load, attach, pin under strDir, close every descriptor.
bool PinRound(const Target& t, const std::string& strDir)
{
    struct bpf_object* pObj = bpf_object__open_file(MOVRA_FIXTURE_PROBES, nullptr);
    if (pObj == nullptr) {
        return false;
    }
    bool bOk = false;
    std::vector<bpf_link*> links;
    struct bpf_program* pTracepoint = bpf_object__find_program_by_name(pObj, "on_getpgid");
    struct bpf_program* pUprobe = bpf_object__find_program_by_name(pObj, "on_uprobe");
    if (pTracepoint != nullptr && pUprobe != nullptr && bpf_object__load(pObj) == 0) {
        links.push_back(bpf_program__attach(pTracepoint));
        links.push_back(
            bpf_program__attach_uprobe(pUprobe, false, -1, t.strFile.c_str(), t.ulOffset));
        bOk = links[0] != nullptr && links[1] != nullptr && PinAll(strDir, pObj, links);
    }
    for (bpf_link* pLink : links) {
        bpf_link__destroy(pLink);  // closes our descriptor; the pin keeps the link
    }
    bpf_object__close(pObj);
    return bOk;
}

void RemoveTree(const std::string& strPath)
{
    if (DIR* pDir = opendir(strPath.c_str())) {
        while (dirent* pEnt = readdir(pDir)) {
            if (std::strcmp(pEnt->d_name, ".") != 0 && std::strcmp(pEnt->d_name, "..") != 0) {
                RemoveTree(strPath + "/" + pEnt->d_name);
            }
        }
        closedir(pDir);
        rmdir(strPath.c_str());
    } else {
        unlink(strPath.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    char** ppCommand = nullptr;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--") != 0 || argc < 3) {
            std::fprintf(stderr, "usage: movra_bystander [-- COMMAND ARGS...]\n");
            return 2;
        }
        ppCommand = argv + 2;
    }
    if (!EnsureBpffs()) {
        return 1;
    }
    Target target;
    if (!FindTarget(target)) {
        return 1;
    }
    // The command gets our stdout; the library's lines get /dev/null.
    const int outFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nullFd = open("/dev/null", O_WRONLY);
    if (outFd < 0 || nullFd < 0 || dup2(nullFd, STDOUT_FILENO) < 0) {
        std::perror("movra_bystander: stdout");
        return 1;
    }
    close(nullFd);
    libbpf_set_print(NoPrint);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    const std::string strDir = std::string(kBpffs) + "/movra_bystander_" + std::to_string(getpid());
    if (mkdir(strDir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "movra_bystander: %s: %s\n", strDir.c_str(), std::strerror(errno));
        return 1;
    }
    IEbpfInterfaceBase* pHost = EbpfGetModuleBase();
    if (!StartHost(pHost, target)) {
        std::fprintf(stderr, "movra_bystander: the library cannot start on %s\n",
                     MOVRA_FIXTURE_PROBES);
        rmdir(strDir.c_str());
        return 1;
    }
    std::deque<std::string> pinned;
    int nStatus = 0;
    pid_t child = -1;
    // Every 50 ms the uprobes fire and the host polls; every 2nd turn the
    // tracepoints fire, every 5th a round is pinned, every 100th the host
    // starts again.
    for (unsigned uTurn = 0; !g_bStop; ++uTurn) {
        Fire(uTurn % 2 == 0);
        pHost->EbpfEventPoll(0);
        if (uTurn % 100 == 99) {
            pHost->StopWork();
            if (!StartHost(pHost, target)) {
                std::fprintf(stderr, "movra_bystander: the library cannot start again\n");
                nStatus = 1;
                break;
            }
        }
        if (uTurn % 5 == 0) {
            const std::string strRound = strDir + "/" + std::to_string(uTurn / 5);
            if (!PinRound(target, strRound)) {
                std::fprintf(stderr, "movra_bystander: cannot load, attach and pin %s\n",
                             MOVRA_FIXTURE_PROBES);
                RemoveTree(strRound);
                nStatus = 1;
                break;
            }
            pinned.push_back(strRound);
            // Two rounds stay pinned; older ones go, so objects come and go.
            if (pinned.size() > 2) {
                RemoveTree(pinned.front());
                pinned.pop_front();
            }
        }
        if (uTurn == 0) {
            static const char kReady[] = "ready\n";
            if (write(outFd, kReady, sizeof(kReady) - 1) < 0) {
                nStatus = 1;
                break;
            }
            if (ppCommand != nullptr) {
                child = fork();
                if (child == 0) {
                    dup2(outFd, STDOUT_FILENO);
                    execvp(ppCommand[0], ppCommand);
                    std::perror(ppCommand[0]);
                    _exit(127);
                }
            }
        }
        if (child > 0) {
            int wstatus;
            if (waitpid(child, &wstatus, WNOHANG) == child) {
                nStatus = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                child = -1;
                break;
            }
        }
        usleep(50 * 1000);
    }
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        nStatus = 128 + SIGTERM;
    }
    pHost->StopWork();
    EbpfRemoveModule();
    RemoveTree(strDir);
    return nStatus;
}
