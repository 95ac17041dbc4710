// movraebpf_soak: the movraebpf command for a long time under moderate
// load.  One long run keeps a tracepoint and a uprobe/uretprobe pair on
// the test library the whole time; every few seconds a short run switches
// its own tracepoint and uprobe on, takes a burst of records and goes away.
// The long run's resident memory, descriptors and kernel objects must stay
// flat, every record fired must arrive, and no short run may leave a link.
// The fixture's tgid filter keeps other processes' syscalls out of both
// runs' buffers, so every lost record is one of ours.
#include "child_process.h"
#include "tgid_filter.h"

#include "test_event.h"

#include <bpf/bpf.h>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <nlohmann/json.hpp>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

// The long run probes movra_target_a and the short runs movra_target_b, so a short run's burst
// does not fire the long run's uprobe or uretprobe.
extern "C" long movra_target_a(long);
extern "C" long movra_target_b(long);

using namespace movra_cli_bench;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double dMinutes = 1;
    double dCycle = 5;  // seconds between short runs
    int nRate = 2000;   // events per second of each kind on the long run
};

// Records of this process by (kind, argument tag), from JSON lines on a pipe.
class RecordCounter {
public:
    // The reader thread starts in the initializer and owns nRead from then on. It reads until
    // read() returns 0, which happens once every write end of the pipe is closed, or until it
    // fails, then closes the descriptor.
    explicit RecordCounter(int nRead)
        : m_thread([this, nRead] {
              // A read can end in the middle of a line. Whole lines go to Line() and the
              // unfinished tail stays here, to be completed by the next read.
              std::string strPending;
              char buf[1 << 16];
              for (ssize_t n; (n = read(nRead, buf, sizeof(buf))) > 0;) {
                  strPending.append(buf, static_cast<size_t>(n));
                  size_t nStart = 0;
                  for (size_t nNl; (nNl = strPending.find('\n', nStart)) != std::string::npos;
                       nStart = nNl + 1) {
                      Line(strPending.substr(nStart, nNl - nStart));
                  }
                  strPending.erase(0, nStart);
              }
              close(nRead);
          })
    {}
    ~RecordCounter() { Join(); }
    // Returns once the reader has seen the end of the pipe, so the counts are final afterwards.
    // The joinable() test lets the destructor call it again after Run::Stop has already joined.
    void Join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // The tag must have its low 12 bits clear, as Line() stores its keys that way. A pair never
    // seen gives 0, because operator[] inserts an empty entry; that insertion is also why this
    // method is not const.
    uint64_t Count(uint32_t uKind, uint64_t ullTagBase)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts[{uKind, ullTagBase}];
    }
    uint64_t LostLines() const { return m_ullLost; }
    uint64_t DroppedLines() const { return m_ullDropped; }

private:
    void Line(const std::string& strLine)
    {
        // With exceptions turned off a malformed line gives a discarded value, which is not an
        // object, so it is skipped just like other output that is no record.
        const nlohmann::json j = nlohmann::json::parse(strLine, nullptr, false);
        if (!j.is_object()) {
            return;
        }
        if (j.contains("lost")) {
            m_ullLost += j["lost"].get<uint64_t>();
            return;
        }
        if (j.contains("dropped")) {  // the command could not write them
            m_ullDropped += j["dropped"].get<uint64_t>();
            return;
        }
        // The record's bytes come as hex, two digits each, so a full event needs at least twice
        // its size in characters. Shorter data is skipped, and digits beyond the event are
        // ignored.
        const std::string strHex = j.value("data", "");
        movra_test_event ev;
        if (strHex.size() < sizeof(ev) * 2) {
            return;
        }
        uint8_t bytes[sizeof(ev)];
        for (size_t i = 0; i < sizeof(ev); ++i) {
            bytes[i] = static_cast<uint8_t>(std::stoul(strHex.substr(i * 2, 2), nullptr, 16));
        }
        std::memcpy(&ev, bytes, sizeof(ev));
        if (ev.tgid != static_cast<uint32_t>(getpid())) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clearing the low 12 bits groups every value from a tag up to tag + 4095 under that tag.
        // A uretprobe record carrying tag + 1000 shows why: 0x70001000 + 1000 is 0x700013e8, which
        // masks back to 0x70001000.
        ++m_counts[{ev.kind, ev.arg & ~0xfffull}];
    }

    // Guards m_counts, which the reader thread fills while another thread may call Count(). The
    // two totals below are atomics and are read without it.
    std::mutex m_mutex;
    std::map<std::pair<uint32_t, uint64_t>, uint64_t> m_counts;
    std::atomic<uint64_t> m_ullLost{0};
    std::atomic<uint64_t> m_ullDropped{0};
    // Declared last, because members are constructed in declaration order and the thread uses the
    // mutex, the map and the totals as soon as it starts.
    std::thread m_thread;
};

