// The leak oracle beside another host of this library, on the same object:
// it ignores what that host holds and pins, and still catches what the test,
// or a child of it, leaves behind.
#include "fixtures.h"
#include "kernel_objects.h"
#include "working_module.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <gtest/gtest.h>
#include <linux/magic.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace movra_test;

namespace {

const char kBpffs[] = "/sys/fs/bpf";
// perf_event_array_map as the kernel names it: 15 characters.
const char kEventMap[] = "(perf_event_arra)";

std::string MissingBpffs()
{
    struct statfs st = {};
    if (statfs(kBpffs, &st) == 0 && st.f_type == BPF_FS_MAGIC) {
        return "";
    }
    mkdir(kBpffs, 0700);
    if (mount("bpffs", kBpffs, "bpf", 0, nullptr) == 0) {
        return "";
    }
    return std::string("bpffs at ") + kBpffs + ": " + std::strerror(errno);
}

// IDs of the objects the bystander keeps pinned now, of every kind.
struct PinnedIds {
    std::set<uint32_t> progs, maps, links;
};

template <class Info>
void AddPinned(const std::string& strDir, std::set<uint32_t>& into, uint32_t Info::*pId)
{
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return;
    }
    while (dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] == '.') {
            continue;
        }
        int fd = bpf_obj_get((strDir + "/" + pEnt->d_name).c_str());
        if (fd < 0) {
            continue;  // that round was just unpinned
        }
        Info info = {};
        uint32_t len = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &len) == 0) {
            into.insert(info.*pId);
        }
        close(fd);
    }
    closedir(pDir);
}

PinnedIds PinnedBy(pid_t bystander)
{
    PinnedIds ids;
    const std::string strDir =
        std::string(kBpffs) + "/movra_bystander_" + std::to_string(bystander);
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        return ids;
    }
    while (dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] == '.') {
            continue;
        }
        const std::string strRound = strDir + "/" + pEnt->d_name;
        AddPinned(strRound + "/progs", ids.progs, &bpf_prog_info::id);
        AddPinned(strRound + "/maps", ids.maps, &bpf_map_info::id);
        AddPinned(strRound + "/links", ids.links, &bpf_link_info::id);
    }
    closedir(pDir);
    return ids;
}

std::set<uint32_t> Fresh(const std::set<uint32_t>& before, const std::set<uint32_t>& now)
{
    std::set<uint32_t> fresh;
    for (uint32_t id : now) {
        if (!before.count(id)) {
            fresh.insert(id);
        }
    }
    return fresh;
}

// The IDs that a Leaks() report names.
std::set<uint32_t> Reported(const std::string& strLeaks)
{
    std::set<uint32_t> ids;
    for (size_t i = strLeaks.find(" id "); i != std::string::npos;
         i = strLeaks.find(" id ", i + 1)) {
        ids.insert(static_cast<uint32_t>(std::strtoul(strLeaks.c_str() + i + 4, nullptr, 10)));
    }
    return ids;
}

class LeakOracleBeside : public WorkingModule {
protected:
    void SetUp() override
    {
        WorkingModule::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string strMissing = MissingBpffs();
        if (!strMissing.empty()) {
            if (KernelRequired()) {
                FAIL() << "MOVRAEBPF_REQUIRE_KERNEL=1 but missing: " << strMissing;
            }
            GTEST_SKIP() << "missing kernel feature: " << strMissing;
        }
        StartBystander();
    }

    void TearDown() override
    {
        StopBystander();
        WorkingModule::TearDown();
    }

