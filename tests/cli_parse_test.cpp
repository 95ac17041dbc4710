// The command line of `movraebpf run`: uprobe and flag parsing, record
// formatting, and the exit status of bad invocations.  No kernel needed.
#include "cli_child.h"
#include "options/common_options.h"
#include "cpus.h"
#include "output/run_lines.h"
#include "output/sink_json.h"
#include "output/sink_text.h"
#include "options/run_option_table.h"
#include "options/run_options.h"
#include "probes/stop_time.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace movra_cli;
using movra_test::RunCli;

namespace {

// What one formatter appends to an empty buffer.
template <class Append, class... Args>
std::string Formatted(Append append, Args... args)
{
    // The buffer starts empty on each call, so the result is exactly what one append wrote. The
    // text is copied out because buf dies on return. Args are taken by value, so an array arrives
    // as a bare pointer and the caller passes its size separately.
    OutBuffer buf;
    append(buf, args...);
    return std::string(buf.View());
}

// One argument that must parse, and the fields it must yield. A row expects either a symbol with
// offset 0 or an empty symbol with the offset: "+0x10" after a symbol stays in the symbol's text
// and is not turned into a number here.
struct GoodUprobeCase {
    const char* pszArg;
    const char* pszProg;
    const char* pszFile;
    const char* pszSymbol;
    uint64_t ullOffset;
};

// The rows fix where the argument is cut. In "p=/a:b/lib.so:ns::K::operator+" the colon inside the
// path stays in the file, the "::" pairs stay in the symbol, and the closing '+' belongs to the
// name rather than opening an offset.
TEST(CliProbeArg, AcceptsEveryForm)
{
    const GoodUprobeCase cases[] = {
        {"p=/lib/libx.so:func", "p", "/lib/libx.so", "func", 0},
        {"p=/lib/libx.so:func+0x10", "p", "/lib/libx.so", "func+0x10", 0},
        {"p=/lib/libx.so:func+16", "p", "/lib/libx.so", "func+16", 0},
        {"p=lib:ns::K::m(int)", "p", "lib", "ns::K::m(int)", 0},
        {"p=/a:b/lib.so:ns::K::operator+", "p", "/a:b/lib.so", "ns::K::operator+", 0},
        {"p=/lib/libx.so:0x1234", "p", "/lib/libx.so", "", 0x1234},
        {"p=/lib/libx.so:0XABCdef", "p", "/lib/libx.so", "", 0xabcdef},
        {"p=/lib/libx.so:0x0", "p", "/lib/libx.so", "", 0},
        {"p=/odd:dir/libx.so:sym", "p", "/odd:dir/libx.so", "sym", 0},
        {"on_call=libc.so.6:memcpy@@GLIBC_2.14", "on_call", "libc.so.6", "memcpy@@GLIBC_2.14", 0},
        {"p=f:memcpy@GLIBC_2.2.5+0x4", "p", "f", "memcpy@GLIBC_2.2.5+0x4", 0},
        {"p=f:0xffffffffffffffff", "p", "f", "", ~0ull},
        {"p=rel/a.out:main", "p", "rel/a.out", "main", 0},
    };
    for (const GoodUprobeCase& c : cases) {
        SCOPED_TRACE(c.pszArg);
        // Every row is parsed once as an entry probe and once as a return probe: the grammar is
        // the same, and only bRetprobe differs.
        for (bool bRet : {false, true}) {
            // A new UprobeArg each time, so that a field the parser failed to set cannot pass on
            // the value of an earlier row.
            UprobeArg uprobe;
            std::string strError;
            ASSERT_TRUE(ParseUprobeArg(c.pszArg, bRet, uprobe, strError)) << strError;
            EXPECT_EQ(c.pszProg, uprobe.strProg);
            EXPECT_EQ(c.pszFile, uprobe.strFile);
            EXPECT_EQ(c.pszSymbol, uprobe.strSymbol);
            EXPECT_EQ(c.ullOffset, uprobe.ullOffset);
            EXPECT_EQ(bRet, uprobe.bRetprobe);
        }
    }
}

// Each row pairs an argument with a fragment of the reason it must be refused for.
// "0x12345678901234567" has 17 hex digits, one more than 64 bits can hold, so it must be refused
// rather than cut short.
TEST(CliProbeArg, RejectsMalformedWithAReason)
{
    const char* const cases[][2] = {
        {"", "expected PROG=FILE"},
        {"p", "expected PROG=FILE"},
        {"=f:sym", "expected PROG=FILE"},
        {"p=file", "missing FILE"},
        {"p:=file", "missing FILE"},
        {"p=:sym", "missing FILE"},
        {"p=f:", "missing SYMBOL"},
        {"p=f:0x", "bad offset"},
        {"p=f:0xzz", "bad offset"},
        {"p=f:0x12345678901234567", "bad offset"},
        {"p=f:+0x10", "missing SYMBOL before '+'"},
        {"p=f:sym+0x", "malformed offset \"+0x\" (expected +0xHEX or +DECIMAL)"},
        {"p=f:sym+0x1g", "malformed offset \"+0x1g\""},
        {"p=f:sym+-1", "malformed offset \"+-1\""},
        {"p=f:sym@", "malformed version"},
        {"p=f:@V1", "empty symbol name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        UprobeArg uprobe;
        std::string strError;
        EXPECT_FALSE(ParseUprobeArg(c[0], false, uprobe, strError));
        // The reason may stand anywhere in the message, so a row can quote just its telling part.
        EXPECT_NE(std::string::npos, strError.find(c[1])) << strError;
        // A find result of 0 means the message begins with the option and the argument as typed,
        // whatever the reason after it.
        EXPECT_EQ(0u, strError.find(std::string("--uprobe '") + c[0] + "': ")) << strError;
    }
}

// Keys and values are hex pairs taken left to right with no regard to byte order:
// "2a000000000000ff" gives 0x2a first and 0xff last. A program that reads them as an integer sees
// the machine's own byte order.
TEST(CliProbeArg, MapWritesAreBytesInOrder)
{
    MapSet set;
    std::string strError;
    ASSERT_TRUE(ParseMapSet("config_map:00000000=2a000000000000ff", set, strError)) << strError;
    EXPECT_EQ("config_map", set.strMap);
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0}), set.key);
    EXPECT_EQ(std::vector<uint8_t>({0x2a, 0, 0, 0, 0, 0, 0, 0xff}), set.value);
    // The same set is filled again, so the new key has to replace the four zero bytes of the last
    // one, not follow them. Upper and lower case digits may be mixed.
    ASSERT_TRUE(ParseMapSet("m:AbCd=01", set, strError));
    EXPECT_EQ(std::vector<uint8_t>({0xab, 0xcd}), set.key);

    // In turn: no '=' or no ':', an empty map name, the separators in the wrong order, an empty
    // key or value, an odd number of digits on either side, a 0x prefix, letters that are not hex,
    // and a blank.
    const char* const bad[] = {"m",      "m:00",   ":00=00",    "m=00:00", "m:=00",   "m:00=",
                               "m:0=00", "m:00=0", "m:0x00=00", "m:00=zz", "m:00 =00"};
    for (const char* psz : bad) {
        SCOPED_TRACE(psz);
        EXPECT_FALSE(ParseMapSet(psz, set, strError));
        EXPECT_EQ(0u, strError.find(std::string("--set '") + psz + "': ")) << strError;
    }
}

