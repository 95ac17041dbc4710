#include "options/run_options.h"

#include "numbers.h"
#include "options/run_option_table.h"
#include "target_text.h"

#include <cmath>
#include <cstring>
#include <getopt.h>

namespace movra_cli {

bool ParseUprobeArg(const std::string& strText, bool bRetprobe, UprobeArg& out,
                    std::string& strError)
{
    const std::string strWhat =
        std::string(bRetprobe ? "--uretprobe" : "--uprobe") + " '" + strText + "': ";
    const size_t nEq = strText.find('=');
    if (nEq == std::string::npos || nEq == 0) {
        strError = strWhat + "expected PROG=FILE:SYMBOL[+N] or PROG=FILE:0xOFFSET";
        return false;
    }
    movra::TargetText text;
    movra::TargetTextError error;
    if (!movra::ParseTargetText(strText.substr(nEq + 1), text, error)) {
        switch (error.fault) {
        case movra::TargetTextFault::kNoFile:
            strError =
                strWhat + "missing FILE: expected PROG=FILE:SYMBOL[+N] or PROG=FILE:0xOFFSET";
            break;
        case movra::TargetTextFault::kNoWhere:
            strError = strWhat + "missing SYMBOL or 0xOFFSET after ':'";
            break;
        case movra::TargetTextFault::kBadOffset:
            strError = strWhat + "bad offset '" + error.strDetail + "'";
            break;
        case movra::TargetTextFault::kNoSymbol:
            strError = strWhat + "missing SYMBOL before '+'";
            break;
        default:
            strError = strWhat + error.strDetail;
            break;
        }
        return false;
    }
    UprobeArg uprobe;
    uprobe.strProg = strText.substr(0, nEq);
    uprobe.strFile = text.strFile;
    uprobe.strSymbol = text.strSymbol;
    uprobe.ullOffset = text.ullOffset;
    uprobe.bRetprobe = bRetprobe;
    out = uprobe;
    return true;
}

bool ParseHexBytes(const std::string& strHex, std::vector<uint8_t>& out, std::string& strError)
{
    if (strHex.empty() || strHex.size() % 2 != 0) {
        strError = "'" + strHex + "' is not a whole number of hex bytes";
        return false;
    }
    if (!movra::ParseHexBytes(strHex, out)) {
        strError = "'" + strHex + "' holds a character that is not a hex digit";
        return false;
    }
    return true;
}

// In "m:01000000=05" the colon is at 1 and the '=' at 10, so the map is "m", the key the 8 digits
// between them (bytes 1, 0, 0, 0) and the value the single byte 5. Whether these sizes suit the
// map is not checked here.
bool ParseMapSet(const std::string& strText, MapSet& out, std::string& strError)
{
    const std::string strWhat = "--set '" + strText + "': ";
    const size_t nColon = strText.find(':');
    const size_t nEq = strText.find('=');
    // An '=' before the colon, as in "a=b:01", is refused here, which also keeps the length
    // computed for the key below from wrapping. An empty key or value gets through and is refused
    // by ParseHexBytes.
    if (nColon == std::string::npos || nColon == 0 || nEq == std::string::npos || nEq < nColon) {
        strError = strWhat + "expected MAP:KEYHEX=VALUEHEX";
        return false;
    }
    MapSet set;
    set.strMap = strText.substr(0, nColon);
    // ParseHexBytes writes its message here, so that strError can carry the option and the word
    // key or value before it.
    std::string strErr;
    if (!ParseHexBytes(strText.substr(nColon + 1, nEq - nColon - 1), set.key, strErr)) {
        strError = strWhat + "key " + strErr;
        return false;
    }
    if (!ParseHexBytes(strText.substr(nEq + 1), set.value, strErr)) {
        strError = strWhat + "value " + strErr;
        return false;
    }
    out = set;
    return true;
}

bool ParseConstArg(const std::string& strText, std::pair<std::string, std::string>& out,
                   std::string& strError)
{
    const size_t nEq = strText.find('=');
    if (nEq == std::string::npos || nEq == 0) {
        strError = "--const '" + strText + "': expected NAME=VALUE";
        return false;
    }
    out = {strText.substr(0, nEq), strText.substr(nEq + 1)};
    return true;
}

namespace {

// What the options say together, and the object after them.
bool CheckRunArgs(const std::vector<std::string>& positional, bool bDemo, RunOptions& opts,
                  std::string& strError)
{
    if (positional.size() > (bDemo ? 0u : 1u)) {
        strError = "unexpected argument '" + positional.back() + "'";
        return false;
    }
    if (!opts.command.empty() && opts.nPid > 0) {
        strError = "-c/--command and --pid cannot go together: the command's own pid is the filter";
        return false;
    }
    if (opts.bWaitChildren && opts.command.empty()) {
        strError = "--wait-children waits for what -c/--command starts, and no command is given";
        return false;
    }
    if (opts.dIntervalSec > 0 && !HasReports(opts)) {
        strError =
            "--interval prints what --dump, --count-by, --hist or --lhist ask for, and nothing is asked for";
        return false;
    }
    if (opts.bDumpAsHist && opts.dumps.empty()) {
        strError = "--as-hist draws the --dump maps, and none is named";
        return false;
    }
    if (!opts.answers.Any() && (opts.answers.bPrint || opts.answers.uTop != AnswerOptions().uTop)) {
        strError = std::string(opts.answers.bPrint ? "--print" : "--top") +
                   " goes with --count-by, --hist or --lhist";
        return false;
    }
    if (!positional.empty()) {
        opts.strObject = positional[0];
        if (opts.strObject.empty()) {
            strError = "empty OBJ path";
            return false;
        }
        if (opts.progs.empty() && opts.uprobes.empty()) {
            strError = "nothing to switch on: give --prog, --uprobe or --uretprobe";
            return false;
        }
    }
    return true;
}

}  // namespace

ParseResult ParseRunArgs(int argc, char** argv, RunOptions& out, std::string& strError)
{
    RunOptions opts;
    const bool bDemo = argc > 0 && std::strcmp(argv[0], "demo") == 0;
    switch (ParseOptions(RunOptionTable(), argc, argv, opts, strError)) {
    case OptionStep::kHelp:
        return ParseResult::kHelp;
    case OptionStep::kUsage:
        return ParseResult::kUsage;
    case OptionStep::kNext:
        break;
    }
    const std::vector<std::string> positional(argv + optind, argv + argc);
    if (!CheckRunArgs(positional, bDemo, opts, strError)) {
        return ParseResult::kUsage;
    }
    out = opts;
    return ParseResult::kOk;
}

// True when there is something to print at the end or at an interval. --print and --top do not
// count, because they only adjust answers that --count-by, --hist or --lhist ask for.
bool HasReports(const RunOptions& opts)
{
    return !opts.dumps.empty() || opts.answers.Any();
}

int32_t DefaultRunPages(int nCpus)
{
    int32_t nPages = 8;
    while (nPages < 128 && nPages < 4 * static_cast<int64_t>(nCpus)) {
        nPages *= 2;
    }
    return nPages;
}

bool CheckPagesFit(int32_t nPages, uint64_t ullPageBytes, uint32_t uCpus, uint64_t ullMemoryBytes,
                   std::string& strError)
{
    // Per CPU: the pages asked for, and one more for the ring's header.
    const long double ldNeed = (static_cast<long double>(nPages) + 1) * ullPageBytes * uCpus;
    if (ldNeed <= static_cast<long double>(ullMemoryBytes)) {
        return true;
    }
    constexpr long double kMiB = 1 << 20;
    strError =
        "--pages '" + std::to_string(nPages) + "': " + std::to_string(nPages) + " pages of " +
        std::to_string(ullPageBytes) + " bytes on each of " + std::to_string(uCpus) +
        " CPUs need " + std::to_string(static_cast<uint64_t>(std::ceil(ldNeed / kMiB))) +
        " MiB, more than the " + std::to_string(static_cast<uint64_t>(ullMemoryBytes / kMiB)) +
        " MiB of memory this machine has";
    return false;
}

}  // namespace movra_cli
