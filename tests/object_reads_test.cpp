// How often the object file is opened, as the kernel tells it (inotify's
// IN_OPEN on the file): run reads it once whatever it is asked to do with
// it, and a Probes host that hands over the bytes has its path never opened.
#include "cli_child.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "temp_dir.h"

#include <movraebpf/probes.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

// Counts the opens of one file from the moment it is made.
class OpenCounter {
public:
    // Without IN_NONBLOCK, Take would hang on an empty queue instead of returning its count.
    explicit OpenCounter(const std::string& strPath)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_nWatch(m_fd >= 0 ? inotify_add_watch(m_fd, strPath.c_str(), IN_OPEN) : -1)
    {}
    // Closing the descriptor removes the watch as well.
    ~OpenCounter()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // Covers both calls in the constructor, as the watch is -1 too when inotify itself could not
    // be set up.
    bool Ok() const { return m_nWatch >= 0; }
    // The opens seen since the last call.
    int Take()
    {
        int nOpens = 0;
        // The buffer is read in place as inotify_event, so it needs that type's alignment.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buf, sizeof buf);
            // An empty queue ends here, with read returning -1. Events that were read are gone
            // from the queue, so the next call counts from zero.
            if (n <= 0) {
                return nOpens;
            }
            for (ssize_t i = 0; i < n;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buf + i);
                // The kernel may also send events that were not asked for, such as IN_IGNORED, and
                // these must not count.
                nOpens += (pEvent->mask & IN_OPEN) != 0 ? 1 : 0;
                // Events vary in size: len bytes of name may follow the fixed part, and the next
                // event starts after them.
                i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
    }

private:
    // Must stay declared before m_nWatch: members are initialised in this order, and the watch
    // needs the descriptor.
    int m_fd;
    int m_nWatch;
};

// One way to call run and the exit status it must end with.
struct RunCase {
    const char* pszName;
    std::vector<std::string> args;  // after "run OBJECT"
    int nStatus;
};

class RunOpens : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunOpens, TheObjectFileIsOpenedOnce)
{
    MOVRA_REQUIRE_KERNEL();
    // A private copy, so that other users of the fixture cannot add to the count.
    TempDir dir("movra-reads");
    ASSERT_TRUE(dir.Ok());
    const std::string strObject =
        WriteFile(dir.Path("record_kinds.bpf.o"), ReadFile(FixturePath("record_kinds")));
    // Made after the copy is written, since writing it opens the file too.
    OpenCounter opens(strObject);
    ASSERT_TRUE(opens.Ok()) << std::strerror(errno);
    std::vector<std::string> argv = {"run", strObject};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const CliResult r = RunCli(argv, {}, 10000);
    ASSERT_EQ(GetParam().nStatus, r.nStatus) << r.strErr;
    // Runs that end with status 1 must also have opened the file exactly once.
    EXPECT_EQ(1, opens.Take()) << r.strErr;
}

// The cases add up the uses of the object: programs alone, then a record type, then a map dump.
// The last two ask for names that do not exist. The process given to -p is the test itself, which
// is sure to be running.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunOpens,
    ::testing::Values(RunCase{"Duration", {"--prog", "on_getpgid", "--duration", "0.01"}, 0},
                      RunCase{"Command", {"--prog", "on_getpgid", "-c", "true"}, 0},
                      RunCase{"RecordAndCommand",
                              {"--prog", "on_getpgid", "--record", "rk_record", "-c", "true"},
                              0},
                      RunCase{"RecordDumpAndPid",
                              {"--prog", "on_getpgid", "--record", "rk_record", "--dump",
                               "seen_map", "-p", std::to_string(getpid()), "--duration", "0.01"},
                              0},
                      RunCase{"MissingProgram", {"--prog", "no_such_prog", "-c", "true"}, 1},
                      RunCase{"MissingRecordType",
                              {"--prog", "on_getpgid", "--record", "rk_nope", "-c", "true"},
                              1}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.pszName); });

// How much of the file is handed over, whether Start accepts it, and how often the path may be
// opened.
struct BytesCase {
    const char* pszName;
    int nBytes;  // of the file's, -1: all; 0 hands none over
    bool bStarts;
    int nOpens;
};

class ProbesBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(ProbesBytes, BytesHandedOverAreCheckedAndThePathIsNotOpened)
{
    MOVRA_REQUIRE_KERNEL();
    TempDir dir("movra-reads");
    ASSERT_TRUE(dir.Ok());
    const std::string strGood = ReadFile(FixturePath("record_kinds"));
    const std::string strObject = WriteFile(dir.Path("record_kinds.bpf.o"), strGood);
    // The path holds the complete file in every case. A fallback to it after bad bytes would
    // therefore show twice, as a start that succeeds and as an open.
    OpenCounter opens(strObject);
    ASSERT_TRUE(opens.Ok()) << std::strerror(errno);
    const BytesCase& c = GetParam();
    movra::Options opts;
    opts.object = strObject;
    opts.programs = {"on_getpgid"};
    // -1 gives the whole file, 2000 and 3 give its first bytes, and 0 gives an empty string, which
    // counts as no bytes, so that Start reads the path.
    opts.object_bytes = c.nBytes < 0 ? strGood : strGood.substr(0, static_cast<size_t>(c.nBytes));
    movra::Probes probes;
    const movra::Status st = probes.Start(opts);
    EXPECT_EQ(c.bStarts, st.ok()) << st.message();
    if (!c.bStarts) {
        // The error still names the path, so the user can tell which object was bad although the
        // file was not opened.
        EXPECT_EQ(ENOEXEC, st.error()) << st.message();
        EXPECT_NE(std::string::npos, st.message().find(strObject)) << st.message();
    } else {
        // Loaded from the bytes: its maps are there.
        movra::MapInfo info;
        EXPECT_TRUE(probes.DescribeMap("seen_map", info).ok());
    }
    probes.Stop();
    // Taken after Stop, so that an open at any point from Start to Stop is counted.
    EXPECT_EQ(c.nOpens, opens.Take());
}

// Only the case without bytes expects an open, which also shows that the counter notices one made
// by Probes.
INSTANTIATE_TEST_SUITE_P(Bytes, ProbesBytes,
                         ::testing::Values(BytesCase{"Whole", -1, true, 0},
                                           BytesCase{"Truncated", 2000, false, 0},
                                           BytesCase{"NotElf", 3, false, 0},
                                           BytesCase{"NoneReadsThePath", 0, true, 1}),
                         [](const ::testing::TestParamInfo<BytesCase>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
