#include "commands/symbols_command.h"

#include "function_list.h"
#include "numbers.h"
#include "options/common_options.h"
#include "encoding/csv_table.h"
#include "encoding/out_buffer.h"
#include "encoding/text_table.h"
#include "probe_target.h"
#include "process/report.h"
#include "process/stdout_end.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <getopt.h>
#include <string>

namespace movra_cli {
namespace {

const HelpLayout kLayout = {
    "Usage: movraebpf symbols [--format text|json|csv] FILE [GLOB]\n"
    "List the functions of the executable or shared library FILE that `movraebpf\n"
    "offset` resolves: symbol (with @VERSION where versioned), file offset, size and\n"
    "symbol table. GLOB (shell-style: *, ?, [...]) keeps the functions whose symbol,\n"
    "name or demangled C++ name it matches. IFUNCs, imports and names with several\n"
    "static definitions are listed as such, without an offset; an IFUNC's resolver\n"
    "as a resolver, with its offset. FILE is found as `offset` finds it.\n",
    "Exit status: 0 listed, 1 no file, not ELF, nothing matches GLOB, or the output not\n"
    "written, 2 bad usage.\n",
    21,
    true,
};

const OptionTable<CommonOptions> kOptions = {
    {{"format", '\0', "FMT", "Options:",
      "text (a table, the default), json: one document, or csv:\n"
      "a header row and one row per function"},
     TakeFormat},
    {{"verbose", 'v', nullptr, "Options:", "taken by every command; prints nothing more"},
     TakeVerbose},
    {{"help", 'h', nullptr, "Options:", "print this help and exit"}, TakeHelp},
};

int Usage(const std::string& strWhy)
{
    return ReportUsage("symbols", strWhy);
}

// Columns of fixed widths, as wide as most offsets, sizes and kinds; the
// symbol, then any demangled name, last.
void PrintText(const std::vector<const movra::FunctionEntry*>& vec)
{
    // The first four keys of each entry fill these columns in order, so a key added or moved below
    // needs its width changed here too.
    TableLayout layout;
    layout.columns = {{12, false, " "}, {8, true, "  "}, {8, false, " "}, {9, false, " "}};
    OutBuffer out;
    TextTableEncoder enc(out, std::move(layout));
    enc.BeginArray();
    for (const movra::FunctionEntry* p : vec) {
        const bool bFunction = movra::HasOffset(*p);
        enc.BeginObject();
        enc.Key("offset");
        // An entry without an offset still writes nulls, so that its table, kind and symbol stay
        // under their own columns.
        bFunction ? enc.HexNumber(p->sym.ullOffset) : enc.Null();
        enc.Key("size");
        bFunction ? enc.Unsigned(p->sym.ullSize) : enc.Null();
        enc.Key("table");
        enc.Symbol(p->strTable);
        enc.Key("kind");
        enc.Symbol(movra::KindName(p->eKind));
        enc.Key("symbol");
        // Two spaces part the names in the one cell: _Z3foov becomes "_Z3foov  foo()", while a
        // plain C symbol stands alone.
        enc.String(p->strDemangled.empty() ? p->strSymbol : p->strSymbol + "  " + p->strDemangled);
        enc.EndObject();
    }
    enc.EndArray();
    WriteStdout(out.View());
}

nlohmann::ordered_json JsonValue(const std::string& strFile,
                                 const std::vector<const movra::FunctionEntry*>& vec)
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
    return j;
}

void PrintJson(const std::string& strFile, const std::vector<const movra::FunctionEntry*>& vec)
{
    std::printf("%s\n", JsonValue(strFile, vec)
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            .c_str());
}

// One row per function, the file in each.
void PrintCsv(const std::string& strFile, const std::vector<const movra::FunctionEntry*>& vec)
{
    const nlohmann::ordered_json doc = JsonValue(strFile, vec);
    std::vector<nlohmann::ordered_json> rows;
    for (const auto& entry : doc["symbols"]) {
        nlohmann::ordered_json row;
        row["file"] = doc["file"];
        // The entry has no file key of its own, so update keeps the path set above and appends the
        // rest after it: file, symbol, name and so on.
        row.update(entry);
        rows.push_back(std::move(row));
    }
    const std::string str = movra_cli::CsvTable(rows);
    WriteStdout(str);
}

}  // namespace

std::vector<OptionText> SymbolsOptions()
{
    return Texts(kOptions);
}

int SymbolsCommand(int argc, char** argv)
{
    CommonOptions common;
    std::string strUsage;
    if (ParseOptions(kOptions, argc, argv, common, strUsage) == OptionStep::kUsage) {
        return Usage(strUsage);
    }
    ReportAsJson(common.format == Format::kJson);
    if (common.bHelp) {
        WriteStdout(HelpText(kLayout, Texts(kOptions)));
        return EndStdout("symbols");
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
        ReportError(movra::FormatReason(why), "symbols");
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
        ReportError(
            file.strPath + ": " +
                (strGlob.empty() ? "no functions" : "no function matches '" + strGlob + "'"),
            "symbols");
        return 1;
    }
    switch (common.format) {
    case Format::kText:
        PrintText(vec);
        break;
    case Format::kJson:
        PrintJson(file.strPath, vec);
        break;
    case Format::kCsv:
        PrintCsv(file.strPath, vec);
        break;
    }
    return EndStdout("symbols");
}

}  // namespace movra_cli
