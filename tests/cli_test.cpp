// `movraebpf run` end to end: the built executable as a child process, on
// the fixture objects and the demo object, fired from this process.
#include "cli_child.h"
#include "cli_records.h"
#include "cpus.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "numbers.h"
#include "output_capture.h"
#include "temp_dir.h"
#include "summary_line.h"
#include "symbol_offset.h"
#include "test_event.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// C linkage keeps these names unmangled, so the symbol in a "FILE:movra_target_a" argument is the
// very function this process calls. The tests rely on their results: a returns its argument plus
// 1000, b plus 2000 and c plus 3000, which is how a return probe's record is told from an entry
// probe's.
extern "C" long movra_target_a(long);
extern "C" long movra_target_b(long);
extern "C" long movra_target_c(long);

using namespace movra_test;

using movra::Hex;

namespace {

// The tests compare this path literally with what the command prints, and one splits it at its
// last slash, so it has to contain a directory.
const std::string kLib = MOVRA_TARGET_LIB;

// The kernel's ID of the calling thread, to compare with the tid in a record. The syscalls are
// fired from the test's own thread, so the two must agree.
uint32_t OwnTid()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// Link IDs the child process holds.
std::vector<uint32_t> LinkIdsOf(pid_t pid)
{
    // Reads the fdinfo entry of each descriptor word by word and takes the number that follows
    // "link_id:". Descriptors that are not BPF links have no such key and add nothing. A process
    // that has already gone gives an empty list, not an error, so call this while the child is
    // still running.
    std::vector<uint32_t> ids;
    const std::string strDir = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return ids;
    }
    while (dirent* pEnt = readdir(pDir)) {
        std::ifstream in(strDir + "/" + pEnt->d_name);
        std::string strKey;
        uint32_t id;
        while (in >> strKey) {
            // The number is read inside the condition, so a key without a number adds nothing and
            // leaves the stream failed, which ends the loop for that descriptor.
            if (strKey == "link_id:" && in >> id) {
                ids.push_back(id);
            }
        }
    }
    closedir(pDir);
    return ids;
}

// A summary with no loss and no drop, nothing more: json's document when
// bJson, else "movraebpf: R records, 0 lost, X.X records/s in S.S s".
bool IsCleanSummary(const std::string& strLine, bool bJson)
{
    // The lost count has to be present and zero: an empty optional does not equal optional(0), so
    // a summary that gives no count fails here. A count marked as a floor fails too, because zero
    // would then be a lower bound and not a fact.
    const SummaryLine s = ParseSummaryLine(strLine);
    return s.bOk && s.bJson == bJson && s.lost == std::optional<uint64_t>(0) && !s.bLostIsFloor &&
           s.ullDropped == 0;
}

// Puts back the newline that Lines takes off, so the result can be joined to other text and
// searched for as a whole line. Empty text gives an empty string, without a newline.
std::string LastLine(const std::string& str)
{
    std::vector<std::string> lines = Lines(str);
    return lines.empty() ? "" : lines.back() + "\n";
}

// The library's lines of a run of one program, in text mode too: on stderr
// around the ready line and the summary, none among the records.
void ExpectLibraryLinesOnStderr(const std::string& strProg, const std::string& strOut,
                                const std::string& strErr)
{
    // libbpf may print lines of its own at any point, so they are taken out first. Otherwise the
    // checks that a text stands at position 0, or directly after another, would depend on what
    // libbpf had to say.
    const std::string strOwn = WithoutLibbpfLines(strErr);
    // Position 0, not merely found: the library's enable line must be the first thing on stderr,
    // and the ready line must follow it directly.
    EXPECT_EQ(0u, strOwn.find("on enable prog:" + strProg + "\nmovraebpf: running ")) << strErr;
    // Joining the stop line to the last line shows that the summary comes right after the library
    // has stopped, with nothing between them and nothing after.
    EXPECT_NE(std::string::npos, strOwn.find("\non stop work.\n" + LastLine(strOwn))) << strErr;
    EXPECT_EQ(std::string::npos, strOut.find("on enable prog:")) << strOut;
    EXPECT_EQ(std::string::npos, strOut.find("on stop work.")) << strOut;
}