// NAME=VALUE split at the first '=': the value is the object's to judge.
TEST(CliProbeArg, ConstsAreNameAndValueInOrder)
{
    // targ_pid is given twice and both settings must survive in order, which is why the result is
    // a list of pairs and not a map. "targ_comm=a=b" keeps its second '=' in the value, and
    // "empty=" is a valid setting with an empty value.
    RunOptions opts;
    std::string strError;
    std::vector<std::string> args = {"run",     "o.bpf.o",     "--prog",  "p",
                                     "--const", "targ_pid=42", "--const", "targ_comm=a=b",
                                     "--const", "empty=",      "--const", "targ_pid=-1"};
    std::vector<char*> argv;
    for (std::string& str : args) {
        // getopt wants writable char pointers. They point into args, so args must not grow or
        // shrink while argv is in use.
        argv.push_back(&str[0]);
    }
    // argv ends in a null pointer as main's does; the count passed on comes from args.size() and
    // leaves it out.
    argv.push_back(nullptr);
    ASSERT_EQ(ParseResult::kOk,
              ParseRunArgs(static_cast<int>(args.size()), argv.data(), opts, strError))
        << strError;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"targ_pid", "42"}, {"targ_comm", "a=b"}, {"empty", ""}, {"targ_pid", "-1"}};
    EXPECT_EQ(expected, opts.consts);
    std::pair<std::string, std::string> setting;
    // Refused are an argument with no '=', one with an empty name, and an empty one. An empty
    // value is fine, as "empty=" showed above.
    for (const char* psz : {"x", "=1", ""}) {
        SCOPED_TRACE(psz);
        EXPECT_FALSE(ParseConstArg(psz, setting, strError));
        EXPECT_EQ(std::string("--const '") + psz + "': expected NAME=VALUE", strError);
    }
}

// getopt_long permutes argv, so every case gets its own copy.
ParseResult Parse(std::vector<std::string> args, RunOptions& opts, std::string& strError)
{
    // argv points into this function's own args, which are gone on return. Whatever opts holds
    // afterwards must therefore be its own copy.
    std::vector<char*> argv;
    for (std::string& str : args) {
        argv.push_back(&str[0]);
    }
    argv.push_back(nullptr);
    return ParseRunArgs(static_cast<int>(args.size()), argv.data(), opts, strError);
}

