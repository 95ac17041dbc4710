/*
 * Finds where the running kernel keeps tgid, signal and live by looking up two structs in its BTF;
 * of the three, only a missing tgid makes it fail.
 */
#include "process_filter.h"

#include "kernel_btf_file.h"

namespace movra::filter {

bool ReadTaskLayout(TaskLayout& layout, std::string& strWhy)
{
    layout = TaskLayout{};
    KernelBtfFile btf;
    if (!btf.Open("/sys/kernel/btf/vmlinux", strWhy)) {
        return false;
    }
    const uint32_t uTask = btf.FindStruct("task_struct");
    const long lTgid = uTask != 0 ? btf.MemberOffset(uTask, "tgid") : -1;
    if (lTgid <= 0) {
        strWhy = "the kernel's BTF has no struct task_struct with a tgid";
        return false;
    }
    layout.ullTgid = static_cast<uint64_t>(lTgid);
    // Without these the exit program falls back to the leader's exit.
    const long lSignal = btf.MemberOffset(uTask, "signal");
    const uint32_t uSignal = btf.FindStruct("signal_struct");
    const long lLive = uSignal != 0 ? btf.MemberOffset(uSignal, "live") : -1;
    // Both or neither, since live is reached through signal. live may lie at offset 0, but 0 for
    // signal stands for not found.
    if (lSignal > 0 && lLive >= 0) {
        layout.ullSignal = static_cast<uint64_t>(lSignal);
        layout.ullLive = static_cast<uint64_t>(lLive);
    }
    return true;
}

}  // namespace movra::filter
