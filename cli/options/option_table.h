// A command's options as one table: each row names the option, its value,
// where --help shows it and what it does.  getopt_long's array, the short
// option string and the --help text are all made from it, so an option is
// added in one place.
#ifndef MOVRA_CLI_OPTION_TABLE_H
#define MOVRA_CLI_OPTION_TABLE_H

#include "options/option_errors.h"

#include <getopt.h>

#include <cstddef>
#include <string>
#include <vector>

namespace movra_cli {

// What a handler tells the parser.
enum class OptionStep {
    kNext,   // taken; go on
    kHelp,   // stop here: the command's help is asked for
    kUsage,  // bad usage, with strError
};

// What --help and the man page say of one option.
struct OptionText {
    const char* pszLong;
    char cShort;           // '\0': a long name only
    const char* pszValue;  // the value's placeholder; nullptr: takes none.
                           // Lines apart: forms --help lists one per line.
    const char* pszGroup;  // the heading --help lists it under
    const char* pszHelp;   // lines apart, as --help prints them
};

template <typename Opts>
struct OptionRow {
    OptionText text;
    // pszArg is getopt's optarg: nullptr for an option that takes no value.
    OptionStep (*take)(const char* pszArg, Opts& opts, std::string& strError);
};

template <typename Opts>
using OptionTable = std::vector<OptionRow<Opts>>;

// How a command's --help is laid out around its rows.
struct HelpLayout {
    const char* pszHead;  // what comes before the first group, '\n' ended
    const char* pszTail;  // what comes after the last row
    size_t nColumn;       // where each row's help starts
    bool bShortColumn;    // long names alone are indented past "-x, "
};

// getopt_long's array: a row with a short name answers with that letter,
// one without with an id of its own (kFirstLongId + its index).
constexpr int kFirstLongId = 1000;
std::vector<option> LongOptions(const std::vector<OptionText>& rows);
// ":" then each short name, with ':' after those that take a value.
std::string ShortOptions(const std::vector<OptionText>& rows);
// The row getopt_long's answer stands for, or -1 (':' or '?').
int RowOf(const std::vector<OptionText>& rows, int nOpt);
// The --help text: the head, each group under its heading, the tail.
std::string HelpText(const HelpLayout& layout, const std::vector<OptionText>& rows);
// "--long" and "-s" of every row.
std::vector<std::string> OptionNames(const std::vector<OptionText>& rows);

template <typename Opts>
std::vector<OptionText> Texts(const OptionTable<Opts>& table)
{
    std::vector<OptionText> rows;
    rows.reserve(table.size());
    for (const OptionRow<Opts>& row : table) {
        rows.push_back(row.text);
    }
    return rows;
}

// Runs getopt_long over argv (argv[0] is the command's name) through the
// table, leaving optind at the first operand.  kNext once every option is
// taken; kHelp as soon as a handler asks for it; kUsage with strError.
template <typename Opts>
OptionStep ParseOptions(const OptionTable<Opts>& table, int argc, char** argv, Opts& opts,
                        std::string& strError)
{
    const std::vector<OptionText> rows = Texts(table);
    const std::vector<option> longs = LongOptions(rows);
    const std::string strShort = ShortOptions(rows);
    opterr = 0;
    optind = 0;  // full re-initialisation in glibc: parsing may run more than once
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, strShort.c_str(), longs.data(), nullptr)) != -1) {
        const int nRow = RowOf(rows, nOpt);
        if (nRow < 0) {
            strError = OptionError(nOpt, argc, argv);
            return OptionStep::kUsage;
        }
        const OptionStep step = table[static_cast<size_t>(nRow)].take(optarg, opts, strError);
        if (step != OptionStep::kNext) {
            return step;
        }
    }
    return OptionStep::kNext;
}

}  // namespace movra_cli

#endif
