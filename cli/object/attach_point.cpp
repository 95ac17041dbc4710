/*
 * Reads a program's section name as a kind and a target, and puts into words why an option cannot
 * place that program. AttachPointOf looks the name up in the prefix table; Describe and
 * PlacementProblem build their messages from its result. It is string work throughout, and no
 * state is kept between calls.
 */
#include "object/attach_point.h"

namespace movra_cli {
namespace {

// Section prefixes libbpf attaches by itself when the rest names a target,
// longest first where one is the start of another.
const struct {
    const char* pszPrefix;
    const char* pszKind;
} kAttachable[] = {
    {"tracepoint/", "tracepoint"},
    {"tp/", "tracepoint"},
    {"raw_tracepoint.w/", "raw tracepoint (writable)"},
    {"raw_tp.w/", "raw tracepoint (writable)"},
    {"raw_tracepoint/", "raw tracepoint"},
    {"raw_tp/", "raw tracepoint"},
    {"tp_btf/", "BTF tracepoint"},
    {"kprobe.multi/", "kprobes"},
    {"kretprobe.multi/", "kretprobes"},
    {"kprobe/", "kprobe"},
    {"kretprobe/", "kretprobe"},
    {"ksyscall/", "syscall entry"},
    {"kretsyscall/", "syscall return"},
    {"uprobe.s/", "uprobe"},
    {"uretprobe.s/", "uretprobe"},
    {"uprobe/", "uprobe"},
    {"uretprobe/", "uretprobe"},
    {"usdt/", "USDT probe"},
    {"fentry.s/", "fentry"},
    {"fexit.s/", "fexit"},
    {"fmod_ret.s/", "fmod_ret"},
    {"fentry/", "fentry"},
    {"fexit/", "fexit"},
    {"fmod_ret/", "fmod_ret"},
    {"lsm.s/", "LSM hook"},
    {"lsm/", "LSM hook"},
    {"iter.s/", "iterator"},
    {"iter/", "iterator"},
};

// A string shorter than the prefix compares unequal, so no length test is needed: "tp" does not
// start with "tp/".
bool StartsWith(const std::string& str, const std::string& strPrefix)
{
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

}  // namespace

// Kind and target are set together or both stay empty, and a hint is set only when they are empty.
// For example, "tp/syscalls/sys_enter_execve" gives "tracepoint" and "syscalls:sys_enter_execve".
AttachPoint AttachPointOf(const std::string& strSection)
{
    AttachPoint point;
    for (const auto& entry : kAttachable) {
        if (!StartsWith(strSection, entry.pszPrefix)) {
            continue;
        }
        std::string strTarget = strSection.substr(std::char_traits<char>::length(entry.pszPrefix));
        const std::string strKind = entry.pszKind;
        if (strKind == "tracepoint") {
            // CATEGORY/NAME, and nothing else
            const size_t nSlash = strTarget.find('/');
            // A slash that is missing, first or last leaves the category or the name empty.
            // Leaving the loop then returns an empty point, as no bare name below matches a
            // tracepoint section.
            if (nSlash == std::string::npos || nSlash == 0 || nSlash + 1 == strTarget.size()) {
                break;
            }
            strTarget[nSlash] = ':';
        }
        if (strTarget.empty()) {
            break;
        }
        point.strKind = strKind;
        point.strTarget = strTarget;
        return point;
    }
    for (const char* pszBare : {"uprobe", "uretprobe", "uprobe.s", "uretprobe.s"}) {
        if (strSection == pszBare) {
            // The option must stay the last word: PlacementProblem cuts it out after the last
            // space. "uretprobe.s" gives "--uretprobe".
            point.strHint = std::string("place it with --") +
                            (strSection.find("uret") == 0 ? "uretprobe" : "uprobe");
        }
    }
    return point;
}

std::string Describe(const AttachPoint& point)
{
    if (point.strKind.empty()) {
        return "no attach point of its own" +
               (point.strHint.empty() ? std::string() : " (" + point.strHint + ")");
    }
    return point.strKind + " " + point.strTarget;
}

std::string PlacementProblem(const std::string& strOption, const std::string& strProg,
                             const std::string& strSection, const std::string& strType)
{
    const AttachPoint point = AttachPointOf(strSection);
    const std::string strWhat = strOption + ": program '" + strProg + "' is a";
    if (strOption == "--prog") {
        if (point.strHint.empty()) {
            return "";  // libbpf knows more sections than this table
        }
        // A bare uprobe section: the file and function come from the option.
        const std::string strPlace = point.strHint.substr(point.strHint.rfind(' ') + 1);
        return strWhat + " " + strSection +
               " program whose section names no FILE:SYMBOL; place it with " + strPlace + " " +
               strProg + "=FILE:SYMBOL";
    }
    // A uprobe is a perf event that takes kprobe-type programs; a multi
    // kprobe program is loaded for a link of another kind.
    if (strType == "kprobe" && point.strKind != "kprobes" && point.strKind != "kretprobes") {
        return "";
    }
    // Without an attach point of its own the program is described by its libbpf type name.
    const std::string strKind = point.strKind.empty() ? strType : point.strKind;
    // The article follows the first letter: "an iterator program" but "a kprobes program". An
    // empty kind reads as '\0' here, which is no vowel.
    const std::string strStart =
        strWhat + (std::string("aeiou").find(strKind[0]) != std::string::npos ? "n " : " ") +
        strKind + " program (section '" + strSection + "'), not a uprobe program; ";
    if (!point.strKind.empty()) {
        return strStart + "--prog " + strProg + " attaches it to " + Describe(point);
    }
    return strStart + "no option of movraebpf places it";
}

}  // namespace movra_cli
