#include "options/run_options.h"

#include "numbers.h"
#include "options/common_options.h"
#include "options/option_errors.h"
#include "process/split_words.h"
#include "target_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace movra_cli {
namespace {

// Plain decimal, no sign, within [llMin, llMax].
bool ParseDecimal(const char* psz, long long llMin, long long llMax, long long& out)
{
    uint64_t ull = 0;
    if (psz == nullptr || !movra::ParseDecimal(psz, static_cast<uint64_t>(llMin), static_cast<uint64_t>(llMax), ull)) {
        return false;
    }
    out = static_cast<long long>(ull);
    return true;
}

// Seconds as a person writes them: digits with an optional fraction, no
// sign, exponent, hex or "inf", which strtod would all take.
bool ParseSeconds(const std::string& str, double& out)
{
    const size_t nDot = str.find('.');
    const std::string strInt = str.substr(0, nDot);
    const std::string strFrac = nDot == std::string::npos ? "" : str.substr(nDot + 1);
    const auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    if (strInt.size() + strFrac.size() == 0 || !digits(strInt) || !digits(strFrac)) {
        return false;
    }
    const double d = std::strtod(str.c_str(), nullptr);
    if (!(d > 0) || d > kMaxDurationSec) {
        return false;
    }
    out = d;
    return true;
}

enum OptionId {
    kOptProg = 1000,
    kOptUprobe,
    kOptUretprobe,
    kOptPid,
    kOptPages,
    kOptSet,
    kOptDuration,
    kOptCount,
    kOptRecord,
    kOptTimestamps,
    kOptMaxProbes,
    kOptCommand,
    kOptDump,
    kOptInterval,
    kOptEvents,
    kOptConst,
    kOptCountBy,
    kOptHist,
    kOptLhist,
    kOptTop,
    kOptPrint,
    kOptAsHist,
    kOptWaitChildren,
};

const std::vector<option> kLongOptions = WithCommonOptions({
    {"prog", required_argument, nullptr, kOptProg},
    {"uprobe", required_argument, nullptr, kOptUprobe},
    {"uretprobe", required_argument, nullptr, kOptUretprobe},
    {"pid", required_argument, nullptr, kOptPid},
    {"command", required_argument, nullptr, kOptCommand},
    {"wait-children", no_argument, nullptr, kOptWaitChildren},
    {"max-probes", required_argument, nullptr, kOptMaxProbes},
    {"pages", required_argument, nullptr, kOptPages},
    {"events", required_argument, nullptr, kOptEvents},
    {"set", required_argument, nullptr, kOptSet},
    {"const", required_argument, nullptr, kOptConst},
    {"duration", required_argument, nullptr, kOptDuration},
    {"count", required_argument, nullptr, kOptCount},
    {"record", required_argument, nullptr, kOptRecord},
    {"timestamps", no_argument, nullptr, kOptTimestamps},
    {"dump", required_argument, nullptr, kOptDump},
    {"interval", required_argument, nullptr, kOptInterval},
    {"count-by", required_argument, nullptr, kOptCountBy},
    {"hist", required_argument, nullptr, kOptHist},
    {"lhist", required_argument, nullptr, kOptLhist},
    {"top", required_argument, nullptr, kOptTop},
    {"print", no_argument, nullptr, kOptPrint},
    {"as-hist", no_argument, nullptr, kOptAsHist},
});

}  // namespace

bool ParseUprobeArg(const std::string& strText, bool bRetprobe, UprobeArg& out,
                     std::string& strError)
{
    const std::string strWhat = std::string(bRetprobe ? "--uretprobe" : "--uprobe") + " '" +
                                strText + "': ";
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
            strError = strWhat + "missing FILE: expected PROG=FILE:SYMBOL[+N] or PROG=FILE:0xOFFSET";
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
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < strHex.size(); i += 2) {
        const int nHi = movra::HexDigit(strHex[i]);
        const int nLo = movra::HexDigit(strHex[i + 1]);
        if (nHi < 0 || nLo < 0) {
            strError = "'" + strHex + "' holds a character that is not a hex digit";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(nHi << 4 | nLo));
    }
    out = bytes;
    return true;
}

