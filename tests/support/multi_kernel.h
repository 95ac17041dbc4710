// Whether this kernel has uprobe-multi links a library can use, found out
// here from the kernel itself and never by asking the library: a test that
// took the library's word would skip, not fail, when the library is wrong.
#ifndef MOVRA_TEST_MULTI_KERNEL_H
#define MOVRA_TEST_MULTI_KERNEL_H

#include <gtest/gtest.h>

#include <string>

namespace movra_test {

// Empty when the kernel's BTF knows the BPF_TRACE_UPROBE_MULTI attach type
// and its links filter by process (a pid that names a thread but no process
// is refused); otherwise why not.  MOVRAEBPF_NO_UPROBE_MULTI=1 in the
// environment turns them off here as in the library.
std::string WhyNoMultiLinks();

inline bool KernelHasMultiLinks()
{
    return WhyNoMultiLinks().empty();
}

}  // namespace movra_test

// Skips the current test, with the reason, on a kernel without them.
#define MOVRA_REQUIRE_MULTI_LINKS()                                        \
    do {                                                                   \
        const std::string movraNoMulti_ = ::movra_test::WhyNoMultiLinks(); \
        if (!movraNoMulti_.empty()) {                                      \
            GTEST_SKIP() << "no uprobe-multi links: " << movraNoMulti_;    \
        }                                                                  \
    } while (0)

#endif