    // Waits until the bystander has pinned a round newer than before, with
    // the fixture's own names, so that the oracle has something of another
    // host's to ignore; returns what it pins.
    PinnedIds AwaitBystanderAfter(const KernelIds& before)
    {
        PinnedIds pins;
        for (int i = 0; i < 500; ++i) {
            pins = PinnedBy(m_bystander);
            if (!Fresh(before.progs, pins.progs).empty() &&
                !Fresh(before.maps, pins.maps).empty() &&
                !Fresh(before.links, pins.links).empty()) {
                return pins;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the bystander pinned no new round in 5 s";
        return pins;
    }

    // Nothing of the bystander's is in strLeaks.
    void ExpectNoneOf(const PinnedIds& pins, const std::string& strLeaks)
    {
        for (uint32_t id : Reported(strLeaks)) {
            EXPECT_FALSE(pins.progs.count(id) || pins.maps.count(id) || pins.links.count(id))
                << "id " << id << " is the bystander's: " << strLeaks;
        }
    }

    // A fixture program attached straight through libbpf, as a leaky host
    // would do it.
    void AttachByHand(struct bpf_object** ppObj, struct bpf_link** ppLink)
    {
        *ppObj = bpf_object__open_file(FixturePath("probes").c_str(), nullptr);
        ASSERT_NE(nullptr, *ppObj);
        ASSERT_EQ(0, bpf_object__load(*ppObj));
        struct bpf_program* pProg = bpf_object__find_program_by_name(*ppObj, "on_getpgid");
        ASSERT_NE(nullptr, pProg);
        *ppLink = bpf_program__attach(pProg);
        ASSERT_NE(nullptr, *ppLink);
    }

private:
    // Started as another host would be: not a child of the test (its
    // parent leaves at once), so that its descriptors are no test's.
    void StartBystander()
    {
        int ready[2], pid[2];
        ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(pid, O_CLOEXEC));
        pid_t middle = fork();
        ASSERT_LE(0, middle);
        if (middle == 0) {
            setsid();
            pid_t bystander = fork();
            if (bystander == 0) {
                dup2(ready[1], STDOUT_FILENO);
                execl(MOVRA_BYSTANDER, MOVRA_BYSTANDER, static_cast<char*>(nullptr));
                _exit(127);
            }
            _exit(write(pid[1], &bystander, sizeof(bystander)) == sizeof(bystander) ? 0 : 1);
        }
        close(ready[1]);
        close(pid[1]);
        int wstatus = 0;
        waitpid(middle, &wstatus, 0);
        const bool bPid = read(pid[0], &m_bystander, sizeof(m_bystander)) == sizeof(m_bystander);
        close(pid[0]);
        if (!bPid || m_bystander <= 0) {
            m_bystander = -1;
            close(ready[0]);
            FAIL() << "the bystander did not start";
        }
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_bystander, 0));
        struct pollfd pfd = {ready[0], POLLIN, 0};
        char buf[16] = {};
        ssize_t n = poll(&pfd, 1, 20000) == 1 ? read(ready[0], buf, sizeof(buf) - 1) : -1;
        close(ready[0]);
        ASSERT_LE(0, m_pidfd) << std::strerror(errno);
        ASSERT_EQ("ready\n", std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    }

    // Its StopWork detaches each probe in turn, which takes a while.
    void StopBystander()
    {
        if (m_bystander > 0) {
            kill(m_bystander, SIGTERM);
            if (m_pidfd >= 0) {
                struct pollfd pfd = {m_pidfd, POLLIN, 0};
                EXPECT_EQ(1, poll(&pfd, 1, 30000)) << "the bystander did not stop in 30 s";
            }
        }
        if (m_pidfd >= 0) {
            close(m_pidfd);
        }
        m_bystander = -1;
        m_pidfd = -1;
    }

    pid_t m_bystander = -1;
    int m_pidfd = -1;
};

// Before the oracle counted only what the test's process tree holds, the
// bystander's pinned programs and maps, named as the fixture's and held by
// no process, were the test's leaks.
TEST_F(LeakOracleBeside, IgnoresObjectsAnotherHostPinsAndHolds)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    Start();
    ASSERT_TRUE(Switch("on_getpgid", true));
    FireGetpgid(3, UniqueTag());
    Drain(m_pModule);
    ASSERT_TRUE(Switch("on_getpgid", false));
    StopQuietly();
    const PinnedIds pins = AwaitBystanderAfter(before);
    EXPECT_NO_KERNEL_LEAKS(oracle);
    ExpectNoneOf(pins, oracle.Leaks());
}

