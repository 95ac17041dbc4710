// The output formats by name, and the options every command takes
// (--format, --help, -v).  A command says which formats it accepts; a
// format it does not accept is a usage error, never a silent fallback.
#ifndef MOVRA_CLI_COMMON_OPTIONS_H
#define MOVRA_CLI_COMMON_OPTIONS_H

#include "options/option_table.h"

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

// What list, symbols and offset take: the options every command has.
struct CommonOptions {
    FormatSet accepted = {Format::kText, Format::kJson, Format::kCsv};
    Format format = Format::kText;
    bool bHelp = false;
    bool bVerbose = false;
};

// --format's value into out: false, with strError and out unchanged, for
// a name that is no format or one the command does not accept.
bool ParseFormat(const char* pszArg, const FormatSet& accepted, Format& out, std::string& strError);

// The handlers of a CommonOptions table's rows.  --help only notes it:
// these commands still refuse a bad option given beside it.
OptionStep TakeFormat(const char* pszArg, CommonOptions& opts, std::string& strError);
OptionStep TakeVerbose(const char* pszArg, CommonOptions& opts, std::string& strError);
OptionStep TakeHelp(const char* pszArg, CommonOptions& opts, std::string& strError);

}  // namespace movra_cli

#endif
