// Probe targeting through the movraebpf command: `offset` and `run` share
// one resolution, so each case is put to both where it applies.  Refusals
// need no kernel; the probes that fire do.
#include "multi_kernel.h"
#include "cli_child.h"
#include "cli_records.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "numbers.h"
#include "output_capture.h"
#include "probe_lib.h"
#include "symbol_offset.h"
#include "symbol_resolver.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using movra::Hex;
using namespace movra_test;

namespace {

const std::string kProbeLib = MOVRA_RV_PROBE;

// A FIFO would block open() until a writer came; every kind of file that is
// not a regular one is refused before it is opened, by both commands.
TEST(ProbeTarget, RefusesFilesThatAreNotRegularAtOnce)
{
    TempDir tmp;
    const struct {
        std::string strPath;
        const char* pszKind;
    } files[] = {
        {tmp.Fifo("fifo"), "a FIFO"},
        {tmp.Socket("socket"), "a socket"},
        {"/dev/null", "a character device"},
        {tmp.Path(""), "a directory"},
    };
    const std::string strProbes = FixturePath("probes");
    for (const auto& f : files) {
        SCOPED_TRACE(f.strPath);
        const std::string strWhy = std::string("not a regular file (it is ") + f.pszKind + ")\n";
        CliResult r = RunCli({"offset", f.strPath, "foo"}, {}, 5000);
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf offset: " + f.strPath + ": foo: " + strWhy, r.strErr);
        for (const char* pszWhere : {"foo", "0x10"}) {
            r = RunCli({"run", strProbes, "--uprobe", "on_uprobe=" + f.strPath + ":" + pszWhere},
                       {}, 5000);
            EXPECT_EQ(1, r.nStatus);
            EXPECT_EQ("movraebpf: " + f.strPath + ": " + pszWhere + ": " + strWhy, r.strErr);
            EXPECT_EQ("", r.strOut);
        }
    }
}

// One rule for an addend past the function's end: an error in both.
TEST(ProbeTarget, AddendPastTheEndIsAnErrorInBoth)
{
    movra::ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(kProbeLib, "movra_rv_sled", sym, strError)) << strError;
    ASSERT_EQ(0x15u, sym.ullSize) << "16 nops, a 4-byte lea, ret";
    for (const char* pszAddend : {"+21", "+0x15", "+0x100000"}) {
        SCOPED_TRACE(pszAddend);
        const std::string strSymbol = std::string("movra_rv_sled") + pszAddend;
        uint64_t ullAddend = 0;
        ASSERT_TRUE(movra::ParseUnsigned(pszAddend + 1, ullAddend));
        const std::string strWhy = kProbeLib + ": " + strSymbol + ": offset +" + Hex(ullAddend) +
                                   " lies beyond the end of the function (size 0x15)\n";
        CliResult r = RunCli({"offset", kProbeLib, strSymbol});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf offset: " + strWhy, r.strErr);
        r = RunCli(
            {"run", FixturePath("probes"), "--uprobe", "on_uprobe=" + kProbeLib + ":" + strSymbol});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf: " + strWhy, r.strErr);
    }
}

// Code for another machine, or in a segment that is not executable,
// resolves, with a warning from `offset`; `run` refuses, since such a probe
// cannot fire here.
TEST(ProbeTarget, ProbesThatCannotFireWarnInOffsetAndAreRefusedByRun)
{
    TempDir tmp;
    const std::string strImage = ReadFile(kProbeLib);
    std::string strArm = strImage;
    reinterpret_cast<Elf64_Ehdr*>(&strArm[0])->e_machine = EM_AARCH64;
    std::string strNoExec = strImage;
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, strImage.data(), sizeof ehdr);
    for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
        reinterpret_cast<Elf64_Phdr*>(&strNoExec[ehdr.e_phoff + i * ehdr.e_phentsize])->p_flags &=
            ~PF_X;
    }
    movra::ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(kProbeLib, "movra_rv_sled", sym, strError)) << strError;
    const struct {
        std::string strFile;
        std::string strWarning;
    } cases[] = {
        {WriteFile(tmp.Path("arm.so"), strArm),
         "the file holds code for AArch64, not for this machine (x86-64): a probe there cannot fire here"},
        {WriteFile(tmp.Path("noexec.so"), strNoExec),
         "address " + Hex(sym.ullAddress) +
             " lies in a segment that is not executable: a probe there cannot fire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strFile);
        CliResult r = RunCli({"offset", c.strFile, "movra_rv_sled"});
        EXPECT_EQ(0, r.nStatus);
        EXPECT_EQ(Hex(sym.ullOffset) + "\n", r.strOut);
        EXPECT_EQ("movraebpf offset: warning: " + c.strFile + ": movra_rv_sled: " + c.strWarning +
                      "\n",
                  r.strErr);
        r = RunCli({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + c.strFile + ":movra_rv_sled"});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf: " + c.strFile + ": movra_rv_sled: " + c.strWarning +
                      "; not attaching\n",
                  r.strErr);
        EXPECT_EQ("", r.strOut);
    }
}

// A path may hold ": " itself: the reason keeps the file, the symbol and
// what is wrong apart, so the line names the whole path.
TEST(ProbeTarget, ReasonsNameAPathWithColonsWhole)
{
    TempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.Path("a: b: c").c_str(), 0755));
    const std::string strNotElf = WriteFile(tmp.Path("a: b: c/notelf"), "just text\n");
    const std::string strMissing = tmp.Path("a: b: c/none");
    const struct {
        std::string strFile;
        std::string strWhy;
    } cases[] = {
        {strNotElf, "not an ELF file"},
        {strMissing, "cannot open: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strFile);
        CliResult r = RunCli({"offset", c.strFile, "foo"});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf offset: " + c.strFile + ": foo: " + c.strWhy + "\n", r.strErr);
        r = RunCli({"symbols", c.strFile});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf symbols: " + c.strFile + ": " + c.strWhy + "\n", r.strErr);
        r = RunCli({"run", FixturePath("probes"), "--uprobe", "on_uprobe=" + c.strFile + ":foo"});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf: " + c.strFile + ": foo: " + c.strWhy + "\n", r.strErr);
    }
}

