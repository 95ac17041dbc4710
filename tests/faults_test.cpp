// Faults and hostile input: every row must end in a clean result with the
// exact output, leave nothing open in the kernel, and leave the instance
// able to start, switch, deliver and stop afterwards.
#include "event_sink.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "key_lines.h"
#include "movraebpf.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "temp_dir.h"
#include "working_module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" long movra_target_a(long tag);

using namespace movra_test;

namespace {

const char kProbes[] = "probes";
const uint64_t kBig = 64 * 1024;

void CopyFile(const std::string& strFrom, const std::string& strTo)
{
    std::ifstream in(strFrom, std::ios::binary);
    std::ofstream out(strTo, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// A private copy of the target library, loaded under its own path, so that
// a probe on the copy's inode fires only through this handle.
class LoadedCopy {
public:
    explicit LoadedCopy(const std::string& strPath)
    {
        m_pLib = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_pLib != nullptr) {
            m_pfn = reinterpret_cast<long (*)(long)>(dlsym(m_pLib, "movra_target_a"));
        }
    }
    ~LoadedCopy()
    {
        if (m_pLib != nullptr) {
            dlclose(m_pLib);
        }
    }
    bool Ok() const { return m_pfn != nullptr; }
    long Call(long tag) const { return m_pfn(tag); }

private:
    void* m_pLib = nullptr;
    long (*m_pfn)(long) = nullptr;
};

struct Outcome {
    bool bResult = false;
    std::string strOut;
    std::string strErr;  // stderr without libbpf's own lines

    bool operator==(const Outcome& o) const
    {
        return bResult == o.bResult && strOut == o.strOut && strErr == o.strErr;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << (o.bResult ? "true" : "false") << ", out [" << o.strOut << "], err [" << o.strErr
              << "]";
}

// Runs fn with output captured.  strHide, when given, is replaced in stderr
// before libbpf's lines are dropped: libbpf quotes paths, and a path with a
// newline would otherwise split its line.
Outcome Measure(const std::function<bool()>& fn, const std::string& strHide = "")
{
    OutputCapture cap;
    Outcome o;
    o.bResult = fn();
    cap.Finish();
    o.strOut = cap.Out();
    std::string strErr = cap.Err();
    if (!strHide.empty()) {
        for (size_t n = strErr.find(strHide); n != std::string::npos; n = strErr.find(strHide, n)) {
            strErr.replace(n, strHide.size(), "<path>");
        }
    }
    o.strErr = WithoutLibbpfLines(strErr);
    return o;
}

// Runs fn in a forked child and returns the text it reports, followed by how
// the child ended.  The parent's instance is idle while this runs.
std::string InChild(const std::function<std::string()>& fn)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string strReport = fn();
        const char* p = strReport.data();
        size_t nLeft = strReport.size();
        while (nLeft > 0) {
            ssize_t n = write(fds[1], p, nLeft);
            if (n <= 0) {
                break;
            }
            p += n;
            nLeft -= static_cast<size_t>(n);
        }
        // _exit: the child holds copies of the test's state, and the orphaned
        // handles some rows leave on purpose must not look like leaks.
        _exit(0);
    }
    close(fds[1]);
    std::string strReport;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        strReport.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (WIFEXITED(nStatus)) {
        strReport += "exit " + std::to_string(WEXITSTATUS(nStatus));
    } else {
        strReport += "killed by signal " + std::to_string(WTERMSIG(nStatus));
    }
    return strReport;
}

std::string Describe(const char* pszWhat, const Outcome& o)
{
    std::ostringstream os;
    os << pszWhat << ": " << o << "\n";
    return os.str();
}

// Start, one tracepoint and one uprobe, fire both, poll, stop: what a host
// does after a fault.  Empty when everything arrived.
std::string UseInstance(IEbpfInterfaceBase* pModule)
{
    static uint64_t s_ullTag = 0x7e570000;
    const uint64_t ullTag = ++s_ullTag;
    const uint64_t ullOffset = OffsetOf(MOVRA_TARGET_LIB, "movra_target_a");
    std::string strWhy;
    OutputCapture quiet;
    Sink().Reset();
    if (!pModule->IsWork() && !pModule->StartWork(FixturePath(kProbes), OnSample, OnLost, 8)) {
        strWhy = "StartWork failed";
    } else if (!pModule->SetEventEnableByName("on_getpgid", true)) {
        strWhy = "on_getpgid did not attach";
    } else if (!pModule->SetUprobeEventV2("on_uprobe", MOVRA_TARGET_LIB, ullOffset, false, -1, true,
                                          false)) {
        strWhy = "on_uprobe did not attach";
    } else {
        FireGetpgid(2, ullTag);
        movra_target_a(static_cast<long>(ullTag));
        Drain(pModule);
        if (Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag) != 2 ||
            Sink().Count(MOVRA_KIND_UPROBE, ullTag) != 1) {
            strWhy = "records missing: tracepoint " +
                     std::to_string(Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag)) + "/2, uprobe " +
                     std::to_string(Sink().Count(MOVRA_KIND_UPROBE, ullTag)) + "/1";
        }
    }
    pModule->StopWork();
    return strWhy;
}

