// run places the uprobes of one program on one file in one multi link (one
// link each without them), and records that carry their cookie name the
// probe that fired, in every format.
#include "multi_kernel.h"
#include "cli_child.h"
#include "cli_records.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "multi_event.h"
#include "numbers.h"
#include "symbol_offset.h"
#include "file_io.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

// Runs the command as a child process with uprobes on real libraries and checks where the probes
// went and what their records say. The first suite calls the targets from this process and reads
// the output back through FromJson, FromText or FromCsv, which all yield Named, so one set of
// checks serves the three formats. The libc test compares counts of functions and probes, and the
// last suite swaps the target file while the command is held. In each, the command must report
// that it is running before the targets are called or its links are looked at.
extern "C" long movra_target_a(long);
extern "C" long movra_target_b(long);
extern "C" long movra_target_c(long);

using namespace movra_test;

namespace {

const std::string kLib = MOVRA_TARGET_LIB;
// The readers keep only records with this process id, so calls made by other processes do not
// disturb the counts.
const uint32_t kSelf = static_cast<uint32_t>(getpid());

// kPerProbe forces one link for each probe through MOVRAEBPF_NO_UPROBE_MULTI, so that path is
// tested on kernels that do have multi links.
enum class Mode { kMulti, kPerProbe };

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back.
std::string BaseName(const std::string& strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

// One record of ours: the probe named beside it, and the value it carries.
struct Named {
    std::string strProbe;  // "" when none was named
    uint64_t ullValue = 0;
    uint64_t ullCookie = 0;
};

// Lines that are not records, or come from another process, are skipped. The contains test must
// stay first, as operator[] on a const object needs the key to exist. A record with no probe gets
// "".
std::vector<Named> FromJson(const std::string& strOut)
{
    std::vector<Named> v;
    for (const nlohmann::json& line : JsonLines(strOut)) {
        if (!line.contains("record") || line["record"]["tgid"].get<uint32_t>() != kSelf) {
            continue;
        }
        v.push_back({line.value("probe", ""), line["record"]["value"].get<uint64_t>(),
                     line["record"]["cookie"].get<uint64_t>()});
    }
    return v;
}

// The whole line has to match, so a change in the text format shows up as missing records. An
// absent probe leaves its group empty, which gives "". The cookie is printed before the value,
// hence group 4 goes in ahead of group 3.
std::vector<Named> FromText(const std::string& strOut)
{
    std::vector<Named> v;
    const std::regex line(
        R"re(cpu=\d+ size=\d+: (?:probe="([^"]*)" )?tgid=(\d+) ret=0 cookie=(\d+) value=(\d+))re");
    std::smatch m;
    for (const std::string& strLine : Lines(strOut)) {
        if (std::regex_match(strLine, m, line) && std::stoul(m[2]) == kSelf) {
            v.push_back({m[1], std::stoull(m[4]), std::stoull(m[3])});
        }
    }
    return v;
}

std::vector<Named> FromCsv(const std::string& strOut)
{
    std::vector<Named> v;
    const std::vector<std::string> lines = Lines(strOut);
    // An ASSERT cannot be used in a function that returns a value, so the empty case is reported
    // here and left by hand below.
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) {
        return v;
    }
    EXPECT_EQ("cpu,size,probe,tgid,ret,cookie,value,truncated,data\r", lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::string strCell;
        // The \r that ends a CSV row also closes its last cell. Quotes are not interpreted, so
        // this splitter works only while no cell holds a comma.
        for (char c : lines[i]) {
            if (c == ',' || c == '\r') {
                cells.push_back(strCell);
                strCell.clear();
            } else {
                strCell += c;
            }
        }
        // Cell 6 is the highest index read, so at least seven cells are needed.
        if (cells.size() >= 7 && std::stoul(cells[3]) == kSelf) {
            v.push_back({cells[2], std::stoull(cells[6]), std::stoull(cells[5])});
        }
    }
    return v;
}

struct Case {
    const char* pszName;
    Mode mode;
    const char* pszFormat;
};

class CliMulti : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        MOVRA_REQUIRE_KERNEL();
        // Only the multi cases need the kernel's support; the per-probe case runs without it.
        if (GetParam().mode == Mode::kMulti) {
            MOVRA_REQUIRE_MULTI_LINKS();
        }
    }
};