// A raw offset says nothing of what is there, so the file's own segments
// decide: it must be an ELF file for this machine, and the offset inside an
// executable segment, as for a symbol.
TEST(ProbeTarget, RawOffsetsOutsideExecutableCodeAreRefused)
{
    TempDir tmp;
    const std::string strImage = ReadFile(kProbeLib);
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, strImage.data(), sizeof ehdr);
    // From the program headers: an offset in a loadable segment that is
    // not executable (the data), and the end of the last one.
    uint64_t ullData = 0, ullCode = 0, ullEnd = 0;
    bool bHeaderInCode = false;
    for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, strImage.data() + ehdr.e_phoff + i * ehdr.e_phentsize, sizeof ph);
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        if ((ph.p_flags & PF_X) == 0 && (ph.p_flags & PF_W) != 0) {
            ullData = ph.p_offset + ph.p_filesz / 2;
        }
        if ((ph.p_flags & PF_X) != 0) {
            ullCode = ph.p_offset;
            bHeaderInCode = bHeaderInCode || ph.p_offset == 0;
        }
        ullEnd = std::max<uint64_t>(ullEnd, ph.p_offset + ph.p_filesz);
    }
    ASSERT_NE(0u, ullData);
    ASSERT_NE(0u, ullCode);
    std::string strArm = strImage;
    reinterpret_cast<Elf64_Ehdr*>(&strArm[0])->e_machine = EM_AARCH64;
    const std::string strArmFile = WriteFile(tmp.Path("arm.so"), strArm);
    const std::string strNoExec =
        "lies in a segment that is not executable: a probe there cannot fire; not attaching";
    struct Case {
        std::string strFile;
        uint64_t ullOffset;
        std::string strWhy;
    };
    std::vector<Case> cases = {
        {"/etc/passwd", 0x10, "not an ELF file"},
        {kProbeLib, ullData, "offset " + Hex(ullData) + " " + strNoExec},
        {kProbeLib, ullEnd + 0x1000,
         "offset " + Hex(ullEnd + 0x1000) + " lies in no loadable segment of the file"},
        {strArmFile, ullCode,
         "the file holds code for AArch64, not for this machine (x86-64): a probe there cannot fire here; not attaching"},
    };
    if (!bHeaderInCode) {
        cases.push_back({kProbeLib, 0, "offset 0x0 " + strNoExec});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strFile + ":" + Hex(c.ullOffset));
        const CliResult r = RunCli({"run", FixturePath("probes"), "--uprobe",
                                    "on_uprobe=" + c.strFile + ":" + Hex(c.ullOffset)},
                                   {}, 5000);
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf: " + c.strFile + ": " + Hex(c.ullOffset) + ": " + c.strWhy + "\n",
                  r.strErr);
        EXPECT_EQ("", r.strOut);
    }
}

class ProbeTargetRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// +16 and +0x10 are the same place, as `offset` says, and a probe there
// fires: the sled's first 16 bytes are one-byte instructions.
TEST_F(ProbeTargetRun, DecimalAndHexAddendsFireAtTheSamePlace)
{
    const uint64_t ullSled = OffsetOf(kProbeLib, "movra_rv_sled");
    for (const char* pszAddend : {"+16", "+0x10"}) {
        SCOPED_TRACE(pszAddend);
        CliResult offset = RunCli({"offset", kProbeLib, std::string("movra_rv_sled") + pszAddend});
        EXPECT_EQ(Hex(ullSled + 16) + "\n", offset.strOut);
        LeakOracle oracle;
        CliChild child({"run", FixturePath("probes"), "--uprobe",
                        "on_uprobe=" + kProbeLib + ":movra_rv_sled" + pszAddend, "--pid",
                        std::to_string(getpid()), "--format", "json", "-v"});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        EXPECT_EQ(static_cast<long>(Tag(1)) + 1, movra_rv_sled(static_cast<long>(Tag(1))));
        EXPECT_TRUE(child.WaitUntil(
            [](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(1)) >= 1;
            },
            5000))
            << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        EXPECT_NE(std::string::npos, child.Err().find("get uprobe name:on_uprobe|" + kProbeLib +
                                                      "|" + Hex(ullSled + 16) + "\n"))
            << child.Err();
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// A bare name found in the working directory reaches libbpf as the
// absolute path of that file, not as the bare name it would search for.
TEST_F(ProbeTargetRun, BareNameInTheWorkingDirectoryIsHandedOnAbsolute)
{
    const std::string strDir = kProbeLib.substr(0, kProbeLib.rfind('/'));
    const std::string strName = kProbeLib.substr(kProbeLib.rfind('/') + 1);
    char szCwd[PATH_MAX];
    ASSERT_NE(nullptr, realpath(strDir.c_str(), szCwd));
    const std::string strAbsolute = std::string(szCwd) + "/" + strName;
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + strName + ":movra_rv_glob_one", "--pid",
                    std::to_string(getpid()), "--format", "json", "-v"},
                   [&] {
                       if (chdir(strDir.c_str()) != 0) {
                           _exit(99);
                       }
                   });
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    movra_rv_glob_one(static_cast<long>(Tag(2)));
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(2)) >= 1;
        },
        5000))
        << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    EXPECT_NE(std::string::npos,
              child.Err().find("get uprobe name:on_uprobe|" + strAbsolute + "|" +
                               Hex(OffsetOf(kProbeLib, "movra_rv_glob_one")) + "\n"))
        << child.Err();
    EXPECT_NE(std::string::npos, child.Err().find("(uprobes in " + strAbsolute + ")"))
        << child.Err();
}

}  // namespace

namespace {

const std::string kCaller = MOVRA_RV_CALLER;

// The caller program as a process of its own, calling SYMBOL(TAG) in LIB
// every DELAY_MS until it is killed: watched with --pid, or calling beside
// a -c command.  With a root, it runs chroot'ed there, as /caller.
class CallerProcess {
public:
    // fnInChild runs in the child before it starts the caller; false ends it.
    CallerProcess(const std::string& strRoot, const std::string& strLib,
                  const std::string& strSymbol, long lTag, int nDelayMs,
                  const std::function<bool()>& fnInChild = nullptr)
    {
        int anPipe[2];
        if (pipe(anPipe) != 0) {
            return;
        }
        const std::string strProgram = strRoot.empty() ? kCaller : "/caller";
        const std::string strTag = std::to_string(lTag), strDelay = std::to_string(nDelayMs);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(anPipe[1], STDOUT_FILENO);
            if (fnInChild && !fnInChild()) {
                _exit(96);
            }
            if (!strRoot.empty() && (chroot(strRoot.c_str()) != 0 || chdir("/") != 0)) {
                _exit(98);
            }
            execl(strProgram.c_str(), "caller", strLib.c_str(), strSymbol.c_str(), strTag.c_str(),
                  "-1", "0", strDelay.c_str(), static_cast<char*>(nullptr));
            _exit(97);
        }
        close(anPipe[1]);
        char sz[64] = {};
        m_bReady = m_pid > 0 && read(anPipe[0], sz, sizeof sz - 1) > 0 &&
                   std::strstr(sz, "ready") != nullptr;
        m_nOut = anPipe[0];
    }
    ~CallerProcess()
    {
        Kill();
        Reap();
        if (m_nOut >= 0) {
            close(m_nOut);
        }
    }
    bool Ready() const { return m_bReady; }
    pid_t Pid() const { return m_pid; }
    // Ends it but leaves it unreaped, a zombie, until Reap.
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
        }
    }
    void Reap()
    {
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    bool m_bReady = false;
    pid_t m_pid = -1;
    int m_nOut = -1;
};

