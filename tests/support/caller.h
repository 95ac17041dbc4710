// A second process beside the test's own: forked with a name of its own,
// it waits for its cue, calls getpgid(tag) n times and exits, so that a
// filter can be shown to keep one process's records and not another's.
#ifndef MOVRA_TEST_CALLER_H
#define MOVRA_TEST_CALLER_H

#include <cstdint>
#include <sys/types.h>

namespace movra_test {

class Caller {
public:
    Caller(const char* pszName, int n, uint64_t ullTag);
    ~Caller();  // cues it if need be, and reaps it
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void Go();
    // Cued and gone: every call made.
    void Wait();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_nGo = -1;
};

}  // namespace movra_test

#endif