bool ParseMapSet(const std::string& strText, MapSet& out, std::string& strError)
{
    const std::string strWhat = "--set '" + strText + "': ";
    const size_t nColon = strText.find(':');
    const size_t nEq = strText.find('=');
    if (nColon == std::string::npos || nColon == 0 || nEq == std::string::npos || nEq < nColon) {
        strError = strWhat + "expected MAP:KEYHEX=VALUEHEX";
        return false;
    }
    MapSet set;
    set.strMap = strText.substr(0, nColon);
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

bool ParseConstArg(const std::string& strText, std::pair<std::string, std::string>& out, std::string& strError)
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

// One of run's own options into opts; false with strError on a usage error.
bool TakeSeconds(const char* pszOption, const std::string& strArg, double& dOut, std::string& strError)
{
    if (!ParseSeconds(strArg, dOut)) {
        strError = std::string(pszOption) + " '" + strArg + "': expected a positive number of seconds, at most " +
                   std::to_string(kMaxDurationSec) + " (30 days)";
        return false;
    }
    return true;
}

bool TakeRunOption(int c, int argc, char** argv, RunOptions& opts, std::string& strError)
{
    const std::string strArg = optarg != nullptr ? optarg : "";
    long long llValue = 0;
    switch (c) {
    case 'c':
    case kOptCommand:
        if (!SplitWords(strArg, opts.command, strError)) {
            strError = "--command '" + strArg + "': " + strError;
            return false;
        }
        if (opts.command.empty()) {
            strError = "--command needs a command to start";
            return false;
        }
        break;
    case kOptMaxProbes:
        if (!ParseDecimal(optarg, 1, INT32_MAX, llValue)) {
            strError = "--max-probes '" + strArg + "': expected a positive number";
            return false;
        }
        opts.nMaxProbes = static_cast<size_t>(llValue);
        break;
    case kOptProg:
        if (strArg.empty()) {
            strError = "--prog needs a program name";
            return false;
        }
        opts.progs.push_back(strArg);
        break;
    case kOptUprobe:
    case kOptUretprobe: {
        UprobeArg uprobe;
        if (!ParseUprobeArg(strArg, c == kOptUretprobe, uprobe, strError)) {
            return false;
        }
        opts.uprobes.push_back(uprobe);
        break;
    }
    case 'p':
    case kOptPid:
        if (!ParseDecimal(optarg, 1, INT32_MAX, llValue)) {
            strError = "--pid '" + strArg + "': expected a process id";
            return false;
        }
        opts.nPid = static_cast<int32_t>(llValue);
        break;
    case kOptPages:
        if (!ParseDecimal(optarg, 1, 1 << 30, llValue) || (llValue & (llValue - 1)) != 0) {
            strError = "--pages '" + strArg + "': expected a power of two (1, 2, 4, 8, ...)";
            return false;
        }
        opts.nPages = static_cast<int32_t>(llValue);
        opts.bPagesGiven = true;
        break;
    case kOptEvents:
        if (strArg.empty() || !opts.strEvents.empty()) {
            strError = strArg.empty() ? "--events needs a map name" : "--events: one event map at a time";
            return false;
        }
        opts.strEvents = strArg;
        break;
    case kOptSet: {
        MapSet set;
        if (!ParseMapSet(strArg, set, strError)) {
            return false;
        }
        opts.sets.push_back(set);
        break;
    }
    case kOptConst: {
        std::pair<std::string, std::string> setting;
        if (!ParseConstArg(strArg, setting, strError)) {
            return false;
        }
        opts.consts.push_back(setting);
        break;
    }
    case kOptDuration:
        return TakeSeconds("--duration", strArg, opts.dDurationSec, strError);
    case kOptCount:
        if (!ParseDecimal(optarg, 1, LLONG_MAX, llValue)) {
            strError = "--count '" + strArg + "': expected a positive number of records";
            return false;
        }
        opts.ullCount = static_cast<uint64_t>(llValue);
        break;
    case kOptRecord:
        if (strArg.empty()) {
            strError = "--record needs a struct or union name";
            return false;
        }
        opts.strRecordType = strArg;
        break;
    case kOptTimestamps:
        opts.bTimestamps = true;
        break;
    case kOptWaitChildren:
        opts.bWaitChildren = true;
        break;
    case kOptDump:
        if (strArg.empty()) {
            strError = "--dump needs a map name";
            return false;
        }
        if (std::find(opts.dumps.begin(), opts.dumps.end(), strArg) == opts.dumps.end()) {
            opts.dumps.push_back(strArg);
        }
        break;
    case kOptInterval:
        return TakeSeconds("--interval", strArg, opts.dIntervalSec, strError);
    case kOptCountBy:
    case kOptHist:
        if (strArg.empty()) {
            strError = std::string(c == kOptHist ? "--hist" : "--count-by") + " needs a field";
            return false;
        }
        if (c == kOptHist) {
            HistSpec spec;
            spec.strField = strArg;
            opts.answers.hists.push_back(spec);
        } else {
            opts.answers.countBy.push_back(strArg);
        }
        break;
    case kOptLhist: {
        HistSpec spec;
        if (!ParseLinearSpec(strArg, spec, strError)) {
            return false;
        }
        opts.answers.hists.push_back(spec);
        break;
    }
    case kOptTop:
        if (!ParseDecimal(optarg, 0, UINT32_MAX, llValue)) {
            strError = "--top '" + strArg + "': expected a number of rows (0: all)";
            return false;
        }
        opts.answers.uTop = static_cast<uint32_t>(llValue);
        break;
    case kOptPrint:
        opts.answers.bPrint = true;
        break;
    case kOptAsHist:
        opts.bDumpAsHist = true;
        break;
    default:
        strError = OptionError(c, argc, argv);
        return false;
    }
    return true;
}

// What the options say together, and the object after them.
bool CheckRunArgs(const std::vector<std::string>& positional, bool bDemo, RunOptions& opts, std::string& strError)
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
        strError = "--interval prints what --dump, --count-by, --hist or --lhist ask for, and nothing is asked for";
        return false;
    }
    if (opts.bDumpAsHist && opts.dumps.empty()) {
        strError = "--as-hist draws the --dump maps, and none is named";
        return false;
    }
    if (!opts.answers.Any() && (opts.answers.bPrint || opts.answers.uTop != AnswerOptions().uTop)) {
        strError = std::string(opts.answers.bPrint ? "--print" : "--top") + " goes with --count-by, --hist or --lhist";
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
    std::vector<std::string> positional;
    opterr = 0;
    optind = 0;  // full re-initialisation in glibc: parsing may run more than once
    int c;
    CommonOptions common;
    const std::string strShort = CommonShortOptions("p:c:");
    while ((c = getopt_long(argc, argv, strShort.c_str(), kLongOptions.data(), nullptr)) != -1) {
        switch (TakeCommonOption(c, optarg, kRunFormats, common, strError)) {
        case OptionTaken::kUsage:
            return ParseResult::kUsage;
        case OptionTaken::kYes:
            if (common.bHelp) {
                return ParseResult::kHelp;
            }
            opts.bVerbose = common.bVerbose;
            opts.format = common.format;
            opts.bFormatGiven = opts.bFormatGiven || c == kOptFormat;
            continue;
        case OptionTaken::kNo:
            break;
        }
        if (!TakeRunOption(c, argc, argv, opts, strError)) {
            return ParseResult::kUsage;
        }
    }
    for (int i = optind; i < argc; ++i) {
        positional.push_back(argv[i]);
    }
    if (!CheckRunArgs(positional, bDemo, opts, strError)) {
        return ParseResult::kUsage;
    }
    out = opts;
    return ParseResult::kOk;
}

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
    strError = "--pages '" + std::to_string(nPages) + "': " + std::to_string(nPages) + " pages of " +
               std::to_string(ullPageBytes) + " bytes on each of " + std::to_string(uCpus) + " CPUs need " +
               std::to_string(static_cast<uint64_t>(std::ceil(ldNeed / kMiB))) + " MiB, more than the " +
               std::to_string(static_cast<uint64_t>(ullMemoryBytes / kMiB)) + " MiB of memory this machine has";
    return false;
}

