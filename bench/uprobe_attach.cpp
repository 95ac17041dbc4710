// Attach + detach per uprobe: N uprobes on N functions of the generated
// library, then the library's one wide off request against a loop of
// bpf_link__destroy.
#include "figures.h"
#include "options.h"
#include "sides.h"
#include "table.h"
#include "target_lib.h"

#include <array>
#include <vector>

namespace movra_bench {

namespace {

// Seconds per uprobe: attach, detach, both.
template <class Side>
std::array<double, 3> AttachDetach(const std::vector<uint64_t>& vecOffsets)
{
    Side side;
    side.Start(kDeliveryPages);
    const auto t0 = Clock::now();
    for (uint64_t ullOff : vecOffsets) {
        side.AttachUprobe(MOVRA_BENCH_TARGET_LIB, ullOff);
    }
    const auto t1 = Clock::now();
    side.DetachUprobes(MOVRA_BENCH_TARGET_LIB);
    const auto t2 = Clock::now();
    side.Stop();
    const double n = static_cast<double>(vecOffsets.size());
    return {Seconds(t0, t2) / n, Seconds(t0, t1) / n, Seconds(t1, t2) / n};
}

}  // namespace

void UprobeAttachFigure()
{
    std::vector<uint64_t> vecOffsets;
    for (int i = 0; i < g_opt.nUprobes; ++i) {
        vecOffsets.push_back(TargetFunctionOffset(i));
    }
    Row total("attach+detach per uprobe", false, 1e3, "ms");
    // The kernel's share swings widely from round to round (its uprobe
    // registration and removal wait on kernel-wide synchronisation), so the
    // target is on the sum.
    Row attach("  attach per uprobe", false, 1e3, "ms", false);
    Row detach("  detach per uprobe", false, 1e3, "ms", false);

    // Uncounted: the first uprobe on a file costs the kernel more than later ones.
    const std::vector<uint64_t> vecFirst(vecOffsets.begin(), vecOffsets.begin() + 1);
    AttachDetach<LibSide>(vecFirst);
    AttachDetach<RawSide>(vecFirst);

    AlternateRounds<3>(
        g_opt.nUprobeRounds, {&total, &attach, &detach},
        [&] { return AttachDetach<LibSide>(vecOffsets); },
        [&] { return AttachDetach<RawSide>(vecOffsets); });
    PrintRow(total);
    PrintRow(attach);
    PrintRow(detach);
}

}  // namespace movra_bench
