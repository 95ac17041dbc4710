#ifndef MOVRA_TEST_KERNEL_OBJECTS_H
#define MOVRA_TEST_KERNEL_OBJECTS_H

#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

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

// Snapshot at construction; Leaks() names every ID that appeared since, is
// still alive, and is held by this test's process tree: through the
// descriptors of this process or of a process descended from it, as a
// held link's program, or as a map of a held program.  What nothing of the
// tree holds is not the test's doing: a pinned object belongs to whoever
// pinned it, even under a fixture's name, and other BPF users on the
// machine (hosts of this library, agents, other suites) are none of its
// business.  It waits briefly for children on their way out.
class LeakOracle {
public:
    LeakOracle();
    std::string Leaks() const;
    std::string FdLeaks() const;

private:
    FdCensus m_fds;
    KernelIds m_ids;
};

// A link this process holds open: its kernel ID and its type
// (enum bpf_link_type); both 0 when the kernel would not say.
struct OwnLink {
    uint32_t id;
    uint32_t type;
};

// The links this process holds open for programs named strProgName; every
// link it holds when the name is empty.
std::vector<OwnLink> OwnLinks(const std::string& strProgName = "");

// Number of links the kernel currently has for programs named strProgName
// that this process holds open.
int CountOwnLinks(const std::string& strProgName = "");

// The types of those links (BPF_LINK_TYPE_*), sorted.
std::vector<uint32_t> OwnLinkTypes(const std::string& strProgName);

// The links process pid holds, by the kernel's name for their type
// ("uprobe_multi", "perf", ...), sorted.
std::vector<std::string> LinkTypesOf(pid_t pid);

// Kernel IDs of the links this process holds open.
std::set<uint32_t> OwnLinkIds();

// The kernel may finish freeing a link just after its last descriptor is
// closed, and a probe can fire in that window.  Waits (up to 2 s) until
// these links are gone; false if one is still there.
bool AwaitLinksFreed(const std::set<uint32_t>& ids);

}  // namespace movra_test

// Asserts that nothing the test created is left in the kernel.
#define EXPECT_NO_KERNEL_LEAKS(oracle)     \
    do {                                   \
        EXPECT_EQ("", (oracle).FdLeaks()); \
        EXPECT_EQ("", (oracle).Leaks());   \
    } while (0)

#endif