// A root for the caller: the caller and what the loader needs for it at
// the same paths, and the probe library at a path that exists only inside.
bool BuildChroot(const std::string& strRoot)
{
    auto copy = [&](const std::string& strFrom, const std::string& strTo) {
        const std::string strDir = strTo.substr(0, strTo.rfind('/'));
        return std::system(("mkdir -p '" + strDir + "' && cp -L '" + strFrom + "' '" + strTo + "'")
                               .c_str()) == 0;
    };
    bool bOk = true;
    std::istringstream ldd(ShellOutput("ldd '" + kCaller + "' '" + kProbeLib + "'"));
    std::string strLine;
    while (std::getline(ldd, strLine)) {
        const size_t nSlash = strLine.find('/');
        if (nSlash == std::string::npos || strLine.find(':') != std::string::npos) {
            continue;
        }
        const std::string strPath = strLine.substr(nSlash, strLine.find(' ', nSlash) - nSlash);
        bOk = copy(strPath, strRoot + strPath) && bOk;
    }
    bOk = bOk && copy(kCaller, strRoot + "/caller") &&
          copy(kProbeLib, strRoot + "/movra-chroot-only/libmovra_rv_probe.so");
    // Absolute links, which lead somewhere else (nowhere) from outside.
    for (const std::string& strLink :
         {std::string("/movra-chroot-only/link/libprobe.so"),
          std::string("/lib/x86_64-linux-gnu/libmovra_rv_linked.so")}) {
        bOk = bOk &&
              std::system(
                  ("mkdir -p '" + strRoot + strLink.substr(0, strLink.rfind('/')) + "'").c_str()) ==
                  0 &&
              symlink("/movra-chroot-only/libmovra_rv_probe.so", (strRoot + strLink).c_str()) == 0;
    }
    return bOk;
}

// Each of these exits 1 with its reason before anything is attached.
TEST(ProbeTarget, BadTargetsAreRefusedCleanly)
{
    const std::string strProbes = FixturePath("probes");
    const std::string strLib = "on_uprobe=" + kProbeLib + ":";
    const struct {
        std::vector<std::string> vecArgs;
        std::string strErr;
    } cases[] = {
        {{"--uprobe", strLib + "movra_rv_nothing_*"},
         "movraebpf: " + kProbeLib + ": movra_rv_nothing_*: no function matches the glob\n"},
        {{"--uprobe", strLib + "movra_rv::Shape::area"},
         "movraebpf: " + kProbeLib +
             ": movra_rv::Shape::area: is ambiguous: 2 functions have that name: "
             "movra_rv::Shape::area(long) at " +
             Hex(OffsetOf(kProbeLib, "_ZN8movra_rv5Shape4areaEl")) +
             ", movra_rv::Shape::area(long, int) at " +
             Hex(OffsetOf(kProbeLib, "_ZN8movra_rv5Shape4areaEli")) +
             "; give the parameter list, or a glob such as 'movra_rv::Shape::area*' to probe them all\n"},
        {{"--uprobe", strLib + "movra_rv_glob_*", "--max-probes", "2"},
         "movraebpf: " + kProbeLib +
             ": movra_rv_glob_*: the glob matches 3 functions, more than --max-probes 2 "
             "(each costs kernel memory and a trap on every call of its function); narrow the glob or raise "
             "--max-probes\n"},
        {{"--uprobe", strLib + "movra_rv_glob_*", "--uprobe", strLib + "movra_rv::Shape::*",
          "--max-probes", "4"},
         "movraebpf: the targets place 6 uprobes, more than --max-probes 4 (each costs kernel memory and a trap on "
         "every call of its function); narrow them or raise --max-probes\n"},
        {{"--uprobe", "on_uprobe=c:malloc", "--pid", "1073741823"},
         "movraebpf: --pid: no process 1073741823 is running\n"},
        {{"--uprobe", strLib + "movra_rv_sled", "-c", "/nonexistent/movra-cmd arg"},
         "movraebpf: cannot start '/nonexistent/movra-cmd': No such file or directory\n"},
        {{"--uprobe", strLib + "movra_rv_sled", "-c", "movra-no-such-command"},
         "movraebpf: cannot start 'movra-no-such-command': not found on PATH\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strErr);
        std::vector<std::string> vecArgs = {"run", strProbes};
        vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
        CliResult r = RunCli(vecArgs, {}, 5000);
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ(c.strErr, r.strErr);
        EXPECT_EQ("", r.strOut);
    }
    // A root that cannot be read: without the rights to trace process 1.
    CliResult r = RunCli({"run", strProbes, "--uprobe", "on_uprobe=c:malloc", "-p", "1"}, [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(99);
        }
    });
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ(
        "movraebpf: c: malloc: cannot read the root of process 1 (/proc/1/root): Permission denied\n",
        r.strErr);
    // Quotes that do not close are a usage error.
    r = RunCli({"run", strProbes, "--uprobe", strLib + "movra_rv_sled", "-c", "echo 'oops"});
    EXPECT_EQ(2, r.nStatus);
    EXPECT_EQ(0u,
              r.strErr.find("movraebpf run: --command 'echo 'oops': unterminated single quote\n"))
        << r.strErr;
}

// The pid in "command 'X' (pid N) exited with status S".
int CommandPid(const std::string& strErr)
{
    const size_t n = strErr.find("(pid ");
    return n == std::string::npos ? -1 : std::atoi(strErr.c_str() + n + 5);
}

// -c: the command starts once every probe is on (all its calls are seen),
// only its calls count, its status is ours; in json mode its stdout goes
// to stderr and stdout holds records only.
TEST_F(ProbeTargetRun, CommandRunsUnderTheProbesAndPassesItsStatus)
{
    for (const char* pszFormat : {"json", "text"}) {
        SCOPED_TRACE(pszFormat);
        LeakOracle oracle;
        const std::string strTag = std::to_string(Tag(10));
        // Another process makes the same calls all the while: none of its count.
        CallerProcess outsider("", kProbeLib, "movra_rv_glob_one", static_cast<long>(Tag(10)), 2);
        ASSERT_TRUE(outsider.Ready());
        CliResult r =
            RunCli({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + kProbeLib + ":movra_rv_glob_one", "--format", pszFormat, "-c",
                    "'" + kCaller + "' " + kProbeLib + " movra_rv_glob_one " + strTag + " 3 7 50"});
        EXPECT_EQ(7, r.nStatus) << r.strErr;
        const int nPid = CommandPid(r.strErr);
        ASSERT_GT(nPid, 0) << r.strErr;
        EXPECT_NE(std::string::npos,
                  r.strErr.find("movraebpf: command '" + kCaller + "' (pid " +
                                std::to_string(nPid) + ") exited with status 7\n"))
            << r.strErr;
        if (std::string(pszFormat) == "json") {
            EXPECT_EQ(3u,
                      CountOwn(r.strOut, MOVRA_KIND_UPROBE, Tag(10), static_cast<uint32_t>(nPid)))
                << r.strOut;
            EXPECT_EQ(0u, CountOwn(r.strOut, MOVRA_KIND_UPROBE, Tag(10),
                                   static_cast<uint32_t>(outsider.Pid())));
            EXPECT_EQ(std::string::npos, r.strOut.find("caller"))
                << "the command's stdout is not in the JSON";
            EXPECT_NE(std::string::npos, r.strErr.find("caller done\n")) << r.strErr;
        } else {
            EXPECT_NE(std::string::npos, r.strOut.find("caller done\n")) << r.strOut;
        }
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
    // A signal that ends the command is passed on as 128 + signal.
    CliResult r =
        RunCli({"run", FixturePath("probes"), "--uprobe",
                "on_uprobe=" + kProbeLib + ":movra_rv_sled", "-c", "sh -c 'kill -TERM $$'"});
    EXPECT_EQ(128 + SIGTERM, r.nStatus) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find(") was killed by signal 15 (Terminated)\n"))
        << r.strErr;
}

