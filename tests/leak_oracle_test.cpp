// The leak oracle beside another BPF user: it ignores what that user pins,
// and still catches what the test itself leaves behind.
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
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace movra_test;

namespace {

const char kBpffs[] = "/sys/fs/bpf";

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

// Programs named strName that did not exist when before was taken.
int FreshProgsNamed(const KernelIds& before, const std::string& strName)
{
    int n = 0;
    for (uint32_t id : KernelIds::Take().progs) {
        if (before.progs.count(id)) {
            continue;
        }
        int fd = bpf_prog_get_fd_by_id(id);
        if (fd < 0) {
            continue;
        }
        struct bpf_prog_info info = {};
        uint32_t len = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &len) == 0 && strName == info.name) {
            ++n;
        }
        close(fd);
    }
    return n;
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
        if (m_bystander > 0) {
            kill(m_bystander, SIGTERM);
            int wstatus = 0;
            waitpid(m_bystander, &wstatus, 0);
        }
        WorkingModule::TearDown();
    }

    // Waits until the bystander has pinned objects that are newer than
    // before, so that the oracle has something of another user's to ignore.
    void AwaitBystanderAfter(const KernelIds& before)
    {
        for (int i = 0; i < 200 && FreshProgsNamed(before, "bystander_count") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_LT(0, FreshProgsNamed(before, "bystander_count"));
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
    void StartBystander()
    {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        m_bystander = fork();
        ASSERT_LE(0, m_bystander);
        if (m_bystander == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(MOVRA_BYSTANDER, MOVRA_BYSTANDER, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        struct pollfd pfd = {fds[0], POLLIN, 0};
        char buf[16] = {};
        ssize_t n = poll(&pfd, 1, 5000) == 1 ? read(fds[0], buf, sizeof(buf) - 1) : -1;
        close(fds[0]);
        ASSERT_EQ("ready\n", std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    }

    pid_t m_bystander = -1;
};

TEST_F(LeakOracleBeside, IgnoresObjectsAnotherProgramPins)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    Start();
    ASSERT_TRUE(Switch("on_getpgid", true));
    FireGetpgid(3, UniqueTag());
    Drain(m_pModule);
    ASSERT_TRUE(Switch("on_getpgid", false));
    StopQuietly();
    AwaitBystanderAfter(before);
    EXPECT_NO_KERNEL_LEAKS(oracle);
    // Its objects were there all along, held by no process: a kernel-wide
    // count would have called them ours.
    EXPECT_LT(0, FreshProgsNamed(before, "bystander_count"));
}

TEST_F(LeakOracleBeside, CatchesALinkNeverDestroyed)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    struct bpf_object* pObj = nullptr;
    struct bpf_link* pLink = nullptr;
    AttachByHand(&pObj, &pLink);
    AwaitBystanderAfter(before);

    EXPECT_NE("", oracle.FdLeaks());
    const std::string strLeaks = oracle.Leaks();
    EXPECT_NE(std::string::npos, strLeaks.find("(to prog on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find("(on_getpgid)")) << strLeaks;
    EXPECT_EQ(std::string::npos, strLeaks.find("bystander")) << strLeaks;

    bpf_link__destroy(pLink);
    bpf_object__close(pObj);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// Pinned and every descriptor closed: only the kernel-side check sees it.
TEST_F(LeakOracleBeside, CatchesAFixtureLinkPinnedAndClosed)
{
    const KernelIds before = KernelIds::Take();
    LeakOracle oracle;
    const std::string strPin = std::string(kBpffs) + "/movra_oracle_test_" + std::to_string(getpid());
    struct bpf_object* pObj = nullptr;
    struct bpf_link* pLink = nullptr;
    AttachByHand(&pObj, &pLink);
    ASSERT_EQ(0, bpf_link__pin(pLink, strPin.c_str()));
    bpf_link__destroy(pLink);
    bpf_object__close(pObj);
    AwaitBystanderAfter(before);

    EXPECT_EQ("", oracle.FdLeaks());
    const std::string strLeaks = oracle.Leaks();
    EXPECT_NE(std::string::npos, strLeaks.find("(to prog on_getpgid)")) << strLeaks;
    EXPECT_NE(std::string::npos, strLeaks.find("(on_getpgid)")) << strLeaks;
    EXPECT_EQ(std::string::npos, strLeaks.find("bystander")) << strLeaks;

    ASSERT_EQ(0, unlink(strPin.c_str()));
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

}  // namespace