// SetUp runs ahead of each test body, so the kernel requirement is dealt with before any child
// process is started.
class CliRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// Runs one tracepoint program on the whole machine, without --pid, so other processes' calls can
// show up as well. Checks on content therefore use OwnRecords and CountOwn, while the check
// against the summary counts every line.
TEST_F(CliRun, ByNameJsonLinesCarryTheRecords)
{
    // Made before the child starts and checked after it has been waited for, so that whatever the
    // run created in the kernel falls between the two.
    LeakOracle oracle;
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid", "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    // Fired after WaitRunning: a call made before the program is attached would leave no record,
    // and the exact count below would fail.
    FireGetpgid(5, Tag(1));
    // Records reach stdout some time after the call that caused them, so the test waits for all
    // five before it sends the signal. The lambda says "at least"; the exact number is checked
    // once the child has ended and its output can no longer grow.
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_TRACEPOINT, Tag(1)) >= 5;
        },
        5000));
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());

    std::vector<movra_test_event> events = OwnRecords(child.Out());
    ASSERT_EQ(5u, events.size());
    for (const movra_test_event& ev : events) {
        EXPECT_EQ(OwnTid(), ev.tid);
        EXPECT_EQ(static_cast<uint32_t>(MOVRA_KIND_TRACEPOINT), ev.kind);
        EXPECT_EQ(Tag(1), ev.arg);
        // This run passes no --set, so config is still the zero that a fresh map holds.
        // SetAndCount covers the other case.
        EXPECT_EQ(0u, ev.config);
    }
    // The library's own lines went to stderr, so stdout is JSON only.
    const std::string strErr = WithoutLibbpfLines(child.Err());
    EXPECT_EQ(0u, strErr.find("on enable prog:on_getpgid\nmovraebpf: running ")) << strErr;
    EXPECT_NE(std::string::npos, strErr.find("\non stop work.\n{\"summary\":")) << strErr;
    EXPECT_TRUE(IsCleanSummary(LastLine(strErr), true)) << strErr;
    // The document counts what stdout holds, no more and no less.
    const SummaryLine summary = LastSummary(strErr);
    // JsonLines and not OwnRecords: the summary counts records from any process, so comparing it
    // with ours alone would fail on a busy machine.
    EXPECT_EQ(JsonLines(child.Out()).size(), summary.ullRecords) << child.Out();
    EXPECT_GT(summary.dSeconds, 0);
    // A summary may leave the rate out, which is accepted for runs shorter than 0.1 s. Where it is
    // given it must equal records over seconds within one part in a million: 5 records in 0.5 s
    // must read 10, give or take 0.00001.
    if (summary.bRated) {
        EXPECT_NEAR(summary.dRate, static_cast<double>(summary.ullRecords) / summary.dSeconds,
                    1e-6 * summary.dRate);
    } else {
        EXPECT_LT(summary.dSeconds, 0.1);
    }
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// Checks the text format byte by byte. The record we expect is built in memory, turned into hex
// and compared with the dump, so both the field values and the layout of the line are covered.
TEST_F(CliRun, ByNameTextLinesDumpEachRecord)
{
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getsid"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    FireGetsid(3, Tag(2));

    // Each record of ours, as its dump must begin: the fields are known
    // once the line names the CPU.
    auto ownLines = [](const std::string& strOut) {
        std::vector<std::string> found;
        for (const std::string& strLine : Lines(strOut)) {
            // "cpu=N size=S: xx xx ...  |ascii|"
            unsigned uCpu = 0, uSize = 0;
            int nHex = 0;
            const size_t nBar = strLine.find("  |");
            // The %n conversion is not counted in sscanf's result, so 2 means that both numbers
            // were read. nHex stays 0 if the text stops matching before the colon, which is why it
            // is tested separately. When set, it is the index of the first hex digit.
            if (std::sscanf(strLine.c_str(), "cpu=%u size=%u: %n", &uCpu, &uSize, &nHex) != 2 ||
                nHex == 0 || nBar == std::string::npos || strLine.back() != '|') {
                continue;
            }
            const std::string strDump = strLine.substr(static_cast<size_t>(nHex), nBar - nHex);
            // The CPU is taken from the line itself, because the thread may run on any CPU and be
            // moved between calls. All other fields are known beforehand; config is 0 since no
            // --set is given.
            movra_test_event ev = {
                static_cast<uint32_t>(getpid()), OwnTid(), MOVRA_KIND_TRACEPOINT2, uCpu, Tag(2), 0};
            std::string strHex;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&ev);
            for (size_t i = 0; i < sizeof(ev); ++i) {
                // Room for a space, two hex digits and the terminating null. The first byte has no
                // space in front, so the text lines up with the start of the dump.
                char sz[4];
                std::snprintf(sz, sizeof(sz), i == 0 ? "%02x" : " %02x", p[i]);
                strHex += sz;
            }
            // A record may be longer than the struct, so the struct is compared with the start of
            // the dump and the lengths are checked against the printed size. For size=32 the hex
            // part must be 32 * 3 - 1 = 95 characters, and the line must end 3 + 32 + 1 characters
            // past nBar: the two spaces and bar, 32 ASCII characters, and the closing bar.
            if (strDump.compare(0, strHex.size(), strHex) == 0 && strDump.size() == uSize * 3 - 1 &&
                uSize >= sizeof(ev) && strLine.size() == nBar + 3 + uSize + 1) {
                found.push_back(strLine);
            }
        }
        return found;
    };
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) { return ownLines(strOut).size() >= 3; },
        5000))
        << child.Out();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    // Counted again after the exit: the wait accepts three or more, this accepts exactly three, so
    // a record written twice is caught.
    EXPECT_EQ(3u, ownLines(child.Out()).size());
    ExpectLibraryLinesOnStderr("on_getsid", child.Out(), child.Err());
    EXPECT_TRUE(IsCleanSummary(LastLine(child.Err()), false)) << child.Err();
}