// Gone, or a zombie that only its new parent can reap.
bool ProcessEnded(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::string strStat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t nClose = strStat.rfind(')');
    return nClose != std::string::npos && nClose + 2 < strStat.size() && strStat[nClose + 2] == 'Z';
}

// When the run ends first (--duration, --count, a signal), it did what it was
// asked: status 0, the command's fate on stderr.  Its whole process group
// goes, so nothing that it started outlives the run.
TEST_F(ProbeTargetRun, RunThatEndsFirstExitsZeroAndLeavesNoneOfTheCommandBehind)
{
    TempDir tmp;
    const std::string strPidFile = tmp.Path("background.pid");
    const struct {
        const char* pszName;
        std::vector<std::string> args;
        std::string strCommand;
        const char* pszFate;
    } cases[] = {
        {"--duration, a command with a background child",
         {"--duration", "0.3"},
         "sh -c 'sleep 30 & echo $! > " + strPidFile + "; exec sleep 30'",
         ") was killed by signal 15 (Terminated)\n"},
        {"--duration, a command that ignores SIGTERM",
         {"--duration", "0.3"},
         "sh -c 'trap \"\" TERM; sleep 30 & echo $! > " + strPidFile + "; exec sleep 30'",
         ") was killed by signal 9 (Killed)\n"},
        {"--count",
         {"--count", "1"},
         "sh -c 'sleep 30 & echo $! > " + strPidFile + "; exec \"" + kCaller + "\" " + kProbeLib +
             " movra_rv_sled 0 -1 0 1000'",
         ") was killed by signal 15 (Terminated)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        unlink(strPidFile.c_str());
        std::vector<std::string> args = {"run",      FixturePath("probes"),
                                         "--uprobe", "on_uprobe=" + kProbeLib + ":movra_rv_sled",
                                         "-c",       c.strCommand};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = RunCli(args, {}, 15000);
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        EXPECT_NE(std::string::npos, r.strErr.find(c.pszFate)) << r.strErr;
        const pid_t background = std::atoi(ReadFile(strPidFile).c_str());
        ASSERT_GT(background, 0);
        bool bEnded = false;
        for (int i = 0; i < 100 && !(bEnded = ProcessEnded(background)); ++i) {
            usleep(20 * 1000);
        }
        EXPECT_TRUE(bEnded) << "the command's background child " << background
                            << " outlived the run";
        if (!bEnded) {
            kill(background, SIGKILL);
        }
    }
}

// A command that is found but cannot be run (not a program the kernel
// knows) fails at exec, once the probes are on: exit 1, all taken down.
TEST_F(ProbeTargetRun, CommandThatCannotExecLeavesNothingAttached)
{
    TempDir tmp;
    const std::string strJunk = WriteFile(tmp.Path("junk"), std::string("movra\0\1\2", 8));
    ASSERT_EQ(0, chmod(strJunk.c_str(), 0755));
    LeakOracle oracle;
    CliResult r = RunCli({"run", FixturePath("probes"), "--uprobe",
                          "on_uprobe=" + kProbeLib + ":movra_rv_sled", "-c", strJunk + " arg"});
    EXPECT_EQ(1, r.nStatus) << r.strErr;
    EXPECT_NE(std::string::npos,
              r.strErr.find("movraebpf: cannot start '" + strJunk + "': Exec format error\n"))
        << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("on stop work.\n")) << r.strErr;
    EXPECT_EQ("", r.strOut);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A run that fails while its command runs (here: its records cannot be
// written) takes the command down too, and keeps its own status.
TEST_F(ProbeTargetRun, FailedRunEndsItsCommand)
{
    LeakOracle oracle;
    const std::string strTag = std::to_string(Tag(50));
    CliResult r = RunCli(
        {"run", FixturePath("probes"), "--uprobe", "on_uprobe=" + kProbeLib + ":movra_rv_glob_one",
         "-c", "'" + kCaller + "' " + kProbeLib + " movra_rv_glob_one " + strTag + " -1 0 1"},
        [] {
            const int fd = open("/dev/full", O_WRONLY);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                _exit(99);
            }
        },
        10000);
    EXPECT_EQ(1, r.nStatus) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("movraebpf: cannot write records: ")) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find(") was killed by signal 15 (Terminated)\n"))
        << r.strErr;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// --pid: when the process ends, so does the run, even while the process
// is a zombie that its parent has not reaped.
TEST_F(ProbeTargetRun, RunStopsWhenTheWatchedProcessExits)
{
    LeakOracle oracle;
    CallerProcess caller("", kProbeLib, "movra_rv_glob_two", static_cast<long>(Tag(40)), 10);
    ASSERT_TRUE(caller.Ready());
    const uint32_t uPid = static_cast<uint32_t>(caller.Pid());
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + kProbeLib + ":movra_rv_glob_two", "-p",
                    std::to_string(caller.Pid()), "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    EXPECT_TRUE(child.WaitUntil(
        [uPid](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(40), uPid) >= 1;
        },
        5000))
        << child.Err();
    caller.Kill();
    const std::string strGone =
        "movraebpf: process " + std::to_string(uPid) + " has exited; stopping\n";
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string&, const std::string& strErr) {
            return strErr.find(strGone) != std::string::npos;
        },
        5000))
        << child.Err();
    EXPECT_EQ(0, child.Wait(5000)) << child.Err();
    caller.Reap();
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// c:getpid, the shorthand for the C library, fires in the command; -v and
// the ready line name the file chosen.
TEST_F(ProbeTargetRun, LibcShorthandFires)
{
    CliResult r =
        RunCli({"run", FixturePath("probes"), "--uprobe", "on_uprobe=c:getpid", "-v", "--format",
                "json", "-c", "'" + kCaller + "' " + kProbeLib + " movra_rv_glob_one 1 4 0"});
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    const int nPid = CommandPid(r.strErr);
    ASSERT_GT(nPid, 0) << r.strErr;
    EXPECT_GE(OwnRecords(r.strOut, static_cast<uint32_t>(nPid)).size(), 4u) << r.strOut;
    char szLibc[PATH_MAX];
    Dl_info info{};
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&getpid), &info));
    ASSERT_NE(nullptr, realpath(info.dli_fname, szLibc));
    EXPECT_NE(std::string::npos, r.strErr.find("with 1 probe on (uprobes in ")) << r.strErr;
    const size_t nIn = r.strErr.find("(uprobes in ") + 12;
    char szFound[PATH_MAX];
    const std::string strChosen = r.strErr.substr(nIn, r.strErr.find(')', nIn) - nIn);
    ASSERT_NE(nullptr, realpath(strChosen.c_str(), szFound));
    EXPECT_STREQ(szLibc, szFound);
    EXPECT_NE(std::string::npos,
              r.strErr.find("movraebpf: c: " + strChosen +
                            " (found through the loader's cache (ld.so.cache))\n"))
        << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("movraebpf: uprobe on_uprobe at " + strChosen + ":" +
                                               Hex(OffsetOf(strChosen, "getpid")) + " getpid"))
        << r.strErr;
}

