/*
 * Reads a BPF object file once into an ObjectInfo and prints it as text, JSON or CSV. ListCommand
 * parses the options, has ReadObjectInfo fill the structure, and hands it to one formatter, which
 * builds the whole output as a string before anything is written. The text path goes section by
 * section and hides some record types unless verbose; JSON and CSV leave nothing out for lack of
 * -v. CSV is made from the JSON document, so a field added there reaches both.
 */
#include "commands/list_command.h"

#include "options/common_options.h"
#include "encoding/csv_table.h"
#include "object/object_info.h"
#include "encoding/out_buffer.h"
#include "encoding/text_table.h"
#include "process/report.h"
#include "process/stdout_end.h"

#include <bpf/libbpf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

namespace movra_cli {
namespace {

using Json = nlohmann::ordered_json;

// The exit statuses promised here have to agree with what ListCommand returns, and the paragraph
// on the event map with how the map is chosen.
const HelpLayout kLayout = {
    "Usage: movraebpf list OBJ [--format text|json|csv]\n"
    "Show what the BPF object file OBJ holds, without loading it (no root needed):\n"
    "its programs (section, type, what --prog NAME attaches to), its maps (type,\n"
    "key and value sizes, entries, which one is the event map), the globals that\n"
    "run --const sets before load (section, type, the value in the file) and the\n"
    "struct and union types of its BTF that --record can decode records through:\n"
    "those a map or a global leads to (the rest come in with programs' contexts\n"
    "and CO-RE reads, as the kernel's own structs do; json and csv list them all,\n"
    "each with the map or global that leads to it, or null).\n"
    "The event map is the one run reads without --events: perf_event_array_map,\n"
    "else the only perf event array or ring buffer.\n",
    "Exit status: 0 listed, 1 not a BPF object or the output not written, 2 bad usage.\n",
    22,
    false,
};

// One table drives both the parsing and the help text, so an entry added here appears in both.
// Each pairs an option's description with the function that stores it in CommonOptions; '\0' marks
// an option without a short letter, and nullptr one that takes no argument.
const OptionTable<CommonOptions> kOptions = {
    {{"format", '\0', "text|json|csv", "Options:",
      "a table (default), one JSON document, or one CSV table\n"
      "with a kind column (program, map, global, type)"},
     TakeFormat},
    {{"verbose", 'v', nullptr, "Options:",
      "list every struct and union, with what leads to it and\n"
      "the fields run --count-by and --hist can name, and\n"
      "print long hex values whole (else their first 16 bytes)"},
     TakeVerbose},
    {{"help", 'h', nullptr, "Options:", "print this help and exit"}, TakeHelp},
};

int Usage(const std::string& strWhy)
{
    return ReportUsage("list", strWhy);
}

// Columns padded to their widest cell, two blanks apart.
TextTableEncoder Table(OutBuffer& out)
{
    TableLayout layout;
    layout.strIndent = "  ";
    layout.strGap = "  ";
    layout.bFit = true;
    layout.bTrimEnd = true;
    return TextTableEncoder(out, std::move(layout));
}

void ProgramTable(const std::vector<ProgramInfo>& programs, OutBuffer& out)
{
    TextTableEncoder enc = Table(out);
    enc.BeginArray();
    for (const ProgramInfo& prog : programs) {
        enc.BeginObject();
        enc.Key("NAME");
        enc.String(prog.strName);
        enc.Key("SECTION");
        enc.String(prog.strSection);
        enc.Key("TYPE");
        enc.Symbol(prog.strType);
        enc.Key("ATTACHES TO");
        enc.String(Describe(prog.attach));
        enc.EndObject();
    }
    enc.EndArray();
}

// The last column has an empty header and marks the event map. A map chosen as the event map but
// of an unsuitable type is still marked, with the words "wrong type", so that the reader sees
// which one was picked.
void MapTable(const std::vector<ObjectMapInfo>& maps, OutBuffer& out)
{
    TextTableEncoder enc = Table(out);
    enc.BeginArray();
    for (const ObjectMapInfo& map : maps) {
        enc.BeginObject();
        enc.Key("NAME");
        enc.String(map.strName);
        enc.Key("TYPE");
        enc.Symbol(map.strType);
        enc.Key("KEY");
        enc.Unsigned(map.uKeySize);
        enc.Key("VALUE");
        enc.Unsigned(map.uValueSize);
        enc.Key("ENTRIES");
        enc.Unsigned(map.uMaxEntries);
        enc.Key("");
        enc.Symbol(map.bEventMap
                       ? (map.bEventMapType ? "the event map" : "the event map, wrong type")
                       : "");
        enc.EndObject();
    }
    enc.EndArray();
}

// A long hex value, cut to its first bytes: one array global would
// otherwise make a line of thousands of characters.  -v shows it whole.
std::string ShortValue(const std::string& strValue, bool bVerbose)
{
    constexpr size_t kShownBytes = 16;
    // sizeof counts the terminating zero, hence the - 1, which leaves 4. Two hex digits make a
    // byte, so values up to 4 + 2 * 16 = 36 characters are printed whole. A 64-byte value has 132
    // characters: the first 36 are kept and "… (64 bytes)" follows, from (132 - 4) / 2.
    constexpr size_t kPrefix = sizeof "hex:" - 1;
    // rfind with position 0 can match only at the start, so it is a prefix test that doesn't
    // search the rest of a long value.
    if (bVerbose || strValue.rfind("hex:", 0) != 0 ||
        strValue.size() <= kPrefix + 2 * kShownBytes) {
        return strValue;
    }
    return strValue.substr(0, kPrefix + 2 * kShownBytes) + "… (" +
           std::to_string((strValue.size() - kPrefix) / 2) + " bytes)";
}

void GlobalTable(const std::vector<movra::GlobalValue>& globals, bool bVerbose, OutBuffer& out)
{
    TextTableEncoder enc = Table(out);
    enc.BeginArray();
    for (const movra::GlobalValue& global : globals) {
        enc.BeginObject();
        enc.Key("NAME");
        enc.String(global.var.strName);
        enc.Key("SECTION");
        enc.String(global.var.strSection);
        enc.Key("TYPE");
        enc.String(global.strType);
        enc.Key("VALUE");
        // A string as run --const takes it, quoted here to show where it ends.
        enc.String(global.bString ? "\"" + global.strValue + "\""
                                  : ShortValue(global.strValue, bVerbose));
        enc.EndObject();
    }
    enc.EndArray();
}

// Without -v, only the types a map or a global leads to: the rest came in
// with a program's context or a CO-RE read, as the kernel's structs do, and
// no record is one of them.
bool Shown(const RecordType& type, bool bVerbose)
{
    return bVerbose || !type.strReachedBy.empty();
}

void TypeTable(const std::vector<RecordType>& types, bool bVerbose, OutBuffer& out)
{
    TextTableEncoder enc = Table(out);
    enc.BeginArray();
    for (const RecordType& type : types) {
        if (!Shown(type, bVerbose)) {
            continue;
        }
        enc.BeginObject();
        enc.Key("NAME");
        enc.String(type.strName);
        enc.Key("SIZE");
        enc.Unsigned(type.uSize);
        // Without -v each row shown has something that leads to it, but the column would widen the
        // table, so it is left to the verbose listing. There it can also say that nothing does.
        if (bVerbose) {
            enc.Key("REACHED BY");
            enc.String(type.strReachedBy.empty() ? "no map or global" : type.strReachedBy);
        }
        enc.EndObject();
    }
    enc.EndArray();
}

void TypeSection(const ObjectInfo& info, bool bVerbose, OutBuffer& out)
{
    out.Append("record types\n");
    if (info.types.empty()) {
        out.Append("  (none: the object has no BTF, or no named struct or union in it)\n");
        return;
    }
    // Counted with the same test that TypeTable filters by, so the rows shown and nHidden add up
    // to all the types. With -v nothing is hidden and this is 0.
    const size_t nHidden = static_cast<size_t>(
        std::count_if(info.types.begin(), info.types.end(),
                      [bVerbose](const RecordType& type) { return !Shown(type, bVerbose); }));
    // The empty list has returned above, so this means that types exist but each one is hidden.
    // Calling TypeTable then would give a table without rows.
    if (nHidden == info.types.size()) {
        out.Append("  (none that a map or a global leads to)\n");
    } else {
        TypeTable(info.types, bVerbose, out);
    }
    // fields runs parallel to types, entry i describing type i, and may be shorter, hence both
    // bounds. bVerbose in the condition skips the whole loop without -v.
    for (size_t i = 0; bVerbose && i < info.fields.size() && i < info.types.size(); ++i) {
        std::string strFields;
        for (const std::string& strField : info.fields[i]) {
            strFields += (strFields.empty() ? "" : ", ") + strField;
        }
        if (!strFields.empty()) {
            out.Append("  fields of ");
            out.AppendPrintable(info.types[i].strName + ": " + strFields);
            out.Append('\n');
        }
    }
    for (size_t i = 0; i < info.dropped.size() && i < info.types.size(); ++i) {
        // Notes on dropped members follow the visibility of their type: a hidden type gets an
        // empty list. The conditional yields a temporary vector, a copy when the type is shown,
        // and the range-for keeps it alive until the loop ends.
        for (const DroppedMember& member :
             Shown(info.types[i], bVerbose) ? info.dropped[i] : std::vector<DroppedMember>()) {
            out.Append("  note: ");
            out.AppendPrintable(FormatDroppedMember(info.types[i].strName, member));
            out.Append('\n');
        }
    }
    if (nHidden > 0) {
        out.Append("  (" + std::to_string(nHidden) +
                   " more that no map or global leads to, such as kernel structs " +
                   "that programs read: -v lists them)\n");
    }
}

// Builds the sections in a fixed order: programs, maps, globals, record types. Each heading is
// printed even when its section is empty, with a "(none" line below it, so that a missing kind
// can't be taken for an omission.
std::string Text(const ObjectInfo& info, bool bVerbose)
{
    OutBuffer out(4096);
    out.Append("programs\n");
    if (info.programs.empty()) {
        out.Append("  (none)\n");
    } else {
        ProgramTable(info.programs, out);
    }
    out.Append("maps\n");
    if (info.maps.empty()) {
        out.Append("  (none)\n");
    } else {
        MapTable(info.maps, out);
    }
    // These notes come after the whole table, since a line between rows would break it up. Only
    // maps of an event map type are considered, and only when the events are of the perf buffer
    // kind; an empty note prints nothing.
    for (const ObjectMapInfo& map : info.maps) {
        const bool bPerf =
            map.bEventMapType && info.events.kind == movra::EventMapKind::kPerfBuffer;
        const std::string strNote =
            bPerf ? EventMapCpuNote(map.strName, map.uMaxEntries, libbpf_num_possible_cpus()) : "";
        if (!strNote.empty()) {
            out.Append("  " + strNote + "\n");
        }
    }
    const std::string strProblem = EventMapProblem(info.events);
    // Several candidate maps are a choice left to the user, which run --events settles, so this
    // case is told apart from the other problems. Those mean that the library can't start the
    // object, and an empty strProblem means that there is nothing to report.
    if (info.events.problem == movra::EventMapChoice::Problem::kSeveral) {
        out.Append("  " + strProblem + ": run needs --events MAP\n");
    } else if (!strProblem.empty()) {
        out.Append(
            "  " + strProblem +
            ": the library cannot start this object (#include <movraebpf.bpf.h> declares the "
            "event map)\n");
    }
    out.Append("globals\n");
    if (info.globals.empty()) {
        out.Append("  (none: no global variable in .rodata, .data or .bss)\n");
    } else {
        GlobalTable(info.globals, bVerbose, out);
    }
    TypeSection(info, bVerbose, out);
    return std::string(out.View());
}

// Section and symbol names are bytes, not necessarily UTF-8: the dump
// replaces what is not.
Json JsonValue(const ObjectInfo& info)
{
    Json doc;
    doc["programs"] = Json::array();
    for (const ProgramInfo& prog : info.programs) {
        Json j;
        j["name"] = prog.strName;
        j["section"] = prog.strSection;
        j["type"] = prog.strType;
        // An empty kind means that no attach target is known from the section, and null says so
        // more plainly than an object of empty strings.
        if (prog.attach.strKind.empty()) {
            j["attach"] = nullptr;
        } else {
            j["attach"] = {{"kind", prog.attach.strKind}, {"target", prog.attach.strTarget}};
        }
        doc["programs"].push_back(j);
    }
    doc["maps"] = Json::array();
    for (const ObjectMapInfo& map : info.maps) {
        Json j;
        j["name"] = map.strName;
        j["type"] = map.strType;
        j["key_size"] = map.uKeySize;
        j["value_size"] = map.uValueSize;
        j["max_entries"] = map.uMaxEntries;
        j["event_map"] = map.bEventMap;
        // Present only on the event map, as the question of a right type has no meaning for the
        // others.
        if (map.bEventMap) {
            j["event_map_type_ok"] = map.bEventMapType;
        }
        doc["maps"].push_back(j);
    }
    doc["globals"] = Json::array();
    for (const movra::GlobalValue& global : info.globals) {
        doc["globals"].push_back({{"name", global.var.strName},
                                  {"section", global.var.strSection},
                                  {"type", global.strType},
                                  {"size", global.var.uSize},
                                  {"value", global.strValue}});
    }
    doc["types"] = Json::array();
    // fields and dropped are matched to types by index. Where either list is shorter, the type
    // still gets an empty array, so each entry has the same keys.
    for (size_t i = 0; i < info.types.size(); ++i) {
        Json dropped = Json::array();
        for (const DroppedMember& member :
             i < info.dropped.size() ? info.dropped[i] : std::vector<DroppedMember>()) {
            // A member without a name becomes null instead of "", and its bit offset is then what
            // identifies it.
            dropped.push_back(
                {{"name", member.strName.empty() ? Json(nullptr) : Json(member.strName)},
                 {"bit_offset", member.uBitOffset},
                 {"bits", member.ullBits},
                 {"reason", member.eKind == DroppedMember::kUnnamed ? "unnamed" : "past_end"}});
        }
        const std::string& strBy = info.types[i].strReachedBy;
        doc["types"].push_back(
            {{"name", info.types[i].strName},
             {"size", info.types[i].uSize},
             {"reached_by", strBy.empty() ? Json(nullptr) : Json(strBy)},
             {"fields", i < info.fields.size() ? Json(info.fields[i]) : Json::array()},
             {"dropped", dropped}});
    }
    return doc;
}

// One table: each program, map and type a row, its section in `kind`.
std::string CsvDocument(const ObjectInfo& info)
{
    const Json doc = JsonValue(info);
    std::vector<Json> rows;
    // The first pair spells out its type because the element type of the braced list is deduced
    // from it; bare braces alone would give the compiler nothing to go by.
    for (const auto& [strSection, strKind] :
         {std::pair<const char*, const char*>{"programs", "program"},
          {"maps", "map"},
          {"globals", "global"},
          {"types", "type"}}) {
        for (const Json& entry : doc[strSection]) {
            Json row;
            // Set before the update because ordered_json keeps insertion order, which puts kind
            // first in the row. No entry has a top-level "kind" that would overwrite it: a
            // program's is nested inside "attach".
            row["kind"] = strKind;
            row.update(entry);
            rows.push_back(std::move(row));
        }
    }
    return CsvTable(rows);
}

}  // namespace

std::vector<OptionText> ListOptions()
{
    return Texts(kOptions);
}

int ListCommand(int argc, char** argv)
{
    CommonOptions common;
    std::string strUsage;
    if (ParseOptions(kOptions, argc, argv, common, strUsage) == OptionStep::kUsage) {
        return Usage(strUsage);
    }
    // Done before the first step that can report an error about the arguments or the object, so
    // that those messages match the chosen format. A failure in ParseOptions itself is reported
    // before this point.
    ReportAsJson(common.format == Format::kJson);
    if (common.bHelp) {
        WriteStdout(HelpText(kLayout, Texts(kOptions)));
        return EndStdout("list");
    }
    // optind is getopt's index of the first argument that is not an option, so the difference is
    // the number of operands. Help was answered above, so --help works without OBJ.
    if (argc - optind != 1) {
        return Usage(argc - optind < 1 ? "expected OBJ" : "too many arguments");
    }
    ObjectInfo info;
    std::string strError;
    if (!ReadObjectInfo(argv[optind], info, strError)) {
        ReportError(strError, "list");
        return 1;
    }
    std::string str;
    switch (common.format) {
    case Format::kText:
        str = Text(info, common.bVerbose);
        break;
    case Format::kJson:
        // Indented by two blanks. Without the replace handler, dump throws on a string that is not
        // valid UTF-8.
        str = JsonValue(info).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        break;
    case Format::kCsv:
        str = CsvDocument(info);
        break;
    }
    WriteStdout(str);
    return EndStdout("list");
}

}  // namespace movra_cli