// A run of the command with its JSON lines counted.
struct Run {
    Child child;
    std::unique_ptr<RecordCounter> pCounter;

    bool Start(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0 || !child.Start(args, fds[1], -1)) {
            return false;
        }
        // The parent must give up its own write end. Otherwise the reader would never see the end
        // of the pipe after the command exits, and Join() would block forever.
        close(fds[1]);
        // The counter runs before the wait below, so the pipe is already being drained while the
        // command starts up.
        pCounter = std::make_unique<RecordCounter>(fds[0]);
        return child.WaitFor("movraebpf: running", 10000);
    }
    // Time for the last records to arrive, then SIGINT; the exit status.
    int Stop()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int nStatus = child.Stop();
        // The command has been stopped by now, so the reader runs out of input and the join ends
        // with the last line counted.
        pCounter->Join();
        return nStatus;
    }
};

// Above any pid, so the syscalls fail; the low 12 bits are free for a count.
uint64_t TagBase(int n)
{
    // TagBase(1), the long run's, is 0x70001000. The short runs use 2 to 1001, the highest being
    // 0x703e9000, so their tags never meet the long run's and all of them stay positive as a
    // 32-bit pid.
    return 0x70000000ull + (static_cast<uint64_t>(n) << 12);
}

struct Snapshot {
    long nRssKiB = 0;
    int nFds = 0;
    int nProgs = 0, nMaps = 0, nLinks = 0;
    // Kept besides the number of links, so that the ids can still be looked up in the kernel after
    // the process that held them has gone.
    std::vector<uint32_t> links;
};

// Reads the process from outside through /proc. Whatever cannot be opened there adds nothing, so a
// pid that has already gone gives a snapshot of zeros.
Snapshot Look(pid_t pid)
{
    Snapshot snap;
    const std::string strProc = "/proc/" + std::to_string(pid);
    std::ifstream status(strProc + "/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.compare(0, 6, "VmRSS:") == 0) {
            snap.nRssKiB = std::atol(strLine.c_str() + 6);
        }
    }
    DIR* pDir = opendir((strProc + "/fdinfo").c_str());
    for (dirent* pEnt; pDir != nullptr && (pEnt = readdir(pDir)) != nullptr;) {
        if (pEnt->d_name[0] == '.') {
            continue;
        }
        ++snap.nFds;
        std::ifstream in(strProc + "/fdinfo/" + pEnt->d_name);
        std::string strKey;
        uint32_t uId = 0;
        while (in >> strKey) {
            // The fdinfo text is read word by word, and a known key is followed by its id. The
            // fdinfo of a link names its program too, so one link descriptor can add to both
            // nLinks and nProgs. That does no harm, as these totals are only compared with earlier
            // ones taken the same way.
            if (strKey == "link_id:" && in >> uId) {
                ++snap.nLinks;
                snap.links.push_back(uId);
            } else if (strKey == "prog_id:" && in >> uId) {
                ++snap.nProgs;
            } else if (strKey == "map_id:" && in >> uId) {
                ++snap.nMaps;
            }
        }
    }
    if (pDir != nullptr) {
        closedir(pDir);
    }
    return snap;
}

// With --pid the command opens /proc/PID/stat for a moment, ten times a second.
// That descriptor is no leak, and a leaked one shows in every look, so keep
// the look with the fewest.
Snapshot LookSettled(pid_t pid)
{
    Snapshot snap = Look(pid);
    // Five looks in all, about 2 ms apart, so a descriptor open for a moment is unlikely to be in
    // each of them. On a tie the earlier look is kept.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Snapshot again = Look(pid);
        if (again.nFds < snap.nFds) {
            snap = std::move(again);
        }
    }
    return snap;
}

// Only ENOENT counts as gone. Any other error, such as a missing permission, reports the link as
// still there, so the check fails rather than passing unproven.
bool LinkExists(uint32_t uId)
{
    const int nFd = bpf_link_get_fd_by_id(uId);
    if (nFd >= 0) {
        close(nFd);
        return true;
    }
    return errno != ENOENT;
}

