#include "run_command.h"

#include "movraebpf.h"
#include "output_format.h"
#include "probe_options.h"
#include "symbol_resolver.h"

#include <bpf/libbpf.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MOVRA_DEMO_REL_DATADIR
#define MOVRA_DEMO_REL_DATADIR "../share/movraebpf"
#endif

namespace movra_cli {
namespace {

const char kDemoFile[] = "demo.bpf.o";
const char kDemoProgram[] = "on_execve";
const char kNeedsCaps[] = "needs root or CAP_BPF and CAP_PERFMON";
constexpr int kPollMs = 100;
constexpr int kCapSysAdmin = 21;
constexpr int kCapPerfmon = 38;
constexpr int kCapBpf = 39;

volatile sig_atomic_t g_nStopSignal = 0;

void OnStopSignal(int nSig)
{
    g_nStopSignal = nSig;
}

using Clock = std::chrono::steady_clock;

// What the callbacks need; the library passes them no context.
struct RunState {
    FILE* pOut = nullptr;
    Format format = Format::kText;
    bool bDecodeDemo = false;
    uint64_t ullLimit = 0;
    uint64_t ullRecords = 0;
    uint64_t ullLost = 0;
    bool bLimitReached = false;
    bool bStatusShown = false;
    bool bOutIsTerminal = false;  // records and status share the screen
};

RunState g_state;

void ClearStatus()
{
    if (g_state.bStatusShown) {
        std::fputs("\r\033[K", stderr);
        g_state.bStatusShown = false;
    }
}

void Emit(const std::string& str)
{
    if (g_state.bOutIsTerminal) {
        ClearStatus();
    }
    std::fwrite(str.data(), 1, str.size(), g_state.pOut);
}

void OnSample(void* /*pCtx*/, int nCpu, void* pData, uint32_t uSize)
{
    if (g_state.bLimitReached) {
        return;  // the rest of this poll's batch, after --count was met
    }
    ++g_state.ullRecords;
    std::string str;
    if (g_state.bDecodeDemo) {
        str = g_state.format == Format::kJson ? FormatDemoJson(nCpu, pData, uSize)
                                              : FormatDemoText(pData, uSize);
    }
    if (str.empty()) {
        str = g_state.format == Format::kJson ? FormatJsonRecord(nCpu, pData, uSize)
                                              : FormatTextRecord(nCpu, pData, uSize);
    }
    Emit(str);
    if (g_state.ullLimit != 0 && g_state.ullRecords >= g_state.ullLimit) {
        g_state.bLimitReached = true;
    }
}

void OnLost(void* /*pCtx*/, int nCpu, __u64 ullCount)
{
    g_state.ullLost += ullCount;
    Emit(g_state.format == Format::kJson ? FormatJsonLost(nCpu, ullCount)
                                         : FormatTextLost(nCpu, ullCount));
}

void Fail(const std::string& str)
{
    ClearStatus();
    std::fflush(stdout);
    std::fprintf(stderr, "movraebpf: %s\n", str.c_str());
}

bool IsFile(const std::string& str)
{
    struct stat st;
    return stat(str.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& strA, const std::string& strB)
{
    struct stat a, b;
    return stat(strA.c_str(), &a) == 0 && stat(strB.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ExeDir()
{
    char sz[4096];
    ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0) {
        return "";
    }
    std::string str(sz, static_cast<size_t>(n));
    return str.substr(0, str.rfind('/'));
}

std::string Hex(uint64_t ull)
{
    char sz[24];
    std::snprintf(sz, sizeof(sz), "0x%" PRIx64, ull);
    return sz;
}

// The names and sizes the command line refers to, checked against the
// object before anything is loaded: the library reads exactly the map's
// key and value sizes from the buffers it is given, and cannot tell a
// missing program from one the kernel refused.
bool CheckObject(const RunOptions& opts, std::string& strError)
{
    bpf_object* pObj = bpf_object__open_file(opts.strObject.c_str(), nullptr);
    if (pObj == nullptr || libbpf_get_error(pObj) != 0) {
        strError = "cannot open '" + opts.strObject + "' as a BPF object";
        return false;
    }
    bool bOk = true;
    std::vector<std::string> names = opts.progs;
    for (const UprobeArg& uprobe : opts.uprobes) {
        names.push_back(uprobe.strProg);
    }
    for (const std::string& strName : names) {
        if (bpf_object__find_program_by_name(pObj, strName.c_str()) == nullptr) {
            strError = "no program '" + strName + "' in " + opts.strObject;
            bOk = false;
            break;
        }
    }
    for (size_t i = 0; bOk && i < opts.sets.size(); ++i) {
        const MapSet& set = opts.sets[i];
        const bpf_map* pMap = bpf_object__find_map_by_name(pObj, set.strMap.c_str());
        if (pMap == nullptr) {
            strError = "no map '" + set.strMap + "' in " + opts.strObject;
            bOk = false;
        } else if (set.key.size() != bpf_map__key_size(pMap) ||
                   set.value.size() != bpf_map__value_size(pMap)) {
            strError = "--set " + set.strMap + ": the map's key is " +
                       std::to_string(bpf_map__key_size(pMap)) + " bytes and its value " +
                       std::to_string(bpf_map__value_size(pMap)) + " bytes, not " +
                       std::to_string(set.key.size()) + " and " +
                       std::to_string(set.value.size());
            bOk = false;
        }
    }
    bpf_object__close(pObj);
    return bOk;
}

struct ResolvedProbe {
    UprobeArg uprobe;
    std::string strPath;
    uint64_t ullOffset = 0;
};

bool ResolveProbes(const RunOptions& opts, std::vector<ResolvedProbe>& out, std::string& strError)
{
    for (const UprobeArg& uprobe : opts.uprobes) {
        ResolvedProbe probe;
        probe.uprobe = uprobe;
        probe.strPath = FindTargetFile(uprobe.strFile);
        probe.ullOffset = uprobe.ullOffset;
        if (!uprobe.strSymbol.empty()) {
            movra::ResolvedSymbol sym;
            std::string strErr;
            if (!movra::ResolveSymbol(probe.strPath, uprobe.strSymbol, sym, strErr)) {
                strError = strErr;
                return false;
            }
            if (sym.ullSize != 0 && uprobe.ullOffset >= sym.ullSize) {
                std::fprintf(stderr, "movraebpf: warning: +%s is past the end of %s (%" PRIu64
                             " bytes)\n",
                             Hex(uprobe.ullOffset).c_str(), uprobe.strSymbol.c_str(), sym.ullSize);
            }
            probe.ullOffset = sym.ullOffset + uprobe.ullOffset;
        } else if (!IsFile(probe.strPath)) {
            strError = "no such file: " + probe.strPath;
            return false;
        }
        out.push_back(probe);
    }
    return true;
}

// Everything the library writes to stdout goes to stderr from here on, and
// the returned stream is the original stdout, for JSON lines only.
FILE* SplitStdout()
{
    std::fflush(stdout);
    int nData = dup(STDOUT_FILENO);
    if (nData < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return nullptr;
    }
    return fdopen(nData, "w");
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int Usage(const std::string& strError)
{
    std::fprintf(stderr, "movraebpf run: %s\n%s", strError.c_str(), RunUsage());
    return 2;
}

// Switches the requested probes on.  The library's own lines say what it
// did; flushing keeps them in order with ours.
bool Arm(IEbpfInterfaceBase* pModule, const RunOptions& opts,
         const std::vector<ResolvedProbe>& probes)
{
    for (const MapSet& set : opts.sets) {
        bool bOk = pModule->UpdateMapValue(set.strMap, set.key.data(), set.value.data(), BPF_ANY);
        std::fflush(stdout);
        if (!bOk) {
            Fail("cannot write map '" + set.strMap + "'");
            return false;
        }
    }
    for (const std::string& strProg : opts.progs) {
        bool bOk = pModule->SetEventEnableByName(strProg, true);
        std::fflush(stdout);
        if (!bOk) {
            Fail("cannot attach program '" + strProg +
                 "' (its section names no attach point the kernel accepted; uprobe "
                 "programs need --uprobe)");
            return false;
        }
    }
    for (const ResolvedProbe& probe : probes) {
        bool bOk = pModule->SetUprobeEventV2(probe.uprobe.strProg, probe.strPath, probe.ullOffset,
                                             probe.uprobe.bRetprobe, opts.nPid, true, false);
        std::fflush(stdout);
        if (!bOk) {
            Fail(std::string("cannot attach ") + (probe.uprobe.bRetprobe ? "uretprobe" : "uprobe") +
                 " '" + probe.uprobe.strProg + "' at " + probe.strPath + ":" +
                 Hex(probe.ullOffset));
            return false;
        }
    }
    return true;
}

}  // namespace

std::string FindDemoObject()
{
    const char* pszEnv = std::getenv("MOVRAEBPF_DEMO_OBJECT");
    if (pszEnv != nullptr && *pszEnv != '\0') {
        return IsFile(pszEnv) ? pszEnv : "";
    }
    const std::string strDir = ExeDir();
    for (const std::string& strCandidate :
         {strDir + "/" MOVRA_DEMO_REL_DATADIR "/" + kDemoFile, strDir + "/" + kDemoFile}) {
        if (IsFile(strCandidate)) {
            return strCandidate;
        }
    }
    return "";
}

std::string FindTargetFile(const std::string& strFile)
{
    if (strFile.find('/') != std::string::npos || IsFile(strFile)) {
        return strFile;
    }
    std::vector<std::string> dirs;
    auto split = [&dirs](const char* psz) {
        std::stringstream ss(psz != nullptr ? psz : "");
        std::string strDir;
        while (std::getline(ss, strDir, ':')) {
            if (!strDir.empty()) {
                dirs.push_back(strDir);
            }
        }
    };
    if (strFile.find(".so") != std::string::npos) {
        split(std::getenv("LD_LIBRARY_PATH"));
        split("/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu:/lib64:/usr/lib64:/lib:/usr/lib");
    } else {
        split(std::getenv("PATH"));
    }
    for (const std::string& strDir : dirs) {
        if (IsFile(strDir + "/" + strFile)) {
            return strDir + "/" + strFile;
        }
    }
    return strFile;
}

bool HasBpfCapabilities()
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 7, "CapEff:") == 0) {
            const uint64_t ullCaps = std::strtoull(strLine.c_str() + 7, nullptr, 16);
            auto has = [ullCaps](int nCap) { return (ullCaps >> nCap & 1) != 0; };
            return (has(kCapBpf) && has(kCapPerfmon)) || has(kCapSysAdmin);
        }
    }
    return true;  // no way to tell: let the kernel decide
}

