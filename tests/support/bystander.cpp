// Another BPF user, for trying the tests beside one: loads its own object,
// attaches it, pins program, map and link under bpffs, closes every
// descriptor, and does it again, dropping older pins, until stopped.
//   movra_bystander [-- COMMAND ARGS...]
// With a command it runs it meanwhile and exits with its status; without,
// it runs until SIGINT or SIGTERM.  "ready" on stdout once the first pins
// exist.  Its pins are removed on the way out.
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/magic.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kBpffs[] = "/sys/fs/bpf";
volatile sig_atomic_t g_bStop = 0;

void OnSignal(int) { g_bStop = 1; }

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

int NoPrint(enum libbpf_print_level, const char*, va_list) { return 0; }

// One round: load, attach, pin three objects under strPrefix, close all.
bool PinRound(const std::string& strObject, const std::string& strPrefix)
{
    struct bpf_object* pObj = bpf_object__open_file(strObject.c_str(), nullptr);
    if (pObj == nullptr) {
        return false;
    }
    bool bOk = false;
    struct bpf_program* pProg = bpf_object__find_program_by_name(pObj, "bystander_count");
    struct bpf_map* pMap = bpf_object__find_map_by_name(pObj, "bystander_hits");
    if (pProg != nullptr && pMap != nullptr && bpf_object__load(pObj) == 0) {
        struct bpf_link* pLink = bpf_program__attach(pProg);
        bOk = pLink != nullptr && bpf_program__pin(pProg, (strPrefix + "prog").c_str()) == 0 &&
              bpf_map__pin(pMap, (strPrefix + "map").c_str()) == 0 &&
              bpf_link__pin(pLink, (strPrefix + "link").c_str()) == 0;
        if (pLink != nullptr) {
            bpf_link__destroy(pLink);  // closes our descriptor; the pin keeps it
        }
    }
    bpf_object__close(pObj);
    return bOk;
}

void Unpin(const std::string& strPrefix)
{
    for (const char* szKind : {"link", "prog", "map"}) {
        unlink((strPrefix + szKind).c_str());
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
    libbpf_set_print(NoPrint);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    const std::string strDir = std::string(kBpffs) + "/movra_bystander_" + std::to_string(getpid());
    if (mkdir(strDir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "movra_bystander: %s: %s\n", strDir.c_str(), std::strerror(errno));
        return 1;
    }
    std::deque<std::string> pinned;
    int nStatus = 0;
    pid_t child = -1;
    for (unsigned uRound = 0; !g_bStop; ++uRound) {
        const std::string strPrefix = strDir + "/" + std::to_string(uRound) + "_";
        if (!PinRound(MOVRA_BYSTANDER_OBJECT, strPrefix)) {
            std::fprintf(stderr, "movra_bystander: cannot load and pin %s\n", MOVRA_BYSTANDER_OBJECT);
            Unpin(strPrefix);
            nStatus = 1;
            break;
        }
        pinned.push_back(strPrefix);
        // A few rounds stay pinned; older ones go, so objects come and go.
        if (pinned.size() > 3) {
            Unpin(pinned.front());
            pinned.pop_front();
        }
        if (uRound == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
            if (ppCommand != nullptr) {
                child = fork();
                if (child == 0) {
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
                break;
            }
        }
        usleep(20 * 1000);
    }
    if (child > 0 && g_bStop) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        nStatus = 128 + SIGTERM;
    }
    for (const std::string& strPrefix : pinned) {
        Unpin(strPrefix);
    }
    rmdir(strDir.c_str());
    return nStatus;
}
