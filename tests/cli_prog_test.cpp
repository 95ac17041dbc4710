// `movraebpf run --prog` and `--uprobe`: a refused attachment says what the
// kernel said, and a program asked for twice is on once and counted once.
#include "multi_kernel.h"
#include "cli_child.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "output_capture.h"
#include "sanitizers.h"
#include "symbol_offset.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern "C" long movra_target_a(long tag);
extern "C" long movra_target_b(long tag);

using namespace movra_test;

namespace {

class CliProg : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// Keeps only what loading and tracepoints need (CAP_BPF, CAP_PERFMON), as
// the user nobody: no right to read tracefs, which is root's alone.
void AsNobodyWithBpfRights()
{
    const unsigned kCaps[] = {CAP_BPF, CAP_PERFMON};
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
        _exit(98);
    }
    struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    for (unsigned uCap : kCaps) {
        data[uCap / 32].effective |= 1u << (uCap % 32);
        data[uCap / 32].permitted |= 1u << (uCap % 32);
        data[uCap / 32].inheritable |= 1u << (uCap % 32);
    }
    if (syscall(SYS_capset, &hdr, data) != 0) {
        _exit(98);
    }
    for (unsigned uCap : kCaps) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, uCap, 0, 0) != 0) {
            _exit(98);
        }
    }
}

// Where libbpf reads tracepoint IDs, when only its owner may enter it.
std::string TracefsOpenToOthers()
{
    for (const char* szDir : {"/sys/kernel/debug/tracing", "/sys/kernel/tracing"}) {
        struct stat st = {};
        if (stat(szDir, &st) == 0) {
            return (st.st_mode & S_IXOTH) != 0 ? std::string(szDir) + " is open to every user here"
                                               : "";
        }
    }
    return "no tracefs";
}

// Two programs: the smallest descriptor limit under which the object loads
// leaves too few for both attachments.
CliResult RunWithTooFewDescriptors(const std::vector<std::string>& args, bool bOneLinkEach = false)
{
    CliResult r{};
    for (rlim_t limit = 8; limit < 4096; ++limit) {
        r = RunCli(args, [limit, bOneLinkEach] {
            if (bOneLinkEach) {
                setenv("MOVRAEBPF_NO_UPROBE_MULTI", "1", 1);
            }
            const rlimit lim = {limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
                _exit(98);
            }
        });
        // Loaded, and as far as the kernel's attach: a uprobe's descriptor
        // is copied before that, and running out there is not what is tested.
        if (r.nStatus == 0 ||
            r.strErr.find("movraebpf: cannot attach program") != std::string::npos) {
            break;
        }
    }
    return r;
}

