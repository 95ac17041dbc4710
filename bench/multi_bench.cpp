// movraebpf_multi_bench: attach and detach time of N uprobes on libc, one
// multi link against one link per probe, side by side in one run.  The
// offsets are libc's functions as a glob `c:*` finds them.  Both sides
// place the probes for this process only, so that the rest of the machine
// does not trap on them meanwhile.
//
// Per-probe links come off one at a time at 100 ms or more each, so that
// side is measured up to --per-probe-cap probes; beyond it the figure is
// the measured time per probe times N, and says so.  Last, the command's
// whole run with a glob over libc (multi_command.cpp), and with N explicit
// targets beside one raw multi link over the same offsets.
#include "bench_util.h"
#include "multi_command.h"

#include "multi/support.h"
#include "multi/uprobe_set.h"
#include "probe_target.h"

#include <bpf/libbpf.h>
#include <getopt.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace movra_bench {

namespace {

using movra::multi::Refusal;
using movra::multi::UprobeAt;
using movra::multi::UprobeSet;

struct Options {
    int nRounds = 5;         // multi-link rounds per count; the median is shown
    int nPerProbeCap = 100;  // per-probe links measured up to this many
    bool bQuick = false;
};

const int kCounts[] = {10, 100, 1000};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Opens and loads the benchmark object, its uprobe program prepared for
// multi links or not.
class Object {
public:
    explicit Object(bool bMulti)
    {
        m_pObj = bpf_object__open_file(MOVRA_BENCH_OBJECT, nullptr);
        m_pProg = m_pObj ? bpf_object__find_program_by_name(m_pObj, "on_bench_uprobe") : nullptr;
        if (m_pProg == nullptr) {
            Die("cannot open %s", MOVRA_BENCH_OBJECT);
        }
        // The per-probe side's program stays as its section made it.
        if (bMulti && !movra::multi::PrepareForMulti(m_pProg)) {
            Die("this kernel has no uprobe-multi links");
        }
        if (bpf_object__load(m_pObj) != 0) {
            Die("cannot load %s", MOVRA_BENCH_OBJECT);
        }
    }
    ~Object() { bpf_object__close(m_pObj); }
    bpf_program* Prog() const { return m_pProg; }
    bool Multi() const { return movra::multi::LoadedForMulti(m_pProg); }

private:
    bpf_object* m_pObj = nullptr;
    bpf_program* m_pProg = nullptr;
};

// Where libc's probed bytes are in this process, from /proc/self/maps.
std::vector<const volatile unsigned char*> Addresses(const std::string& strLib,
                                                     const std::vector<UprobeAt>& probes)
{
    std::vector<const volatile unsigned char*> v;
    char szReal[PATH_MAX];
    if (realpath(strLib.c_str(), szReal) == nullptr) {
        Die("cannot find %s", strLib.c_str());
    }
    std::ifstream maps("/proc/self/maps");
    std::string strLine;
    struct Map {
        uint64_t ullStart, ullEnd, ullOff;
    };
    std::vector<Map> vecMaps;
    while (std::getline(maps, strLine)) {
        unsigned long long s, e, o;
        int nPath = -1;
        if (std::sscanf(strLine.c_str(), "%llx-%llx %*s %llx %*s %*s %n", &s, &e, &o, &nPath) >=
                3 &&
            nPath >= 0 && strLine.substr(static_cast<size_t>(nPath)) == szReal) {
            vecMaps.push_back({s, e, o});
        }
    }
    for (const UprobeAt& p : probes) {
        for (const Map& m : vecMaps) {
            if (p.ullOffset >= m.ullOff && p.ullOffset < m.ullOff + (m.ullEnd - m.ullStart)) {
                v.push_back(reinterpret_cast<const volatile unsigned char*>(
                    static_cast<uintptr_t>(m.ullStart + p.ullOffset - m.ullOff)));
                break;
            }
        }
    }
    if (v.size() != probes.size()) {
        Die("libc's probed code is not all mapped in this process");
    }
    return v;
}

// How many of the bytes hold the breakpoint a uprobe puts there.
std::size_t Breakpoints(const std::vector<const volatile unsigned char*>& vecAt)
{
    std::size_t n = 0;
    for (const volatile unsigned char* p : vecAt) {
        n += *p == 0xcc;
    }
    return n;
}

struct Times {
    double dAttach = 0;
    double dDetach = 0;
};

// Detach ends when the last breakpoint is gone from this process's code,
// which for per-probe links can be after their descriptors are closed.
// nPid -1: for every process.
Times AttachDetach(const Object& obj, const std::string& strLib,
                   const std::vector<UprobeAt>& probes, int nPid = getpid())
{
    const std::vector<const volatile unsigned char*> vecAt = Addresses(strLib, probes);
    UprobeSet set(obj.Prog(), strLib, false, nPid);
    std::vector<Refusal> refused;
    const auto t0 = Clock::now();
    if (const int nErr = set.Add(probes, refused)) {
        Die("cannot place %zu uprobes on %s: errno %d", probes.size(), strLib.c_str(), nErr);
    }
    const auto t1 = Clock::now();
    if (set.Size() != probes.size() || Breakpoints(vecAt) != probes.size()) {
        Die("%zu of %zu uprobes placed", set.Size(), probes.size());
    }
    set.Clear();
    while (Breakpoints(vecAt) != 0) {
        if (Seconds(t1, Clock::now()) > 600) {
            Die("uprobes still in place 10 minutes after their links were closed");
        }
    }
    const auto t2 = Clock::now();
    return {Seconds(t0, t1), Seconds(t1, t2)};
}

// libc's functions with an offset, one per offset, less those the kernel
// refuses (found once, with a multi link over them all, and reported).
// Each probe's cookie indexes vecNames, the function's name.
std::vector<UprobeAt> LibcProbes(const Object& multi, std::string& strLib,
                                 std::vector<Refusal>& refused, std::vector<std::string>& vecNames)
{
    movra::TargetRequest req;
    req.strFile = "c";
    req.strSymbol = "*";
    movra::TargetResolution res;
    movra::ResolveReason why;
    if (!movra::ResolveTarget(req, res, why)) {
        Die("cannot list libc's functions");
    }
    strLib = res.file.strPath;
    std::vector<UprobeAt> probes;
    std::set<uint64_t> seen;
    for (const movra::TargetMatch& m : res.vecMatches) {
        if (seen.insert(m.sym.ullOffset).second) {
            probes.push_back({m.sym.ullOffset, probes.size()});
            vecNames.push_back(m.strSymbol);
        }
    }
    UprobeSet set(multi.Prog(), strLib, false, getpid());
    if (set.Add(probes, refused) != 0) {
        Die("cannot place uprobes on %s", strLib.c_str());
    }
    set.Clear();
    std::set<uint64_t> bad;
    for (const Refusal& r : refused) {
        bad.insert(r.ullOffset);
    }
    probes.erase(std::remove_if(probes.begin(), probes.end(),
                                [&](const UprobeAt& p) { return bad.count(p.ullOffset) != 0; }),
                 probes.end());
    return probes;
}

std::string Ms(double dSeconds)
{
    char sz[32];
    std::snprintf(sz, sizeof(sz), dSeconds < 10 ? "%.1f ms" : "%.0f ms", dSeconds * 1e3);
    if (dSeconds >= 10) {
        std::snprintf(sz, sizeof(sz), "%.1f s", dSeconds);
    }
    return sz;
}

#ifdef MOVRA_CLI_EXE
// The command with one --uprobe option per function, against the least the
// kernel needs for the same probes: one multi link over their offsets, the
// names resolved beforehand.
void ExplicitTargetRows(const Object& multi, const std::string& strLib,
                        const std::vector<UprobeAt>& all, const std::vector<std::string>& vecNames,
                        const Options& opt)
{
    const int nRounds = opt.bQuick ? 1 : 3;
    std::printf(
        "\nexplicit targets: `movraebpf run --uprobe on_call=c:NAME ...`, one option per function, "
        "its whole run less --duration, median of %d; raw: one multi link over the same offsets "
        "placed and taken off, median of %d\n\n",
        nRounds, opt.nRounds);
    std::printf("%-8s  %-12s  %-10s  %-10s  %s\n", "targets", "the command", "raw attach",
                "raw detach", "raw on and off");
    const pid_t nSleeper = StartSleeper();
    for (const int n : kCounts) {
        if (static_cast<std::size_t>(n) > all.size()) {
            continue;
        }
        const std::vector<UprobeAt> probes(all.begin(), all.begin() + n);
        std::vector<std::string> vecTargets;
        for (const UprobeAt& p : probes) {
            vecTargets.push_back("on_call=c:" + vecNames[p.ullCookie]);
        }
        std::vector<double> vecCommand, vecAttach, vecDetach, vecRaw;
        for (int r = 0; r < nRounds; ++r) {
            const RunCost cost = RunTargets(vecTargets, nSleeper);
            if (cost.nProbes != static_cast<unsigned>(n)) {
                Die("%d explicit targets placed %u probes", n, cost.nProbes);
            }
            vecCommand.push_back(cost.dBeyond);
        }
        for (int r = 0; r < opt.nRounds; ++r) {
            const Times t = AttachDetach(multi, strLib, probes);
            vecAttach.push_back(t.dAttach);
            vecDetach.push_back(t.dDetach);
            vecRaw.push_back(t.dAttach + t.dDetach);
        }
        std::printf("%-8d  %-12s  %-10s  %-10s  %s\n", n, Ms(Median(vecCommand)).c_str(),
                    Ms(Median(vecAttach)).c_str(), Ms(Median(vecDetach)).c_str(),
                    Ms(Median(vecRaw)).c_str());
        std::fflush(stdout);
    }
    StopSleeper(nSleeper);
}

// All of libc for every process: the command, whose own calls hit its
// probes from the attach on, against one raw multi link over the same
// offsets placed and taken off.
void SystemWideRow(const Object& multi, const std::string& strLib, const std::vector<UprobeAt>& all,
                   const Options& opt)
{
    const int nRounds = opt.bQuick ? 1 : 3;
    std::vector<double> vecCommand, vecAttach, vecDetach, vecRaw;
    unsigned nProbes = 0;
    for (int r = 0; r < nRounds; ++r) {
        const RunCost cost = RunSystemWide("*");
        nProbes = cost.nProbes;
        vecCommand.push_back(cost.dBeyond);
        const Times t = AttachDetach(multi, strLib, all, -1);
        vecAttach.push_back(t.dAttach);
        vecDetach.push_back(t.dDetach);
        vecRaw.push_back(t.dAttach + t.dDetach);
    }
    std::printf(
        "\nsystem-wide: `movraebpf run --uprobe on_call=c:* --duration 1` with no --pid, its whole "
        "run less --duration, median of %d; raw: one multi link over the same %zu offsets for every "
        "process, placed and taken off, interleaved\n\n",
        nRounds, all.size());
    std::printf("%-7s  %-12s  %-10s  %-10s  %s\n", "probes", "the command", "raw attach",
                "raw detach", "raw on and off");
    std::printf("%-7u  %-12s  %-10s  %-10s  %s\n", nProbes, Ms(Median(vecCommand)).c_str(),
                Ms(Median(vecAttach)).c_str(), Ms(Median(vecDetach)).c_str(),
                Ms(Median(vecRaw)).c_str());
    std::fflush(stdout);
}
#endif

int Run(const Options& opt)
{
    struct utsname uts;
    uname(&uts);
    if (!movra::multi::KernelHasMultiLinks()) {
        std::printf("kernel %s has no uprobe-multi links: nothing to compare\n", uts.release);
        return 0;
    }
    const Object multi(true);
    const Object perProbe(false);
    if (!multi.Multi() || perProbe.Multi()) {
        Die("the two sides' programs are not loaded for their links");
    }
    std::string strLib;
    std::vector<Refusal> refused;
    std::vector<std::string> vecNames;
    const auto tAll = Clock::now();
    const std::vector<UprobeAt> all = LibcProbes(multi, strLib, refused, vecNames);
    const double dAll = Seconds(tAll, Clock::now());
    std::string strRefused;
    for (const Refusal& r : refused) {
        char sz[48];
        std::snprintf(sz, sizeof(sz), "%s0x%llx (errno %d)", strRefused.empty() ? "" : ", ",
                      static_cast<unsigned long long>(r.ullOffset), r.nError);
        strRefused += sz;
    }
    std::printf("kernel %s; uprobes on %s, for this process only\n", uts.release, strLib.c_str());
    std::printf("all %zu functions with an offset of their own on and off through multi links: "
                "%s, the kernel refusing %zu%s%s%s\n",
                all.size() + refused.size(), Ms(dAll).c_str(), refused.size(),
                refused.empty() ? "" : ": ", strRefused.c_str(),
                refused.empty() ? "" : ", left out below");
    std::printf("multi link: median of %d rounds; per-probe links: one round, measured up to %d "
                "probes, beyond that extrapolated (*) from the time per probe at %d\n\n",
                opt.nRounds, opt.nPerProbeCap, opt.nPerProbeCap);
    std::printf("%-7s  %-12s  %-12s  %-16s  %-16s  %s\n", "probes", "multi attach", "multi detach",
                "per-probe attach", "per-probe detach", "on and off: per-probe / multi");

    Times perAt;  // per probe, at the largest count measured
    for (const int n : kCounts) {
        if (static_cast<std::size_t>(n) > all.size()) {
            std::printf("%-7d  (libc has only %zu probeable functions)\n", n, all.size());
            continue;
        }
        const std::vector<UprobeAt> probes(all.begin(), all.begin() + n);
        std::vector<double> vecA, vecD;
        for (int r = 0; r < opt.nRounds; ++r) {
            const Times t = AttachDetach(multi, strLib, probes);
            vecA.push_back(t.dAttach);
            vecD.push_back(t.dDetach);
        }
        const Times m{Median(vecA), Median(vecD)};
        Times p;
        const bool bMeasured = n <= opt.nPerProbeCap;
        if (bMeasured) {
            p = AttachDetach(perProbe, strLib, probes);
            perAt = {p.dAttach / n, p.dDetach / n};
        } else {
            p = {perAt.dAttach * n, perAt.dDetach * n};
        }
        const char* pszMark = bMeasured ? "" : " *";
        const double dRatio = (p.dAttach + p.dDetach) / (m.dAttach + m.dDetach);
        std::printf(dRatio < 10 ? "%-7d  %-12s  %-12s  %-16s  %-16s  %.1fx\n"
                                : "%-7d  %-12s  %-12s  %-16s  %-16s  %.0fx\n",
                    n, Ms(m.dAttach).c_str(), Ms(m.dDetach).c_str(),
                    (Ms(p.dAttach) + pszMark).c_str(), (Ms(p.dDetach) + pszMark).c_str(), dRatio);
        std::fflush(stdout);
    }
#ifdef MOVRA_CLI_EXE
    CommandRows(opt.bQuick);
    ExplicitTargetRows(multi, strLib, all, vecNames, opt);
    SystemWideRow(multi, strLib, all, opt);
#endif
    return 0;
}

int ParseOptions(int argc, char** argv, Options& opt)
{
    static const option kLong[] = {
        {"quick", no_argument, nullptr, 'q'},
        {"rounds", required_argument, nullptr, 'r'},
        {"per-probe-cap", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, "h", kLong, nullptr)) != -1) {
        switch (nOpt) {
        case 'q':
            opt.bQuick = true;
            opt.nRounds = 3;
            opt.nPerProbeCap = 10;
            break;
        case 'r':
        case 'c': {
            char* pEnd = nullptr;
            const long n = std::strtol(optarg, &pEnd, 10);
            if (*optarg == '\0' || *pEnd != '\0' || n < 1 || n > 1000) {
                std::fprintf(stderr, "movraebpf_multi_bench: --%s takes 1 to 1000\n",
                             nOpt == 'r' ? "rounds" : "per-probe-cap");
                return 2;
            }
            (nOpt == 'r' ? opt.nRounds : opt.nPerProbeCap) = static_cast<int>(n);
            break;
        }
        case 'h':
            std::printf(
                "usage: movraebpf_multi_bench [--quick] [--rounds N] [--per-probe-cap N]\n"
                "  --quick            3 rounds, per-probe links measured up to 10\n"
                "  --rounds N         multi-link rounds per count (default 5)\n"
                "  --per-probe-cap N  measure per-probe links up to N probes (default 100)\n");
            return 0;
        default:
            return 2;
        }
    }
    return optind == argc ? -1 : 2;
}

}  // namespace

}  // namespace movra_bench

int main(int argc, char** argv)
{
    movra_bench::Options opt;
    const int nExit = movra_bench::ParseOptions(argc, argv, opt);
    if (nExit >= 0) {
        return nExit;
    }
    libbpf_set_print(nullptr);
    return movra_bench::Run(opt);
}
