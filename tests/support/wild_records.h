// The records the wild_* fixtures write for this process, built from what
// the kernel says of it (its tgid, its /proc/self/comm), for the tests to
// compare with what arrives.
#ifndef MOVRA_TEST_WILD_RECORDS_H
#define MOVRA_TEST_WILD_RECORDS_H

#include "wild_event.h"

#include <cstdint>
#include <string>

namespace movra_test {

// This process's name as the kernel keeps it (at most 15 bytes).
std::string OwnComm();
// The whole struct wild_event of kind uKind for a syscall given ullArg.
std::string WildRecord(wild_u32 uKind, uint64_t ullArg);
// The trimmed one: its head and the name through its NUL.
std::string TrimmedWildRecord(uint64_t ullArg);

}  // namespace movra_test

#endif