// Returns -1 to carry on, or else the exit status: 0 after the help text, 2 for an unknown option
// or for minutes that are not above zero. Text that is no number reads as 0, so it is refused for
// --minutes, while --cycle and --rate are raised to 1.
int ParseOptions(int argc, char** argv, Options& opt)
{
    static const option kLong[] = {
        {"minutes", required_argument, nullptr, 'm'},
        {"cycle", required_argument, nullptr, 'c'},
        {"rate", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "h", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'm':
            opt.dMinutes = std::atof(optarg);
            break;
        case 'c':
            opt.dCycle = std::max(1.0, std::atof(optarg));
            break;
        case 'r':
            opt.nRate = std::max(1, std::atoi(optarg));
            break;
        case 'h':
            std::puts("usage: movraebpf_soak [--minutes N] [--cycle S] [--rate EVENTS_PER_S]");
            return 0;
        default:
            return 2;
        }
    }
    return opt.dMinutes > 0 ? -1 : 2;
}

int g_nFailures = 0;

// Counts and prints a failure but does not stop the soak, so one run can report several. The exit
// status comes from the count at the end.
void Check(bool bOk, const std::string& strWhat)
{
    if (!bOk) {
        ++g_nFailures;
        std::printf("FAIL: %s\n", strWhat.c_str());
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    const int nExit = ParseOptions(argc, argv, opt);
    if (nExit >= 0) {
        return nExit;
    }
    const std::string strLib = MOVRA_TARGET_LIB;
    const std::string strPid = std::to_string(getpid());
    const std::string strFilter = TgidFilterSet("tgid_filter_map");
    const uint64_t ullLongTag = TagBase(1);

    Run longRun;
    if (!longRun.Start({MOVRA_CLI_EXE, "run", MOVRA_FIXTURE, "--prog", "on_getpgid", "--uprobe",
                        "on_uprobe=" + strLib + ":movra_target_a", "--uretprobe",
                        "on_uretprobe=" + strLib + ":movra_target_a", "--pid", strPid, "--set",
                        strFilter, "--format", "json"})) {
        std::printf("FAIL: the long run did not start:\n%s", longRun.child.strErr.c_str());
        return 1;
    }

    // The long run's load: nRate getpgid calls and nRate probed calls a
    // second, in small bursts.
    std::atomic<bool> bLoad{true};
    std::atomic<uint64_t> ullFired{0};
    std::thread load([&] {
        // One burst goes out every 10 ms, hence a hundredth of the rate: 2000 a second makes 20 of
        // each call per burst. The division rounds down, so 250 gives 2 per burst, and a rate
        // below 100 still fires 1.
        const int nBurst = std::max(1, opt.nRate / 100);
        auto next = Clock::now();
        while (bLoad.load()) {
            for (int i = 0; i < nBurst; ++i) {
                syscall(SYS_getpgid, static_cast<long>(ullLongTag));
                movra_target_a(static_cast<long>(ullLongTag));
            }
            ullFired += static_cast<uint64_t>(nBurst);
            // The deadline moves by a fixed step instead of being taken from the current time, so
            // a late wake-up is caught up by the following bursts and the average rate holds.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(opt.dMinutes * 60);
    Snapshot first, last;
    long nRssMin = 0, nRssMax = 0;
    int nCycle = 0;
    uint64_t ullShortRecords = 0;
    while (Clock::now() < end) {
        ++nCycle;
        // A short run: its own tracepoint and uprobe on, a burst, off again.
        const uint64_t ullTag = TagBase(2 + nCycle % 1000);
        Run shortRun;
        const bool bStarted =
            shortRun.Start({MOVRA_CLI_EXE, "run", MOVRA_FIXTURE, "--prog", "on_getsid", "--uprobe",
                            "on_uprobe=" + strLib + ":movra_target_b", "--pid", strPid, "--set",
                            strFilter, "--format", "json"});
        Check(bStarted,
              "short run " + std::to_string(nCycle) + " did not start: " + shortRun.child.strErr);
        // Taken while the short run is still up, since its fdinfo disappears together with the
        // process.
        const std::vector<uint32_t> shortLinks = Look(shortRun.child.pid).links;
        const int nShort = opt.nRate / 2;
        for (int i = 0; bStarted && i < nShort; ++i) {
            syscall(SYS_getsid, static_cast<long>(ullTag));
            movra_target_b(static_cast<long>(ullTag));
            // A pause after each 100 pairs spreads the burst: at the default rate nShort is 1000,
            // which makes ten pauses of 10 ms.
            if (i % 100 == 99) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        const int nStatus = shortRun.Stop();
        if (bStarted) {
            const uint64_t ullTp = shortRun.pCounter->Count(MOVRA_KIND_TRACEPOINT2, ullTag);
            const uint64_t ullUp = shortRun.pCounter->Count(MOVRA_KIND_UPROBE, ullTag);
            ullShortRecords += ullTp + ullUp;
            Check(nStatus == 0, "short run exited " + std::to_string(nStatus));
            // Equality catches a record counted twice as well as a missing one.
            Check(ullTp == static_cast<uint64_t>(nShort) && ullUp == static_cast<uint64_t>(nShort),
                  "short run " + std::to_string(nCycle) + ": " + std::to_string(ullTp) + " + " +
                      std::to_string(ullUp) + " records of " + std::to_string(nShort) + " + " +
                      std::to_string(nShort));
            // One link for the tracepoint and one for the uprobe.
            Check(shortLinks.size() == 2,
                  "short run held " + std::to_string(shortLinks.size()) + " links, not 2");
            for (uint32_t uId : shortLinks) {
                Check(!LinkExists(uId), "link " + std::to_string(uId) + " outlived its run");
            }
        }

        // Looked at after the short run has stopped, so each cycle compares the long run in the
        // same state.
        const Snapshot snap = LookSettled(longRun.child.pid);
        if (nCycle == 1) {
            first = snap;  // after the first cycle: buffers and heap warmed up
            nRssMin = nRssMax = snap.nRssKiB;
        }
        nRssMin = std::min(nRssMin, snap.nRssKiB);
        nRssMax = std::max(nRssMax, snap.nRssKiB);
        Check(snap.nFds == first.nFds && snap.nProgs == first.nProgs && snap.nMaps == first.nMaps &&
                  snap.nLinks == first.nLinks,
              "the long run's descriptors moved: " + std::to_string(snap.nFds) + " fds, " +
                  std::to_string(snap.nProgs) + " progs, " + std::to_string(snap.nMaps) +
                  " maps, " + std::to_string(snap.nLinks) + " links");
        last = snap;
        // Counted from the common start, so the time a cycle takes does not shift later ones: with
        // 5 s cycles the third ends 15 s after the start. A cycle that overruns is followed by the
        // next at once, and the wait never goes past the end of the soak.
        const auto cycleEnd = start + std::chrono::duration<double>(nCycle * opt.dCycle);
        std::this_thread::sleep_until(std::min(cycleEnd, end));
    }
    // The load has to be finished and joined before the long run is stopped. Only then is ullFired
    // final, with the command still attached for every call it counts.
    bLoad = false;
    load.join();
    // Measured before Stop(), so its wait for the last records does not lower the printed rate.
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int nStatus = longRun.Stop();
    const uint64_t ullTp = longRun.pCounter->Count(MOVRA_KIND_TRACEPOINT, ullLongTag);
    const uint64_t ullUp = longRun.pCounter->Count(MOVRA_KIND_UPROBE, ullLongTag);
    const uint64_t ullRet =
        longRun.pCounter->Count(MOVRA_KIND_URETPROBE, ullLongTag);  // ret = tag + 1000
    Check(nStatus == 0, "the long run exited " + std::to_string(nStatus));
    // Each step of the load makes one getpgid call and one probed call, which gives one record of
    // each of the three kinds, so all three counts must equal ullFired.
    Check(ullTp == ullFired && ullUp == ullFired && ullRet == ullFired,
          "the long run got " + std::to_string(ullTp) + " / " + std::to_string(ullUp) + " / " +
              std::to_string(ullRet) + " records of " + std::to_string(ullFired) + " each");
    Check(longRun.pCounter->LostLines() == 0, "the long run lost records");
    Check(longRun.pCounter->DroppedLines() == 0, "the long run dropped records");
    // Unlike the descriptor counts, resident memory may vary, but its highest and lowest looks
    // since the first cycle must lie within 512 KiB.
    Check(nRssMax - nRssMin <= 512,
          "the long run's resident set moved by " + std::to_string(nRssMax - nRssMin) + " KiB");

    std::printf(
        "soak: %.0f s, %d short runs (%llu records), long run %llu records "
        "(%.0f/s), %llu lost and %llu dropped; long run RSS %ld..%ld KiB, %d fds, %d progs, %d maps, "
        "%d links throughout: %s\n",
        dSeconds, nCycle, static_cast<unsigned long long>(ullShortRecords),
        static_cast<unsigned long long>(ullTp + ullUp + ullRet),
        static_cast<double>(ullTp + ullUp + ullRet) / dSeconds,
        static_cast<unsigned long long>(longRun.pCounter->LostLines()),
        static_cast<unsigned long long>(longRun.pCounter->DroppedLines()), nRssMin, nRssMax,
        last.nFds, last.nProgs, last.nMaps, last.nLinks, g_nFailures == 0 ? "ok" : "FAILED");
    return g_nFailures == 0 ? 0 : 1;
}
