// The sides of the delivery figure: a host that only counts records, the
// movraebpf command, and bpftrace, each fed by the same producer threads of
// this process through the same tracepoint.
#include "cli_bench.h"
#include "child_process.h"
#include "producers.h"
#include "tgid_filter.h"
#include "movraebpf.h"

#include <movraebpf/probes.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace movra_cli_bench {
namespace {

const char kProg[] = "on_getppid";
const char kFilterMap[] = "bench_filter";

std::atomic<uint64_t> g_ullHostRecords{0};
std::atomic<uint64_t> g_ullHostLost{0};

void CountSample(void*, int, void*, __u32)
{
    g_ullHostRecords.fetch_add(1, std::memory_order_relaxed);
}

void CountLost(void*, int, __u64 ullCount)
{
    g_ullHostLost.fetch_add(ullCount, std::memory_order_relaxed);
}

// Counts output lines: those that start with a digit (a bpftrace event)
// and the sum of bpftrace's "Lost N events" lines, as the bytes come.
class LineCounter {
public:
    void Feed(const char* p, size_t n)
    {
        const char* pEnd = p + n;
        while (p < pEnd) {
            if (m_bLineStart) {
                m_bLineStart = false;
                m_bDigit = *p >= '0' && *p <= '9';
            }
            const char* pNl = static_cast<const char*>(std::memchr(p, '\n', pEnd - p));
            const char* pStop = pNl != nullptr ? pNl : pEnd;
            if (!m_bDigit && m_strLine.size() < 64) {
                m_strLine.append(p, std::min<size_t>(pStop - p, 64));
            }
            if (pNl == nullptr) {
                break;
            }
            ++m_ullLines;
            Finish();
            p = pNl + 1;
        }
    }
    uint64_t Lines() const { return m_ullLines; }
    uint64_t DigitLines() const { return m_ullDigit; }
    uint64_t Lost() const { return m_ullLost; }

private:
    void Finish()
    {
        unsigned long long ull = 0;
        if (m_bDigit) {
            ++m_ullDigit;
        } else if (std::sscanf(m_strLine.c_str(), "Lost %llu events", &ull) == 1) {
            m_ullLost += ull;
        }
        m_strLine.clear();
        m_bLineStart = true;
        m_bDigit = false;
    }

    bool m_bLineStart = true, m_bDigit = false;
    std::string m_strLine;
    uint64_t m_ullLines = 0, m_ullDigit = 0, m_ullLost = 0;
};

// Where a child's stdout goes: a file that is thrown away, or a pipe that a
// thread of this process drains as fast as it can ("pipe") or with a pause
// now and then, as a terminal or a pager does ("stall": reading stops for
// kStallMs every kStallEveryMs).
class Output {
public:
    static constexpr int kStallMs = 50;
    static constexpr int kStallEveryMs = 250;

    explicit Output(const std::string& strKind)
    {
        if (strKind == "pipe" || strKind == "stall") {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) == 0) {
                m_nWrite = fds[1];
                m_reader = std::thread([this, nRead = fds[0], bStall = strKind == "stall"] {
                    PinTo(ReaderCpu());
                    std::vector<char> buf(1 << 20);
                    Clock::time_point last = Clock::now();
                    for (ssize_t n; (n = read(nRead, buf.data(), buf.size())) > 0;) {
                        m_lines.Feed(buf.data(), static_cast<size_t>(n));
                        if (bStall &&
                            Clock::now() - last >= std::chrono::milliseconds(kStallEveryMs)) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
                            last = Clock::now();
                        }
                    }
                    close(nRead);
                });
            }
        } else if (strKind == "null") {
            m_nWrite = open("/dev/null", O_WRONLY | O_CLOEXEC);
        } else {
            const char* pszDir = std::getenv("TMPDIR");
            m_strPath =
                std::string(pszDir != nullptr ? pszDir : "/tmp") + "/movra_cli_bench_XXXXXX";
            m_nWrite = mkstemp(&m_strPath[0]);
        }
    }
    ~Output()
    {
        Close();
        if (!m_strPath.empty()) {
            unlink(m_strPath.c_str());
        }
    }
    int Fd() const { return m_nWrite; }
    // Our end closed; for a pipe, once the reader saw its end.
    void Close()
    {
        if (m_nWrite >= 0) {
            close(m_nWrite);
            m_nWrite = -1;
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }
    // The lines written, once closed.
    const LineCounter& Lines()
    {
        Close();
        if (!m_strPath.empty()) {
            FILE* pFile = std::fopen(m_strPath.c_str(), "r");
            if (pFile != nullptr) {
                char buf[1 << 16];
                for (size_t n; (n = std::fread(buf, 1, sizeof(buf), pFile)) > 0;) {
                    m_lines.Feed(buf, n);
                }
                std::fclose(pFile);
            }
            unlink(m_strPath.c_str());
            m_strPath.clear();
        }
        return m_lines;
    }

private:
    int m_nWrite = -1;
    std::string m_strPath;
    std::thread m_reader;
    LineCounter m_lines;
};

}  // namespace