class Faults : public WorkingModule {
protected:
    void SetUp() override
    {
        WorkingModule::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_dir.Ok());
        m_ullOffsetA = OffsetOf(MOVRA_TARGET_LIB, "movra_target_a");
    }

    bool StartQuietly()
    {
        OutputCapture quiet;
        return m_pModule->StartWork(FixturePath(kProbes), OnSample, OnLost, 8);
    }

    // The row's fault must leave no link of this process behind; then the
    // instance must still work, and after its stop nothing may be left.
    void ExpectCleanAndUsable(const LeakOracle& oracle)
    {
        EXPECT_EQ(0, CountOwnLinks());
        EXPECT_EQ("", UseInstance(m_pModule));
        EXPECT_FALSE(m_pModule->IsWork());
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }

    std::string Path(const std::string& strName) const { return m_dir.Path(strName); }

    // The second-form uprobe on movra_target_a, switched quietly.
    bool UprobeA(const std::string& strPath, bool bEnable, int32_t nPid = -1)
    {
        return m_pModule->SetUprobeEventV2("on_uprobe", strPath, m_ullOffsetA, false, nPid, bEnable,
                                           false);
    }
    std::string KeyA(const std::string& strPath) const
    {
        return UprobeKey("on_uprobe", strPath, m_ullOffsetA);
    }

    // Uprobe records that one call of the copy's movra_target_a with tag
    // brings.
    std::size_t UprobeRecordsOfCall(const LoadedCopy& copy, long tag)
    {
        Sink().Reset();
        if (copy.Ok()) {
            copy.Call(tag);
        }
        Drain(m_pModule);
        return Sink().Count(MOVRA_KIND_UPROBE, static_cast<uint64_t>(tag));
    }

    TempDir m_dir{"movra-faults"};
    uint64_t m_ullOffsetA = 0;
};

// A row: what it does to a working instance, and what must come of it.
struct Row {
    std::string strName;
    std::function<Outcome()> fnRun;
    Outcome expected;
};

