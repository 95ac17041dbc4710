// Event to line: one getppid of this process at a time, the run idle
// between, timed until its line can be read from a pipe.  The command's
// stdout against a raw libbpf host whose callback writes each record's line
// to its pipe at once.
#include "child_process.h"
#include "cli_bench.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace movra_cli_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Fires one event and waits for the line it makes: microseconds, or -1.
double OneLatency(int nReadFd)
{
    // The clock starts before the call, so the time includes the system call itself and the
    // program that runs in it.
    const auto start = Clock::now();
    syscall(SYS_getppid);
    char buf[4096];
    for (;;) {
        pollfd pfd = {nReadFd, POLLIN, 0};
        // The 2 s limit applies to each wait, not to the whole sample; a line that comes in pieces
        // starts it anew with each piece.
        if (poll(&pfd, 1, 2000) <= 0) {
            return -1;
        }
        const ssize_t n = read(nReadFd, buf, sizeof(buf));
        if (n <= 0) {
            return -1;
        }
        // A newline anywhere in the chunk ends the sample. What the line says is not looked at, so
        // both sides are judged only on when it arrives.
        if (std::find(buf, buf + n, '\n') != buf + n) {
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        }
    }
}

// Takes nSamples samples and returns them sorted, as Quantile needs. Samples that failed are
// dropped, so the result can be shorter than nSamples or empty; Row shows both numbers.
std::vector<double> Samples(int nReadFd, int nSamples)
{
    std::vector<double> v;
    for (int i = 0; i < nSamples; ++i) {
        const double d = OneLatency(nReadFd);
        if (d >= 0) {
            v.push_back(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // idle again
    }
    std::sort(v.begin(), v.end());
    return v;
}

// Context of the perf buffer callback, which runs on the thread that polls. It writes a fixed line
// whatever the record holds, so this side pays for no formatting.
struct RawHost {
    int nWriteFd = -1;
    static void OnSample(void* pCtx, int, void*, __u32)
    {
        static const char kLine[] = "record\n";
        // One less than sizeof leaves out the terminating null: 7 bytes go out, ending in the
        // newline OneLatency looks for.
        const ssize_t n = write(static_cast<RawHost*>(pCtx)->nWriteFd, kLine, sizeof(kLine) - 1);
        (void)n;
    }
};

// The raw side. Each setup step runs only if the one before succeeded, and pLink is set only when
// all did; otherwise the result is empty and Row reports that no line arrived.
std::vector<double> RawSamples(int nSamples)
{
    std::vector<double> v;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return v;
    }
    RawHost host{fds[1]};
    bpf_object* pObj = bpf_object__open_file(MOVRA_BENCH_OBJECT, nullptr);
    bpf_program* pProg =
        pObj != nullptr ? bpf_object__find_program_by_name(pObj, "on_getppid") : nullptr;
    bpf_link* pLink = nullptr;
    perf_buffer* pBuf = nullptr;
    // Loading comes before any use of the maps, which have no descriptor until then.
    if (pProg != nullptr && bpf_object__load(pObj) == 0) {
        const __u32 uKey = 0, uTgid = static_cast<__u32>(getpid());
        bpf_map* pFilter = bpf_object__find_map_by_name(pObj, "bench_filter");
        bpf_map* pEvents = bpf_object__find_map_by_name(pObj, "perf_event_array_map");
        if (pFilter != nullptr && pEvents != nullptr &&
            bpf_map__update_elem(pFilter, &uKey, sizeof(uKey), &uTgid, sizeof(uTgid), 0) == 0) {
            pBuf = perf_buffer__new(bpf_map__fd(pEvents), 8, RawHost::OnSample, nullptr, &host,
                                    nullptr);
            // Attached last, when the filter value is written and the buffer is there to take the
            // first event.
            pLink = pBuf != nullptr ? bpf_program__attach(pProg) : nullptr;
        }
    }
    if (pLink != nullptr) {
        std::atomic<bool> bStop{false};
        // Polling needs its own thread, because the sampling thread blocks on the pipe until the
        // callback has written to it.
        std::thread poller([&] {
            while (!bStop.load()) {
                // An event ends the wait early, so the 100 ms are not part of the latency; they
                // bound how long the join below can take.
                perf_buffer__poll(pBuf, 100);
            }
        });
        v = Samples(fds[0], nSamples);
        bStop = true;
        poller.join();
    }
    // Also reached after a failed setup, as libbpf accepts null in these three calls. The poller
    // has ended by now, and the buffer is freed before the pipe its callback writes to is closed.
    bpf_link__destroy(pLink);
    perf_buffer__free(pBuf);
    bpf_object__close(pObj);
    close(fds[0]);
    close(fds[1]);
    return v;
}

std::vector<double> CliSamples(int nSamples)
{
    std::vector<double> v;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return v;
    }
    Child child;
    // The command gets this process's id with -p and the pipe's write end. Sampling starts only
    // once it has reported that it is running, so its startup is not timed.
    if (child.Start({MOVRA_CLI_EXE, "run", MOVRA_BENCH_OBJECT, "--prog", "on_getppid_wanted", "-p",
                     std::to_string(getpid()), "--format", "json"},
                    fds[1], -1) &&
        child.WaitFor("movraebpf: running", 10000)) {
        v = Samples(fds[0], nSamples);
    }
    close(fds[1]);
    // The read end stays open until the child has stopped, so that a late write of the child does
    // not hit a pipe without a reader.
    child.Stop();
    close(fds[0]);
    return v;
}

// Expects v sorted ascending. With 200 samples, 0.5 picks index 100 and 0.9 index 180; the min
// keeps q = 1.0 at the last element, and an empty v gives 0.
double Quantile(const std::vector<double>& v, double q)
{
    return v.empty()
               ? 0.0
               : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void Row(const char* pszName, const std::vector<double>& v, int nSamples)
{
    if (v.empty()) {
        std::fprintf(g_pOut, "%-28s no line arrived\n", pszName);
        return;
    }
    std::fprintf(g_pOut, "%-28s %9.1f us %9.1f us %9.1f us %6zu/%d\n", pszName, Quantile(v, 0.0),
                 Quantile(v, 0.5), Quantile(v, 0.9), v.size(), nSamples);
}

}  // namespace

void LatencyFigure()
{
    // A single round means a quick run with 20 samples; anything above takes 200, which spends at
    // least a second per side in the 5 ms pauses alone.
    const int nSamples = g_opt.nRounds <= 1 ? 20 : 200;
    std::fprintf(
        g_pOut,
        "Event to line: one getppid at a time, idle between, until its line is read from a pipe\n");
    std::fprintf(g_pOut, "%-28s %12s %12s %12s %8s\n", "side", "fastest", "median", "p90", "lines");
    // The sides run one after the other: RawSamples has detached its program and closed its object
    // before the command starts.
    const std::vector<double> raw = RawSamples(nSamples);
    Row("raw libbpf, write per record", raw, nSamples);
    const std::vector<double> cli = CliSamples(nSamples);
    Row("movraebpf json > pipe", cli, nSamples);
    std::fputc('\n', g_pOut);
    std::fflush(g_pOut);
}

}  // namespace movra_cli_bench