// Time for a consumer to drain what the producers left, before it stops.
void LetItDrain()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The counts of the run's summary, its last line on stderr: json's document
// or the line for a person.  A ring buffer reports no lost count: 0 here.
bool ReadSummary(const std::string& strErr, unsigned long long& ullRecords,
                 unsigned long long& ullLost, unsigned long long& ullDropped)
{
    const size_t nEnd = strErr.find_last_not_of('\n');
    const size_t nAt = nEnd == std::string::npos ? std::string::npos : strErr.rfind('\n', nEnd);
    const std::string strLine = strErr.substr(nAt == std::string::npos ? 0 : nAt + 1);
    if (!strLine.empty() && strLine.front() == '{') {
        const nlohmann::json j = nlohmann::json::parse(strLine, nullptr, false);
        if (!j.is_object() || !j.contains("summary")) {
            return false;
        }
        const nlohmann::json& sum = j["summary"];
        if (!sum.is_object() || !sum.contains("records") || !sum.contains("lost") ||
            !sum.contains("dropped")) {
            return false;
        }
        ullRecords = sum["records"].get<unsigned long long>();
        ullLost = sum["lost"].is_null() ? 0 : sum["lost"].get<unsigned long long>();
        ullDropped = sum["dropped"].get<unsigned long long>();
        return true;
    }
    static const char kNotReported[] = "lost: not reported by ring buffers";
    int nRead = 0;
    if (std::sscanf(strLine.c_str(), "movraebpf: %llu records, %n", &ullRecords, &nRead) != 1 ||
        nRead == 0) {
        return false;
    }
    const char* pszAfter = strLine.c_str() + nRead;
    nRead = 0;
    if (std::strncmp(pszAfter, kNotReported, sizeof(kNotReported) - 1) == 0) {
        nRead = sizeof(kNotReported) - 1;
    } else if (std::sscanf(pszAfter, "%llu lost%n", &ullLost, &nRead) != 1) {
        return false;
    }
    // ", D dropped" comes only when there are any; ", X records/s" otherwise.
    unsigned long long ull = 0;
    char szWord[16] = "";
    if (std::sscanf(pszAfter + nRead, ", %llu %15[a-z]", &ull, szWord) == 2 &&
        std::strcmp(szWord, "dropped") == 0) {
        ullDropped = ull;
    }
    return true;
}

Tally CountingHostRound(int nPages, const Load& load)
{
    Tally tally;
    PinTo(CpuFor(kConsumer));
    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
    g_ullHostRecords = 0;
    g_ullHostLost = 0;
    const uint32_t uKey = 0, uTgid = static_cast<uint32_t>(getpid());
    if (!pModule->StartWork(MOVRA_BENCH_OBJECT, CountSample, CountLost, nPages) ||
        !pModule->UpdateMapValue(kFilterMap, &uKey, &uTgid, 0) ||
        !pModule->SetEventEnableByName(kProg, true)) {
        pModule->StopWork();
        return tally;
    }
    {
        Producers producers(load);
        producers.Start();
        while (!producers.Due()) {
            pModule->EbpfEventPoll(100);
        }
        tally.dSeconds = producers.Stop();
    }
    while (pModule->EbpfEventPoll(0) > 0) {
    }
    tally.ullRecords = g_ullHostRecords;
    tally.ullLost = g_ullHostLost;
    tally.bOk = true;
    pModule->StopWork();
    return tally;
}

// A ring buffer counts no losses: what the producers called and no record
// arrived for was lost.
void LostFromCalls(Tally& tally, uint64_t ullCalls)
{
    tally.ullLost += ullCalls > tally.ullRecords ? ullCalls - tally.ullRecords : 0;
}