// Places on_uprobe twice in one run, by symbol on movra_target_a and by raw offset on
// movra_target_b, with a return probe on the first. The offset command is tried on the way,
// against the same independently found offset.
TEST_F(CliRun, UprobesBySymbolAndByOffset)
{
    // Where the kernel mapped the function's code from, not the resolver's word.
    uint64_t ullB = 0;
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_b), kLib, ullB));
    CliResult offset = RunCli({"offset", kLib, "movra_target_b"});
    EXPECT_EQ(0, offset.nStatus) << offset.strErr;
    EXPECT_EQ(Hex(ullB) + "\n", offset.strOut);

    LeakOracle oracle;
    // The offset form uses ullB, which came from the kernel's mapping, so a mistake in the
    // command's symbol lookup cannot hide in this part. --pid keeps the probes to this process.
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + kLib + ":movra_target_a", "--uretprobe",
                    "on_uretprobe=" + kLib + ":movra_target_a", "--uprobe",
                    "on_uprobe=" + kLib + ":" + Hex(ullB), "--pid", std::to_string(getpid()),
                    "--format", "json", "-v"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    for (int i = 0; i < 2; ++i) {
        // The results are checked too, because the probed functions must behave as usual. Tag(3)
        // goes to a and Tag(4) to b, so each expected record has an argument of its own: a's
        // return shows up as Tag(3) + 1000.
        EXPECT_EQ(static_cast<long>(Tag(3)) + 1000, movra_target_a(static_cast<long>(Tag(3))));
        EXPECT_EQ(static_cast<long>(Tag(4)) + 2000, movra_target_b(static_cast<long>(Tag(4))));
    }
    auto all = [](const std::string& strOut) {
        return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(3)) >= 2 &&
               CountOwn(strOut, MOVRA_KIND_URETPROBE, Tag(3) + 1000) >= 2 &&
               CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(4)) >= 2;
    };
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) { return all(strOut); }, 5000))
        << child.Out() << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    // Two rounds of three probes: a's entry, a's return and b's entry. b has no return probe, so
    // nothing carries Tag(4) + 2000, and a seventh record would mean that a probe fired twice.
    EXPECT_EQ(6u, OwnRecords(child.Out()).size());
    const std::string strErr = WithoutLibbpfLines(child.Err());
    EXPECT_NE(std::string::npos,
              strErr.find("get uprobe name:on_uprobe|" + kLib + "|" + Hex(ullB) + "\n"))
        << strErr;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A library named without a directory is found as the loader would find it.
