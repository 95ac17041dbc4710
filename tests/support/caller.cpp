/*
 * Forks a child that names itself and then blocks on a pipe until the parent writes one byte, so
 * no call is made before the cue.
 */
#include "caller.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace movra_test {

Caller::Caller(const char* pszName, int n, uint64_t ullTag)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // With its own write end open, the child would never read end of file.
        close(fds[1]);
        prctl(PR_SET_NAME, pszName);
        char c;
        if (read(fds[0], &c, 1) == 1) {
            FireGetpgid(n, ullTag);
        }
        _exit(0);
    }
    close(fds[0]);
    m_nGo = fds[1];
}

Caller::~Caller()
{
    Wait();
}

void Caller::Go()
{
    if (m_nGo >= 0) {
        const char c = 1;
        EXPECT_EQ(1, write(m_nGo, &c, 1));
        close(m_nGo);
        m_nGo = -1;
    }
}

void Caller::Wait()
{
    Go();
    // The flag keeps the destructor from waiting again on a pid already reaped.
    if (m_pid > 0 && !m_bReaped) {
        waitpid(m_pid, nullptr, 0);
        m_bReaped = true;
    }
}

}  // namespace movra_test