// Two targets on one file for one program, a glob and a raw offset, go on
// in one step; each record names the function it came from, by symbol or
// by offset.  With -v, a cookie no probe has is told once, and how the
// probes were placed when each has a link of its own.
TEST_P(CliMulti, RecordsNameTheProbeThatFired)
{
    const Case& c = GetParam();
    const bool bJson = std::string(c.pszFormat) == "json";
    uint64_t ullC = 0;
    // The offset of movra_target_c is worked out from its address in this process, to be given to
    // the command as a number instead of a symbol.
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_c), kLib, ullC));
    std::vector<std::string> args = {"run",      FixturePath("multi"),
                                     "--uprobe", "on_multi_entry=" + kLib + ":movra_target_[ab]",
                                     "--uprobe", "on_multi_entry=" + kLib + ":" + movra::Hex(ullC),
                                     "--pid",    std::to_string(kSelf),
                                     "--record", "movra_multi_event",
                                     "--format", c.pszFormat};
    // The json cases add a program that fires on getpgid and whose record carries cookie 0, which
    // gives the warning about an unknown cookie something to report.
    if (bJson) {
        args.insert(args.end(), {"--prog", "on_multi_getpgid", "-v"});
    }
    CliChild child(args, [&] {
        if (c.mode == Mode::kPerProbe) {
            setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
        }
    });
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    // The links have to be read while the command still runs, since they belong to the process.
    const std::vector<std::string> vecLinks = LinkTypesOf(child.Pid());
    // Each function gets its own value, which later tells which call a record belongs to: 11 for
    // a, 12 for b, 13 for c.
    movra_target_a(11);
    movra_target_b(12);
    movra_target_c(13);
    if (bJson) {
        getpgid(0);
    }
    // Waits for the record of the last target called and, in json, also for the getpgid record
    // with cookie 0. Interrupting earlier could end the run before they are printed.
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) {
            const std::string strValue = bJson                   ? "\"value\":13"
                                         : c.pszFormat[0] == 't' ? "value=13"
                                                                 : ",13,";
            return strOut.find(strValue) != std::string::npos &&
                   (!bJson || strOut.find("\"tgid\":" + std::to_string(kSelf) +
                                          ",\"ret\":0,\"cookie\":0,") != std::string::npos);
        },
        5000))
        << child.Out() << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait()) << child.Err();

    std::vector<std::string> vecWant;
    // The glob gives two probes and the offset a third: one multi link holds all three, or there
    // are three perf links.
    if (c.mode == Mode::kMulti) {
        vecWant = {"uprobe_multi"};
    } else {
        vecWant = {"perf", "perf", "perf"};
    }
    if (bJson) {
        vecWant.push_back("perf");  // the tracepoint
        // The vectors are compared position by position, so the expected one is put in sorted
        // order: perf before uprobe_multi.
        std::sort(vecWant.begin(), vecWant.end());
    }
    EXPECT_EQ(vecWant, vecLinks);

    const std::vector<Named> got = bJson                   ? FromJson(child.Out())
                                   : c.pszFormat[0] == 't' ? FromText(child.Out())
                                                           : FromCsv(child.Out());
    const std::string strBase = BaseName(kLib);
    const std::map<uint64_t, std::string> want = {{11, strBase + ":movra_target_a"},
                                                  {12, strBase + ":movra_target_b"},
                                                  {13, strBase + ":" + movra::Hex(ullC)}};
    std::map<uint64_t, std::string> named;
    std::set<uint64_t> cookies;
    for (const Named& n : got) {
        if (n.ullCookie == 0) {
            EXPECT_EQ("", n.strProbe) << "the tracepoint's record names no probe";
            continue;
        }
        // emplace refuses a value already present, so a call recorded twice fails here.
        EXPECT_TRUE(named.emplace(n.ullValue, n.strProbe).second) << "once each";
        cookies.insert(n.ullCookie);
    }
    EXPECT_EQ(want, named) << child.Out();
    // Each of the three probes must have a cookie of its own; records with cookie 0 were left out
    // above.
    EXPECT_EQ(3u, cookies.size());

    const std::string strErr = child.Err();
    // Only the json runs are verbose, and say it as documents.
    const std::string strUnknown =
        "{\"warning\":\"a record's cookie 0 names no probe of this run\"}\n";
    const std::string strOneEach =
        "{\"warning\":\"program 'on_multi_entry': this kernel has no uprobe-multi "
        "links; 3 probes placed one link each\"}\n";
    std::size_t nUnknown = 0;
    // Counts every occurrence rather than testing for one, since the warning must be given once
    // and not for each record.
    for (std::size_t at = strErr.find(strUnknown); at != std::string::npos;
         at = strErr.find(strUnknown, at + 1)) {
        ++nUnknown;
    }
    EXPECT_EQ(bJson ? 1u : 0u, nUnknown) << "once, with -v only: " << strErr;
    EXPECT_EQ(bJson && c.mode == Mode::kPerProbe, strErr.find(strOneEach) != std::string::npos)
        << strErr;
}

