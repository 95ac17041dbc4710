// An object from the wild: execsnoop of Debian's libbpf-tools, cut out of
// the program that carries it (scripts/extract-bpf-object), listed, and run
// with its own record type and its own uid filter set before load, while a
// process of another uid and one of ours exec the same program.  Skipped
// without the package, unless the kernel is required, as in CI, which
// installs it.
#include "cli_child.h"
#include "file_io.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace movra_test;
using nlohmann::json;

namespace {

const std::string kExecsnoop = "/usr/sbin/execsnoop";
const std::string kExtract = MOVRA_EXTRACT_SCRIPT;
constexpr uid_t kNobody = 65534;

// A child that takes uid and gid, waits for its cue on a pipe, then execs
// /bin/true with a marker argument.
class Execer {
public:
    Execer(uid_t uid, const char* pszMarker)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[1]);
            char c;
            // On the stack, which is resident: the tracepoint reads the
            // arguments where no page can be faulted in.
            char szProgram[] = "/bin/true";
            char szMarker[32] = {};
            std::strncpy(szMarker, pszMarker, sizeof szMarker - 1);
            char* argv[] = {szProgram, szMarker, nullptr};
            if ((uid == 0 || (setgid(uid) == 0 && setuid(uid) == 0)) && read(fds[0], &c, 1) == 1) {
                execv(szProgram, argv);
            }
            _exit(97);
        }
        close(fds[0]);
        m_nGo = fds[1];
    }
    ~Execer() { Run(); }
    // Cues it and reaps it: its exit status.
    int Run()
    {
        if (m_nGo >= 0) {
            const char c = 1;
            const bool bSent = write(m_nGo, &c, 1) == 1;
            close(m_nGo);
            m_nGo = -1;
            int nStatus = 0;
            if (bSent && waitpid(m_pid, &nStatus, 0) == m_pid && WIFEXITED(nStatus)) {
                m_nStatus = WEXITSTATUS(nStatus);
            }
        }
        return m_nStatus;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_nGo = -1;
    int m_nStatus = -1;
};

// What readelf says of the header, by its own words.
uint64_t HeaderField(const std::string& strHeader, const std::string& strField)
{
    const size_t n = strHeader.find(strField + ":");
    return n == std::string::npos
               ? 0
               : std::strtoull(strHeader.c_str() + n + strField.size() + 1, nullptr, 10);
}

class LibbpfTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kExecsnoop.c_str(), X_OK) != 0) {
            if (KernelRequired()) {
                FAIL() << "MOVRAEBPF_REQUIRE_KERNEL=1 but " << kExecsnoop
                       << " is missing: install libbpf-tools (scripts/lib/setup.sh lists it)";
            }
            GTEST_SKIP() << "libbpf-tools is not installed (" << kExecsnoop << " is missing)";
        }
        ASSERT_TRUE(m_tmp.Ok());
        m_strObject = m_tmp.Path("execsnoop.bpf.o");
        const std::string strOut = ShellOutput("/usr/bin/python3 '" + kExtract + "' " + kExecsnoop +
                                               " '" + m_strObject + "' 2>&1; echo status=$?");
        ASSERT_NE(std::string::npos, strOut.find("status=0")) << strOut;
    }

    TempDir m_tmp{"libbpf-tools"};
    std::string m_strObject;
};

