// Probe targeting through the movraebpf command: `offset` and `run` share
// one resolution, so each case is put to both where it applies.  Refusals
// need no kernel; the probes that fire do.
#include "cli_child.h"
#include "cli_records.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "numbers.h"
#include "output_capture.h"
#include "probe_lib.h"
#include "symbol_resolver.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using movra::Hex;
using namespace movra_test;

namespace {

const std::string kProbeLib = MOVRA_RV_PROBE;

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t OffsetOf(const std::string& strFile, const std::string& strSymbol)
{
    movra::ResolvedSymbol sym;
    std::string strError;
    EXPECT_TRUE(movra::ResolveSymbol(strFile, strSymbol, sym, strError)) << strError;
    return sym.ullOffset;
}

class TempDir {
public:
    TempDir()
    {
        char szDir[] = "/tmp/movra-target-XXXXXX";
        m_strDir = mkdtemp(szDir);
    }
    ~TempDir()
    {
        for (int fd : m_vecFds) {
            close(fd);
        }
        std::system(("rm -rf '" + m_strDir + "'").c_str());
    }
    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }
    std::string Fifo(const std::string& strName) const
    {
        mkfifo(Path(strName).c_str(), 0600);
        return Path(strName);
    }
    std::string Socket(const std::string& strName)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path(strName).c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        m_vecFds.push_back(fd);
        return Path(strName);
    }
    std::string Write(const std::string& strName, const std::string& strData) const
    {
        std::ofstream(Path(strName), std::ios::binary) << strData;
        return Path(strName);
    }

private:
    std::string m_strDir;
    std::vector<int> m_vecFds;
};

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
            r = RunCli({"run", strProbes, "--uprobe", "on_uprobe=" + f.strPath + ":" + pszWhere}, {}, 5000);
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
        r = RunCli({"run", FixturePath("probes"), "--uprobe", "on_uprobe=" + kProbeLib + ":" + strSymbol});
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("movraebpf: " + strWhy, r.strErr);
    }
}

// Code for another machine resolves, with a warning from `offset`; `run`
// refuses, since such a probe cannot fire here.
TEST(ProbeTarget, ForeignMachineWarnsInOffsetAndIsRefusedByRun)
{
    TempDir tmp;
    std::string strImage = ReadFile(kProbeLib);
    reinterpret_cast<Elf64_Ehdr*>(&strImage[0])->e_machine = EM_AARCH64;
    const std::string strArm = tmp.Write("arm.so", strImage);
    const std::string strWarning =
        "the file holds code for AArch64, not for this machine (x86-64): a probe there cannot fire here";
    CliResult r = RunCli({"offset", strArm, "movra_rv_sled"});
    EXPECT_EQ(0, r.nStatus);
    EXPECT_EQ(Hex(OffsetOf(kProbeLib, "movra_rv_sled")) + "\n", r.strOut);
    EXPECT_EQ("movraebpf offset: warning: " + strArm + ": movra_rv_sled: " + strWarning + "\n", r.strErr);
    r = RunCli({"run", FixturePath("probes"), "--uprobe", "on_uprobe=" + strArm + ":movra_rv_sled"});
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("movraebpf: " + strArm + ": movra_rv_sled: " + strWarning + "; not attaching\n", r.strErr);
    EXPECT_EQ("", r.strOut);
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
                        "on_uprobe=" + kProbeLib + ":movra_rv_sled" + pszAddend, "--pid", std::to_string(getpid()),
                        "--format", "json"});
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
        EXPECT_NE(std::string::npos,
                  child.Err().find("get uprobe name:on_uprobe|" + kProbeLib + "|" + Hex(ullSled + 16) + "\n"))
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
    CliChild child({"run", FixturePath("probes"), "--uprobe", "on_uprobe=" + strName + ":movra_rv_glob_one",
                    "--pid", std::to_string(getpid()), "--format", "json"},
                   [&] {
                       if (chdir(strDir.c_str()) != 0) {
                           _exit(99);
                       }
                   });
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    movra_rv_glob_one(static_cast<long>(Tag(2)));
    EXPECT_TRUE(child.WaitUntil(
        [](const std::string& strOut, const std::string&) { return CountOwn(strOut, MOVRA_KIND_UPROBE, Tag(2)) >= 1; },
        5000))
        << child.Err();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
    EXPECT_NE(std::string::npos,
              child.Err().find("get uprobe name:on_uprobe|" + strAbsolute + "|" +
                               Hex(OffsetOf(kProbeLib, "movra_rv_glob_one")) + "\n"))
        << child.Err();
    EXPECT_NE(std::string::npos, child.Err().find("(uprobes in " + strAbsolute + ")")) << child.Err();
}

}  // namespace
