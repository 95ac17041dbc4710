/*
 * Holds the option table of the run command: each row joins an option's help text with the handler
 * that checks its value and stores it in RunOptions. A parser calls the handlers in command line
 * order; each returns kNext to go on, kHelp to stop for the help, or kUsage with the reason in
 * strError. Repeatable options append to a vector, while a second --pid or --record replaces the
 * first. The table and the usage text made from it are built on first use and then shared.
 */
#include "options/run_option_table.h"

#include "numbers.h"
#include "process/split_words.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace movra_cli {
namespace {

// Plain decimal, no sign, within [llMin, llMax].
bool ParseDecimal(const char* psz, long long llMin, long long llMax, long long& out)
{
    // The limits are converted to unsigned, so callers must pass none below 0. out is written only
    // on success.
    uint64_t ull = 0;
    if (psz == nullptr || !movra::ParseDecimal(psz, static_cast<uint64_t>(llMin),
                                               static_cast<uint64_t>(llMax), ull)) {
        return false;
    }
    out = static_cast<long long>(ull);
    return true;
}

// Seconds as a person writes them: digits with an optional fraction, no
// sign, exponent, hex or "inf", which strtod would all take.
bool ParseSeconds(const std::string& str, double& out)
{
    // Without a dot nDot is npos and strInt takes the whole text. With two, as in 1.2.3, the
    // second dot lands in strFrac and fails the digit check.
    const size_t nDot = str.find('.');
    const std::string strInt = str.substr(0, nDot);
    const std::string strFrac = nDot == std::string::npos ? "" : str.substr(nDot + 1);
    const auto digits = [](const std::string& s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // An empty part passes the digit check, so .5 and 5. are accepted; the size test refuses the
    // empty text and a lone dot.
    if (strInt.size() + strFrac.size() == 0 || !digits(strInt) || !digits(strFrac)) {
        return false;
    }
    const double d = std::strtod(str.c_str(), nullptr);
    // Refuses 0 and 0.0, which pass the digit check, and a number too large for a double, which
    // strtod returns as infinity.
    if (!(d > 0) || d > kMaxDurationSec) {
        return false;
    }
    out = d;
    return true;
}

// Lets the handlers compare and print a value without testing for null first; a null then reads
// like an empty value.
std::string Arg(const char* psz)
{
    return psz != nullptr ? psz : "";
}

// Takes its text by value, so a caller may build it from strError itself, as TakeCommand does,
// before strError is overwritten.
OptionStep Usage(std::string strWhy, std::string& strError)
{
    strError = std::move(strWhy);
    return OptionStep::kUsage;
}

OptionStep Check(bool bOk)
{
    return bOk ? OptionStep::kNext : OptionStep::kUsage;
}

// pszOption goes into the message, so --duration and --interval share one check and one range.
// dOut keeps its value when the text is refused.
OptionStep TakeSeconds(const char* pszOption, const char* psz, double& dOut, std::string& strError)
{
    if (!ParseSeconds(Arg(psz), dOut)) {
        return Usage(std::string(pszOption) + " '" + Arg(psz) +
                         "': expected a positive number of seconds, at most " +
                         std::to_string(kMaxDurationSec) + " (30 days)",
                     strError);
    }
    return OptionStep::kNext;
}

// A value that only has to be there.
OptionStep TakeName(const char* psz, const char* pszWhy, std::vector<std::string>& out,
                    std::string& strError)
{
    // Also catches null, so the push_back below does not make a string from a null pointer.
    if (Arg(psz).empty()) {
        return Usage(pszWhy, strError);
    }
    out.push_back(psz);
    return OptionStep::kNext;
}

OptionStep TakeProg(const char* psz, RunOptions& opts, std::string& strError)
{
    return TakeName(psz, "--prog needs a program name", opts.progs, strError);
}

// Shared by --uprobe and --uretprobe, which differ only in bRetprobe; both append to the same
// list, so it keeps their order on the command line.
OptionStep TakeProbe(const char* psz, bool bRetprobe, RunOptions& opts, std::string& strError)
{
    UprobeArg uprobe;
    // Parsed into a local, so a refused text adds nothing to opts.
    if (!ParseUprobeArg(Arg(psz), bRetprobe, uprobe, strError)) {
        return OptionStep::kUsage;
    }
    opts.uprobes.push_back(uprobe);
    return OptionStep::kNext;
}

OptionStep TakeUprobe(const char* psz, RunOptions& opts, std::string& strError)
{
    return TakeProbe(psz, false, opts, strError);
}

OptionStep TakeUretprobe(const char* psz, RunOptions& opts, std::string& strError)
{
    return TakeProbe(psz, true, opts, strError);
}

OptionStep TakePid(const char* psz, RunOptions& opts, std::string& strError)
{
    long long llValue = 0;
    // Process id 0 is refused, and the upper limit makes the narrowing to int32_t lossless.
    if (!ParseDecimal(psz, 1, INT32_MAX, llValue)) {
        return Usage("--pid '" + Arg(psz) + "': expected a process id", strError);
    }
    opts.nPid = static_cast<int32_t>(llValue);
    return OptionStep::kNext;
}

OptionStep TakeCommand(const char* psz, RunOptions& opts, std::string& strError)
{
    if (!SplitWords(Arg(psz), opts.command, strError)) {
        return Usage("--command '" + Arg(psz) + "': " + strError, strError);
    }
    // Splitting can succeed and still give no words, so this is checked after it and not on the
    // raw text.
    if (opts.command.empty()) {
        return Usage("--command needs a command to start", strError);
    }
    return OptionStep::kNext;
}

// Whether --command was given is not checked here, because it may still follow on the command
// line.
OptionStep TakeWaitChildren(const char*, RunOptions& opts, std::string&)
{
    opts.bWaitChildren = true;
    return OptionStep::kNext;
}

OptionStep TakeMaxProbes(const char* psz, RunOptions& opts, std::string& strError)
{
    long long llValue = 0;
    if (!ParseDecimal(psz, 1, INT32_MAX, llValue)) {
        return Usage("--max-probes '" + Arg(psz) + "': expected a positive number", strError);
    }
    opts.nMaxProbes = static_cast<size_t>(llValue);
    return OptionStep::kNext;
}

OptionStep TakeVerbose(const char*, RunOptions& opts, std::string&)
{
    opts.bVerbose = true;
    return OptionStep::kNext;
}

OptionStep TakeEvents(const char* psz, RunOptions& opts, std::string& strError)
{
    // A second --events is an error and does not replace the first; strEvents is non-empty once a
    // name has been accepted.
    if (Arg(psz).empty() || !opts.strEvents.empty()) {
        return Usage(Arg(psz).empty() ? "--events needs a map name"
                                      : "--events: one event map at a time",
                     strError);
    }
    opts.strEvents = psz;
    return OptionStep::kNext;
}

OptionStep TakePages(const char* psz, RunOptions& opts, std::string& strError)
{
    long long llValue = 0;
    // A power of two has one bit set, so 8 & 7 is 0 and passes, while 12 & 11 is 8 and fails. 0
    // would pass the bit test too, which the lower limit of 1 prevents. The upper limit, 1 << 30,
    // is the largest power of two an int32_t holds.
    if (!ParseDecimal(psz, 1, 1 << 30, llValue) || (llValue & (llValue - 1)) != 0) {
        return Usage("--pages '" + Arg(psz) + "': expected a power of two (1, 2, 4, 8, ...)",
                     strError);
    }
    opts.nPages = static_cast<int32_t>(llValue);
    // Kept apart from nPages, so a number given by the user can be told from a default.
    opts.bPagesGiven = true;
    return OptionStep::kNext;
}

OptionStep TakeSet(const char* psz, RunOptions& opts, std::string& strError)
{
    MapSet set;
    if (!ParseMapSet(Arg(psz), set, strError)) {
        return OptionStep::kUsage;
    }
    opts.sets.push_back(set);
    return OptionStep::kNext;
}

OptionStep TakeConst(const char* psz, RunOptions& opts, std::string& strError)
{
    std::pair<std::string, std::string> setting;
    if (!ParseConstArg(Arg(psz), setting, strError)) {
        return OptionStep::kUsage;
    }
    opts.consts.push_back(setting);
    return OptionStep::kNext;
}

OptionStep TakeFormat(const char* psz, RunOptions& opts, std::string& strError)
{
    // Set before the name is checked; a bad name ends the parse anyway. kRunFormats limits the
    // choice to what run writes, and opts.format stays as it was on failure.
    opts.bFormatGiven = true;
    return Check(ParseFormat(psz, kRunFormats, opts.format, strError));
}

OptionStep TakeRecord(const char* psz, RunOptions& opts, std::string& strError)
{
    if (Arg(psz).empty()) {
        return Usage("--record needs a struct or union name", strError);
    }
    opts.strRecordType = psz;
    return OptionStep::kNext;
}

OptionStep TakeTimestamps(const char*, RunOptions& opts, std::string&)
{
    opts.bTimestamps = true;
    return OptionStep::kNext;
}

OptionStep TakeCount(const char* psz, RunOptions& opts, std::string& strError)
{
    long long llValue = 0;
    // 0 is refused, not read as no limit. The value passes through a signed long long, so the
    // limit is LLONG_MAX although ullCount is unsigned.
    if (!ParseDecimal(psz, 1, LLONG_MAX, llValue)) {
        return Usage("--count '" + Arg(psz) + "': expected a positive number of records", strError);
    }
    opts.ullCount = static_cast<uint64_t>(llValue);
    return OptionStep::kNext;
}

OptionStep TakeDuration(const char* psz, RunOptions& opts, std::string& strError)
{
    return TakeSeconds("--duration", psz, opts.dDurationSec, strError);
}

// For --dump a --dump b --dump a the list is a, b: the first mention sets the place. An empty
// value skips the search, which also keeps std::find from comparing with null, and gets its error
// from TakeName.
OptionStep TakeDump(const char* psz, RunOptions& opts, std::string& strError)
{
    // A map named twice is dumped once.
    if (!Arg(psz).empty() &&
        std::find(opts.dumps.begin(), opts.dumps.end(), psz) != opts.dumps.end()) {
        return OptionStep::kNext;
    }
    return TakeName(psz, "--dump needs a map name", opts.dumps, strError);
}

OptionStep TakeAsHist(const char*, RunOptions& opts, std::string&)
{
    opts.bDumpAsHist = true;
    return OptionStep::kNext;
}

OptionStep TakeInterval(const char* psz, RunOptions& opts, std::string& strError)
{
    return TakeSeconds("--interval", psz, opts.dIntervalSec, strError);
}

// Stops the parse at once: an error before --help is still reported, while options after it are
// not looked at. The TakeHelp of the common options lets the parse go on instead.
OptionStep TakeHelp(const char*, RunOptions&, std::string&)
{
    return OptionStep::kHelp;
}

// Fields are kept in order and repeats stay in the list, unlike with --dump; two fields count by
// pairs of values.
OptionStep TakeCountBy(const char* psz, RunOptions& opts, std::string& strError)
{
    return TakeName(psz, "--count-by needs a field", opts.answers.countBy, strError);
}

OptionStep TakeHist(const char* psz, RunOptions& opts, std::string& strError)
{
    if (Arg(psz).empty()) {
        return Usage("--hist needs a field", strError);
    }
    // bLinear stays false and the limits stay 0, which marks the power-of-two kind in the list it
    // shares with --lhist.
    HistSpec spec;
    spec.strField = psz;
    opts.answers.hists.push_back(spec);
    return OptionStep::kNext;
}

OptionStep TakeLhist(const char* psz, RunOptions& opts, std::string& strError)
{
    HistSpec spec;
    // FIELD:0:100:10 passes with 100 / 10 = 10 buckets; FIELD:0:100:30 fails, as 30 does not
    // divide 100. The handler sets no part of spec itself, so bLinear has to come from
    // ParseLinearSpec.
    if (!ParseLinearSpec(Arg(psz), spec, strError)) {
        return OptionStep::kUsage;
    }
    opts.answers.hists.push_back(spec);
    return OptionStep::kNext;
}

OptionStep TakeTop(const char* psz, RunOptions& opts, std::string& strError)
{
    long long llValue = 0;
    // 0 is allowed here, unlike for --count, and stands for all rows; the upper limit makes the
    // narrowing to uint32_t lossless.
    if (!ParseDecimal(psz, 0, UINT32_MAX, llValue)) {
        return Usage("--top '" + Arg(psz) + "': expected a number of rows (0: all)", strError);
    }
    opts.answers.uTop = static_cast<uint32_t>(llValue);
    return OptionStep::kNext;
}

OptionStep TakePrint(const char*, RunOptions& opts, std::string&)
{
    opts.answers.bPrint = true;
    return OptionStep::kNext;
}

const char kProbes[] = "Probes (repeatable; one given twice is on once):";
const char kSetup[] = "Setup:";
const char kOutput[] = "Output and stopping:";
const char kAnswers[] =
    "Answers, printed when the run ends and at each --interval (FIELD: a member\n"
    "of the --record type, such as point.x, or cpu or size; probe, the probe a\n"
    "cookie member names, for --count-by):";

// With help starting at column 27, a help line of 51 characters ends at 78, so much longer ones
// wrap on an 80-column terminal. "  --prog NAME" is 13 characters and is padded with 14 blanks; "
// --set MAP:KEYHEX=VALUEHEX" is 27 and has its help below. The false leaves names without a letter
// unindented, to the left of those that follow a "-p, ".
const HelpLayout kLayout = {
    "usage: movraebpf run [OBJ] [options]\n"
    "       movraebpf demo [options]\n"
    "Loads the BPF object OBJ (without OBJ: the bundled demo, with its\n"
    "execve program on), switches the requested programs on and prints\n"
    "every record the object writes into its event map: perf_event_array_map,\n"
    "else its only perf event array or ring buffer (--events names another).\n",
    "Records go to stdout; the summary and status go to stderr (a ring buffer\n"
    "reports no lost count: \"lost: not reported by ring buffers\").  In json mode\n"
    "the summary is one document, {\"summary\":{\"records\":R,\"lost\":L,...}}, with\n"
    "lost null for a ring buffer.  In json and csv mode the library's progress\n"
    "lines go to stderr too, so stdout holds records only.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops cleanly.  Exit status: 0 done, 1 failure,\n"
    "2 usage error.\n",
    27,
    false,
};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. Rows hold
// plain pointers, which works because their texts are literals and static arrays.
const OptionTable<RunOptions>& RunOptionTable()
{
    // Row order is the order of the help text, and a row's index gives a long-only option its id,
    // so "uprobe" at index 1 answers 1001. A null value text makes getopt_long take no argument,
    // so it must go with a handler that ignores its first parameter. A line break in the value
    // text puts each form on its own help line, as for "uprobe".
    static const OptionTable<RunOptions> kTable = {
        {{"prog", '\0', "NAME", kProbes, "attach NAME at the point its section declares"},
         TakeProg},
        {{"uprobe", '\0', "PROG=FILE:SYMBOL[+N]\nPROG=FILE:0xOFFSET", kProbes,
          "entry probe; SYMBOL is looked up in FILE's ELF\n"
          "symbols (name@VERSION accepted); +N (+0x10 or\n"
          "+16) probes inside the function"},
         TakeUprobe},
        {{"uretprobe", '\0', "PROG=FILE:SYMBOL[+N] | PROG=FILE:0xOFFSET", kProbes,
          "return probe, same forms"},
         TakeUretprobe},
        {{"pid", 'p', "N", kProbes,
          "uprobes, and programs that call movraebpf_wanted(),\n"
          "fire in process N only (default: all); FILE is\n"
          "read as process N sees it (/proc/N/root) and a\n"
          "bare name matches its mapped files first; N is a\n"
          "process that runs (a thread's own id is refused,\n"
          "naming its process)"},
         TakePid},
        {{"command", 'c', "CMD", kProbes,
          "start CMD (split into words as a shell would, but\n"
          "no shell) once every probe is on; uprobes fire in\n"
          "it only, programs that call movraebpf_wanted() in\n"
          "it and every process it starts; stop when it exits\n"
          "and exit with its status (json and csv mode: its\n"
          "stdout goes to stderr); a run that ends first\n"
          "ends its process group and all it follows; a\n"
          "command that ends by itself signals nobody"},
         TakeCommand},
        {{"wait-children", '\0', nullptr, kProbes,
          "with -c: the run ends once the command and every\n"
          "process the filter follows from it have exited,\n"
          "not with the command alone"},
         TakeWaitChildren},
        {{"max-probes", '\0', "N", kProbes,
          "refuse a SYMBOL glob that matches more than N\n"
          "functions, or more than N uprobes in all\n"
          "(default 10000: each costs kernel memory, a\n"
          "trap on every call, and where the kernel has no\n"
          "multi links 100 ms or more to stop)"},
         TakeMaxProbes},
        {{"verbose", 'v', nullptr, kProbes,
          "say which files and offsets were chosen, each\n"
          "uprobe's own lines (else a glob is one line), which\n"
          "offsets the kernel refused (the rest are placed),\n"
          "when each uprobe needs a link of its own, which\n"
          "programs stay unloaded (only those asked for are\n"
          "loaded), and a refused program's whole verifier\n"
          "log (else its last lines)"},
         TakeVerbose},
        {{"events", '\0', "MAP", kSetup,
          "read records from MAP, a perf event array or a ring\n"
          "buffer (BPF_MAP_TYPE_RINGBUF)"},
         TakeEvents},
        {{"pages", '\0', "N", kSetup,
          "perf buffer pages per CPU, a power of two (default:\n"
          "4 per CPU of the machine, 8 to 128) that fits in\n"
          "memory on every CPU; a ring buffer's\n"
          "size is its map's own, and --pages does not apply"},
         TakePages},
        {{"set", '\0', "MAP:KEYHEX=VALUEHEX", kSetup,
          "write the hex bytes, in the order given, into MAP\n"
          "before any probe is switched on (repeatable); a\n"
          "per-CPU map takes one value for every CPU, or one\n"
          "per possible CPU, CPU 0 first"},
         TakeSet},
        {{"const", '\0', "NAME=VALUE", kSetup,
          "set the global NAME of the object's .rodata, .data\n"
          "or .bss (a const volatile filter, say) before it\n"
          "is loaded (repeatable): an integer (decimal, 0x\n"
          "hex, '-' if signed) in the range of its type,\n"
          "true or false, an enumerator name, a string for\n"
          "a char array, or hex:BYTES of exactly its size\n"
          "(see movraebpf list)"},
         TakeConst},
        {{"format", '\0', "text|json|csv", kOutput,
          "text: one line per record with CPU, size and a\n"
          "hex+ASCII dump; json: one object per line; csv:\n"
          "a header row, then one row per record; a ring\n"
          "buffer's records show CPU -1 (all CPUs share it)"},
         TakeFormat},
        {{"record", '\0', "TYPE", kOutput,
          "decode each record through the struct or union\n"
          "TYPE of the object's BTF (see movraebpf list); a\n"
          "__u64 member cookie, filled from\n"
          "movraebpf_cookie(), names the probe that fired"},
         TakeRecord},
        {{"timestamps", '\0', nullptr, kOutput, "prefix each record with the time it was received"},
         TakeTimestamps},
        {{"count", '\0', "N", kOutput, "stop after N records"}, TakeCount},
        {{"duration", '\0', "S", kOutput,
          "stop after S seconds (decimals allowed, at most 30\n"
          "days)"},
         TakeDuration},
        {{"dump", '\0', "MAP", kOutput,
          "print MAP's entries when the run ends, sorted by\n"
          "key, keys and values decoded through the map's\n"
          "BTF types (hex without them); an array's zero\n"
          "entries only with -v (repeatable)"},
         TakeDump},
        {{"as-hist", '\0', nullptr, kOutput,
          "draw each --dump map as a histogram: an array\n"
          "whose entry i counts the values of i bits"},
         TakeAsHist},
        {{"interval", '\0', "S", kOutput,
          "print the --dump maps and the answers every S\n"
          "seconds as well"},
         TakeInterval},
        {{"help", 'h', nullptr, kOutput, "show this help"}, TakeHelp},
        {{"count-by", '\0', "FIELD", kAnswers,
          "count the records by FIELD's value (repeatable:\n"
          "by the values of all the fields together)"},
         TakeCountBy},
        {{"hist", '\0', "FIELD", kAnswers, "power-of-two histogram of an integer FIELD"}, TakeHist},
        {{"lhist", '\0', "FIELD:MIN:MAX:STEP", kAnswers,
          "linear histogram, buckets of STEP from MIN to MAX"},
         TakeLhist},
        {{"top", '\0', "N", kAnswers, "the N largest counts only (default 20; 0: all)"}, TakeTop},
        {{"print", '\0', nullptr, kAnswers,
          "print the records as well; without --format,\n"
          "answers take their place"},
         TakePrint},
    };
    return kTable;
}

const std::string& RunUsage()
{
    // The call to RunOptionTable builds the table first if need be, so the usage text can be asked
    // for before any parsing. The text is put together once.
    static const std::string kUsage = HelpText(kLayout, Texts(RunOptionTable()));
    return kUsage;
}

}  // namespace movra_cli