// The Probes face, as the singleton reads no ring buffer: records counted
// by a plain function.
Tally CountingRingHostRound(const Load& load)
{
    Tally tally;
    PinTo(CpuFor(kConsumer));
    g_ullHostRecords = 0;
    movra::Options opts;
    opts.object = MOVRA_BENCH_RING_OBJECT;
    opts.on_record_fn = [](void*, int, const void*, uint32_t) {
        g_ullHostRecords.fetch_add(1, std::memory_order_relaxed);
    };
    movra::Probes probes;
    const uint32_t uKey = 0, uTgid = static_cast<uint32_t>(getpid());
    if (!probes.Start(opts) ||
        !probes.UpdateMap(kFilterMap, &uKey, sizeof(uKey), &uTgid, sizeof(uTgid)) ||
        !probes.Enable(kProg)) {
        return tally;
    }
    uint64_t ullCalls = 0;
    {
        Producers producers(load);
        producers.Start();
        while (!producers.Due()) {
            probes.Poll(100);
        }
        tally.dSeconds = producers.Stop();
        ullCalls = producers.Calls();
    }
    while (probes.Poll(0) > 0) {
    }
    tally.ullRecords = g_ullHostRecords;
    LostFromCalls(tally, ullCalls);
    tally.bOk = true;
    return tally;
}

Tally CliRound(int nPages, const std::string& strFormat, const std::string& strOutput,
               const Load& load, bool bRing)
{
    Tally tally;
    Output out(strOutput);
    std::vector<std::string> args = {MOVRA_CLI_EXE,
                                     "run",
                                     bRing ? MOVRA_BENCH_RING_OBJECT : MOVRA_BENCH_OBJECT,
                                     "--prog",
                                     kProg,
                                     "--set",
                                     TgidFilterSet(kFilterMap)};
    if (!bRing) {
        args.insert(args.end(), {"--pages", std::to_string(nPages)});
    }
    if (strFormat == "typed") {
        args.insert(args.end(), {"--record", "movra_bench_event", "--format", "json"});
    } else if (strFormat == "hist") {
        args.insert(args.end(), {"--record", "movra_bench_event", "--hist", "arg"});
    } else {
        args.insert(args.end(), {"--format", strFormat});
    }
    Child child;
    if (out.Fd() < 0 || !child.Start(args, out.Fd(), CpuFor(kConsumer))) {
        return tally;
    }
    if (!child.WaitFor("movraebpf: running", 10000)) {
        child.Stop();
        std::fprintf(stderr, "movraebpf_cli_bench: the command did not start:\n%s",
                     child.strErr.c_str());
        return tally;
    }
    uint64_t ullCalls = 0;
    {
        Producers producers(load);
        producers.Start();
        while (!producers.Due()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        tally.dSeconds = producers.Stop();
        ullCalls = producers.Calls();
    }
    LetItDrain();
    const int nStatus = child.Stop();
    out.Close();
    // Records the command dropped because the reader did not keep up are
    // lost records too, for the reader.
    unsigned long long ullRecords = 0, ullLost = 0, ullDropped = 0;
    if (nStatus == 0 && ReadSummary(child.strErr, ullRecords, ullLost, ullDropped)) {
        tally.ullRecords = ullRecords - ullDropped;
        tally.ullLost = ullLost + ullDropped;
        if (bRing) {
            tally.ullLost = 0;
            LostFromCalls(tally, ullCalls);
        }
        tally.bOk = true;
    }
    return tally;
}

bool CliHasOption(const char* pszOption)
{
    Child child;
    const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    if (!child.Start({MOVRA_CLI_EXE, "run", "--help"}, fds[1], -1)) {
        return false;
    }
    close(fds[1]);
    std::string strHelp;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) {
        strHelp.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    close(nNull);
    close(child.nErr);
    waitpid(child.pid, nullptr, 0);
    return strHelp.find(pszOption) != std::string::npos;
}

bool HaveBpftrace()
{
    return system("command -v bpftrace >/dev/null 2>&1") == 0;
}

// bpftrace prints two integers per event, as a typical one-liner does;
// its lost events come as "Lost N events" lines.
Tally BpftraceRound(const std::string& strOutput, const Load& load)
{
    Tally tally;
    Output out(strOutput);
    const std::string strScript =
        "tracepoint:syscalls:sys_enter_getppid /pid == " + std::to_string(getpid()) +
        "/ { printf(\"%d %d\\n\", pid, cpu); }";
    Child child;
    if (out.Fd() < 0 || !child.Start({"bpftrace", "-e", strScript}, out.Fd(), CpuFor(kConsumer))) {
        return tally;
    }
    // bpftrace says nothing on stderr once attached; give it the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        Producers producers(load);
        producers.Start();
        while (!producers.Due()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        tally.dSeconds = producers.Stop();
    }
    LetItDrain();
    child.Stop();
    const LineCounter& lines = out.Lines();
    tally.ullRecords = lines.DigitLines();
    tally.ullLost = lines.Lost();
    tally.bOk = true;
    return tally;
}

}  // namespace movra_cli_bench