TEST_F(Faults, CallerWithoutRights)
{
    LeakOracle oracle;
    const std::string strReport = InChild([&] {
        std::ostringstream os;
        IEbpfInterfaceBase* p = EbpfGetModuleBase();
        auto start = [&] { return p->StartWork(FixturePath(kProbes), OnSample, OnLost, 8); };

        // First only the effective identity and capabilities go (the saved
        // uid stays 0), so the same instance can be tried again with rights.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 0) != 0 ||
            setresuid(65534, 65534, 0) != 0) {
            return std::string("could not drop: ") + std::strerror(errno) + "\n";
        }
        os << Describe("no rights", Measure(start));
        os << "working " << p->IsWork() << ", poll " << p->EbpfEventPoll(0) << ", fds "
           << FdCensus::Take().ToString() << "\n";
        os << Describe("switch while refused",
                       Measure([&] { return p->SetEventEnableByName("on_getpgid", true); }));

        if (seteuid(0) != 0 || setegid(0) != 0) {
            return std::string("could not regain rights: ") + std::strerror(errno) + "\n";
        }
        os << "with rights again: [" << UseInstance(p) << "]\n";

        // Then for good: every uid and gid, every capability, no way back.
        for (int nCap = 0; nCap <= CAP_LAST_CAP; ++nCap) {
            prctl(PR_CAPBSET_DROP, nCap, 0, 0, 0);
        }
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            return std::string("could not drop for good: ") + std::strerror(errno) + "\n";
        }
        struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2] = {};
        syscall(SYS_capget, &hdr, data);
        os << "capabilities " << data[0].effective << " " << data[0].permitted << " "
           << data[1].effective << " " << data[1].permitted << "\n";
        os << Describe("dropped for good", Measure(start));
        os << "working " << p->IsWork() << ", poll " << p->EbpfEventPoll(0) << ", fds "
           << FdCensus::Take().ToString() << "\n";
        return os.str();
    });
    EXPECT_EQ("no rights: false, out [], err []\n"
              "working 0, poll -1, fds bpf-prog=0 bpf-map=0 bpf_link=0 perf_event=0\n"
              "switch while refused: false, out [], err []\n"
              "with rights again: []\n"
              "capabilities 0 0 0 0\n"
              "dropped for good: false, out [], err []\n"
              "working 0, poll -1, fds bpf-prog=0 bpf-map=0 bpf_link=0 perf_event=0\n"
              "exit 0",
              strReport);
    ExpectCleanAndUsable(oracle);
}

TEST_F(Faults, PageCountTooLargeToMap)
{
    // 2^30 pages of 4 KiB per CPU: a power of two, so libbpf asks the kernel,
    // whose mmap of 4 TiB per buffer fails (ENOMEM); libbpf unwinds.
    const int32_t nPages = 1 << 30;
    LeakOracle oracle;
    const Outcome got = Measure(
        [&] { return m_pModule->StartWork(FixturePath(kProbes), OnSample, OnLost, nPages); });
    EXPECT_EQ((Outcome{false, "", ""}), got);
    EXPECT_FALSE(m_pModule->IsWork());
    EXPECT_EQ(-1, m_pModule->EbpfEventPoll(0));
    EXPECT_NO_KERNEL_LEAKS(oracle);
    ExpectCleanAndUsable(oracle);
}

// The probe's path is unlinked while it is attached: it still comes off by
// its key.
TEST_F(Faults, UprobeTargetUnlinkedWhileAttached)
{
    const std::string strDeleted = Path("deleted.so");
    CopyFile(MOVRA_TARGET_LIB, strDeleted);
    LeakOracle oracle;
    ASSERT_TRUE(StartQuietly());
    Measure([&] { return UprobeA(strDeleted, true); });
    EXPECT_EQ(1, CountOwnLinks("on_uprobe"));
    EXPECT_EQ(0, unlink(strDeleted.c_str()));
    EXPECT_EQ((Outcome{true, UprobeOffLines(KeyA(strDeleted)), ""}),
              Measure([&] { return UprobeA(strDeleted, false); }));
    ExpectCleanAndUsable(oracle);
}

