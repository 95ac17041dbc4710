#ifndef MOVRA_TEST_FIXTURES_H
#define MOVRA_TEST_FIXTURES_H

#include "movraebpf.h"

#include <cstdint>
#include <string>

namespace movra_test {

// Path of a compiled BPF fixture, e.g. FixturePath("probes").
std::string FixturePath(const std::string& strName);

// Fires the getpgid (or getsid) syscall tracepoint n times with pid argument
// ullTag; the calls fail with ESRCH, which is all the probe needs.
void FireGetpgid(int n, uint64_t ullTag);
void FireGetsid(int n, uint64_t ullTag);

// Polls until no record arrives for a short while, so that every record
// already written has reached the callbacks; bounded as PollUntilQuiet is.
bool Drain(IEbpfInterfaceBase* pModule);

// Stops and removes whatever instance exists, with the lines it prints
// swallowed; tests call it in TearDown so that one failure cannot leak into
// the next test.
void ResetModule();

}  // namespace movra_test

#endif