TEST_F(CliProg, RefusedAttachmentSaysWhatTheKernelSaid)
{
    const std::string strProbes = FixturePath("probes");
    if (UnderSanitizers()) {
        // UBSan's vptr check borrows a pipe to probe memory: out of
        // descriptors, it reports a valid object as broken.
        std::printf("not tried under the sanitizers: descriptors run out (EMFILE)\n");
    } else {
        SCOPED_TRACE("descriptors run out (EMFILE)");
        LeakOracle oracle;
        const CliResult r = RunWithTooFewDescriptors(
            {"run", strProbes, "--prog", "on_getpgid", "--prog", "on_getsid"});
        EXPECT_EQ(1, r.nStatus) << r.strErr;
        const std::string strErr = WithoutLibbpfLines(r.strErr);
        // Only what went on is said to be on, and none of it among the records.
        const bool bFirst = strErr == "movraebpf: cannot attach program 'on_getpgid' at "
                                      "tracepoint/syscalls/sys_enter_getpgid: Too many open files\n"
                                      "on stop work.\n";
        const bool bSecond = strErr == "on enable prog:on_getpgid\n"
                                       "movraebpf: cannot attach program 'on_getsid' at "
                                       "tracepoint/syscalls/sys_enter_getsid: Too many open files\n"
                                       "on stop work.\n";
        EXPECT_TRUE(bFirst || bSecond) << r.strErr;
        EXPECT_EQ("", r.strOut);
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
    const std::string strOpen = TracefsOpenToOthers();
    if (!strOpen.empty()) {
        std::printf("not tried: tracefs unreadable (EACCES): %s\n", strOpen.c_str());
        return;
    }
    {
        SCOPED_TRACE("tracefs unreadable (EACCES)");
        LeakOracle oracle;
        const CliResult r =
            RunCli({"run", strProbes, "--prog", "on_getpgid"}, AsNobodyWithBpfRights);
        EXPECT_EQ(1, r.nStatus) << r.strErr;
        EXPECT_EQ(
            "movraebpf: cannot attach program 'on_getpgid' at tracepoint/syscalls/sys_enter_getpgid: "
            "Permission denied\non stop work.\n",
            WithoutLibbpfLines(r.strErr));
        EXPECT_EQ("", r.strOut);
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// The file and offsets the command found are where the probes go; the one
// the kernel refuses is named with its reason, or, where both go in one
// multi link, the file.
TEST_F(CliProg, RefusedUprobeSaysWhatTheKernelSaid)
{
    if (UnderSanitizers()) {
        std::printf("not tried under the sanitizers: descriptors run out (EMFILE)\n");
        return;
    }
    const std::string strLib = MOVRA_TARGET_LIB;
    uint64_t ullA = 0, ullB = 0;
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_a), strLib, ullA));
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(&movra_target_b), strLib, ullB));
    const std::vector<std::string> args = {"run",      FixturePath("probes"),
                                           "--uprobe", "on_uprobe=" + strLib + ":movra_target_a",
                                           "--uprobe", "on_uprobe=" + strLib + ":movra_target_b"};
    if (movra_test::KernelHasMultiLinks()) {
        SCOPED_TRACE("one multi link");
        LeakOracle oracle;
        const CliResult r = RunWithTooFewDescriptors(args);
        EXPECT_EQ(1, r.nStatus) << r.strErr;
        // Nothing is said to be on.
        EXPECT_EQ("movraebpf: cannot attach program 'on_uprobe' at " + strLib +
                      ": Too many open files\n"
                      "on stop work.\n",
                  WithoutLibbpfLines(r.strErr));
        EXPECT_EQ("", r.strOut);
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
    SCOPED_TRACE("a link each");
    LeakOracle oracle;
    const CliResult r = RunWithTooFewDescriptors(args, true);
    EXPECT_EQ(1, r.nStatus) << r.strErr;
    const std::string strErr = WithoutLibbpfLines(r.strErr);
    const auto refused = [&](uint64_t ullOffset) {
        return "movraebpf: cannot attach program 'on_uprobe' at " + strLib + ":" +
               movra::Hex(ullOffset) + ": Too many open files\non stop work.\n";
    };
    const bool bFirst = strErr == refused(ullA);
    EXPECT_TRUE(bFirst || strErr == refused(ullB)) << r.strErr;
    EXPECT_EQ("", r.strOut);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A program given to an option that cannot place it is refused before
// load, saying what kind it is and which option places it, where the
// kernel would say a bare "Invalid argument".
TEST_F(CliProg, AProgramOfAnotherKindNamesTheOptionThatPlacesIt)
{
    const std::string strKinds = FixturePath("record_kinds");
    const struct Case {
        const char* pszFixture;
        std::vector<std::string> args;
        std::string strErr;
    } cases[] = {
        {"record_kinds",
         {"--uprobe", "on_getpgid=c:getpid"},
         "movraebpf: --uprobe: program 'on_getpgid' is a tracepoint program (section "
         "'tracepoint/syscalls/sys_enter_getpgid'), not a uprobe program; --prog on_getpgid attaches it to "
         "tracepoint syscalls:sys_enter_getpgid\n"},
        {"record_kinds",
         {"--uretprobe", "on_getsid=c:getpid"},
         "movraebpf: --uretprobe: program 'on_getsid' is a tracepoint program (section "
         "'tracepoint/syscalls/sys_enter_getsid'), not a uprobe program; --prog on_getsid attaches it to "
         "tracepoint syscalls:sys_enter_getsid\n"},
        {"record_kinds",
         {"--uprobe", "no_attach=c:getpid"},
         "movraebpf: --uprobe: program 'no_attach' is a socket_filter program (section 'socket'), not a uprobe "
         "program; no option of movraebpf places it\n"},
        {"record_kinds",
         {"--prog", "on_uprobe"},
         "movraebpf: --prog: program 'on_uprobe' is a uprobe program whose section names no FILE:SYMBOL; place "
         "it with --uprobe on_uprobe=FILE:SYMBOL\n"},
        {"probes",
         {"--prog", "on_getpgid", "--prog", "on_uretprobe"},
         "movraebpf: --prog: program 'on_uretprobe' is a uretprobe program whose section names no FILE:SYMBOL; "
         "place it with --uretprobe on_uretprobe=FILE:SYMBOL\n"},
    };
    LeakOracle oracle;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", FixturePath(c.pszFixture)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const CliResult r = RunCli(args);
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ(c.strErr, r.strErr);
        EXPECT_EQ("", r.strOut);
    }
    // What it can place goes on as before: a uprobe program as a return probe.
    const CliResult r =
        RunCli({"run", strKinds, "--uretprobe", "on_uprobe=c:getpid", "--duration", "0.1"});
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ(oracle.Leaks(), "");
}

TEST_F(CliProg, AProgramAskedForTwiceIsOnOnce)
{
    LeakOracle oracle;
    CliChild child({"run", FixturePath("probes"), "--prog", "on_getpgid", "--prog", "on_getsid",
                    "--prog", "on_getpgid"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    // The library says "on enable prog:" for each program it attaches, on
    // stderr, never among the records.
    EXPECT_EQ("", child.Out());
    EXPECT_NE(std::string::npos,
              child.Err().find(
                  "on enable prog:on_getpgid\non enable prog:on_getsid\nmovraebpf: running " +
                  FixturePath("probes") + " with 2 probes on; Ctrl-C stops\n"))
        << child.Err();
    EXPECT_EQ(child.Err().rfind("on enable prog:on_getpgid\n"),
              child.Err().find("on enable prog:on_getpgid\n"))
        << child.Err();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
