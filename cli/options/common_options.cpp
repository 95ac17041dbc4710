/*
 * Recognises the options shared by the commands and reports bad ones as text in strError. A
 * command with options of its own builds its tables with WithCommonOptions and CommonShortOptions
 * and offers each getopt_long result to TakeCommonOption first, where kNo means the option is the
 * command's to handle. ParseCommonArgs is that same loop for a command with none, so there kNo is
 * an error.
 */
#include "options/common_options.h"

#include "options/option_errors.h"

#include <cstring>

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
        // Two names give "text or json", three give "text, json or csv", and a single one stands
        // alone.
        str += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    }
    return str;
}

std::vector<option> WithCommonOptions(std::initializer_list<option> own)
{
    std::vector<option> vec(own);
    vec.push_back({"format", required_argument, nullptr, kOptFormat});
    vec.push_back({"help", no_argument, nullptr, 'h'});
    vec.push_back({"verbose", no_argument, nullptr, 'v'});
    vec.push_back({nullptr, 0, nullptr, 0});
    return vec;
}

std::string CommonShortOptions(const char* pszOwn)
{
    // The leading ':' makes getopt_long return ':' for a missing value instead of '?', which
    // OptionError relies on to tell the two apart.
    return std::string(":hv") + pszOwn;
}

OptionTaken TakeCommonOption(int nOpt, const char* pszArg, const FormatSet& accepted,
                             CommonOptions& opts, std::string& strError)
{
    switch (nOpt) {
    case 'h':
        opts.bHelp = true;
        return OptionTaken::kYes;
    case 'v':
        opts.bVerbose = true;
        return OptionTaken::kYes;
    case kOptFormat: {
        const std::string strArg = pszArg != nullptr ? pszArg : "";
        for (const FormatName& f : kFormatNames) {
            if (strArg == f.pszName) {
                // A format that exists but does not suit this command gets its own message, apart
                // from the one for an unknown name.
                if (!accepted.Has(f.format)) {
                    strError = "--format '" + strArg + "': this command writes " + accepted.Names();
                    return OptionTaken::kUsage;
                }
                opts.format = f.format;
                return OptionTaken::kYes;
            }
        }
        strError = "--format '" + strArg + "': expected " + accepted.Names();
        return OptionTaken::kUsage;
    }
    default:
        return OptionTaken::kNo;
    }
}

bool ParseCommonArgs(int argc, char** argv, const FormatSet& accepted, CommonOptions& opts,
                     std::string& strError)
{
    static const std::vector<option> kOptions = WithCommonOptions({});
    const std::string strShort = CommonShortOptions();
    optind = 0;  // the caller may have run getopt already; start afresh
    // Keeps getopt_long from printing to stderr itself; the message goes back through strError.
    opterr = 0;
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, strShort.c_str(), kOptions.data(), nullptr)) != -1) {
        switch (TakeCommonOption(nOpt, optarg, accepted, opts, strError)) {
        case OptionTaken::kYes:
            continue;
        case OptionTaken::kUsage:
            return false;
        case OptionTaken::kNo:
            strError = OptionError(nOpt, argc, argv);
            return false;
        }
    }
    return true;
}

}  // namespace movra_cli