TEST(CliRunArgs, ParsesEveryOption)
{
    // One opts goes through all the parses of this test, so each parse must first put every field
    // back to its default. The checks after the second and third calls would fail on anything left
    // from the one before.
    RunOptions opts;
    std::string strError;
    ASSERT_EQ(ParseResult::kOk,
              Parse({"run",      "--prog",     "a",           "obj.o",     "--prog",     "b",
                     "--uprobe", "u=/x:f+0x8", "--uretprobe", "r=/x:0x40", "--pid",      "42",
                     "--pages",  "64",         "--set",       "m:01=02",   "--duration", "1.5",
                     "--count",  "7",          "--format",    "json",      "--events",   "rb"},
                    opts, strError))
        << strError;
    // The object stands between two --prog options on the command line: its place among the
    // options does not matter.
    EXPECT_EQ("obj.o", opts.strObject);
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), opts.progs);
    // ASSERT rather than EXPECT, since the lines below index the list and would read past its end
    // if it were shorter.
    ASSERT_EQ(2u, opts.uprobes.size());
    EXPECT_FALSE(opts.uprobes[0].bRetprobe);
    EXPECT_EQ("f+0x8", opts.uprobes[0].strSymbol);
    // The +0x8 was left in the symbol's text, so the numeric offset stays 0; only the 0x40 form,
    // which names no symbol, fills it.
    EXPECT_EQ(0u, opts.uprobes[0].ullOffset);
    EXPECT_TRUE(opts.uprobes[1].bRetprobe);
    EXPECT_EQ(0x40u, opts.uprobes[1].ullOffset);
    EXPECT_EQ(42, opts.nPid);
    EXPECT_EQ(64, opts.nPages);
    EXPECT_TRUE(opts.bPagesGiven);
    EXPECT_EQ("rb", opts.strEvents);
    ASSERT_EQ(1u, opts.sets.size());
    EXPECT_EQ("m", opts.sets[0].strMap);
    EXPECT_DOUBLE_EQ(1.5, opts.dDurationSec);
    EXPECT_EQ(7u, opts.ullCount);
    EXPECT_EQ(Format::kJson, opts.format);
    EXPECT_TRUE(opts.bFormatGiven);
    EXPECT_FALSE(opts.answers.Any());

    // Answers: the fields in order, histograms of both kinds in order.
    ASSERT_EQ(ParseResult::kOk, Parse({"run", "--count-by", "comm", "--hist", "lat", "--count-by",
                                       "pid", "--lhist", "x:-5:5:1", "--top", "0", "--print"},
                                      opts, strError))
        << strError;
    // Repeating --count-by builds one key of several fields, so their order is part of the result.
    EXPECT_EQ(std::vector<std::string>({"comm", "pid"}), opts.answers.countBy);
    ASSERT_EQ(2u, opts.answers.hists.size());
    EXPECT_EQ("lat", opts.answers.hists[0].strField);
    // --hist and --lhist share one list, and bLinear tells them apart.
    EXPECT_FALSE(opts.answers.hists[0].bLinear);
    EXPECT_EQ("x", opts.answers.hists[1].strField);
    EXPECT_TRUE(opts.answers.hists[1].bLinear);
    // The minimum of a linear histogram may be negative: the '-' in "x:-5:5:1" is part of the
    // number.
    EXPECT_EQ(-5, opts.answers.hists[1].llMin);
    // 0 is a real setting, all rows, and must not be mistaken for an option that was not given,
    // whose default is 20.
    EXPECT_EQ(0u, opts.answers.uTop);
    EXPECT_TRUE(opts.answers.bPrint);
    // The first parse set this to true, so false here shows that the flag was reset.
    EXPECT_FALSE(opts.bFormatGiven);

    // Defaults, and the demo needing no probe of its own.
    ASSERT_EQ(ParseResult::kOk, Parse({"run"}, opts, strError));
    EXPECT_EQ("", opts.strObject);
    // -1 stands for no process filter. It cannot clash with a given one, as --pid 0 and
    // non-numbers are refused.
    EXPECT_EQ(-1, opts.nPid);
    EXPECT_EQ(8, opts.nPages);
    // nPages alone cannot tell the default 8 from an explicit --pages 8; this flag can.
    EXPECT_FALSE(opts.bPagesGiven);
    EXPECT_EQ("", opts.strEvents);
    EXPECT_EQ(0, opts.dDurationSec);
    EXPECT_EQ(0u, opts.ullCount);
    EXPECT_EQ(Format::kText, opts.format);
    EXPECT_EQ(20u, opts.answers.uTop);
    EXPECT_EQ(ParseResult::kOk, Parse({"demo", "--uprobe", "on_call=/x:f"}, opts, strError));
    // Help is a result of its own, neither success nor a usage error, so the caller can print the
    // text and exit 0.
    EXPECT_EQ(ParseResult::kHelp, Parse({"run", "--help"}, opts, strError));
}

// Maps printed besides the records: each named once, in the order named,
// at the end and every --interval seconds.
TEST(CliRunArgs, DumpsAndTheirInterval)
{
    // opts is reused for the second parse, which names no map and must come back with no dumps and
    // an interval of 0.
    RunOptions opts;
    std::string strError;
    ASSERT_EQ(ParseResult::kOk, Parse({"run", "obj.o", "--prog", "p", "--dump", "hist", "--dump",
                                       "calls", "--dump", "hist", "--interval", "0.5"},
                                      opts, strError))
        << strError;
    // "hist" was named first and third: the repeat is dropped and the first mention keeps its
    // place.
    EXPECT_EQ(std::vector<std::string>({"hist", "calls"}), opts.dumps);
    EXPECT_DOUBLE_EQ(0.5, opts.dIntervalSec);
    EXPECT_TRUE(HasReports(opts));
    ASSERT_EQ(ParseResult::kOk, Parse({"run", "obj.o", "--prog", "p"}, opts, strError));
    EXPECT_TRUE(opts.dumps.empty());
    EXPECT_EQ(0, opts.dIntervalSec);
    EXPECT_FALSE(HasReports(opts));
}

// The targeting options: -p for --pid, -c/--command split into words as sh
// would (no expansion), -v, and --max-probes with its default of 10000.
TEST(CliRunArgs, TargetingOptions)
{
    // The first parse takes the defaults from a bare "run"; the later ones reuse the same opts.
    RunOptions opts;
    std::string strError;
    ASSERT_EQ(ParseResult::kOk, Parse({"run"}, opts, strError));
    EXPECT_EQ(10000u, opts.nMaxProbes);
    EXPECT_FALSE(opts.bVerbose);
    EXPECT_TRUE(opts.command.empty());
    ASSERT_EQ(ParseResult::kOk,
              Parse({"run", "-p", "42", "-v", "--max-probes", "7"}, opts, strError))
        << strError;
    EXPECT_EQ(42, opts.nPid);
    EXPECT_TRUE(opts.bVerbose);
    EXPECT_EQ(7u, opts.nMaxProbes);
    const struct {
        std::vector<std::string> vecArgs;
        std::vector<std::string> vecCommand;
    } cases[] = {
        {{"-c", "ls -l"}, {"ls", "-l"}},
        {{"--command", "  sh -c 'echo $HOME; exit 3'  "}, {"sh", "-c", "echo $HOME; exit 3"}},
        {{"-c", "a\\ b \"c \\\"d\\\" $e\" f'g'h"}, {"a b", "c \"d\" $e", "fgh"}},
        {{"-c", "x ''"}, {"x", ""}},
    };
    for (const auto& c : cases) {
        // The last argument is the command text itself, which names the failing row.
        SCOPED_TRACE(c.vecArgs.back());
        std::vector<std::string> vecArgs = {"run"};
        vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
        ASSERT_EQ(ParseResult::kOk, Parse(vecArgs, opts, strError)) << strError;
        EXPECT_EQ(c.vecCommand, opts.command);
    }
}

// Stopping costs 100 ms or more a probe in a link of its own; from
// kManyProbes of them on, the run says so, with no figure that a busy
// kernel would belie.
TEST(CliStopTime, SaidWhenManyProbesAreOn)
{
    // One probe below the threshold there is no note at all, and an empty string is how the caller
    // learns that.
    EXPECT_EQ("", StopTimeNote(kManyProbes - 1));
    EXPECT_EQ(
        "50 uprobes on in links of their own: stopping will take a while, since the kernel detaches them "
        "100 ms or more each, one at a time",
        StopTimeNote(50));
}