// Another file is renamed over the probed path while the probe is on.
TEST_F(Faults, UprobeTargetReplacedAtTheSamePath)
{
    const std::string strReplaced = Path("replaced.so");
    CopyFile(MOVRA_TARGET_LIB, strReplaced);
    LeakOracle oracle;
    ASSERT_TRUE(StartQuietly());
    EXPECT_TRUE(Measure([&] { return UprobeA(strReplaced, true); }).bResult);
    const std::string strNew = strReplaced + ".new";
    CopyFile(MOVRA_TARGET_LIB, strNew);
    EXPECT_EQ(0, rename(strNew.c_str(), strReplaced.c_str()));
    // The registry goes by path: the old file's probe counts as on.
    EXPECT_EQ((Outcome{true, NameLine(KeyA(strReplaced)), ""}),
              Measure([&] { return UprobeA(strReplaced, true); }));
    // The probe sits on the old inode: the new file does not fire it.
    LoadedCopy copy(strReplaced);
    EXPECT_TRUE(copy.Ok()) << dlerror();
    EXPECT_EQ(0u, UprobeRecordsOfCall(copy, 0x4e1));
    EXPECT_EQ((Outcome{true, UprobeOffLines(KeyA(strReplaced)), ""}),
              Measure([&] { return UprobeA(strReplaced, false); }));
    EXPECT_EQ(0, CountOwnLinks("on_uprobe"));
    // Switched on afresh, it probes the file now at that path.
    EXPECT_TRUE(Measure([&] { return UprobeA(strReplaced, true); }).bResult);
    EXPECT_EQ(1u, UprobeRecordsOfCall(copy, 0x4e2));
    Measure([&] { return UprobeA(strReplaced, false); });
    ExpectCleanAndUsable(oracle);
}

// Whose process the probe is for.
enum class TargetPid { kAny, kReaped, kExitedNotReaped };

// Targets that were never usable, or that the kernel takes without firing.
TEST_F(Faults, UprobeTargetsTable)
{
    const std::string strDir = Path("dir.so");
    const std::string strText = Path("notes.txt");
    ASSERT_EQ(0, mkdir(strDir.c_str(), 0755));
    std::ofstream(strText) << "not an ELF file\n" << std::string(8192, 'x');
    struct TargetRow {
        const char* pszName;
        std::string strPath;
        uint64_t ullOffset;
        TargetPid pid;
        bool bAttaches;  // then it must also come off cleanly
    };
    const TargetRow rows[] = {
        {"pid that has exited and been reaped", MOVRA_TARGET_LIB, m_ullOffsetA, TargetPid::kReaped,
         false},
        {"pid that has exited but not been reaped", MOVRA_TARGET_LIB, m_ullOffsetA,
         TargetPid::kExitedNotReaped, false},
        {"target is a directory", strDir, m_ullOffsetA, TargetPid::kAny, false},
        // The kernel places uprobes on any regular file at an offset inside
        // it, and libbpf does not parse the file when given an offset: the
        // probe attaches and simply never fires.
        {"target is not an ELF file", strText, m_ullOffsetA, TargetPid::kAny, true},
        {"offset past the end of the file", strText, 1 << 20, TargetPid::kAny, false},
    };
    for (const TargetRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        LeakOracle oracle;
        ASSERT_TRUE(StartQuietly());
        pid_t pid = -1;
        if (row.pid != TargetPid::kAny) {
            pid = fork();
            if (pid == 0) {
                _exit(0);
            }
            ASSERT_LT(0, pid);
            siginfo_t info;
            waitid(P_PID, static_cast<id_t>(pid), &info,
                   WEXITED | (row.pid == TargetPid::kReaped ? 0 : WNOWAIT));
        }
        const Outcome got = Measure([&] {
            return m_pModule->SetUprobeEventV2("on_uprobe", row.strPath, row.ullOffset, false, pid,
                                               true, false);
        });
        if (row.pid == TargetPid::kExitedNotReaped) {
            waitpid(pid, nullptr, 0);
        }
        const std::string strKey = UprobeKey("on_uprobe", row.strPath, row.ullOffset);
        EXPECT_EQ((Outcome{row.bAttaches,
                           UprobeOnLines(strKey, "on_uprobe") +
                               (row.bAttaches ? "" : EnableFailLine("on_uprobe")),
                           ""}),
                  got);
        if (row.bAttaches) {
            EXPECT_EQ(1, CountOwnLinks("on_uprobe"));
            EXPECT_TRUE(Measure([&] {
                            return m_pModule->SetUprobeEventV2(
                                "on_uprobe", row.strPath, row.ullOffset, false, pid, false, false);
                        }).bResult);
        }
        ExpectCleanAndUsable(oracle);
    }
}