TEST_F(LeakOracleBeside, CatchesALinkNeverDestroyed)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    struct bpf_object* pObj = nullptr;
    struct bpf_link* pLink = nullptr;
    AttachByHand(&pObj, &pLink);
    const PinnedIds pins = AwaitBystanderAfter(before);

    EXPECT_NE("", oracle.FdLeaks());
    const std::string strLeaks = oracle.Leaks();
    EXPECT_NE(std::string::npos, strLeaks.find("(to prog on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find("(on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find(kEventMap)) << strLeaks;
    ExpectNoneOf(pins, strLeaks);

    bpf_link__destroy(pLink);
    bpf_object__close(pObj);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// Every other descriptor closed: the link holds its program, the program its
// maps.
TEST_F(LeakOracleBeside, CatchesWhatALinkAloneHolds)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    struct bpf_object* pObj = nullptr;
    struct bpf_link* pLink = nullptr;
    AttachByHand(&pObj, &pLink);
    bpf_object__close(pObj);
    const PinnedIds pins = AwaitBystanderAfter(before);

    const std::string strLeaks = oracle.Leaks();
    EXPECT_NE(std::string::npos, strLeaks.find("(to prog on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find("(on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find(kEventMap)) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find("(config_map)")) << strLeaks;
    ExpectNoneOf(pins, strLeaks);

    bpf_link__destroy(pLink);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A child of the test that keeps a probe on is the test's leak; once it is
// gone, so is the leak.
TEST_F(LeakOracleBeside, CatchesWhatAChildHolds)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    int attached[2], release[2];
    ASSERT_EQ(0, pipe(attached));
    ASSERT_EQ(0, pipe(release));
    pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        close(attached[0]);
        close(release[1]);
        struct bpf_object* pObj = bpf_object__open_file(FixturePath("probes").c_str(), nullptr);
        struct bpf_program* pProg = nullptr;
        if (pObj != nullptr && bpf_object__load(pObj) == 0) {
            pProg = bpf_object__find_program_by_name(pObj, "on_getpgid");
        }
        if (pProg == nullptr || bpf_program__attach(pProg) == nullptr) {
            _exit(1);
        }
        char c = 1;
        if (write(attached[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    close(attached[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(1, read(attached[0], &c, 1)) << "the child could not attach";
    close(attached[0]);
    const PinnedIds pins = AwaitBystanderAfter(before);

    EXPECT_EQ("", oracle.FdLeaks());  // the child's, not this process's
    const std::string strLeaks = oracle.Leaks();
    EXPECT_NE(std::string::npos, strLeaks.find("(to prog on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find("(on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find(kEventMap)) << strLeaks;
    ExpectNoneOf(pins, strLeaks);

    close(release[1]);
    int wstatus = 0;
    ASSERT_EQ(child, waitpid(child, &wstatus, 0));
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// A pin belongs to whoever pinned it: a fixture link pinned and closed is
// what the bystander does all along, and nothing tells the two apart.
TEST_F(LeakOracleBeside, LeavesAPinToItsPinner)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    const std::string strPin =
        std::string(kBpffs) + "/movra_oracle_test_" + std::to_string(getpid());
    struct bpf_object* pObj = nullptr;
    struct bpf_link* pLink = nullptr;
    AttachByHand(&pObj, &pLink);
    ASSERT_EQ(0, bpf_link__pin(pLink, strPin.c_str()));
    bpf_link__destroy(pLink);
    bpf_object__close(pObj);
    AwaitBystanderAfter(before);

    EXPECT_EQ("", oracle.FdLeaks());
    EXPECT_EQ("", oracle.Leaks());
    ASSERT_EQ(0, unlink(strPin.c_str()));
}

}  // namespace