// A command line that must be refused. args[0] is the command, and args[1] must exist too, because
// both loops over the table use it to name the row.
struct UsageCase {
    std::vector<std::string> args;
    // The prefix is left out because the parser returns the bare message and the executable puts
    // the prefix in front; the table serves the tests of both.
    const char* pszError;  // what `movraebpf run: ` is followed by
};

// Messages are compared whole, so a change of wording must be made here too. In "-vx" the -v is
// accepted and only x is named. "1e3", "0x10", "nan", "inf" and " 5" are forms strtod would read,
// but --duration refuses them. 4294967296 is a power of two, yet it is 2 to the 32nd and does not
// fit 32 bits. 2592000 is 30 * 24 * 3600, and half a second over it is already too much.
const UsageCase kUsageCases[] = {
    {{"run", "--bogus"}, "unknown option '--bogus'"},
    {{"run", "-x"}, "unknown option '-x'"},
    {{"run", "-vx"}, "unknown option '-x'"},
    {{"run", "--prog"}, "option '--prog' needs a value"},
    {{"run", "-vp"}, "option '-p' needs a value"},
    {{"run", "--timestamps=1"}, "option '--timestamps' takes no argument"},
    {{"run", "--prog", ""}, "--prog needs a program name"},
    {{"run", "--events", ""}, "--events needs a map name"},
    {{"run", "--events", "a", "--events", "b"}, "--events: one event map at a time"},
    {{"run", "--count-by", ""}, "--count-by needs a field"},
    {{"run", "--hist", ""}, "--hist needs a field"},
    {{"run", "--lhist", "v:0:10"}, "--lhist 'v:0:10': expected FIELD:MIN:MAX:STEP"},
    {{"run", "--hist", "v", "--top", "-1"}, "--top '-1': expected a number of rows (0: all)"},
    {{"run", "--print"}, "--print goes with --count-by, --hist or --lhist"},
    {{"run", "--as-hist"}, "--as-hist draws the --dump maps, and none is named"},
    {{"run", "--top", "5"}, "--top goes with --count-by, --hist or --lhist"},
    {{"run", "--pages", "3"}, "--pages '3': expected a power of two (1, 2, 4, 8, ...)"},
    {{"run", "--pages", "0"}, "--pages '0': expected a power of two (1, 2, 4, 8, ...)"},
    {{"run", "--pages", "-8"}, "--pages '-8': expected a power of two (1, 2, 4, 8, ...)"},
    {{"run", "--pages", "8x"}, "--pages '8x': expected a power of two (1, 2, 4, 8, ...)"},
    {{"run", "--pages", "4294967296"},
     "--pages '4294967296': expected a power of two (1, 2, 4, 8, ...)"},
    {{"run", "--pid", "abc"}, "--pid 'abc': expected a process id"},
    {{"run", "--pid", "0"}, "--pid '0': expected a process id"},
    {{"run", "-p", "x1"}, "--pid 'x1': expected a process id"},
    {{"run", "-c", ""}, "--command needs a command to start"},
    {{"run", "--command", " \t"}, "--command needs a command to start"},
    {{"run", "-c", "echo \"oops"}, "--command 'echo \"oops': unterminated double quote"},
    {{"run", "-c", "echo oops\\"}, "--command 'echo oops\\': a backslash ends the command"},
    {{"run", "--max-probes", "0"}, "--max-probes '0': expected a positive number"},
    {{"run", "--max-probes", "1e3"}, "--max-probes '1e3': expected a positive number"},
    {{"run", "--count", "0"}, "--count '0': expected a positive number of records"},
    {{"run", "--duration", "-1"},
     "--duration '-1': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "nan"},
     "--duration 'nan': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "0"},
     "--duration '0': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "0x10"},
     "--duration '0x10': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "1e3"},
     "--duration '1e3': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "inf"},
     "--duration 'inf': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", " 5"},
     "--duration ' 5': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "."},
     "--duration '.': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "3000000"},
     "--duration '3000000': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--duration", "2592000.5"},
     "--duration '2592000.5': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--format", "xml"}, "--format 'xml': expected text, json or csv"},
    {{"run", "--format", "JSON"}, "--format 'JSON': expected text, json or csv"},
    {{"run", "-c", "true", "--pid", "1"},
     "-c/--command and --pid cannot go together: the command's own pid is the filter"},
    {{"run", "-p", "1", "--command=true"},
     "-c/--command and --pid cannot go together: the command's own pid is the filter"},
    {{"run", "--uprobe", "nofile"},
     "--uprobe 'nofile': expected PROG=FILE:SYMBOL[+N] or PROG=FILE:0xOFFSET"},
    {{"run", "--uretprobe", "p=f:sym+7z"},
     "--uretprobe 'p=f:sym+7z': malformed offset \"+7z\" (expected +0xHEX or +DECIMAL)"},
    {{"run", "--set", "m:0=00"}, "--set 'm:0=00': key '0' is not a whole number of hex bytes"},
    {{"run", "obj.o"}, "nothing to switch on: give --prog, --uprobe or --uretprobe"},
    {{"run", "--dump", ""}, "--dump needs a map name"},
    {{"run", "--dump", "m", "--interval", "0"},
     "--interval '0': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--dump", "m", "--interval", "-1"},
     "--interval '-1': expected a positive number of seconds, at most 2592000 (30 days)"},
    {{"run", "--interval", "1"},
     "--interval prints what --dump, --count-by, --hist or --lhist ask for, and nothing is asked for"},
    {{"run", "a.o", "b.o", "--prog", "p"}, "unexpected argument 'b.o'"},
    {{"demo", "a.o"}, "unexpected argument 'a.o'"},
};