// One probe per function a glob matches, through the per-offset keys; the
// IFUNC and the import among the names are skipped with a note, and a
// function named twice is one probe.
TEST_F(ProbeTargetRun, GlobPlacesOneProbePerFunction)
{
    LeakOracle oracle;
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + kProbeLib + ":movra_rv_glob_*", "--uprobe",
                    "on_uprobe=" + kProbeLib + ":movra_rv_glob_two", "-v", "--pid",
                    std::to_string(getpid()), "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    movra_rv_glob_one(static_cast<long>(Tag(11)));
    movra_rv_glob_two(static_cast<long>(Tag(12)));
    movra_rv_glob_three(static_cast<long>(Tag(13)));
    movra_rv_glob_ifunc(static_cast<long>(Tag(14)));
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(11)) == 1 &&
                   CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(12)) == 1 &&
                   CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(13)) == 1;
        },
        5000))
        << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    EXPECT_EQ(0u, CountOwn(child.Out(), MOVRA_KIND_UPROBE, Tag(14)));
    const std::string& strErr = child.Err();
    EXPECT_NE(std::string::npos, strErr.find("with 3 probes on")) << strErr;
    for (const char* pszName : {"movra_rv_glob_one", "movra_rv_glob_two", "movra_rv_glob_three"}) {
        const std::string strAt = kProbeLib + ":" + Hex(OffsetOf(kProbeLib, pszName));
        EXPECT_NE(std::string::npos,
                  strErr.find("movraebpf: uprobe on_uprobe at " + strAt + " " + pszName + "\n"))
            << strErr;
        EXPECT_NE(std::string::npos, strErr.find("get uprobe name:on_uprobe|" + kProbeLib + "|" +
                                                 Hex(OffsetOf(kProbeLib, pszName)) + "\n"));
    }
    EXPECT_NE(std::string::npos,
              strErr.find("movraebpf: note: skipped movra_rv_glob_ifunc: an IFUNC"))
        << strErr;
    EXPECT_NE(std::string::npos,
              strErr.find("movraebpf: note: skipped movra_rv_glob_import: an import"))
        << strErr;
    EXPECT_NE(std::string::npos,
              strErr.find("movraebpf: note: on_uprobe at " + kProbeLib + ":" +
                          Hex(OffsetOf(kProbeLib, "movra_rv_glob_two")) + " is already placed\n"))
        << strErr;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// Without -v a glob is one line on stderr, in every format: how many went
// on, in which file, on what kind of link; none of its probes' own lines,
// and nothing of the library's among the records.
TEST_F(ProbeTargetRun, GlobIsToldInOneLine)
{
    const std::string strLink =
        movra_test::KernelHasMultiLinks() ? " (one multi link)" : " (one link each)";
    for (const char* pszFormat : {"text", "json"}) {
        SCOPED_TRACE(pszFormat);
        LeakOracle oracle;
        CliChild child({"run", FixturePath("probes"), "--uprobe",
                        "on_uprobe=" + kProbeLib + ":movra_rv_glob_*", "--pid",
                        std::to_string(getpid()), "--format", pszFormat});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        const std::string strErr = WithoutLibbpfLines(child.Err());
        EXPECT_NE(std::string::npos, strErr.find("movraebpf: on_uprobe: 3 probes on in " +
                                                 kProbeLib + strLink + "\nmovraebpf: running "))
            << strErr;
        for (const char* pszLine : {"get uprobe name:", "on enable prog:"}) {
            EXPECT_EQ(std::string::npos, strErr.find(pszLine)) << strErr;
            EXPECT_EQ(std::string::npos, child.Out().find(pszLine)) << child.Out();
        }
        EXPECT_EQ(std::string::npos, child.Out().find("on stop work.")) << child.Out();
        EXPECT_NE(std::string::npos, strErr.find("on stop work.\n")) << strErr;
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// A glob over a function's names probes it once, by its exported name,
// where its internal aliases sort first; the probe fires.
TEST_F(ProbeTargetRun, GlobNamesAnAliasedFunctionByItsExportedName)
{
    const std::string strLib = MOVRA_RV_ALIASES;
    void* pLib = dlopen(strLib.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, pLib) << dlerror();
    const auto pfnCaller = reinterpret_cast<long (*)(long)>(dlsym(pLib, "movra_rv_alias_caller"));
    ASSERT_NE(nullptr, pfnCaller);
    LeakOracle oracle;
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + strLib + ":*movra_rv_alias", "-v", "--pid",
                    std::to_string(getpid()), "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    pfnCaller(static_cast<long>(Tag(41)));
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(41)) == 1;
        },
        5000))
        << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    dlclose(pLib);
    const std::string& strErr = child.Err();
    EXPECT_NE(std::string::npos, strErr.find("with 1 probe")) << strErr;
    EXPECT_NE(std::string::npos,
              strErr.find("movraebpf: uprobe on_uprobe at " + strLib + ":" +
                          Hex(OffsetOf(strLib, "movra_rv_alias@@V2")) + " movra_rv_alias@@V2\n"))
        << strErr;
    EXPECT_EQ(std::string::npos, strErr.find("__GI_movra_rv_alias\n")) << strErr;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// strlen is an IFUNC: the implementation it picks on this CPU has no