const char* RunUsage()
{
    return "usage: movraebpf run [OBJ] [options]\n"
           "       movraebpf demo [options]\n"
           "Loads the BPF object OBJ (without OBJ: the bundled demo, with its\n"
           "execve program on), switches the requested programs on and prints\n"
           "every record the object writes into its event map: perf_event_array_map,\n"
           "else its only perf event array or ring buffer (--events names another).\n"
           "\n"
           "Probes (repeatable; one given twice is on once):\n"
           "  --prog NAME              attach NAME at the point its section declares\n"
           "  --uprobe PROG=FILE:SYMBOL[+N]\n"
           "  --uprobe PROG=FILE:0xOFFSET\n"
           "                           entry probe; SYMBOL is looked up in FILE's ELF\n"
           "                           symbols (name@VERSION accepted); +N (+0x10 or\n"
           "                           +16) probes inside the function\n"
           "  --uretprobe PROG=FILE:SYMBOL[+N] | PROG=FILE:0xOFFSET\n"
           "                           return probe, same forms\n"
           "  -p, --pid N              uprobes, and programs that call movraebpf_wanted(),\n"
           "                           fire in process N only (default: all); FILE is\n"
           "                           read as process N sees it (/proc/N/root) and a\n"
           "                           bare name matches its mapped files first; N is a\n"
           "                           process that runs (a thread's own id is refused,\n"
           "                           naming its process)\n"
           "  -c, --command CMD        start CMD (split into words as a shell would, but\n"
           "                           no shell) once every probe is on; uprobes fire in\n"
           "                           it only, programs that call movraebpf_wanted() in\n"
           "                           it and every process it starts; stop when it exits\n"
           "                           and exit with its status (json and csv mode: its\n"
           "                           stdout goes to stderr); a run that ends first\n"
           "                           ends its process group and all it follows; a\n"
           "                           command that ends by itself signals nobody\n"           "  --wait-children          with -c: the run ends once the command and every\n"
           "                           process the filter follows from it have exited,\n"
           "                           not with the command alone\n"
           "  --max-probes N           refuse a SYMBOL glob that matches more than N\n"
           "                           functions, or more than N uprobes in all\n"
           "                           (default 10000: each costs kernel memory, a\n"
           "                           trap on every call, and where the kernel has no\n"
           "                           multi links 100 ms or more to stop)\n"
           "  -v, --verbose            say which files and offsets were chosen, which\n"
           "                           offsets the kernel refused (the rest are placed),\n"
           "                           when each uprobe needs a link of its own, which\n"
           "                           programs stay unloaded (only those asked for are\n"
           "                           loaded), and a refused program's whole verifier\n"
           "                           log (else its last lines)\n"
           "\n"
           "Setup:\n"
           "  --events MAP             read records from MAP, a perf event array or a ring\n"
           "                           buffer (BPF_MAP_TYPE_RINGBUF)\n"
           "  --pages N                perf buffer pages per CPU, a power of two (default:\n"
           "                           4 per CPU of the machine, 8 to 128) that fits in\n"
           "                           memory on every CPU; a ring buffer's\n"
           "                           size is its map's own, and --pages does not apply\n"
           "  --set MAP:KEYHEX=VALUEHEX\n"
           "                           write the hex bytes, in the order given, into MAP\n"
           "                           before any probe is switched on (repeatable); a\n"
           "                           per-CPU map takes one value for every CPU, or one\n"
           "                           per possible CPU, CPU 0 first\n"
           "  --const NAME=VALUE       set the global NAME of the object's .rodata, .data\n"
           "                           or .bss (a const volatile filter, say) before it\n"
           "                           is loaded (repeatable): an integer (decimal, 0x\n"
           "                           hex, '-' if signed) in the range of its type,\n"
           "                           true or false, an enumerator name, a string for\n"
           "                           a char array, or hex:BYTES of exactly its size\n"
           "                           (see movraebpf list)\n"
           "\n"
           "Output and stopping:\n"
           "  --format text|json|csv   text: one line per record with CPU, size and a\n"
           "                           hex+ASCII dump; json: one object per line; csv:\n"
           "                           a header row, then one row per record; a ring\n"
           "                           buffer's records show CPU -1 (all CPUs share it)\n"
           "  --record TYPE            decode each record through the struct or union\n"
           "                           TYPE of the object's BTF (see movraebpf list); a\n"
           "                           __u64 member cookie, filled from\n"
           "                           movraebpf_cookie(), names the probe that fired\n"
           "  --timestamps             prefix each record with the time it was received\n"
           "  --count N                stop after N records\n"
           "  --duration S             stop after S seconds (decimals allowed, at most 30\n"
           "                           days)\n"
           "  --dump MAP               print MAP's entries when the run ends, sorted by\n"
           "                           key, keys and values decoded through the map's\n"
           "                           BTF types (hex without them); an array's zero\n"
           "                           entries only with -v (repeatable)\n"
           "  --as-hist                draw each --dump map as a histogram: an array\n"
           "                           whose entry i counts the values of i bits\n"
           "  --interval S             print the --dump maps and the answers every S\n"
           "                           seconds as well\n"
           "  -h, --help               show this help\n"
           "\n"
           "Answers, printed when the run ends and at each --interval (FIELD: a member\n"
           "of the --record type, such as point.x, or cpu or size; probe, the probe a\n"
           "cookie member names, for --count-by):\n"
           "  --count-by FIELD         count the records by FIELD's value (repeatable:\n"
           "                           by the values of all the fields together)\n"
           "  --hist FIELD             power-of-two histogram of an integer FIELD\n"
           "  --lhist FIELD:MIN:MAX:STEP\n"
           "                           linear histogram, buckets of STEP from MIN to MAX\n"
           "  --top N                  the N largest counts only (default 20; 0: all)\n"
           "  --print                  print the records as well; without --format,\n"
           "                           answers take their place\n"
           "\n"
           "Records go to stdout; the summary and status go to stderr (a ring buffer\n"
           "reports no lost count: \"lost: not reported by ring buffers\").  In json mode\n"
           "the summary is one document, {\"summary\":{\"records\":R,\"lost\":L,...}}, with\n"
           "lost null for a ring buffer.  In json and csv mode the library's progress\n"
           "lines go to stderr too, so stdout holds records only.\n"
           "Ctrl-C (SIGINT) or SIGTERM stops cleanly.  Exit status: 0 done, 1 failure,\n"
           "2 usage error.\n";
}

}  // namespace movra_cli