// The common options, parsed once for every command; a format the command
// does not write is refused by name, never replaced by another.
TEST(CliCommonOptions, FormatsTheCommandAccepts)
{
    // A refused value leaves the format at kText, so refused rows expect it in format next to
    // kUsage in step.
    struct Case {
        const char* pszArg;
        OptionStep step;
        Format format;
        const char* pszError;
    };
    // csv is a known format missing from this set, while tsv is no format at all. The two get
    // different messages: "this command writes text or json" against "expected text or json".
    const FormatSet textAndJson = {Format::kText, Format::kJson};
    const Case cases[] = {
        {"text", OptionStep::kNext, Format::kText, ""},
        {"json", OptionStep::kNext, Format::kJson, ""},
        {"csv", OptionStep::kUsage, Format::kText,
         "--format 'csv': this command writes text or json"},
        {"", OptionStep::kUsage, Format::kText, "--format '': expected text or json"},
        {"tsv", OptionStep::kUsage, Format::kText, "--format 'tsv': expected text or json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszArg);
        CommonOptions opts;
        // TakeFormat judges the value against this set, so it has to be filled in first.
        opts.accepted = textAndJson;
        std::string strError;
        EXPECT_EQ(c.step, TakeFormat(c.pszArg, opts, strError));
        EXPECT_EQ(c.format, opts.format);
        EXPECT_EQ(c.pszError, strError);
    }
    // -v and -h are taken, and parsing goes on past --help to refuse what
    // follows it.
    const OptionTable<CommonOptions> table = {
        {{"verbose", 'v', nullptr, "Options:", "more"}, TakeVerbose},
        {{"help", 'h', nullptr, "Options:", "this"}, TakeHelp},
    };
    CommonOptions opts;
    std::string strError;
    // The table has no -p, so the error comes after -v and --help were both taken.
    std::vector<std::string> args = {"list", "-v", "--help", "-p", "1"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The bad option outranks the help request seen before it: the result is a usage error, not
    // help.
    EXPECT_EQ(OptionStep::kUsage,
              ParseOptions(table, static_cast<int>(args.size()), argv.data(), opts, strError));
    EXPECT_EQ("unknown option '-p'", strError);
    // What was taken before the error stays set.
    EXPECT_TRUE(opts.bVerbose && opts.bHelp);
    // The names come in a fixed order, not the order in which the set was listed.
    EXPECT_EQ("text, json or csv", FormatSet({Format::kCsv, Format::kText, Format::kJson}).Names());
}

// --help from a table: names padded to the column, help below a name too
// long to leave two blanks, one line per form of a value, a heading per
// group; and getopt's strings from the same rows.
TEST(CliOptionTable, HelpAndGetoptFromTheRows)
{
    // '\0' means the option has no short letter and nullptr that it takes no value. A line break
    // in the value name separates two forms of it; one in the help text starts a second help line.
    const std::vector<OptionText> rows = {
        {"pid", 'p', "N", "First:", "one\ntwo"},
        {"set", '\0', "MAP:K=V", "First:", "below"},
        {"probe", '\0', "A\nB", "First:", "two forms"},
        {"print", '\0', nullptr, "Second:", "last"},
    };
    // With bShortColumn, options without a letter are indented to line up with those that have
    // one, which moves long names closer to the help column.
    struct Case {
        bool bShortColumn;
        const char* pszWant;
    };
    const Case cases[] = {
        {false, "head\n\nFirst:\n"
                "  -p, --pid N   one\n"
                "                two\n"
                "  --set MAP:K=V\n"
                "                below\n"
                "  --probe A\n"
                "  --probe B     two forms\n"
                "\nSecond:\n"
                "  --print       last\n"
                "\ntail\n"},
        {true, "head\n\nFirst:\n"
               "  -p, --pid N   one\n"
               "                two\n"
               "      --set MAP:K=V\n"
               "                below\n"
               "      --probe A\n"
               "      --probe B\n"
               "                two forms\n"
               "\nSecond:\n"
               "      --print   last\n"
               "\ntail\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bShortColumn);
        // Help starts at column 16. "  -p, --pid N" is 13 wide and leaves three blanks, so its
        // help follows on the line. "  --set MAP:K=V" is 15 wide and leaves only one, so its help
        // goes below. With the short column "      --probe B" grows from 11 to 15 and drops its
        // help below as well.
        EXPECT_EQ(c.pszWant, HelpText({"head\n", "tail\n", 16, c.bShortColumn}, rows));
    }
    // The leading colon makes getopt return ':' for a missing value instead of '?', which keeps
    // that error apart from an unknown option. Rows without a letter add nothing to the string.
    EXPECT_EQ(":p:", ShortOptions(rows));
    const std::vector<option> longs = LongOptions(rows);
    // Four rows and the zeroed entry that getopt_long needs to find the end.
    ASSERT_EQ(5u, longs.size());
    EXPECT_EQ('p', longs[0].val);
    EXPECT_EQ(required_argument, longs[1].has_arg);
    EXPECT_EQ(no_argument, longs[3].has_arg);
    EXPECT_EQ(nullptr, longs[4].name);
    // What getopt_long returns must lead back to the row. Rows without a short letter therefore
    // need a val of their own, distinct from the others and from any letter in use.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i), RowOf(rows, longs[i].val));
    }
    // '?' is getopt's answer to an unknown option and must not match a row.
    EXPECT_EQ(-1, RowOf(rows, '?'));
}

// Runs the table against the parser in this process, without the prefix and the help hint that the
// executable adds.
TEST(CliRunArgs, UsageErrorsAreNamed)
{
    for (const UsageCase& c : kUsageCases) {
        SCOPED_TRACE(c.args[1]);
        // Fresh options for each row, so that nothing accepted in one row, such as a --pid, can
        // conflict with the next.
        RunOptions opts;
        std::string strError;
        EXPECT_EQ(ParseResult::kUsage, Parse(c.args, opts, strError));
        EXPECT_EQ(c.pszError, strError);
    }
}

// A perf buffer larger than the machine is refused before anything is
// asked of the kernel: the pages plus the ring's header page, on every CPU.
TEST(CliRunArgs, PagesThatCannotFitInMemoryAreRefused)
{
    constexpr uint64_t kGiB = 1ull << 30;
    std::string strError;
    // The need is (pages + 1) * page size * CPUs, here 9 * 4096 * 4 = 147456 bytes.
    EXPECT_TRUE(CheckPagesFit(8, 4096, 4, kGiB, strError));
    // 65536 pages of 4 KiB on 4 CPUs are all of 1 GiB; with the header pages, more.
    EXPECT_TRUE(CheckPagesFit(65535, 4096, 4, kGiB, strError));
    // 65537 * 4096 * 4 is 1 GiB and 16 KiB, which the message rounds up to 1025 MiB; rounding down
    // would claim that 1024 is more than 1024. One page fewer needs exactly 1 GiB, and an exact
    // fit is accepted.
    ASSERT_FALSE(CheckPagesFit(65536, 4096, 4, kGiB, strError));
    EXPECT_EQ(
        "--pages '65536': 65536 pages of 4096 bytes on each of 4 CPUs need 1025 MiB, more than the"
        " 1024 MiB of memory this machine has",
        strError);
    // 2 to the 30th pages of 4096 bytes are 4 TiB, a product that only 64-bit arithmetic holds. In
    // 32 bits it would wrap to a small number and pass.
    EXPECT_FALSE(CheckPagesFit(1 << 30, 4096, 1, 512 * kGiB, strError));
    // The executable refuses it as a usage error, before it looks for rights.
    movra_test::CliResult r = RunCli({"run", "--pages", "1073741824"});
    // Status 2 is a usage error; missing rights would give 1. So this holds whether or not the
    // test runs as root.
    EXPECT_EQ(2, r.nStatus);
    EXPECT_EQ("", r.strOut);
    // Page size and CPU count are read from the machine running the test, and the comparison stops
    // at "need" because the amounts after it depend on that machine.
    EXPECT_EQ(0u, r.strErr.find("movraebpf run: --pages '1073741824': 1073741824 pages of " +
                                std::to_string(sysconf(_SC_PAGESIZE)) + " bytes on each of " +
                                std::to_string(movra_test::PossibleCpus()) + " CPUs need "))
        << r.strErr;
}

// The real executable: every usage error exits 2 with the message and where
// the help is on stderr (not the help itself, which would bury the message),
// and nothing on stdout.
TEST(CliExecutable, UsageErrorsExitTwo)
{
    // The same rows again, now through a real process, which adds the prefix, the hint and the
    // exit status to the parser's message.
    for (const UsageCase& c : kUsageCases) {
        SCOPED_TRACE(c.args[1]);
        movra_test::CliResult r = RunCli(c.args);
        EXPECT_EQ(2, r.nStatus);
        EXPECT_EQ("", r.strOut);
        // Compared whole, so anything else on stderr, the full help included, fails the row.
        EXPECT_EQ(std::string("movraebpf run: ") + c.pszError + "\nTry 'movraebpf run --help'.\n",
                  r.strErr);
    }
    // No command, an unknown command and an unknown option ahead of any command. There is no
    // command whose --help could be pointed to, so these print the general usage.
    const std::vector<std::string> topLevel[] = {{}, {"frob"}, {"--bogus"}};
    for (const auto& args : topLevel) {
        movra_test::CliResult r = RunCli(args);
        EXPECT_EQ(2, r.nStatus);
        EXPECT_EQ("", r.strOut);
        EXPECT_NE(std::string::npos,
                  r.strErr.find("usage: movraebpf [--help] [--version] <command>"))
            << r.strErr;
    }
}

// Each command says the same of an option it cannot take, in the same words.
TEST(CliExecutable, EveryCommandNamesABadOptionAlike)
{
    // Each row is run as the only argument after the command. No operands are given, so the
    // complaint about the option must come before one about, say, the FILE and SYMBOL that offset
    // takes.
    const struct {
        const char* pszArg;
        const char* pszError;
    } options[] = {
        {"--bogus", "unknown option '--bogus'"},
        {"-x", "unknown option '-x'"},
        {"--help=1", "option '--help' takes no argument"},
        {"--format=xml", "--format 'xml': expected text, json or csv"},
        {"--format", "option '--format' needs a value"},  // last, so no value follows
    };
    // Five rows for each of four commands; only the command's name may differ in the output, both
    // in the prefix and in the hint.
    for (const char* pszCommand : {"run", "list", "symbols", "offset"}) {
        for (const auto& o : options) {
            SCOPED_TRACE(std::string(pszCommand) + " " + o.pszArg);
            movra_test::CliResult r = RunCli({pszCommand, o.pszArg});
            EXPECT_EQ(2, r.nStatus);
            EXPECT_EQ("", r.strOut);
            EXPECT_EQ(std::string("movraebpf ") + pszCommand + ": " + o.pszError +
                          "\nTry 'movraebpf " + pszCommand + " --help'.\n",
                      r.strErr);
        }
    }
}

TEST(CliExecutable, HelpAndVersion)
{
    movra_test::CliResult r = RunCli({"--version"});
    EXPECT_EQ(0, r.nStatus);
    EXPECT_EQ(std::string("movraebpf ") + MOVRA_PROJECT_VERSION + "\n", r.strOut);

    r = RunCli({"--help"});
    // Help that was asked for is a success: it goes to stdout with status 0, unlike the usage text
    // printed for an error.
    EXPECT_EQ(0, r.nStatus);
    for (const char* psz : {"run [OBJ]", "demo", "offset FILE SYMBOL"}) {
        EXPECT_NE(std::string::npos, r.strOut.find(psz)) << psz;
    }
    r = RunCli({"run", "--help"});
    EXPECT_EQ(0, r.nStatus);
    // RunUsage is called in the test itself, so this shows that the executable prints exactly that
    // text and adds nothing.
    EXPECT_EQ(RunUsage(), r.strOut);
    EXPECT_EQ("", r.strErr);
    // The comparison above would still hold if an option vanished from RunUsage, since both sides
    // would lose it. This list catches that.
    for (const char* psz : {"--prog", "--uprobe", "--uretprobe", "--pid", "--pages", "--events",
                            "--set", "--const", "--duration", "--count", "--format"}) {
        EXPECT_NE(std::string::npos, r.strOut.find(psz)) << psz;
    }
}

// Without the rights, the command stops before it touches the kernel.
TEST(CliExecutable, WithoutCapabilitiesSaysSo)
{
    // The function passed along runs in the child ahead of exec, so the test process keeps its own
    // capabilities.
    movra_test::CliResult r = RunCli({"run", "--duration", "1"}, [] {
        // Gone from the bounding set, these stay gone for root after exec.
        for (int nCap : {CAP_SYS_ADMIN, CAP_PERFMON, CAP_BPF}) {
            // CAP_SYS_ADMIN has to go too, because the kernel accepts it in place of CAP_BPF and
            // CAP_PERFMON. The result is not checked: for an ordinary user the call fails, and
            // such a user normally holds none of the three.
            prctl(PR_CAPBSET_DROP, nCap, 0, 0, 0);
        }
    });
    // 1 and not 2: the command line was in order, it was the run that could not start.
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("", r.strOut);
    EXPECT_EQ("movraebpf: needs root or CAP_BPF and CAP_PERFMON\n", r.strErr);
}

TEST(CliFormat, TextRecordIsHexAndAscii)
{
    // The bytes sit on the edges of printable ASCII: ' ' (0x20) and '~' (0x7e) are the first and
    // last shown as themselves, while 0x1f and 0x7f just outside them become dots, as do 0 and
    // 0x80.
    const unsigned char data[] = {'A', 'b', 0, 0x7f, 0x80, ' ', '~', 0x1f};
    EXPECT_EQ("cpu=3 size=8: 41 62 00 7f 80 20 7e 1f  |Ab... ~.|\n",
              Formatted(AppendTextRecord, 3, data, sizeof(data)));
    // An empty record keeps the frame of the line, with nothing between the bars.
    EXPECT_EQ("cpu=0 size=0:  ||\n", Formatted(AppendTextRecord, 0, data, 0));
    EXPECT_EQ("lost cpu=5 count=12\n", Formatted(AppendTextLost, 5, 12));
}

TEST(CliFormat, JsonRecordsParse)
{
    const unsigned char data[] = {0xde, 0xad, 0x00, 0x01};
    // The bytes are one hex string in memory order, without blanks, and the record ends in a
    // newline so that each is a line of its own.
    EXPECT_EQ("{\"cpu\":2,\"size\":4,\"data\":\"dead0001\"}\n",
              Formatted(AppendJsonRecord, 2, data, 4));
    // The largest 64-bit count has to come out digit for digit. Passed through a double it would
    // be rounded to 18446744073709551616.
    EXPECT_EQ("{\"cpu\":2,\"lost\":18446744073709551615}\n", Formatted(AppendJsonLost, 2, ~0ull));
    // Besides the exact text, a real JSON parser must accept the line, newline included.
    nlohmann::json j = nlohmann::json::parse(Formatted(AppendJsonLost, 1, 3));
    EXPECT_EQ(3u, j["lost"].get<uint64_t>());
}

TEST(CliFormat, SummaryAndStatus)
{
    // The arguments are records, lost, dropped and seconds; the rate is 10 / 4.0 = 2.5. A dropped
    // count of 0 is not mentioned.
    EXPECT_EQ("movraebpf: 10 records, 2 lost, 2.5 records/s in 4.0 s\n",
              FormatSummary(10, 2, 0, 4.0));
    // Under 0.1 s a rate says nothing: the time alone, to the millisecond.
    EXPECT_EQ("movraebpf: 0 records, 0 lost in 0.000 s\n", FormatSummary(0, 0, 0, 0));
    EXPECT_EQ("movraebpf: 7 records, 0 lost, 3 dropped in 0.085 s\n",
              FormatSummary(7, 0, 3, 0.0851));
    EXPECT_EQ("movraebpf: 7 records, lost: not reported by ring buffers in 0.099 s\n",
              FormatSummary(7, 0, 0, 0.0994, LostCount::kNotReported));
    // 0.1 s is the shortest time that gets a rate, 9 / 0.1 = 90.0, and from there on the time is
    // shown with one decimal.
    EXPECT_EQ("movraebpf: 9 records, 0 lost, 90.0 records/s in 0.1 s\n",
              FormatSummary(9, 0, 0, 0.1));
    EXPECT_EQ(
        "movraebpf: 10 records, 2 lost, 2.5 records/s in 4.0 s (lost: at least; a buffer filled up, and the "
        "kernel reports a loss only ahead of a later record)\n",
        FormatSummary(10, 2, 0, 4.0, LostCount::kAtLeast));
    EXPECT_EQ("movraebpf: 10 records, 2 lost, 7 dropped, 2.5 records/s in 4.0 s\n",
              FormatSummary(10, 2, 7, 4.0));
    // FormatStatus is given the rate ready-made as its last number and does not derive it from a
    // time.
    EXPECT_EQ("7 records, 3.5 records/s, 1 lost", FormatStatus(7, 1, 0, 3.5));
    EXPECT_EQ("7 records, 3.5 records/s, 1 lost, 4 dropped", FormatStatus(7, 1, 4, 3.5));
    // A ring buffer counts no losses: none are claimed, 0 or otherwise.
    EXPECT_EQ("movraebpf: 10 records, lost: not reported by ring buffers, 2.5 records/s in 4.0 s\n",
              FormatSummary(10, 0, 0, 4.0, LostCount::kNotReported));
    EXPECT_EQ(
        "movraebpf: 10 records, lost: not reported by ring buffers, 7 dropped, 2.5 records/s in 4.0 s\n",
        FormatSummary(10, 0, 7, 4.0, LostCount::kNotReported));
    // The status line simply leaves the losses out when they are not reported, where the summary
    // says so in words.
    EXPECT_EQ("7 records, 3.5 records/s, 4 dropped",
              FormatStatus(7, 0, 4, 3.5, LostCount::kNotReported));
}

// Without --pages, the command's perf buffer grows with the CPUs that
// share its one consumer: 4 pages each, a power of two, 8 to 128.
TEST(CliParse, DefaultPagesBySizeOfTheMachine)
{
    // 3 CPUs ask for 12 pages and get 16, 15 ask for 60 and get 64, 17 ask for 68 and get 128. One
    // CPU would ask for 4 and is raised to 8; 1024 would ask for 4096 and is held at 128.
    const struct {
        int nCpus;
        int32_t nPages;
    } cases[] = {{1, 8},   {2, 8},   {3, 16},   {4, 16},   {8, 32},
                 {15, 64}, {16, 64}, {17, 128}, {64, 128}, {1024, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.nPages, DefaultRunPages(c.nCpus)) << c.nCpus << " CPUs";
    }
}

// Records a perf buffer lost: how many, and the --pages, a power of two,
// that would have held every record seen in the share the kept ones took.
TEST(CliFormat, LossHintNamesThePagesThatWouldHaveHeldThem)
{
    // The need is pages * (kept + lost) / kept, rounded up to a power of two. With 18 kept in 8
    // pages, 100 records need 8 * 100 / 18, about 44.4, hence 64; with 50 kept in 4 pages they
    // need exactly 8. When none was kept there is no share to divide by, and the hint must still
    // name a number: 5 records with 1 page give 8.
    const struct {
        uint64_t ullRecords, ullLost;
        int32_t nPages;
        const char* pszWant;
    } cases[] = {
        {18, 82, 8,
         "82 of 100 records were lost: the perf buffer's 8 pages per CPU filled up; --pages 64 would "
         "have held them"},
        {99, 1, 8,
         "1 of 100 records were lost: the perf buffer's 8 pages per CPU filled up; --pages 16 would have "
         "held them"},
        {50, 50, 4,
         "50 of 100 records were lost: the perf buffer's 4 pages per CPU filled up; --pages 8 would have "
         "held them"},
        {0, 5, 1,
         "5 of 5 records were lost: the perf buffer's 1 page per CPU filled up; --pages 8 would have "
         "held them"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pszWant, FormatLossHint(c.ullRecords, c.ullLost, c.nPages));
    }
}

// In json mode the summary is one document on one line, so that stderr
// parses as stdout does; csv keeps the line for a person, as its summary is
// no row of the table.
TEST(CliFormat, SummaryByFormat)
{
    // This comparison of the raw text fixes the order of the keys and the way numbers are written,
    // which the parsed checks below cannot see.
    EXPECT_EQ(
        "{\"summary\":{\"records\":10,\"lost\":2,\"lost_is_floor\":false,\"dropped\":7,\"seconds\":4,"
        "\"records_per_s\":2.5}}\n",
        FormatSummary(RunSummary{10, 2, 7, 4.0, LostCount::kExact}, Format::kJson));
    // lost is held as a JSON value because it may be a number or null. lost_is_floor is true only
    // for kAtLeast, where the count is a lower bound. The UINT64_MAX row checks that counts are
    // written as integers, not rounded through a double.
    const struct {
        RunSummary summary;
        nlohmann::json lost;
        bool bFloor;
    } cases[] = {
        {{10, 2, 0, 4.0, LostCount::kExact}, 2, false},
        {{10, 2, 0, 4.0, LostCount::kAtLeast}, 2, true},
        {{10, 0, 7, 4.0, LostCount::kNotReported},
         nullptr,
         false},  // a ring buffer: no count, not 0
        {{0, 0, 0, 0.0, LostCount::kExact}, 0, false},
        {{3, 0, 0, 0.05, LostCount::kExact}, 0, false},
        {{UINT64_MAX, UINT64_MAX, UINT64_MAX, 0.25, LostCount::kExact}, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        const RunSummary& s = c.summary;
        const std::string strJson = FormatSummary(s, Format::kJson);
        SCOPED_TRACE(strJson);
        ASSERT_EQ('\n', strJson.back());
        // The first newline is also the last character, so the document takes up a single line.
        ASSERT_EQ(strJson.size() - 1, strJson.find('\n'));
        const nlohmann::json j = nlohmann::json::parse(strJson);
        ASSERT_EQ(1u, j.size());
        const nlohmann::json& sum = j.at("summary");
        // Exactly six keys, present in every case: a value that is not known is null rather than
        // left out, so a reader can rely on the key.
        EXPECT_EQ(6u, sum.size());
        EXPECT_EQ(s.ullRecords, sum.at("records").get<uint64_t>());
        EXPECT_EQ(c.lost, sum.at("lost"));
        EXPECT_EQ(c.bFloor, sum.at("lost_is_floor").get<bool>());
        EXPECT_EQ(s.ullDropped, sum.at("dropped").get<uint64_t>());
        // Compared for equality, so the seconds have to survive being written and read back
        // without any rounding.
        EXPECT_EQ(s.dSeconds, sum.at("seconds").get<double>());
        // The same 0.1 s limit as in the text line; below it the rate is null and not 0, which
        // would be a measured value.
        if (s.dSeconds < 0.1) {
            EXPECT_TRUE(sum.at("records_per_s").is_null());  // too short for a rate
        } else {
            EXPECT_EQ(static_cast<double>(s.ullRecords) / s.dSeconds,
                      sum.at("records_per_s").get<double>());
        }
        // The line built from separate arguments is the reference: the overload that takes a
        // RunSummary must give the same for text and for csv.
        const std::string strLine =
            FormatSummary(s.ullRecords, s.ullLost, s.ullDropped, s.dSeconds, s.lost);
        EXPECT_EQ(strLine, FormatSummary(s, Format::kText));
        EXPECT_EQ(strLine, FormatSummary(s, Format::kCsv));
    }
}

}  // namespace