int RunCommand(int argc, char** argv)
{
    RunOptions opts;
    std::string strError;
    switch (ParseRunArgs(argc, argv, opts, strError)) {
    case ParseResult::kHelp:
        std::fputs(RunUsage(), stdout);
        return 0;
    case ParseResult::kUsage:
        return Usage(strError);
    case ParseResult::kOk:
        break;
    }

    const std::string strDemo = FindDemoObject();
    if (opts.strObject.empty()) {
        if (strDemo.empty()) {
            Fail("cannot find the demo object " + std::string(kDemoFile) +
                 "; set MOVRAEBPF_DEMO_OBJECT to its path");
            return 1;
        }
        opts.strObject = strDemo;
        if (opts.progs.empty() && opts.uprobes.empty()) {
            opts.progs.push_back(kDemoProgram);
        }
    }
    const bool bDecodeDemo = !strDemo.empty() && SameFile(opts.strObject, strDemo);

    std::vector<ResolvedProbe> probes;
    if (!ResolveProbes(opts, probes, strError)) {
        Fail(strError);
        return 1;
    }
    if (!IsFile(opts.strObject)) {
        Fail("no such object file: " + opts.strObject);
        return 1;
    }
    if (!HasBpfCapabilities()) {
        Fail(kNeedsCaps);
        return 1;
    }
    if (!CheckObject(opts, strError)) {
        Fail(strError);
        return 1;
    }

    g_state = RunState();
    g_state.format = opts.format;
    g_state.bDecodeDemo = bDecodeDemo;
    g_state.ullLimit = opts.ullCount;
    g_state.pOut = stdout;
    if (opts.format == Format::kJson) {
        g_state.pOut = SplitStdout();
        if (g_state.pOut == nullptr) {
            Fail(std::string("cannot set up output: ") + std::strerror(errno));
            return 1;
        }
    }
    g_state.bOutIsTerminal = isatty(fileno(g_state.pOut)) != 0;

    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;  // no SA_RESTART: the poll returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
    const bool bStarted = pModule->StartWork(opts.strObject, OnSample, OnLost, opts.nPages);
    std::fflush(stdout);
    if (!bStarted) {
        EbpfRemoveModule();
        Fail("cannot load '" + opts.strObject + "' (libbpf's messages above say why)");
        return 1;
    }
    int nStatus = 0;
    if (!Arm(pModule, opts, probes)) {
        nStatus = 1;
    } else {
        const size_t nProbes = opts.progs.size() + probes.size();
        std::fprintf(stderr, "movraebpf: running %s with %zu probe%s on; Ctrl-C stops\n",
                     opts.strObject.c_str(), nProbes, nProbes == 1 ? "" : "s");
        const bool bLive = isatty(STDERR_FILENO) != 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point lastStatus = start;
        uint64_t ullLastRecords = 0;
        while (g_nStopSignal == 0 && !g_state.bLimitReached) {
            int nTimeout = kPollMs;
            if (opts.dDurationSec > 0) {
                const double dLeft = opts.dDurationSec - Seconds(start);
                if (dLeft <= 0) {
                    break;
                }
                nTimeout = std::min(kPollMs, static_cast<int>(dLeft * 1000) + 1);
            }
            const int nRet = pModule->EbpfEventPoll(nTimeout);
            std::fflush(stdout);
            if (std::fflush(g_state.pOut) != 0 || std::ferror(g_state.pOut)) {
                break;  // the reader went away
            }
            if (nRet < 0 && nRet != -EINTR) {
                Fail(std::string("polling failed: ") + std::strerror(-nRet));
                nStatus = 1;
                break;
            }
            const double dSince = Seconds(lastStatus);
            if (bLive && dSince >= 0.5) {
                const double dRate = static_cast<double>(g_state.ullRecords - ullLastRecords) / dSince;
                std::fprintf(stderr, "\r%s\033[K",
                             FormatStatus(g_state.ullRecords, g_state.ullLost, dRate).c_str());
                g_state.bStatusShown = true;
                lastStatus = Clock::now();
                ullLastRecords = g_state.ullRecords;
            }
        }
        ClearStatus();
        const double dElapsed = Seconds(start);
        pModule->StopWork();
        std::fflush(stdout);
        std::fputs(FormatSummary(g_state.ullRecords, g_state.ullLost, dElapsed).c_str(), stderr);
    }
    if (pModule->IsWork()) {
        pModule->StopWork();
        std::fflush(stdout);
    }
    EbpfRemoveModule();
    if (g_state.pOut != stdout) {
        std::fclose(g_state.pOut);
    }
    return nStatus;
}

}  // namespace movra_cli
