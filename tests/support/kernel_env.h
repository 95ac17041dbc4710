#ifndef MOVRA_TEST_KERNEL_ENV_H
#define MOVRA_TEST_KERNEL_ENV_H

#include <gtest/gtest.h>

#include <string>

namespace movra_test {

// Empty when the process can load BPF programs, open perf events on syscall
// tracepoints and place uprobes; otherwise names the first thing missing.
std::string MissingKernelFeature();

// True when MOVRAEBPF_REQUIRE_KERNEL=1: a missing feature fails the test.
bool KernelRequired();

}  // namespace movra_test

// Skips (or, when the kernel is required, fails) the current test.
#define MOVRA_REQUIRE_KERNEL()                                                         \
    do {                                                                               \
        const std::string movraMissing_ = ::movra_test::MissingKernelFeature();        \
        if (!movraMissing_.empty()) {                                                  \
            if (::movra_test::KernelRequired()) {                                      \
                FAIL() << "MOVRAEBPF_REQUIRE_KERNEL=1 but missing: " << movraMissing_; \
            }                                                                          \
            GTEST_SKIP() << "missing kernel feature: " << movraMissing_;               \
        }                                                                              \
    } while (0)

#endif