TEST_F(CliRun, UprobeTargetFoundOnTheLibraryPath)
{
    const std::string strDir = kLib.substr(0, kLib.rfind('/'));
    const std::string strName = kLib.substr(kLib.rfind('/') + 1);
    // The callback runs in the child before the command starts, so the library path is changed for
    // the command and not for this process. The name passed has no slash, which leaves the search
    // as the way to find it.
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + strName + ":movra_target_c", "--format", "json", "-v"},
                   [&] { setenv("LD_LIBRARY_PATH", strDir.c_str(), 1); });
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    movra_target_c(static_cast<long>(Tag(5)));
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(5)) >= 1;
        },
        5000));
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    // The verbose line must show the full path, proof of which file was found. The offset is not
    // known here, so the match stops at its "0x".
    EXPECT_NE(std::string::npos, child.Err().find("get uprobe name:on_uprobe|" + kLib + "|0x"));
}

// The map write lands before any probe fires, and --count ends the run by
// itself after exactly that many records.
TEST_F(CliRun, SetAndCount)
{
    const uint64_t ullConfig = 0x1122334455667788ull;
    std::string strValue;
    // Writes the value lowest byte first, as a little-endian machine stores it: the first round
    // gives 88, the next 77, and the whole is 8877665544332211. The shift binds tighter than the
    // mask, so each round picks out one byte.
    for (int i = 0; i < 8; ++i) {
        char sz[3];
        std::snprintf(sz, sizeof(sz), "%02x", static_cast<unsigned>(ullConfig >> (8 * i) & 0xff));
        strValue += sz;
    }
    LeakOracle oracle;
    // The key is four zero bytes, index 0 of the map. The value is eight bytes; other sizes are
    // refused, as the "map sizes" case in FailuresExitOne shows.
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid", "--set",
                    "config_map:00000000=" + strValue, "--count", "3", "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    // Five calls for a limit of three, so there are surely enough records, and the surplus shows
    // whether the limit holds. No signal is sent: the wait below succeeds only if the run ends by
    // itself.
    FireGetpgid(5, Tag(6));
    ASSERT_EQ(0, child.Wait(10000)) << child.Err();

    std::vector<nlohmann::json> lines = JsonLines(child.Out());
    // All lines are counted, not just ours, since --count takes in records from any process. The
    // config check below holds for those as well, as the value comes from the map and not from the
    // caller.
    ASSERT_EQ(3u, lines.size()) << child.Out();
    for (const nlohmann::json& j : lines) {
        const std::vector<uint8_t> bytes = FromHex(j["data"].get<std::string>());
        ASSERT_GE(bytes.size(), sizeof(movra_test_event));
        // Copied out rather than cast, because a vector of bytes promises no alignment for the
        // struct. The size check before it keeps the copy inside the buffer.
        movra_test_event ev;
        std::memcpy(&ev, bytes.data(), sizeof(ev));
        EXPECT_EQ(ullConfig, ev.config);  // every record carries config_map[0]
    }
    const SummaryLine summary = LastSummary(child.Err());
    EXPECT_TRUE(summary.bOk && summary.bJson) << child.Err();
    EXPECT_EQ(3u, summary.ullRecords) << child.Err();
    EXPECT_EQ(std::optional<uint64_t>(0), summary.lost) << child.Err();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(CliRun, DurationEndsTheRun)
{
    const auto start = std::chrono::steady_clock::now();
    CliResult r =
        RunCli({"run", FixturePath("probes"), "--prog", "on_getsid", "--duration", "0.3"});
    const double dSec =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    // A loose upper bound, because loading and attaching take time of their own on top of the 0.3
    // s.
    EXPECT_LT(dSec, 5.0);
    EXPECT_TRUE(IsCleanSummary(LastLine(r.strErr), false)) << r.strErr;
    ExpectLibraryLinesOnStderr("on_getsid", r.strOut, r.strErr);
    // The longest duration, in milliseconds, is past what an int holds: the
    // poll must still wake, and see the command end.
    CliResult rLong = RunCli({"run", FixturePath("probes"), "--prog", "on_getsid", "--duration",
                              "2592000", "-c", "sh -c 'exit 3'"},
                             {}, 10000);
    EXPECT_EQ(3, rLong.nStatus) << rLong.strErr;
    EXPECT_NE(std::string::npos, rLong.strErr.find(") exited with status 3\n")) << rLong.strErr;
}

// A stop signal goes through StopWork: the library's stop line, the summary,
// exit status 0, and no link of the run left in the kernel.
TEST_F(CliRun, StopSignalsDetachEverything)
{
    for (int nSig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(nSig));
        LeakOracle oracle;
        CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid"});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        // One tracepoint program means one link. It is read while the child runs, because the
        // descriptors vanish with it; without this check, a run that attached nothing would pass
        // the leak check as well.
        EXPECT_EQ(1u, LinkIdsOf(child.Pid()).size());  // what the oracle must see go
        child.Signal(nSig);
        ASSERT_EQ(0, child.Wait());
        // Other processes' calls may add records in between.
        ExpectLibraryLinesOnStderr("on_getpgid", child.Out(), child.Err());
        EXPECT_TRUE(IsCleanSummary(LastLine(child.Err()), false)) << child.Err();
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// What the command sees of tracefs, in a mount namespace of its own so
// that nothing else on the machine is touched.
enum class Tracefs { kAsIs, kMounted, kUnmounted };

// Meant for the child, between fork and the start of the command: it changes the mount namespace
// of the process that calls it. It needs the rights to unshare and mount.
void SeeTracefs(Tracefs view)
{
    if (view == Tracefs::kAsIs) {
        return;
    }
    // debugfs's tracing directory, where libbpf looks first, is covered
    // too, so that only /sys/kernel/tracing counts; and tracefs cannot be
    // mounted again where it already is.
    const bool bOk = unshare(CLONE_NEWNS) == 0 &&
                     mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     (umount2("/sys/kernel/tracing", MNT_DETACH) == 0 || errno == EINVAL) &&
                     (access("/sys/kernel/debug", F_OK) != 0 ||
                      mount("tmpfs", "/sys/kernel/debug", "tmpfs", 0, nullptr) == 0) &&
                     (view == Tracefs::kMounted
                          ? mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr)
                          : mount("tmpfs", "/sys/kernel/tracing", "tmpfs", 0, nullptr)) == 0;
    if (!bOk) {
        std::perror("test: cannot set up the tracefs view");
        // _exit, so that the forked copy of the test process does not run the parent's exit
        // handlers or flush its buffers. Status 99 differs from the 1 that the failure cases
        // expect, so a failed setup is not taken for the failure under test.
        _exit(99);
    }
}

// One failing command line and all that it may print. The two last members have defaults, so most
// cases leave them out; a case that needs just the tracefs view passes nullptr for the demo
// object.
struct FailureCase {
    const char* pszName;
    std::vector<std::string> args;
    std::string strOut;
    std::string strErr;  // libbpf's own lines aside
    const char* pszDemoEnv = nullptr;
    Tracefs tracefs = Tracefs::kAsIs;
};

// Runs each bad command line and compares status, stdout and stderr in full, so a change to a
// message's wording, or to the order in which names are listed, has to be made here as well.
TEST_F(CliRun, FailuresExitOne)
{
    const std::string strProbes = FixturePath("probes");
    const std::string strNoMap = FixturePath("no_record_maps");
    const std::string strTwoMaps = FixturePath("two_event_maps");
    const std::string strWrongType = FixturePath("wrong_map_type");
    const std::string strNoTracepoint = FixturePath("missing_tracepoint");
    const std::string kProbesPrograms =
        "; it has: movraebpf_fork, movraebpf_exit, on_getpgid, on_getsid, on_uprobe, on_uretprobe, on_self_uprobe, "
        "not_attachable\n";
    // libbpf has no attach point for these sections (the fixture's source).
    const std::string kAttachHint =
        ": Operation not supported (its section names no attach point the kernel accepted; uprobe programs need "
        "--uprobe)\n";
    const TempDir tmp("movra-run");
    const std::string strFifo = tmp.Fifo("fifo.bpf.o");
    // A raw offset where code is: where the kernel mapped a function from.
    uint64_t ullCode = 0;
    // A valid offset for the "missing uprobe program" case, so the unknown program name is the one
    // thing wrong with that command line.
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_a), kLib, ullCode));
    // Of these messages, just the one for not_attachable ends with the library's stop line: that
    // run gets as far as attaching and has to be undone. For "map sizes", 00 is one byte and 0000
    // is two, against the 4 and 8 the map needs.
    const FailureCase cases[] = {
        {"missing object",
         {"run", "/nonexistent/x.bpf.o", "--prog", "p"},
         "",
         "movraebpf: no such object file: /nonexistent/x.bpf.o\n"},
        // Refused at once: opening a FIFO to read would wait for a writer.
        {"object a FIFO",
         {"run", strFifo, "--prog", "p"},
         "",
         "movraebpf: cannot open '" + strFifo + "' as a BPF object: not a regular file\n"},
        {"object a directory",
         {"run", tmp.Dir(), "--prog", "p"},
         "",
         "movraebpf: cannot open '" + tmp.Dir() + "' as a BPF object: not a regular file\n"},
        {"not an object",
         {"run", kLib, "--prog", "p"},
         "",
         "movraebpf: cannot open '" + kLib +
             "' as a BPF object: not a BPF object (ELF machine 62, "
             "not EM_BPF)\n"},
        {"missing program",
         {"run", strProbes, "--prog", "on_getpgid", "--prog", "nope"},
         "",
         "movraebpf: no program 'nope' in " + strProbes + kProbesPrograms},
        {"missing uprobe program",
         {"run", strProbes, "--uprobe", "nope=" + kLib + ":" + Hex(ullCode)},
         "",
         "movraebpf: no program 'nope' in " + strProbes + kProbesPrograms},
        // Refused before loading, naming the maps it has (from the fixtures' sources).
        {"no event map",
         {"run", strNoMap, "--prog", "on_getpgid"},
         "",
         "movraebpf: " + strNoMap +
             ": no map is named perf_event_array_map, and none is a perf_event_array or "
             "ringbuf, so the library cannot start it; it has: calls (#include <movraebpf.bpf.h> declares the event "
             "map)\n"},
        {"event map of another type",
         {"run", strWrongType, "--prog", "on_getpgid"},
         "",
         "movraebpf: " + strWrongType +
             ": perf_event_array_map is of type array, not perf_event_array or ringbuf, "
             "so the library cannot start it; it has: perf_event_array_map (#include <movraebpf.bpf.h> declares the "
             "event map)\n"},
        {"two event maps, neither named",
         {"run", strTwoMaps, "--prog", "handle_getpgid"},
         "",
         "movraebpf: " + strTwoMaps +
             ": several maps could hold its records (events, rb), and none is named "
             "perf_event_array_map: name one with --events\n"},
        {"--events of another type",
         {"run", strTwoMaps, "--events", "heap", "--prog", "handle_getpgid"},
         "",
         "movraebpf: " + strTwoMaps +
             ": heap is of type percpu_array, not perf_event_array or ringbuf, so the "
             "library cannot start it; it has: heap, events, rb\n"},
        {"--events missing",
         {"run", strTwoMaps, "--events", "nope", "--prog", "handle_getpgid"},
         "",
         "movraebpf: --events: no map 'nope' in " + strTwoMaps + "; it has: heap, events, rb\n"},
        // A program the verifier refuses: cli_globals_test, with the log's tail.
        {"no attach point",
         {"run", strProbes, "--prog", "not_attachable"},
         "",
         "movraebpf: cannot attach program 'not_attachable' at socket" + kAttachHint +
             "on stop work.\n"},
        // Refused before load: the section names no file (cli_prog_test has the other kinds).
        {"uprobe program by name",
         {"run", strProbes, "--prog", "on_getsid", "--prog", "on_uprobe"},
         "",
         "movraebpf: --prog: program 'on_uprobe' is a uprobe program whose section names no FILE:SYMBOL; place "
         "it with --uprobe on_uprobe=FILE:SYMBOL\n"},
        // Refused before anything is loaded: no segment holds it.
        {"uprobe beyond the file",
         {"run", strProbes, "--uprobe", "on_uprobe=" + kLib + ":0xfffffff00"},
         "",
         "movraebpf: " + kLib +
             ": 0xfffffff00: offset 0xfffffff00 lies in no loadable segment of the file\n"},
        {"uprobe file missing",
         {"run", strProbes, "--uprobe", "on_uprobe=/nonexistent/l.so:0x10"},
         "",
         "movraebpf: /nonexistent/l.so: 0x10: cannot open: No such file or directory\n"},
        {"map missing",
         {"run", strProbes, "--prog", "on_getpgid", "--set", "nomap:00=00"},
         "",
         "movraebpf: no map 'nomap' in " + strProbes +
             "; it has: movraebpf_state, movraebpf_tgids, perf_event_array_map, config_map, tgid_filter_map\n"},
        {"map sizes",
         {"run", strProbes, "--prog", "on_getpgid", "--set", "config_map:00=0000"},
         "",
         "movraebpf: --set config_map: the map's key is 4 bytes and its value 8 bytes, not 1 and 2\n"},
        {"no demo object",
         {"run"},
         "",
         "movraebpf: cannot find the demo object demo.bpf.o; set MOVRAEBPF_DEMO_OBJECT to its path\n",
         "/nonexistent/demo.bpf.o"},
        // Both refused before the object is loaded, not taken for a bad section.
        {"tracepoint the kernel lacks",
         {"run", strNoTracepoint, "--prog", "on_missing"},
         "",
         "movraebpf: cannot attach program 'on_missing' to tracepoint "
         "syscalls:sys_enter_movra_no_such_call: this kernel has no such tracepoint (no "
         "/sys/kernel/tracing/events/syscalls/sys_enter_movra_no_such_call)\n",
         nullptr,
         Tracefs::kMounted},
        {"tracefs not mounted",
         {"run", strProbes, "--prog", "on_getsid", "--prog", "on_getpgid"},
         "",
         "movraebpf: cannot attach program 'on_getsid' to tracepoint syscalls:sys_enter_getsid: "
         "tracefs is not mounted; mount it with 'mount -t tracefs tracefs /sys/kernel/tracing'\n",
         nullptr,
         Tracefs::kUnmounted},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new oracle for each case, so a leak is reported under the name of the case that caused
        // it.
        LeakOracle oracle;
        // Both changes are made in the child, so one case's environment or mounts do not carry
        // over to the next. Holding c by reference is fine, as RunCli has finished with the
        // callback by the time it returns the result.
        CliResult r = RunCli(c.args, [&c] {
            if (c.pszDemoEnv != nullptr) {
                setenv("MOVRAEBPF_DEMO_OBJECT", c.pszDemoEnv, 1);
            }
            SeeTracefs(c.tracefs);
        });
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ(c.strOut, r.strOut);
        EXPECT_EQ(c.strErr, WithoutLibbpfLines(r.strErr));
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }

    // The resolver's own message names the file and the symbol.
    CliResult r = RunCli({"run", strProbes, "--uprobe", "on_uprobe=" + kLib + ":movra_no_such_fn"});
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("", r.strOut);
    EXPECT_EQ(0u, r.strErr.find("movraebpf: ")) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find(kLib)) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("movra_no_such_fn")) << r.strErr;
}