// The image ends where readelf says its last part does, and libbpf opens it.
TEST_F(LibbpfTools, ExecsnoopsObjectIsCutOutWhole)
{
    const std::string strHeader = ShellOutput("readelf -h '" + m_strObject + "'");
    EXPECT_NE(std::string::npos, strHeader.find("Linux BPF")) << strHeader;
    EXPECT_NE(std::string::npos, strHeader.find("REL (Relocatable file)")) << strHeader;
    const uint64_t ullEnd = HeaderField(strHeader, "Start of section headers") +
                            HeaderField(strHeader, "Number of section headers") *
                                HeaderField(strHeader, "Size of section headers");
    EXPECT_EQ(std::to_string(ullEnd) + "\n", ShellOutput("stat -c %s '" + m_strObject + "'"));

    const CliResult r = RunCli({"list", m_strObject, "--format", "json"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const json doc = json::parse(r.strOut);
    std::vector<std::string> programs;
    for (const json& prog : doc["programs"]) {
        programs.push_back(prog["name"]);
    }
    EXPECT_NE(programs.end(),
              std::find(programs.begin(), programs.end(), "tracepoint__syscalls__sys_exit_execve"));
    bool bUid = false;
    for (const json& global : doc["globals"]) {
        bUid = bUid || (global["name"] == "targ_uid" && global["size"] == 4);
    }
    EXPECT_TRUE(bUid) << doc["globals"];

    // Its record type, which its map execs holds, and not the kernel's
    // structs its CO-RE reads bring into its BTF.
    const CliResult text = RunCli({"list", m_strObject});
    ASSERT_EQ(0, text.nStatus) << text.strErr;
    const std::vector<std::string> lines =
        Lines(text.strOut.substr(text.strOut.find("record types\n")));
    ASSERT_EQ(4u, lines.size()) << text.strOut;
    EXPECT_EQ("  NAME          SIZE", lines[1]);
    EXPECT_EQ(0u, lines[2].find("  struct event  ")) << lines[2];
    EXPECT_NE(std::string::npos, lines[3].find(" more that no map or global leads to")) << lines[3];
}

// struct event decoded, cut short as execsnoop sends it, and only the uid
// that targ_uid names, set before load: the root process's exec of the
// same program is not there.
TEST_F(LibbpfTools, ExecsnoopRunsDecodedWithItsUidFilter)
{
    MOVRA_REQUIRE_KERNEL();
    LeakOracle oracle;
    Execer nobody(kNobody, "movra-nobody");
    Execer root(0, "movra-root");
    CliChild run({"run", m_strObject, "--prog", "tracepoint__syscalls__sys_enter_execve", "--prog",
                  "tracepoint__syscalls__sys_exit_execve", "--record", "event", "--format", "json",
                  "--const", "targ_uid=" + std::to_string(kNobody)});
    ASSERT_TRUE(run.WaitRunning()) << run.Err();
    EXPECT_EQ(0, root.Run());
    EXPECT_EQ(0, nobody.Run());
    const std::string strPid = "\"pid\":" + std::to_string(nobody.Pid()) + ",";
    EXPECT_TRUE(
        run.WaitUntil([&](const std::string& strOut,
                          const std::string&) { return strOut.find(strPid) != std::string::npos; },
                      5000))
        << run.Out() << run.Err();
    run.Signal(SIGINT);
    ASSERT_EQ(0, run.Wait()) << run.Err();

    size_t nOurs = 0;
    for (const std::string& strLine : Lines(run.Out())) {
        const json j = json::parse(strLine, nullptr, false);
        if (!j.is_object() || !j.contains("record")) {
            continue;
        }
        const json& ev = j["record"];
        EXPECT_EQ(kNobody, ev["uid"]) << strLine;
        EXPECT_NE(root.Pid(), ev["pid"]) << strLine;
        if (ev["pid"] == nobody.Pid()) {
            ++nOurs;
            EXPECT_EQ("true", ev["comm"]) << strLine;
            EXPECT_EQ(getpid(), ev["ppid"]) << strLine;
            EXPECT_EQ(0, ev["retval"]) << strLine;
            EXPECT_EQ(2, ev["args_count"]) << strLine;
            EXPECT_EQ("/bin/true", ev["args"]) << strLine;  // its first argument, up to the NUL
            EXPECT_EQ(sizeof "/bin/true" + sizeof "movra-nobody", ev["args_size"]) << strLine;
            EXPECT_EQ(true, j["truncated"]) << strLine;  // sent without the unused args
        }
    }
    EXPECT_EQ(1u, nOurs) << run.Out();
    EXPECT_EQ("", oracle.Leaks());
}

}  // namespace
