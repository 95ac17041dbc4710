/*
 * Resolves a symbol in an executable or library to its file offset and prints it. OffsetCommand
 * parses the options, passes file and symbol to movra::ResolveTarget, and insists on a single
 * match. Text output goes through PrintText, which writes for itself; JSON and CSV share the
 * document that JsonValue builds. A failure to resolve ends with status 1 before any result is
 * printed.
 */
#include "commands/offset_command.h"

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
#include <vector>

namespace movra_cli {
namespace {

using movra::FoundFile;
using movra::Hex;
using movra::ResolvedSymbol;
using movra::ResolveReason;
using movra::TargetRequest;
using movra::TargetResolution;

const HelpLayout kLayout = {
    "Usage: movraebpf offset [-v] [--format text|json|csv] FILE SYMBOL\n"
    "Print the file offset of function SYMBOL in the executable or shared library FILE:\n"
    "the value to pass as the uprobe offset (ulFuncOffset).\n"
    "\n"
    "SYMBOL is NAME, NAME@VERSION (any definition of that version) or NAME@@VERSION\n"
    "(the default one), optionally followed by +0xHEX or +DECIMAL to probe inside the\n"
    "function. NAME alone finds the default or unversioned definition. .dynsym is\n"
    "searched, then .symtab; an exported definition wins over a static namesake.\n"
    "A FILE without '/' is searched for: the exact name, then lib<name>.so* through\n"
    "the loader's cache and the library directories, then PATH.\n",
    "Exit status: 0 resolved, 1 not resolved or the output not written, 2 bad usage.\n",
    21,
    true,
};

// The same table feeds ParseOptions and the help text, so the two can't list different options.
const OptionTable<CommonOptions> kOptions = {
    {{"verbose", 'v', nullptr, "Options:",
      "also print the file chosen, the symbol table, version,\n"
      "address, size, the PT_LOAD segment used and the addend"},
     TakeVerbose},
    {{"format", '\0', "FMT", "Options:",
      "text (the default), json: one document with the same facts,\n"
      "or csv: a header row and one row of them"},
     TakeFormat},
    {{"help", 'h', nullptr, "Options:", "print this help and exit"}, TakeHelp},
};

int Usage(const std::string& strWhy)
{
    return ReportUsage("offset", strWhy);
}

// One row of the verbose listing, as an object with two keys. It must be called between BeginArray
// and EndArray of the same encoder.
void Field(TextTableEncoder& enc, std::string_view strLabel, const std::string& strValue)
{
    enc.BeginObject();
    enc.Key("label");
    enc.Symbol(strLabel);
    enc.Key("value");
    enc.String(strValue);
    enc.EndObject();
}

// The offset; with -v, how it was found and worked out, a fact a line.
void PrintText(const std::string& strGiven, const FoundFile& file, const ResolvedSymbol& sym,
               const std::vector<std::string>& vecNotes, bool bVerbose)
{
    OutBuffer out(4096);
    // The bare offset is the first line in either mode, so a script can read that line whether or
    // not -v was given.
    out.Append(Hex(sym.ullOffset));
    out.Append('\n');
    if (bVerbose) {
        TableLayout layout;
        layout.columns = {{9, false, " "}};
        layout.bHeader = false;
        TextTableEncoder enc(out, std::move(layout));
        enc.BeginArray();
        Field(enc, "file:", file.strPath);
        // The row appears only when the search changed the name, for instance from a bare library
        // name to a full path; otherwise it would repeat the "file:" row.
        if (strGiven != file.strPath) {
            Field(enc, "found:", strGiven + ", " + file.strHow);
        }
        Field(enc, "table:", sym.strTable);
        Field(enc, "symbol:", sym.strName);
        Field(enc, "version:", sym.strVersion.empty() ? "(none)" : sym.strVersion);
        Field(enc, "address:", Hex(sym.ullAddress));
        Field(enc, "size:", Hex(sym.ullSize));
        Field(enc, "segment:",
              "PT_LOAD vaddr " + Hex(sym.ullSegVaddr) + " offset " + Hex(sym.ullSegOffset));
        Field(enc, "addend:", Hex(sym.ullAddend));
        // Spells out the sum so that it can be checked by hand. An address of 0x401150 in a
        // segment with vaddr 0x401000 and offset 0x1000, with addend 0x4, gives 0x401150 -
        // 0x401000 + 0x1000 + 0x4 = 0x1154.
        Field(enc, "offset:",
              Hex(sym.ullAddress) + " - " + Hex(sym.ullSegVaddr) + " + " + Hex(sym.ullSegOffset) +
                  " + " + Hex(sym.ullAddend) + " = " + Hex(sym.ullOffset));
        for (const std::string& strNote : vecNotes) {
            Field(enc, "note:", strNote);
        }
        enc.EndArray();
    }
    WriteStdout(out.View());
}

// Addresses and offsets are hex strings, while size and addend are plain numbers. "symbol" is what
// the user typed and "name" what was found, which differ when a version, an addend or a glob was
// given.
nlohmann::ordered_json JsonValue(const std::string& strSymbol, const FoundFile& file,
                                 const ResolvedSymbol& sym,
                                 const std::vector<std::string>& vecNotes)
{
    nlohmann::ordered_json j;
    j["file"] = file.strPath;
    j["symbol"] = strSymbol;
    j["offset"] = Hex(sym.ullOffset);
    j["name"] = sym.strName;
    j["version"] = sym.strVersion;
    j["table"] = sym.strTable;
    j["address"] = Hex(sym.ullAddress);
    j["size"] = sym.ullSize;
    j["addend"] = sym.ullAddend;
    j["segment"] = {{"vaddr", Hex(sym.ullSegVaddr)}, {"offset", Hex(sym.ullSegOffset)}};
    j["found"] = file.strHow;
    j["warnings"] = sym.vecWarnings;
    j["notes"] = vecNotes;
    return j;
}

}  // namespace

std::vector<OptionText> OffsetOptions()
{
    return Texts(kOptions);
}

int OffsetCommand(int argc, char** argv)
{
    CommonOptions common;
    std::string strUsage;
    if (ParseOptions(kOptions, argc, argv, common, strUsage) == OptionStep::kUsage) {
        return Usage(strUsage);
    }
    // Set before the operands are checked, so that errors from here on follow the chosen format.
    ReportAsJson(common.format == Format::kJson);
    if (common.bHelp) {
        WriteStdout(HelpText(kLayout, Texts(kOptions)));
        return EndStdout("offset");
    }
    if (argc - optind != 2) {
        return Usage(argc - optind < 2 ? "expected FILE and SYMBOL" : "too many arguments");
    }
    const std::string strFile = argv[optind];
    const std::string strSymbol = argv[optind + 1];
    TargetRequest req;
    req.strFile = strFile;
    req.strSymbol = strSymbol;
    TargetResolution res;
    ResolveReason why;
    if (!movra::ResolveTarget(req, res, why)) {
        ReportError(movra::FormatReason(why), "offset");
        return 1;
    }
    // Messages name the file as the user wrote it, when it was given as a path.
    const std::string strShown =
        strFile.find('/') != std::string::npos ? strFile : res.file.strPath;
    // A glob with a single match is accepted like a plain name. With more there is no one offset
    // to print, so the command stops instead of picking one.
    if (res.vecMatches.size() > 1) {
        ReportError(strShown + ": " + strSymbol + ": the glob matches " +
                        std::to_string(res.vecMatches.size()) +
                        " functions and offset prints one; 'movraebpf symbols " + strShown + " '" +
                        strSymbol + "'' lists them",
                    "offset");
        return 1;
    }
    // Warnings don't stop the command: the offset is still printed and they don't set the exit
    // status here.
    for (const std::string& strWarning : res.vecWarnings) {
        ReportWarning(strShown + ": " + strSymbol + ": " + strWarning, "offset");
    }
    const FoundFile& file = res.file;
    // Both references point into res, which has to outlive the printing below. front() relies on a
    // successful ResolveTarget having left at least one match.
    const ResolvedSymbol& sym = res.vecMatches.front().sym;
    std::string str;
    switch (common.format) {
    case Format::kText:
        PrintText(strFile, file, sym, res.vecNotes, common.bVerbose);
        break;
    case Format::kJson:
        // An indent of -1 puts the whole document on one line. Bytes that are not valid UTF-8 are
        // replaced, where the default handler would throw.
        str = JsonValue(strSymbol, file, sym, res.vecNotes)
                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
              "\n";
        break;
    case Format::kCsv:
        // A list of one document, which becomes the header and a single row.
        str = CsvTable({JsonValue(strSymbol, file, sym, res.vecNotes)});
        break;
    }
    // In text format str is still empty here, because PrintText has already written its output.
    WriteStdout(str);
    return EndStdout("offset");
}

}  // namespace movra_cli