// The warning tells the truth: a record written on a CPU past the event
// map's entries never arrives, and the summary counts no loss.
TEST_F(CliRun, EventMapNarrowerThanTheMachineWarnsOfUncountedDrops)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int nOther = -1;
    // Finds the lowest CPU above 0 that this process may use. If 0, 2 and 3 are allowed, CPU 1
    // leaves nOther at -1, CPU 2 sets it, and the loop ends.
    for (int nCpu = 1; nCpu < CPU_SETSIZE && nOther < 0; ++nCpu) {
        nOther = CPU_ISSET(nCpu, &allowed) ? nCpu : -1;
    }
    // Both are needed: CPU 0 to show that records do arrive, the other to show that they do not.
    // Without the first, a run that delivers nothing at all would look right.
    if (!CPU_ISSET(0, &allowed) || nOther < 0) {
        GTEST_SKIP()
            << "needs CPU 0 and another CPU to run on: the fixture's event map covers CPU 0 only";
    }
    LeakOracle oracle;
    CliChild child(
        {"run", FixturePath("one_cpu_event_map"), "--prog", "on_getpgid", "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    EXPECT_NE(std::string::npos,
              child.Err().find("{\"warning\":\"perf_event_array_map has 1 entry for " +
                               std::to_string(PossibleCpus()) +
                               " CPUs: records written on CPU 1 and above are dropped, and not "
                               "counted as lost (leave max_entries unset)\"}\n"))
        << child.Err();
    {
        // Each block pins the thread for its own five calls and releases it at the closing brace,
        // before the next pin. The two tags tell afterwards which CPU a record was written on.
        PinnedCpu pin(nOther);
        ASSERT_TRUE(pin.Pinned());
        FireGetpgid(5, Tag(21));
    }
    {
        PinnedCpu pin(0);
        ASSERT_TRUE(pin.Pinned());
        FireGetpgid(5, Tag(22));
    }
    // Waits for the records from CPU 0, which were fired last. Those with Tag(21) cannot be waited
    // for, as they are not expected; their absence is checked after the exit, when the output is
    // complete.
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_TRACEPOINT, Tag(22)) >= 5;
        },
        5000));
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    EXPECT_EQ(0u, CountOwn(child.Out(), MOVRA_KIND_TRACEPOINT, Tag(21)));
    EXPECT_EQ(5u, CountOwn(child.Out(), MOVRA_KIND_TRACEPOINT, Tag(22)));
    // The summary still says 0 lost although five records were dropped, which is exactly what the
    // warning announced.
    EXPECT_TRUE(IsCleanSummary(LastLine(child.Err()), true)) << child.Err();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// This process's name as the kernel holds it, without the newline. It can differ from the