INSTANTIATE_TEST_SUITE_P(Formats, CliMulti,
                         testing::Values(Case{"MultiJson", Mode::kMulti, "json"},
                                         Case{"MultiText", Mode::kMulti, "text"},
                                         Case{"MultiCsv", Mode::kMulti, "csv"},
                                         Case{"PerProbeJson", Mode::kPerProbe, "json"}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.pszName;
                         });

// Every function of libc with an offset of its own goes on, in a link or
// three, less those the kernel will not probe, which -v names.
TEST(CliMultiLibc, AGlobOverAllOfLibcPlacesEveryFunction)
{
    MOVRA_REQUIRE_KERNEL();
    MOVRA_REQUIRE_MULTI_LINKS();
    const CliResult listed = RunCli({"symbols", "--format", "json", "c", "*"});
    ASSERT_EQ(0, listed.nStatus) << listed.strErr;
    // A set, because several names can share one offset: aliases are a single place to probe and
    // must count once.
    std::set<std::string> offsets;
    const nlohmann::json doc = nlohmann::json::parse(listed.strOut);
    for (const nlohmann::json& sym : doc["symbols"]) {
        if (sym["kind"] == "function") {
            offsets.insert(sym["offset"].get<std::string>());
        }
    }
    ASSERT_GT(offsets.size(), 1000u);

    CliChild child({"run", "--uprobe", "on_call=c:*", "--max-probes", "100000", "-v", "-c",
                    "sleep 5", "--format", "json"});
    ASSERT_TRUE(child.WaitRunning(20000)) << child.Err();
    std::vector<std::string> vecLinks = LinkTypesOf(child.Pid());
    // -c's process filter follows the command's children on two of its own.
    vecLinks.erase(std::remove(vecLinks.begin(), vecLinks.end(), "raw_tracepoint"), vecLinks.end());
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait(20000));

    std::size_t nRefused = 0;
    std::size_t nPlaced = 0;
    for (const std::string& strLine : Lines(child.Err())) {
        if (strLine.find("the others are placed") != std::string::npos) {
            ++nRefused;
        }
        // When a line does not match, sscanf leaves nPlaced as it was, so the number from the
        // running line survives the lines after it.
        std::sscanf(strLine.c_str(), "movraebpf: running %*s with %zu probes on", &nPlaced);
    }
    EXPECT_EQ(offsets.size() - nRefused, nPlaced) << child.Err().substr(child.Err().size() - 2000);
    EXPECT_FALSE(vecLinks.empty());
    // With no refusal a single link is allowed; with two, up to five.
    EXPECT_LE(vecLinks.size(), 1 + 2 * nRefused) << "one link, and one for each side of a refusal";
    EXPECT_EQ(std::vector<std::string>(vecLinks.size(), "uprobe_multi"), vecLinks);
    EXPECT_EQ(std::string::npos, child.Err().find("stopping will take a while"))
        << "nothing to warn of";
}

}  // namespace