// exported name, only one in the C library's separate debug file.  By that
// name it resolves to the offset the kernel maps strlen's code from, and a
// probe there fires.
TEST_F(ProbeTargetRun, IfuncImplementationByItsNameInTheDebugFile)
{
    using Strlen = size_t (*)(const char*);
    // From libc itself: a sanitizer puts its own strlen first in the global scope.
    void* pLibc = dlopen(LibcPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, pLibc) << dlerror();
    const auto pfnStrlen = reinterpret_cast<Strlen>(dlsym(pLibc, "strlen"));
    dlclose(pLibc);
    ASSERT_NE(nullptr, pfnStrlen);
    uint64_t ullPicked = 0;
    ASSERT_TRUE(KernelFileOffset(reinterpret_cast<void*>(pfnStrlen), LibcPath(), ullPicked));
    const CliResult list = RunCli({"symbols", "c", "__strlen_*"});
    if (list.nStatus != 0) {
        GTEST_SKIP() << "the C library's separate debug file (libc6-dbg) is not installed: "
                     << list.strErr;
    }
    std::string strPicked;
    for (const std::string& strLine : Lines(list.strOut)) {
        std::istringstream in(strLine);
        std::string strOffset, strSize, strTable, strKind, strSymbol;
        if (in >> strOffset >> strSize >> strTable >> strKind >> strSymbol &&
            strOffset == Hex(ullPicked)) {
            EXPECT_EQ("", strPicked) << "two names at one offset";
            strPicked = strSymbol;
        }
    }
    ASSERT_NE("", strPicked) << "no __strlen_* at " << Hex(ullPicked) << ":\n" << list.strOut;
    CliChild child({"run", FixturePath("probes"), "--uprobe", "on_uprobe=c:" + strPicked, "-v",
                    "--pid", std::to_string(getpid()), "--format", "json"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    static const char kText[] = "movra";
    const char* volatile pszText = kText;
    EXPECT_EQ(5u, pfnStrlen(pszText));
    const auto ullArg = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(kText));
    EXPECT_TRUE(child.WaitUntil(
        [ullArg](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, ullArg) >= 1;
        },
        5000))
        << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    EXPECT_NE(std::string::npos, child.Err().find("movraebpf: note: .symtab from the debug file "))
        << child.Err();
    EXPECT_NE(std::string::npos, child.Err().find("|" + Hex(ullPicked) + "\n")) << child.Err();
}

// A C++ overload by the name its author wrote: only that overload fires.
TEST_F(ProbeTargetRun, OverloadedCxxFunctionByItsSignature)
{
    CliChild child({"run", FixturePath("probes"), "--uprobe",
                    "on_uprobe=" + kProbeLib + ":movra_rv::Shape::area(long, int)", "--pid",
                    std::to_string(getpid()), "--format", "json", "-v"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    EXPECT_EQ(static_cast<long>(Tag(20)) + 10, movra_rv::Shape::area(static_cast<long>(Tag(20))));
    EXPECT_EQ(static_cast<long>(Tag(21)) + 23,
              movra_rv::Shape::area(static_cast<long>(Tag(21)), 3));
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(21)) == 1;
        },
        5000))
        << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    EXPECT_EQ(0u, CountOwn(child.Out(), MOVRA_KIND_UPROBE, Tag(20)));
    EXPECT_NE(std::string::npos,
              child.Err().find("get uprobe name:on_uprobe|" + kProbeLib + "|" +
                               Hex(OffsetOf(kProbeLib, "_ZN8movra_rv5Shape4areaEli")) + "\n"));
}