// program's file name, since the kernel cuts names to 15 characters.
std::string OwnComm()
{
    std::ifstream in("/proc/self/comm");
    std::string str;
    std::getline(in, str);
    return str;
}

// Without an object the demo runs, and a process started here shows up.
TEST_F(CliRun, DemoReportsNewProcesses)
{
    CliChild child({"run"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    pid_t kid = fork();
    if (kid == 0) {
        // The tracepoint cannot fault pages in: the name must be resident,
        // as it is when a shell or libc has just built it.
        char szPath[] = "/bin/true";
        // _exit runs only if execl fails, and keeps the forked child from carrying on with the
        // test as a second copy.
        execl(szPath, "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    int nStatus = 0;
    waitpid(kid, &nStatus, 0);
    // The expected comm is this process's name and not "true": a forked child inherits its
    // parent's name, and the record is made on entry to execve, before the new program replaces
    // it.
    const std::string strLine = "exec pid=" + std::to_string(kid) +
                                " ppid=" + std::to_string(getpid()) + " comm=" + OwnComm() +
                                " file=/bin/true\n";
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) {
            return strOut.find(strLine) != std::string::npos;
        },
        5000))
        << child.Out();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    // This run named neither an object nor a program, so the enable line is where the demo's own
    // choice, on_execve, can be seen.
    EXPECT_NE(std::string::npos, child.Err().find("on enable prog:on_execve\nmovraebpf: running "))
        << child.Err();
    EXPECT_EQ(std::string::npos, child.Out().find("on enable prog:")) << child.Out();
}

// Probes entry and return of one function through the demo object, and checks that its records
// come out as named JSON fields rather than as raw data.
TEST_F(CliRun, DemoUprobesDecodeAsJson)
{
    CliChild child({"demo", "--uprobe", "on_call=" + kLib + ":movra_target_c", "--uretprobe",
                    "on_return=" + kLib + ":movra_target_c", "--pid", std::to_string(getpid()),
                    "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    movra_target_c(static_cast<long>(Tag(7)));
    auto find = [](const std::string& strOut, const char* pszEvent, const char* pszField,
                   uint64_t ullValue) {
        // The value calls supply a default when a field is missing, so a "call" event without
        // "ret" is passed over instead of throwing. The pid, ppid and name must match along with
        // the number, so the whole decoded record is checked.
        for (const nlohmann::json& j : JsonLines(strOut)) {
            if (j.value("event", "") == pszEvent &&
                j.value("pid", 0u) == static_cast<uint32_t>(getpid()) &&
                j.value(pszField, 0ull) == ullValue && j.value("comm", "") == OwnComm() &&
                j.value("ppid", 0u) == static_cast<uint32_t>(getppid())) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) {
            // Both events must be in the output before the run is stopped: the argument as it was
            // passed, and the result, which is 3000 higher.
            return find(strOut, "call", "arg", Tag(7)) &&
                   find(strOut, "return", "ret", Tag(7) + 3000);
        },
        5000))
        << child.Out();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
}

}  // namespace
