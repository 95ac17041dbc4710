// Command-line parsing for `movraebpf run`: pure text handling, no kernel,
// no files, so every rule is testable without root.
#ifndef MOVRA_CLI_RUN_OPTIONS_H
#define MOVRA_CLI_RUN_OPTIONS_H

#include "options/answer_options.h"
#include "options/common_options.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace movra_cli {

// PROG=FILE:SYMBOL[+N] or PROG=FILE:0xOFFSET.
struct UprobeArg {
    std::string strProg;
    std::string strFile;
    // SYMBOL with any @VERSION and +ADDEND, as given (the resolver's grammar,
    // already checked); empty when the offset is given raw.
    std::string strSymbol;
    uint64_t ullOffset = 0;  // the raw file offset; 0 with a symbol
    bool bRetprobe = false;
};

// MAP:KEYHEX=VALUEHEX; the bytes are written in the order given.
struct MapSet {
    std::string strMap;
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;
};

// The formats `run` writes.
inline const FormatSet kRunFormats = {Format::kText, Format::kJson, Format::kCsv};

// The longest --duration: 30 days.  Longer runs go without one.
constexpr long kMaxDurationSec = 30L * 24 * 3600;

struct RunOptions {
    std::string strObject;  // empty: the bundled demo object
    std::vector<std::string> progs;
    std::vector<UprobeArg> uprobes;
    std::vector<MapSet> sets;
    // --const NAME=VALUE: globals set before load, in order.
    std::vector<std::pair<std::string, std::string>> consts;
    int32_t nPid = -1;
    std::vector<std::string> command;  // -c CMD, split into words
    size_t nMaxProbes = 10000;
    bool bVerbose = false;
    int32_t nPages = 8;
    bool bPagesGiven = false;  // a ring buffer takes none, and says so
    std::string strEvents;     // --events: the map records come through
    double dDurationSec = 0;   // 0: until stopped
    uint64_t ullCount = 0;     // 0: unlimited
    Format format = Format::kText;
    std::string strRecordType;   // --record: decode records through this BTF type
    bool bTimestamps = false;    // --timestamps: each record's receive time
    bool bWaitChildren = false;  // --wait-children: -c's run ends when all it follows have
    // What prints besides the records: --dump MAP (a map named twice is
    // dumped once), at the end and every --interval S seconds.
    std::vector<std::string> dumps;
    double dIntervalSec = 0;    // 0: at the end only
    bool bDumpAsHist = false;   // --as-hist: the --dump maps are log2 slots, drawn as histograms
    bool bFormatGiven = false;  // --format was given, not taken by default
    AnswerOptions answers;      // --count-by, --hist, --lhist, --top, --print
};

// Whether anything prints at the end of the run and at each --interval.
bool HasReports(const RunOptions& opts);

bool ParseUprobeArg(const std::string& strText, bool bRetprobe, UprobeArg& out,
                    std::string& strError);
// Even number of hex digits, nothing else.
bool ParseHexBytes(const std::string& strHex, std::vector<uint8_t>& out, std::string& strError);
bool ParseMapSet(const std::string& strText, MapSet& out, std::string& strError);
// NAME=VALUE, split at the first '='; VALUE is read against the object later.
bool ParseConstArg(const std::string& strText, std::pair<std::string, std::string>& out,
                   std::string& strError);

enum class ParseResult { kOk, kHelp, kUsage };

// Parses argv of `run` (argv[0] is the subcommand's name).  On kUsage,
// strError says what is wrong.
ParseResult ParseRunArgs(int argc, char** argv, RunOptions& out, std::string& strError);

// The command's perf buffer, per CPU, when --pages is not given: one
// consumer drains every CPU's buffer in turn, so each must hold a burst that
// grows with the CPUs producing beside it.  4 pages per CPU of the machine,
// rounded up to a power of two, from 8 (the library's default) to 128.
int32_t DefaultRunPages(int nCpus);
// False, with strError, when the perf buffer that --pages asks for cannot
// fit in the machine's memory, whatever the limits say.
bool CheckPagesFit(int32_t nPages, uint64_t ullPageBytes, uint32_t uCpus, uint64_t ullMemoryBytes,
                   std::string& strError);

}  // namespace movra_cli

#endif