namespace {

// Whether process nPid is blocked writing to its stderr.
bool WritingStderr(pid_t nPid)
{
    // The file gives the number of the system call the process is blocked in, then its arguments
    // in hex. Number 1 is write on x86-64, and 0x2 is the descriptor of stderr. A process that is
    // not blocked shows "running" instead, which does not match.
    std::ifstream in("/proc/" + std::to_string(nPid) + "/syscall");
    std::string strNr, strFd;
    return in >> strNr >> strFd && strNr == "1" && strFd == "0x2";
}

// Everything readable on nFd until it ends, or nMs pass.
void ReadFor(int nFd, std::string& strInto, int nMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    char buf[4096];
    while (std::chrono::steady_clock::now() < tEnd) {
        pollfd pfd{nFd, POLLIN, 0};
        // Waiting in slices of 20 ms keeps the read from blocking past the deadline by more than
        // one slice.
        if (poll(&pfd, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = read(nFd, buf, sizeof(buf));
        // Zero means that the last write end was closed, a negative result an error; both end the
        // reading.
        if (n <= 0) {
            return;
        }
        strInto.append(buf, static_cast<size_t>(n));
    }
}

enum class SwapKind { kFile, kSymlink };

class CliFileSwap : public testing::TestWithParam<SwapKind> {};

// Another library (or a symbolic link to one) renamed over the target's
// name after the resolver read it and before the attach: the probes fire
// in the file read.  The command is held in that window by its stderr, a
// pipe filled beforehand, on its first verbose line, which comes right
// after the resolution.
TEST_P(CliFileSwap, RenamedOverBeforeTheAttachTheProbesStayInTheFileRead)
{
    MOVRA_REQUIRE_KERNEL();
    MOVRA_REQUIRE_MULTI_LINKS();
    TempDir tmp("movra-cli-swap");
    // The test works on copies in a temporary folder, so the rename never touches the built
    // libraries.
    const std::string strPath = WriteFile(tmp.Path("libt.so"), ReadFile(kLib));
    std::string strNew = WriteFile(tmp.Path("other.so"), ReadFile(MOVRA_MULTI_TARGET_LIB));
    // rename moves a symbolic link itself, not the file it points to, so the target's name then
    // becomes a link to the other library.
    if (GetParam() == SwapKind::kSymlink) {
        ASSERT_EQ(0, symlink(strNew.c_str(), tmp.Path("link").c_str()));
        strNew = tmp.Path("link");
    }
    // Loaded before the swap, so this mapping stays on the original file, and the calls made
    // through pLib later run the code that the command resolved.
    void* pLib = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, pLib) << dlerror();
    int out[2], err[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    // Non-blocking only while filling: the loop ends when a write finds the pipe full, where a
    // blocking write would hang the test. The flag belongs to the open pipe and is shared with the
    // child, so it must be cleared again or the command's write would fail instead of waiting.
    fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string strFill(1 << 16, 'x');
    while (write(err[1], strFill.data(), strFill.size()) > 0) {
    }
    fcntl(err[1], F_SETFL, 0);
    const std::vector<std::string> args = {MOVRA_CLI_EXE,
                                           "run",
                                           FixturePath("multi"),
                                           "--uprobe",
                                           "on_multi_entry=" + strPath + ":movra_target_*",
                                           "-v",
                                           "--record",
                                           "movra_multi_event",
                                           "--format",
                                           "json",
                                           "--duration",
                                           "10"};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // dup2 leaves close-on-exec off on the new descriptors, so stdout and stderr survive the
        // exec while the original pipe ends are closed by it.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& s : args) {
            argv.push_back(const_cast<char*>(s.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit keeps the child from running the test program's own
        // cleanup.
        _exit(127);
    }
    // The parent must give up its write ends, or its reads would never see the end of the output.
    close(out[1]);
    close(err[1]);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!WritingStderr(pid) && std::chrono::steady_clock::now() < tEnd) {
        usleep(1000);
    }
    ASSERT_TRUE(WritingStderr(pid)) << "the command never wrote its first verbose line";
    // The swap has to happen before anything is read from err: reading makes room in the pipe and
    // lets the command go on to attach.
    ASSERT_EQ(0, rename(strNew.c_str(), strPath.c_str()));
    std::string strErr, strOut;
    while (strErr.find("running ") == std::string::npos &&
           std::chrono::steady_clock::now() < tEnd) {
        ReadFor(err[0], strErr, 20);
    }
    ASSERT_NE(std::string::npos, strErr.find("running "))
        << strErr.substr(std::min(strErr.size(), strFill.size()));
    long n = 0;
    for (const char* pszFn : {"movra_target_a", "movra_target_b", "movra_target_c"}) {
        // The three calls pass 1, 2 and 3, the values expected in the records.
        reinterpret_cast<long (*)(long)>(dlsym(pLib, pszFn))(++n);
    }
    std::set<uint64_t> values;
    while (values.size() < 3 && std::chrono::steady_clock::now() < tEnd) {
        ReadFor(out[0], strOut, 50);
        ReadFor(err[0], strErr, 0);
        values.clear();
        // Only whole lines are parsed, as the last one may have arrived in part. With no newline
        // yet, npos + 1 is 0 and nothing is parsed.
        for (const Named& rec : FromJson(strOut.substr(0, strOut.rfind('\n') + 1))) {
            values.insert(rec.ullValue);
        }
    }
    kill(pid, SIGINT);
    // Stdout is read on after the interrupt, so that the command does not block on a full pipe
    // while it writes its last output.
    ReadFor(out[0], strOut, 2000);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    close(out[0]);
    close(err[0]);
    dlclose(pLib);
    EXPECT_EQ((std::set<uint64_t>{1, 2, 3}), values)
        << "the probes went on the file renamed over the name\n"
        << strErr.substr(std::min(strErr.size(), strFill.size())) << strOut.substr(0, 2000);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

INSTANTIATE_TEST_SUITE_P(Swaps, CliFileSwap, testing::Values(SwapKind::kFile, SwapKind::kSymlink),
                         [](const testing::TestParamInfo<SwapKind>& info) {
                             return std::string(info.param == SwapKind::kFile ? "File" : "Symlink");
                         });

}  // namespace