TEST_F(Faults, UpdateMapValueWithNullBuffers)
{
    uint32_t uKey = 0;
    uint64_t ullValue = 1;
    struct Case {
        const char* pszName;
        const void* pKey;
        const void* pValue;
    };
    const Case cases[] = {
        {"null key", nullptr, &ullValue},
        {"null value", &uKey, nullptr},
        {"both null", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        LeakOracle oracle;
        ASSERT_TRUE(StartQuietly());
        EXPECT_EQ((Outcome{false, "", "Failed to set map value\n"}), Measure([&] {
                      return m_pModule->UpdateMapValue("config_map", c.pKey, c.pValue, 0);
                  }));
        ExpectCleanAndUsable(oracle);
    }
}

// Names and paths reach printf only as arguments, never as formats; the
// library neither interprets nor truncates them.
TEST_F(Faults, HostileNamesAndPathsArePrintedLiterally)
{
    const std::string strDirectives = "%s%n%x%999999d";
    const std::string strNewline = "line\nbreak";
    const std::string strBar = "on_getpgid|x";
    const std::string strHuge(kBig, 'n');
    const std::string strHugePath = "/tmp/" + std::string(kBig, 'p');
    const std::string strOddDir = Path("odd %n|\n%s");
    ASSERT_EQ(0, mkdir(strOddDir.c_str(), 0755));
    const std::string strOddLib = strOddDir + "/lib%d|x\n.so";
    CopyFile(MOVRA_TARGET_LIB, strOddLib);

    auto byName = [&](const std::string& strName) {
        return [&, strName] {
            return Measure([&] { return m_pModule->SetEventEnableByName(strName, true); });
        };
    };
    auto mapWrite = [&](const std::string& strMap) {
        return [&, strMap] {
            const uint32_t uKey = 0;
            const uint64_t ullValue = 0;
            return Measure([&] { return m_pModule->UpdateMapValue(strMap, &uKey, &ullValue, 0); });
        };
    };
    auto uprobe = [&](const std::string& strProg, const std::string& strPath) {
        return [&, strProg, strPath] {
            return Measure(
                [&] {
                    return m_pModule->SetUprobeEventV2(strProg, strPath, m_ullOffsetA, false, -1,
                                                       true, false);
                },
                strPath);
        };
    };
    auto missingProg = [](const std::string& strName) {
        return Outcome{false, EnableLine(strName), ""};
    };
    auto uprobeFail = [&](const std::string& strProg, const std::string& strPath,
                          const char* pszWhy) {
        return Outcome{false,
                       UprobeOnLines(UprobeKey(strProg, strPath, m_ullOffsetA), strProg) + pszWhy +
                           strProg + "\n",
                       ""};
    };

    const std::vector<Row> rows = {
        {"% directives in a program name", byName(strDirectives), missingProg(strDirectives)},
        {"newline in a program name", byName(strNewline), missingProg(strNewline)},
        {"| in a program name", byName(strBar), missingProg(strBar)},
        {"64 KiB program name", byName(strHuge), missingProg(strHuge)},
        {"% directives in a uprobe program name", uprobe(strDirectives, MOVRA_TARGET_LIB),
         uprobeFail(strDirectives, MOVRA_TARGET_LIB, "get prog by name fail:")},
        {"64 KiB uprobe program name", uprobe(strHuge, MOVRA_TARGET_LIB),
         uprobeFail(strHuge, MOVRA_TARGET_LIB, "get prog by name fail:")},
        {"missing path with directives, | and a newline",
         uprobe("on_uprobe", "/nonexistent/%s%n|\n|0x0"),
         uprobeFail("on_uprobe", "/nonexistent/%s%n|\n|0x0", "enable prog fail:")},
        {"relative path with directives", uprobe("on_uprobe", "%s%n"),
         uprobeFail("on_uprobe", "%s%n", "enable prog fail:")},
        {"64 KiB path", uprobe("on_uprobe", strHugePath),
         uprobeFail("on_uprobe", strHugePath, "enable prog fail:")},
        {"map name with directives",
         mapWrite(strDirectives),
         {false, "get map by value fail:" + strDirectives + ".\n", ""}},
        {"64 KiB map name",
         mapWrite(strHuge),
         {false, "get map by value fail:" + strHuge + ".\n", ""}},
        // A real file whose path holds all of it attaches, and comes off by
        // the same odd key.
        {"existing target whose path has directives, | and newlines",
         [&] {
             const std::string strKey = KeyA(strOddLib);
             const std::string strWideKey = UprobeKey("on_uprobe", strOddLib, 0x1);
             Outcome o = uprobe("on_uprobe", strOddLib)();
             EXPECT_EQ(1, CountOwnLinks("on_uprobe"));
             LoadedCopy copy(strOddLib);
             EXPECT_TRUE(copy.Ok()) << dlerror();
             EXPECT_EQ(1u, UprobeRecordsOfCall(copy, 0x0dd));
             EXPECT_EQ((Outcome{true, NameLine(strWideKey) + DisableLine(strKey), ""}),
                       Measure([&] {
                           return m_pModule->SetUprobeEventV2("on_uprobe", strOddLib, 0x1, false,
                                                              -1, false, true);
                       }));
             return o;
         },
         {true, UprobeOnLines(KeyA(strOddLib), "on_uprobe"), ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strName.substr(0, 80));
        LeakOracle oracle;
        ASSERT_TRUE(StartQuietly());
        const Outcome got = row.fnRun();
        EXPECT_EQ(row.expected.bResult, got.bResult);
        // Compared as booleans so that a 64 KiB mismatch does not flood the log.
        EXPECT_TRUE(row.expected.strOut == got.strOut) << got.strOut.substr(0, 400);
        EXPECT_EQ(row.expected.strErr, got.strErr.substr(0, 400));
        ExpectCleanAndUsable(oracle);
    }
}

TEST_F(Faults, RemoveWhileWorkingThenANewInstanceWorks)
{
    LeakOracle oracle;
    const FdCensus before = FdCensus::Take();
    const std::string strReport = InChild([&] {
        std::ostringstream os;
        IEbpfInterfaceBase* pOld = EbpfGetModuleBase();
        {
            OutputCapture quiet;
            if (!pOld->StartWork(FixturePath(kProbes), OnSample, OnLost, 8) ||
                !pOld->SetEventEnableByName("on_getsid", true) ||
                !pOld->SetUprobeEventV2("on_uprobe", MOVRA_TARGET_LIB, m_ullOffsetA, false, -1,
                                        true, false)) {
                return std::string("could not start the first instance\n");
            }
        }
        const Outcome removed = Measure([] {
            EbpfRemoveModule();
            return true;
        });
        os << Describe("remove", removed);
        const FdCensus orphaned = FdCensus::Take();
        os << "orphaned links " << orphaned.nLinks - before.nLinks << "\n";

        IEbpfInterfaceBase* pNew = EbpfGetModuleBase();
        os << "new instance working " << pNew->IsWork() << "\n";
        os << "new instance: [" << UseInstance(pNew) << "]\n";
        // The new instance took down only what it made.
        os << "after its stop " << (FdCensus::Take() == orphaned) << "\n";
        // The orphaned links still fire into a buffer that nobody polls.
        os << "orphaned still attached " << CountOwnLinks("on_getsid") << " "
           << CountOwnLinks("on_uprobe") << "\n";
        return os.str();
    });
    EXPECT_EQ("remove: true, out [], err []\n"
              "orphaned links 2\n"
              "new instance working 0\n"
              "new instance: []\n"
              "after its stop 1\n"
              "orphaned still attached 1 1\n"
              "exit 0",
              strReport);
    // The child is gone, and with it every descriptor: the kernel detached
    // and freed everything it had left open.
    EXPECT_NO_KERNEL_LEAKS(oracle);
    ExpectCleanAndUsable(oracle);
}

}  // namespace
