/*
 * Turns format names into Format values and back, and holds the handlers that store the common
 * options. Both directions read kFormatNames, so the error texts list just the names a command
 * accepts, in table order.
 */
#include "options/common_options.h"

namespace movra_cli {

std::string FormatSet::Names() const
{
    std::vector<const char*> names;
    for (const FormatName& f : kFormatNames) {
        if (Has(f.format)) {
            names.push_back(f.pszName);
        }
    }
    std::string str;
    for (size_t i = 0; i < names.size(); ++i) {
        // Three names give "text, json or csv" and two give "text or csv": the last joint is " or
        // ", an earlier one a comma.
        str += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    }
    return str;
}

bool ParseFormat(const char* pszArg, const FormatSet& accepted, Format& out, std::string& strError)
{
    const std::string strArg = pszArg != nullptr ? pszArg : "";
    for (const FormatName& f : kFormatNames) {
        if (strArg == f.pszName) {
            // A known format that the command does not write gets a message of its own; only an
            // unknown name reaches the error after the loop.
            if (!accepted.Has(f.format)) {
                strError = "--format '" + strArg + "': this command writes " + accepted.Names();
                return false;
            }
            out = f.format;
            return true;
        }
    }
    strError = "--format '" + strArg + "': expected " + accepted.Names();
    return false;
}

OptionStep TakeFormat(const char* pszArg, CommonOptions& opts, std::string& strError)
{
    return ParseFormat(pszArg, opts.accepted, opts.format, strError) ? OptionStep::kNext
                                                                     : OptionStep::kUsage;
}

OptionStep TakeVerbose(const char*, CommonOptions& opts, std::string&)
{
    opts.bVerbose = true;
    return OptionStep::kNext;
}

OptionStep TakeHelp(const char*, CommonOptions& opts, std::string&)
{
    opts.bHelp = true;
    return OptionStep::kNext;
}

}  // namespace movra_cli
