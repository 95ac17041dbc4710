// The options every command takes (--format, --help, -v) in one table, and
// the output formats by name.  A command adds its own options to these and
// says which formats it accepts; a format it does not accept is a usage
// error, never a silent fallback.
#ifndef MOVRA_CLI_COMMON_OPTIONS_H
#define MOVRA_CLI_COMMON_OPTIONS_H

#include <getopt.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace movra_cli {

enum class Format { kText, kJson, kCsv };

// Each format's name on the command line.  A new format is a line here,
// an encoder (encoding/encoder.h), and the commands that accept it.
struct FormatName {
    Format format;
    const char* pszName;
};
inline constexpr FormatName kFormatNames[] = {
    {Format::kText, "text"},
    {Format::kJson, "json"},
    {Format::kCsv, "csv"},
};

// The formats a command accepts.
class FormatSet {
public:
    FormatSet(std::initializer_list<Format> formats)
    {
        for (Format f : formats) {
            m_uBits |= 1u << static_cast<unsigned>(f);
        }
    }
    bool Has(Format f) const { return (m_uBits >> static_cast<unsigned>(f)) & 1; }
    // "text, json or csv", in the table's order.
    std::string Names() const;

private:
    unsigned m_uBits = 0;
};

struct CommonOptions {
    Format format = Format::kText;
    bool bHelp = false;
    bool bVerbose = false;
};

// getopt_long ids of the common options; a command's own ids stay below.
enum : int { kOptFormat = 900 };

// The command's own long options with the common ones after them, ended
// by the null entry getopt_long wants.
std::vector<option> WithCommonOptions(std::initializer_list<option> own);
// The command's own short options after the common ones (":hv").
std::string CommonShortOptions(const char* pszOwn = "");

enum class OptionTaken { kNo, kYes, kUsage };

// Takes getopt_long's nOpt when it is a common option: kYes, or kUsage with
// strError (a format the command does not accept, or no format at all).
OptionTaken TakeCommonOption(int nOpt, const char* pszArg, const FormatSet& accepted,
                             CommonOptions& opts, std::string& strError);

// For a command with no options of its own: parses argv (argv[0] is the
// command's name), leaving optind at the first operand.  False, with
// strError, on bad usage.
bool ParseCommonArgs(int argc, char** argv, const FormatSet& accepted, CommonOptions& opts,
                     std::string& strError);

}  // namespace movra_cli

#endif
