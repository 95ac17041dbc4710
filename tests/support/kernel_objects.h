#ifndef MOVRA_TEST_KERNEL_OBJECTS_H
#define MOVRA_TEST_KERNEL_OBJECTS_H

#include <cstdint>
#include <set>
#include <string>

namespace movra_test {

// The process's open BPF and perf-event descriptors, by kind.
struct FdCensus {
    int nProgs = 0;
    int nMaps = 0;
    int nLinks = 0;
    int nPerfEvents = 0;

    static FdCensus Take();
    bool operator==(const FdCensus& o) const;
    std::string ToString() const;
};

// Kernel-wide program, map and link IDs, to catch objects that outlive the
// descriptors that made them.
struct KernelIds {
    std::set<uint32_t> progs;
    std::set<uint32_t> maps;
    std::set<uint32_t> links;

    static KernelIds Take();
};

// Names (as the kernel keeps them) of every program and map in the compiled
// fixtures: what the tests, and the command-line children they start, load.
const std::set<std::string>& FixtureObjectNames();

// Snapshot at construction; Leaks() names every ID that appeared since, is
// still alive, and is traceable to this test: held through this process's
// descriptors, or a fixture's program or map that no other process holds,
// or a link to such a program.  Other BPF users on the machine (pinned
// objects, agents, other suites) are none of its business.  Frees in the
// kernel are deferred, so it waits briefly before it reports.
class LeakOracle {
public:
    LeakOracle();
    std::string Leaks() const;
    std::string FdLeaks() const;

private:
    FdCensus m_fds;
    KernelIds m_ids;
};

// Number of links the kernel currently has for programs named strProgName
// that this process holds open.
int CountOwnLinks(const std::string& strProgName = "");

}  // namespace movra_test

// Asserts that nothing the test created is left in the kernel.
#define EXPECT_NO_KERNEL_LEAKS(oracle)        \
    do {                                      \
        EXPECT_EQ("", (oracle).FdLeaks());    \
        EXPECT_EQ("", (oracle).Leaks());      \
    } while (0)

#endif
