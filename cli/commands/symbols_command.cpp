#include "commands/symbols_command.h"

#include "function_list.h"
#include "numbers.h"
#include "option_errors.h"
#include "output/out_buffer.h"
#include "probe_target.h"
#include "stdout_end.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <getopt.h>
#include <string>

namespace movra_cli {
namespace {

const char kUsage[] =
    "Usage: movraebpf symbols [--format text|json] FILE [GLOB]\n"
    "List the functions of the executable or shared library FILE that `movraebpf\n"
    "offset` resolves: symbol (with @VERSION where versioned), file offset, size and\n"
    "symbol table. GLOB (shell-style: *, ?, [...]) keeps the functions whose symbol,\n"
    "name or demangled C++ name it matches. IFUNCs, imports and names with several\n"
    "static definitions are listed as such, without an offset; an IFUNC's resolver\n"
    "as a resolver, with its offset. FILE is found as `offset` finds it.\n"
    "\n"
    "Options:\n"
    "      --format FMT   text (a table, the default) or json: one document\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Exit status: 0 listed, 1 no file, not ELF, nothing matches GLOB, or the output not\n"
    "written, 2 bad usage.\n";

int Usage(const std::string& strWhy)
{
    std::fprintf(stderr, "movraebpf symbols: %s\nTry 'movraebpf symbols --help'.\n", Printable(strWhy).c_str());
    return 2;
}

void PrintText(const std::vector<const movra::FunctionEntry*>& vec)
{
    std::printf("%-12s %8s  %-8s %-9s %s\n", "offset", "size", "table", "kind", "symbol");
    for (const movra::FunctionEntry* p : vec) {
        const bool bFunction = movra::HasOffset(*p);
        const std::string strOffset = bFunction ? movra::Hex(p->sym.ullOffset) : "-";
        const std::string strSize = bFunction ? std::to_string(p->sym.ullSize) : "-";
        std::printf("%-12s %8s  %-8s %-9s %s%s%s\n", strOffset.c_str(), strSize.c_str(), Printable(p->strTable).c_str(),
                    movra::KindName(p->eKind), Printable(p->strSymbol).c_str(), p->strDemangled.empty() ? "" : "  ",
                    Printable(p->strDemangled).c_str());
    }
}

void PrintJson(const std::string& strFile, const std::vector<const movra::FunctionEntry*>& vec)
{
    nlohmann::ordered_json j;
    j["file"] = strFile;
    j["symbols"] = nlohmann::ordered_json::array();
    for (const movra::FunctionEntry* p : vec) {
        nlohmann::ordered_json e;
        e["symbol"] = p->strSymbol;
        e["name"] = p->strName;
        e["version"] = p->strVersion;
        if (!p->strDemangled.empty()) {
            e["demangled"] = p->strDemangled;
        }
        e["kind"] = movra::KindName(p->eKind);
        e["table"] = p->strTable;
        if (movra::HasOffset(*p)) {
            e["offset"] = movra::Hex(p->sym.ullOffset);
            e["size"] = p->sym.ullSize;
        }
        j["symbols"].push_back(std::move(e));
    }
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

int SymbolsCommand(int argc, char** argv)
{
    enum { kOptFormat = 1000 };
    static const option kOptions[] = {
        {"format", required_argument, nullptr, kOptFormat},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool bJson = false;
    optind = 0;
    opterr = 0;
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (nOpt) {
        case 'h':
            std::fputs(kUsage, stdout);
            return EndStdout("symbols");
        case kOptFormat: {
            std::string strError;
            if (!ParseFormatArg(optarg, bJson, strError)) {
                return Usage(strError);
            }
            break;
        }
        default:
            return Usage(OptionError(nOpt, argc, argv));
        }
    }
    const int nArgs = argc - optind;
    if (nArgs < 1 || nArgs > 2) {
        return Usage(nArgs < 1 ? "expected FILE" : "too many arguments");
    }
    const std::string strFile = argv[optind];
    const std::string strGlob = nArgs == 2 ? argv[optind + 1] : "";
    movra::TargetRequest req;
    req.strFile = strFile;
    movra::FoundFile file;
    movra::ElfInfo info;
    std::string strNote;
    movra::ResolveReason why;
    if (!movra::LoadTarget(req, file, info, strNote, why)) {
        std::fprintf(stderr, "movraebpf symbols: %s\n", Printable(movra::FormatReason(why)).c_str());
        return 1;
    }
    const std::vector<movra::FunctionEntry> vecAll = movra::ListFunctions(info);
    std::vector<const movra::FunctionEntry*> vec;
    for (const movra::FunctionEntry& e : vecAll) {
        if (strGlob.empty() || movra::MatchesGlob(e, strGlob)) {
            vec.push_back(&e);
        }
    }
    if (vec.empty()) {
        std::fprintf(stderr, "movraebpf symbols: %s\n",
                     Printable(file.strPath + ": " +
                               (strGlob.empty() ? "no functions" : "no function matches '" + strGlob + "'"))
                         .c_str());
        return 1;
    }
    if (bJson) {
        PrintJson(file.strPath, vec);
    } else {
        PrintText(vec);
    }
    return EndStdout("symbols");
}

}  // namespace movra_cli