// A clone by the name `symbols` prints for it, and by the name of what it
// copies (with -v's word that it is a clone): the probe fires in the clone.
TEST_F(ProbeTargetRun, CloneByItsPrintedNameFires)
{
    const std::string strClone = "_ZNK8movra_rv3Box6radiusEl.isra.0";
    const CliResult list =
        RunCli({"symbols", kProbeLib, "movra_rv::Box::radius(long) const [clone .isra.0]"});
    ASSERT_EQ(0, list.nStatus) << list.strErr;
    EXPECT_NE(
        std::string::npos,
        list.strOut.find(" " + strClone + "  movra_rv::Box::radius(long) const [clone .isra.0]\n"))
        << list.strOut;
    const std::string strNote =
        "movraebpf: note: movra_rv::Box::radius(long) const is here only as the clone";
    for (const char* pszName : {"movra_rv::Box::radius(long) const [clone .isra.0]",
                                "movra_rv::Box::radius(long) const"}) {
        SCOPED_TRACE(pszName);
        LeakOracle oracle;
        CliChild child({"run", FixturePath("probes"), "--uprobe",
                        "on_uprobe=" + kProbeLib + ":" + pszName, "-v", "--pid",
                        std::to_string(getpid()), "--format", "json"});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        EXPECT_EQ(static_cast<long>(Tag(22)) + 60,
                  movra_rv::radius_clone(static_cast<long>(Tag(22))));
        EXPECT_TRUE(child.WaitUntil(
            [](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(22)) == 1;
            },
            5000))
            << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        EXPECT_NE(std::string::npos,
                  child.Err().find("get uprobe name:on_uprobe|" + kProbeLib + "|" +
                                   Hex(OffsetOf(kProbeLib, strClone)) + "\n"))
            << child.Err();
        EXPECT_EQ(std::string(pszName).find("[clone") == std::string::npos,
                  child.Err().find(strNote) != std::string::npos)
            << child.Err();
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// A process in a chroot, its library at a path that exists only inside:
// --pid resolves through /proc/PID/root, by absolute path and by bare name,
// and through absolute links as the process itself follows them.
TEST_F(ProbeTargetRun, ChrootProcessIsProbedInItsOwnFiles)
{
    TempDir tmp;
    ASSERT_TRUE(BuildChroot(tmp.Path("root")));
    CallerProcess caller(tmp.Path("root"), "/movra-chroot-only/libmovra_rv_probe.so",
                         "movra_rv_glob_two", static_cast<long>(Tag(30)), 20);
    ASSERT_TRUE(caller.Ready());
    // Once its loader is done: a FIFO where the loader's cache would be,
    // which a bare name's search must not wait on.
    ASSERT_EQ(0, mkdir(tmp.Path("root/etc").c_str(), 0755));
    ASSERT_EQ(0, mkfifo(tmp.Path("root/etc/ld.so.cache").c_str(), 0600));
    struct stat st;
    ASSERT_NE(0, stat("/movra-chroot-only", &st))
        << "the library path must not exist outside the chroot";
    const std::string strInside =
        "/proc/" + std::to_string(caller.Pid()) + "/root/movra-chroot-only/libmovra_rv_probe.so";
    const uint64_t ullTwo = OffsetOf(kProbeLib, "movra_rv_glob_two");
    for (const std::string& strFile :
         {std::string("/movra-chroot-only/libmovra_rv_probe.so"), std::string("movra_rv_probe"),
          std::string("/movra-chroot-only/link/libprobe.so"), std::string("movra_rv_linked")}) {
        SCOPED_TRACE(strFile);
        LeakOracle oracle;
        CliChild child({"run", FixturePath("probes"), "--uprobe",
                        "on_uprobe=" + strFile + ":movra_rv_glob_two", "-p",
                        std::to_string(caller.Pid()), "-v", "--format", "json"});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        const uint32_t uPid = static_cast<uint32_t>(caller.Pid());
        EXPECT_TRUE(child.WaitUntil(
            [uPid](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(30), uPid) >= 2;
            },
            5000))
            << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        // The probe went on the descriptor the resolver opened inside the
        // root (no path is walked again from ours: it fired there); the
        // library's line and the ready line name the library inside the
        // chroot as it was resolved: by /proc/PID/root, or by the path the
        // kernel showed for the mapping, the same inode.
        const std::string strIn = "(uprobes in ";
        const size_t nIn = child.Err().find(strIn);
        ASSERT_NE(std::string::npos, nIn) << child.Err();
        const std::string strPath =
            child.Err().substr(nIn + strIn.size(), child.Err().find(')', nIn) - nIn - strIn.size());
        EXPECT_NE(std::string::npos, child.Err().find("get uprobe name:on_uprobe|" + strPath + "|" +
                                                      Hex(ullTwo) + "\n"))
            << child.Err();
        EXPECT_EQ(std::string::npos, child.Err().find("/proc/self/fd/")) << child.Err();
        struct stat stShown, stInside;
        ASSERT_EQ(0, stat(strPath.c_str(), &stShown)) << strPath;
        ASSERT_EQ(0, stat(strInside.c_str(), &stInside));
        EXPECT_EQ(stInside.st_ino, stShown.st_ino) << strPath;
        if (strFile != "movra_rv_probe") {
            EXPECT_EQ(strInside, strPath);
        }
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// Explicit targets in one file share one reading of it, whatever names
// reach it: one program's probes there go on together, in one link where
// the kernel has multi links, and the function the process calls fires.
// Under another root each name is walked inside it and opens the file anew.
TEST_F(ProbeTargetRun, ExplicitTargetsInOneFileGoOnTogether)
{
    TempDir tmp;
    const std::string strRoot = tmp.Path("root");
    ASSERT_TRUE(BuildChroot(strRoot));
    ASSERT_EQ(0, symlink(kProbeLib.c_str(), tmp.Path("linked.so").c_str()));
    const std::string strDir = kProbeLib.substr(0, kProbeLib.rfind('/'));
    const std::string strBase = kProbeLib.substr(kProbeLib.rfind('/') + 1);
    const struct {
        const char* pszName;
        std::string strRoot;  // "" for ours
        std::string strLib;   // as the caller opens it
        std::vector<std::string>
            vecNames;  // of the one file, for glob_one, glob_two and glob_three
    } cases[] = {
        {"our root", "", kProbeLib, {kProbeLib, tmp.Path("linked.so"), strDir + "/./" + strBase}},
        {"a chroot",
         strRoot,
         "/movra-chroot-only/libmovra_rv_probe.so",
         {"/movra-chroot-only/libmovra_rv_probe.so", "/movra-chroot-only/link/libprobe.so",
          "movra_rv_probe"}},
    };
    const bool bMulti = movra_test::KernelHasMultiLinks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CallerProcess caller(c.strRoot, c.strLib, "movra_rv_glob_two", static_cast<long>(Tag(31)),
                             20);
        ASSERT_TRUE(caller.Ready());
        LeakOracle oracle;
        std::vector<std::string> args = {
            "run", FixturePath("probes"), "-p", std::to_string(caller.Pid()), "--format", "json",
            "-v"};
        const char* const apszFunctions[] = {"movra_rv_glob_one", "movra_rv_glob_two",
                                             "movra_rv_glob_three"};
        for (size_t i = 0; i < c.vecNames.size(); ++i) {
            args.insert(args.end(),
                        {"--uprobe", "on_uprobe=" + c.vecNames[i] + ":" + apszFunctions[i]});
        }
        CliChild child(args);
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        const std::vector<std::string> vecLinks = LinkTypesOf(child.Pid());
        const uint32_t uPid = static_cast<uint32_t>(caller.Pid());
        EXPECT_TRUE(child.WaitUntil(
            [uPid](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(31), uPid) >= 2;
            },
            5000))
            << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        EXPECT_NE(std::string::npos, child.Err().find(" with 3 probes on")) << child.Err();
        EXPECT_EQ(bMulti ? std::vector<std::string>{"uprobe_multi"}
                         : std::vector<std::string>(3, "perf"),
                  vecLinks);
        // Every probe named by the one file it went on.
        std::set<std::string> setAttached;
        for (const std::string& strLine : Lines(child.Err())) {
            const std::string strKey = "get uprobe name:on_uprobe|";
            if (strLine.compare(0, strKey.size(), strKey) == 0) {
                setAttached.insert(
                    strLine.substr(strKey.size(), strLine.rfind('|') - strKey.size()));
            }
        }
        EXPECT_EQ(1u, setAttached.size()) << child.Err();
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// A link swapped in after resolution, inside the process's root, must not
// take the probe out of it: the attach goes through the descriptor the
// resolver opened there.  /swap flips between a directory that holds the
// caller's library (a hard link) and an absolute link to a directory of
// ours with a copy of it, which the caller does not run.  Each run either
// refuses (the walk met the link, which leads nowhere inside the root) or
// fires in the caller.
TEST_F(ProbeTargetRun, LinkSwappedInAfterResolutionKeepsTheProbeInTheRoot)
{
    TempDir tmp;
    const std::string strRoot = tmp.Path("root");
    ASSERT_TRUE(BuildChroot(strRoot));
    ASSERT_EQ(0, mkdir(tmp.Path("host").c_str(), 0755));
    WriteFile(tmp.Path("host/libprobe.so"), ReadFile(kProbeLib));
    ASSERT_EQ(0, mkdir((strRoot + "/swap").c_str(), 0755));
    ASSERT_EQ(0, link((strRoot + "/movra-chroot-only/libmovra_rv_probe.so").c_str(),
                      (strRoot + "/swap/libprobe.so").c_str()));
    ASSERT_EQ(0, symlink(tmp.Path("host").c_str(), (strRoot + "/swap-link").c_str()));
    CallerProcess caller(strRoot, "/movra-chroot-only/libmovra_rv_probe.so", "movra_rv_glob_two",
                         static_cast<long>(Tag(31)), 2);
    ASSERT_TRUE(caller.Ready());
    const uint32_t uPid = static_cast<uint32_t>(caller.Pid());
    std::atomic<bool> bStop{false};
    std::thread flipper([&] {
        const std::string strA = strRoot + "/swap", strB = strRoot + "/swap-link";
        while (!bStop) {
            syscall(SYS_renameat2, AT_FDCWD, strA.c_str(), AT_FDCWD, strB.c_str(), RENAME_EXCHANGE);
            usleep(200);
        }
    });
    int nPlaced = 0, nElsewhere = 0;
    for (int i = 0; i < 20; ++i) {
        CliChild child({"run", FixturePath("probes"), "--uprobe",
                        "on_uprobe=/swap/libprobe.so:movra_rv_glob_two", "-p", std::to_string(uPid),
                        "--format", "json"});
        if (!child.WaitRunning()) {
            EXPECT_EQ(1, child.Wait()) << child.Err();
            continue;
        }
        ++nPlaced;
        const bool bFired = child.WaitUntil(
            [uPid](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(31), uPid) >= 1;
            },
            2000);
        nElsewhere += bFired ? 0 : 1;
        child.Signal(SIGINT);
        EXPECT_EQ(0, child.Wait()) << child.Err();
    }
    bStop = true;
    flipper.join();
    EXPECT_EQ(0, nElsewhere) << nElsewhere << " of " << nPlaced
                             << " probes went on a file outside the root";
    EXPECT_GT(nPlaced, 0);
}

// A process in a mount namespace of its own, with another file mounted
// over a library's name: -p probes the file the process maps, by the path
// and by the bare name, never ours of that name.  The mount lives and dies
// in the child's namespace.
TEST_F(ProbeTargetRun, ProcessInItsOwnMountNamespaceIsProbedInItsOwnFile)
{
    TempDir tmp;
    const std::string strOurs = WriteFile(tmp.Path("libmovra_rv_bound.so"), ReadFile(kProbeLib));
    const std::string strTheirs = WriteFile(tmp.Path("theirs.so"), ReadFile(kProbeLib));
    CallerProcess caller("", strOurs, "movra_rv_glob_two", static_cast<long>(Tag(32)), 10, [&] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(strTheirs.c_str(), strOurs.c_str(), nullptr, MS_BIND, nullptr) == 0;
    });
    if (!caller.Ready()) {
        GTEST_SKIP() << "cannot make a mount namespace here";
    }
    const uint32_t uPid = static_cast<uint32_t>(caller.Pid());
    struct stat stOurs, stTheirs;
    ASSERT_EQ(0, stat(strOurs.c_str(), &stOurs));
    ASSERT_EQ(0, stat(strTheirs.c_str(), &stTheirs));
    ASSERT_NE(stOurs.st_ino, stTheirs.st_ino);
    for (const std::string& strFile : {strOurs, std::string("movra_rv_bound")}) {
        SCOPED_TRACE(strFile);
        LeakOracle oracle;
        CliChild child({"run", FixturePath("probes"), "--uprobe",
                        "on_uprobe=" + strFile + ":movra_rv_glob_two", "-p", std::to_string(uPid),
                        "-v", "--format", "json"});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        EXPECT_TRUE(child.WaitUntil(
            [uPid](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(32), uPid) >= 2;
            },
            5000))
            << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        // Named as resolved, though the kernel got the file the process maps.
        EXPECT_NE(std::string::npos,
                  child.Err().find("get uprobe name:on_uprobe|/proc/" + std::to_string(uPid) +
                                   "/root" + strOurs + "|" +
                                   Hex(OffsetOf(kProbeLib, "movra_rv_glob_two")) + "\n"))
            << child.Err();
        EXPECT_EQ(std::string::npos, child.Err().find("/proc/self/fd/")) << child.Err();
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

// A file mounted over the library's name after the process mapped it: the
// name now leads to another file than the one it runs.  With the rights to
// read /proc/PID/map_files the mapped one is probed through it; without,
// the target is refused, naming both files.
TEST_F(ProbeTargetRun, FileMountedOverAMappedNameIsProbedThroughMapFilesOrRefused)
{
    TempDir tmp;
    ASSERT_EQ(0, chmod(tmp.Dir().c_str(), 0755));
    const std::string strOurs = WriteFile(tmp.Path("libmovra_rv_over.so"), ReadFile(kProbeLib));
    const std::string strTheirs = WriteFile(tmp.Path("theirs.so"), ReadFile(kProbeLib));
    ASSERT_EQ(0, chmod(strOurs.c_str(), 0755));
    ASSERT_EQ(0, chmod(strTheirs.c_str(), 0755));
    // The caller, unprivileged, in a mount namespace of its own.
    CallerProcess caller("", strOurs, "movra_rv_glob_two", static_cast<long>(Tag(33)), 10, [] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               setgid(65534) == 0 && setuid(65534) == 0;
    });
    if (!caller.Ready()) {
        GTEST_SKIP() << "cannot make a mount namespace here";
    }
    const pid_t pid = caller.Pid();
    // Then, in its namespace only, another file over the name it mapped.
    const pid_t helper = fork();
    if (helper == 0) {
        const int fd = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY);
        _exit(fd >= 0 && setns(fd, CLONE_NEWNS) == 0 &&
                      mount(strTheirs.c_str(), strOurs.c_str(), nullptr, MS_BIND, nullptr) == 0
                  ? 0
                  : 1);
    }
    int nStatus = -1;
    ASSERT_EQ(helper, waitpid(helper, &nStatus, 0));
    ASSERT_EQ(0, nStatus);
    struct stat stOurs, stTheirs;
    ASSERT_EQ(0, stat(strOurs.c_str(), &stOurs));
    ASSERT_EQ(0, stat(strTheirs.c_str(), &stTheirs));
    const std::string strTarget = "on_uprobe=" + strOurs + ":movra_rv_glob_two";
    {
        LeakOracle oracle;
        const uint32_t uPid = static_cast<uint32_t>(pid);
        CliChild child({"run", FixturePath("probes"), "--uprobe", strTarget, "-p",
                        std::to_string(pid), "-v", "--format", "json"});
        ASSERT_TRUE(child.WaitRunning()) << child.Err();
        EXPECT_TRUE(child.WaitUntil(
            [uPid](const std::string& strOut, const std::string&) {
                return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(33), uPid) >= 2;
            },
            5000))
            << child.Err();
        child.Signal(SIGINT);
        ASSERT_EQ(0, child.Wait());
        EXPECT_NE(std::string::npos, child.Err().find("/map_files/")) << child.Err();
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
    auto identity = [](const struct stat& st) {
        return "device " + std::to_string(major(st.st_dev)) + ":" +
               std::to_string(minor(st.st_dev)) + ", inode " + std::to_string(st.st_ino);
    };
    const CliResult r = RunCli(
        {"run", FixturePath("probes"), "--uprobe", strTarget, "-p", std::to_string(pid)}, [] {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(99);
            }
        });
    EXPECT_EQ(1, r.nStatus);
    const std::string strPrefix = "movraebpf: /proc/" + std::to_string(pid) + "/root" + strOurs +
                                  ": movra_rv_glob_two: process " + std::to_string(pid) +
                                  " has another file mapped under this name (" + identity(stOurs) +
                                  "; this one is " + identity(stTheirs) + "), and /proc/" +
                                  std::to_string(pid) + "/map_files/";
    EXPECT_EQ(0u, r.strErr.find(strPrefix)) << r.strErr;
    EXPECT_NE(
        std::string::npos,
        r.strErr.find(
            " cannot be opened (cannot open: Operation not permitted): not probing a file it does "
            "not run\n"))
        << r.strErr;
    EXPECT_EQ("", r.strOut);
}

}  // namespace
