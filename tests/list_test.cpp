// `movraebpf list`: what an object holds, read without loading it, checked
// against readelf's and bpftool's readings of the same file and the fixture's
// source; malformed files fail cleanly before libbpf sees them.
#include "object/attach_point.h"
#include "bpf_elf_check.h"
#include "btf_patch.h"
#include "process/capabilities.h"
#include "cli_child.h"
#include "cpus.h"
#include "file_io.h"
#include "fixtures.h"
#include "record_kinds.h"
#include "temp_dir.h"

#include <bpf/btf.h>
#include <bpf/libbpf.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace movra_test;
using nlohmann::json;

namespace {

// readelf's view: section index -> name, and the global FUNC and OBJECT
// symbols with the section each is in.
struct ElfReading {
    std::map<int, std::string> sections;
    std::map<std::string, std::string> functions;  // name -> section name
    std::vector<std::string> objectsInMaps;        // symbols in .maps
};

// Makes two passes over readelf's output. The sections must come first, because a symbol row gives
// its section only as an index, which the second pass turns into a name through r.sections.
ElfReading ReadElf(const std::string& strPath)
{
    ElfReading r;
    std::istringstream sections(ShellOutput("readelf -W -S '" + strPath + "'"));
    std::string strLine;
    while (std::getline(sections, strLine)) {
        const size_t nOpen = strLine.find('[');
        const size_t nClose = strLine.find(']');
        if (nOpen == std::string::npos || nClose == std::string::npos || nClose < nOpen) {
            continue;
        }
        const std::string strIndex = strLine.substr(nOpen + 1, nClose - nOpen - 1);
        // Section rows start like "[ 5]", with the index padded by a space that atoi skips. The
        // column heading "[Nr]" has letters between its brackets and is dropped here.
        if (strIndex.find_first_not_of(" 0123456789") != std::string::npos) {
            continue;
        }
        std::istringstream rest(strLine.substr(nClose + 1));
        std::string strName;
        rest >> strName;
        r.sections[std::atoi(strIndex.c_str())] = strName;
    }
    std::istringstream symbols(ShellOutput("readelf -W -s '" + strPath + "'"));
    while (std::getline(symbols, strLine)) {
        std::istringstream in(strLine);
        std::string strNum, strValue, strSize, strType, strBind, strVis, strIndex, strName;
        // A symbol row needs all eight columns, so blank lines and nameless symbols fail the
        // extraction. The heading row fails the GLOBAL test, and undefined or absolute symbols
        // have UND or ABS where a section number is wanted.
        if (!(in >> strNum >> strValue >> strSize >> strType >> strBind >> strVis >> strIndex >>
              strName) ||
            strBind != "GLOBAL" || strIndex.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string strSection = r.sections[std::atoi(strIndex.c_str())];
        if (strType == "FUNC") {
            r.functions[strName] = strSection;
        } else if (strType == "OBJECT" && strSection == ".maps") {
            r.objectsInMaps.push_back(strName);
        }
    }
    return r;
}

TEST(ListObject, ProgramsAndMapsAsReadelfReadsThem)
{
    for (const char* pszFixture : {"record_kinds", "probes"}) {
        SCOPED_TRACE(pszFixture);
        const std::string strPath = FixturePath(pszFixture);
        const ElfReading elf = ReadElf(strPath);
        // Without this, a readelf that is missing or prints something else would give an empty
        // map, and an empty listing would then pass as equal to it.
        ASSERT_FALSE(elf.functions.empty()) << "readelf found no functions in " << strPath;

        CliResult r = RunCli({"list", strPath, "--format", "json"});
        ASSERT_EQ(0, r.nStatus) << r.strErr;
        // Parsing with exceptions off turns bad output into a discarded value, so the next
        // assertion fails and prints what the command wrote instead of the test ending in a throw.
        const json doc = json::parse(r.strOut, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.strOut;
        std::vector<std::string> keys;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            keys.push_back(it.key());
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ((std::vector<std::string>{"globals", "maps", "programs", "types"}), keys);

        std::map<std::string, std::string> listed;
        for (const json& prog : doc["programs"]) {
            // Keyed by program name, so this comparison covers names and sections but not the
            // order in which list prints the programs.
            listed[prog["name"].get<std::string>()] = prog["section"].get<std::string>();
        }
        EXPECT_EQ(elf.functions, listed);

        // Maps defined in .maps, plus the ones libbpf makes of data
        // sections, which readelf shows as sections.
        std::vector<std::string> maps;
        for (const json& map : doc["maps"]) {
            const std::string strName = map["name"].get<std::string>();
            if (strName.find('.') == std::string::npos) {
                maps.push_back(strName);
            }
        }
        std::vector<std::string> expected = elf.objectsInMaps;
        // readelf gives symbol table order and list its own order, so both sides are sorted and
        // only the set of names has to agree.
        std::sort(expected.begin(), expected.end());
        std::sort(maps.begin(), maps.end());
        EXPECT_EQ(expected, maps);
    }
}

// bpftool's reading of the object's BTF: every named struct and union with
// a size, in type-id order, as "struct NAME SIZE".
std::vector<std::string> BpftoolRecordTypes(const std::string& strPath)
{
    std::vector<std::string> types;
    // bpftool is often installed in an sbin directory that an ordinary user's PATH lacks, so those
    // directories are appended for this one command.
    std::istringstream in(
        ShellOutput("PATH=\"$PATH:/usr/sbin:/sbin\" bpftool btf dump file '" + strPath + "'"));
    std::string strLine;
    while (std::getline(in, strLine)) {
        char szKind[16], szName[256];
        unsigned uId, uSize;
        // A line such as "[7] STRUCT 'foo' size=24 vlen=3" fills all four fields. Member lines and
        // kinds without a size right after the name fill fewer and are skipped. The widths 15 and
        // 255 leave room for the terminating NUL in the two buffers.
        if (std::sscanf(strLine.c_str(), "[%u] %15s '%255[^']' size=%u", &uId, szKind, szName,
                        &uSize) != 4 ||
            std::strcmp(szName, "(anon)") == 0 || uSize == 0) {
            continue;
        }
        // Other kinds get this far too, for example INT, which also carries a name and a size.
        // Only STRUCT and UNION are kept.
        if (std::strcmp(szKind, "STRUCT") == 0) {
            types.push_back(std::string("struct ") + szName + " " + std::to_string(uSize));
        } else if (std::strcmp(szKind, "UNION") == 0) {
            types.push_back(std::string("union ") + szName + " " + std::to_string(uSize));
        }
    }
    return types;
}

TEST(ListObject, RecordTypesAsBpftoolReadsThem)
{
    const struct {
        const char* pszFixture;
        size_t nAtLeast;  // what bpftool must find, so that an empty reading fails
    } cases[] = {{"record_kinds", 4}, {"probes", 3}, {"no_event_map", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFixture);
        const std::string strPath = FixturePath(c.pszFixture);
        const std::vector<std::string> expected = BpftoolRecordTypes(strPath);
        ASSERT_GE(expected.size(), c.nAtLeast)
            << "bpftool (Debian package bpftool) read too little of " << strPath;

        CliResult r = RunCli({"list", strPath, "--format", "json"});
        ASSERT_EQ(0, r.nStatus) << r.strErr;
        const json doc = json::parse(r.strOut);
        std::vector<std::string> listed;
        for (const json& type : doc["types"]) {
            listed.push_back(type["name"].get<std::string>() + " " +
                             std::to_string(type["size"].get<size_t>()));
        }
        // Neither side is sorted, so list has to report the types in type-id order, the order in
        // which bpftool dumps them, and not just the same set.
        EXPECT_EQ(expected, listed);

        CliResult text = RunCli({"list", strPath});
        ASSERT_EQ(0, text.nStatus) << text.strErr;
        // This can only hold for the fixture whose minimum is 0; the other two have passed the
        // assertion on at least 4 and 3 types.
        if (expected.empty()) {
            EXPECT_NE(std::string::npos,
                      text.strOut.find(
                          "record types\n  (none: the object has no BTF, or no named struct or "
                          "union in it)\n"))
                << text.strOut;
        }
    }
}

// What the fixture's source declares.
TEST(ListObject, RecordKindsFixtureInDetail)
{
    CliResult r = RunCli({"list", FixturePath("record_kinds"), "--format", "json"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const json doc = json::parse(r.strOut);

    const json programs = json::parse(R"([
      {"name":"on_getpgid","section":"tracepoint/syscalls/sys_enter_getpgid","type":"tracepoint",
       "attach":{"kind":"tracepoint","target":"syscalls:sys_enter_getpgid"}},
      {"name":"on_getsid","section":"tracepoint/syscalls/sys_enter_getsid","type":"tracepoint",
       "attach":{"kind":"tracepoint","target":"syscalls:sys_enter_getsid"}},
      {"name":"on_uprobe","section":"uprobe","type":"kprobe","attach":null},
      {"name":"no_attach","section":"socket","type":"socket_filter","attach":null}])");
    // Compares the whole array, so an extra program, a changed order or a new key in an entry
    // fails as well as a wrong value.
    EXPECT_EQ(programs, doc["programs"]);

    // The header's filter maps come with the event map.
    std::map<std::string, json> maps;
    for (const json& map : doc["maps"]) {
        // Indexed by name so that the checks below do not depend on the order of maps. A map that
        // is not listed comes back from maps[...] as a null value and fails its comparison.
        maps[map["name"].get<std::string>()] = map;
    }
    EXPECT_EQ(json::parse(R"({"name":"perf_event_array_map","type":"perf_event_array","key_size":4,
                              "value_size":4,"max_entries":0,"event_map":true,"event_map_type_ok":true})"),
              maps["perf_event_array_map"]);
    EXPECT_EQ(json::parse(R"({"name":"seen_map","type":"hash","key_size":4,"value_size":8,
                              "max_entries":16,"event_map":false})"),
              maps["seen_map"]);
    EXPECT_EQ(json::parse(R"({"name":"movraebpf_state","type":"array","key_size":4,"value_size":8,
                              "max_entries":5,"event_map":false})"),
              maps["movraebpf_state"]);
    EXPECT_EQ(json::parse(R"({"name":"movraebpf_tgids","type":"hash","key_size":4,"value_size":1,
                              "max_entries":8192,"event_map":false})"),
              maps["movraebpf_tgids"]);

    std::map<std::string, size_t> types;
    for (const json& type : doc["types"]) {
        types[type["name"].get<std::string>()] = type["size"].get<size_t>();
    }
    // The sizes come from the test's own compiler through record_kinds.h, so they follow a change
    // of the structs without an edit here. A type that is not listed reads as 0 and cannot match.
    EXPECT_EQ(sizeof(rk_record), types["struct rk_record"]);
    EXPECT_EQ(sizeof(rk_point), types["struct rk_point"]);
    EXPECT_EQ(sizeof(rk_word), types["union rk_word"]);

    // The table says the same.
    CliResult text = RunCli({"list", FixturePath("record_kinds")});
    ASSERT_EQ(0, text.nStatus) << text.strErr;
    const std::vector<std::string> lines = Lines(text.strOut);
    // Looks for a whole line, padding included. The column widths are therefore part of what is
    // checked: a longer name or section in the fixture shifts the expected text.
    auto has = [&lines](const std::string& strLine) {
        return std::find(lines.begin(), lines.end(), strLine) != lines.end();
    };
    EXPECT_TRUE(has("programs")) << text.strOut;
    EXPECT_TRUE(has("  on_getpgid  tracepoint/syscalls/sys_enter_getpgid  tracepoint     "
                    "tracepoint syscalls:sys_enter_getpgid"))
        << text.strOut;
    EXPECT_TRUE(has("  on_uprobe   uprobe                                 kprobe         "
                    "no attach point of its own (place it with --uprobe)"))
        << text.strOut;
    EXPECT_TRUE(has("  perf_event_array_map  perf_event_array  4    4      0        the event map"))
        << text.strOut;
    // The program's context is not a record type: no map or global leads to it.
    EXPECT_TRUE(has("  struct rk_record  " + std::to_string(sizeof(rk_record)))) << text.strOut;
}

// Members that records are decoded without: one with no name (which no
// compiler writes outside a bitfield, and clang leaves unnamed bitfields
// out of BTF) and one past its struct's end, added to the fixture's BTF.
TEST(ListObject, MembersTheDecoderDropsAreNoted)
{
    const TempDir tmp("movra-list-dropped");
    const std::string strObject = tmp.Path("dropped.bpf.o");
    const std::string strWhy = AppendBtfTypes(FixturePath("record_kinds"), strObject, [](btf* b) {
        const int nU32 = btf__add_int(b, "movra_u32", 4, 0);
        // The struct ends at byte 8. Offsets are given in bits: a is at byte 0, the unnamed member
        // at 32 / 8 = byte 4, and tail at 48 / 8 = byte 6, so its 4 bytes would run to byte 10.
        // Only a can be decoded.
        btf__add_struct(b, "movra_overhang", 8);
        btf__add_field(b, "a", nU32, 0, 0);
        btf__add_field(b, nullptr, nU32, 32, 0);
        btf__add_field(b, "tail", nU32, 48, 0);
    });
    ASSERT_EQ("", strWhy);

    // No map or global leads to the added type: only -v lists it.
    CliResult text = RunCli({"list", "-v", strObject});
    ASSERT_EQ(0, text.nStatus) << text.strErr;
    const std::vector<std::string> lines = Lines(text.strOut);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "  struct movra_overhang  8     no map or global"))
        << text.strOut;
    std::vector<std::string> notes;
    // Keeps just the lines that begin with the note prefix, in printed order, so the count below
    // also shows that no other type in the object draws a note.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(notes),
                 [](const std::string& strLine) { return strLine.rfind("  note: ", 0) == 0; });
    ASSERT_EQ(2u, notes.size()) << text.strOut;
    EXPECT_EQ(
        "  note: struct movra_overhang: an unnamed member (4 bytes at byte 4) is not decoded: it has "
        "no name to show it by",
        notes[0]);
    EXPECT_EQ(
        "  note: struct movra_overhang: member tail (4 bytes at byte 6) is not decoded: it does not "
        "fit in its type, which ends at byte 8",
        notes[1]);

    CliResult r = RunCli({"list", strObject, "--format", "json"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const json doc = json::parse(r.strOut);
    // Calling back() on an empty array is undefined, so this has to stop the test first.
    ASSERT_FALSE(doc["types"].empty());
    EXPECT_EQ(
        json::parse(
            R"({"name":"struct movra_overhang","size":8,"reached_by":null,"fields":["a"],"dropped":[
                {"name":null,"bit_offset":32,"bits":32,"reason":"unnamed"},
                {"name":"tail","bit_offset":48,"bits":32,"reason":"past_end"}]})"),
        doc["types"].back());
    // The added struct was appended after the fixture's own types, hence back() above. Each
    // remaining type must still carry the dropped key, with an empty array and not null or
    // nothing.
    for (const json& type : doc["types"]) {
        if (type["name"] != "struct movra_overhang") {
            EXPECT_EQ(json::array(), type["dropped"]) << type;
        }
    }
}

// The record types are those a map or a global leads to; the structs that
// only a program's context or a CO-RE read brings in (the kernel's, in a
// real object) are counted, and -v lists them with what leads to each.
// Long hex values are cut to their first 16 bytes, whole with -v.
TEST(ListObject, RecordTypesAreWhatAMapOrGlobalLeadsTo)
{
    const std::string strPath = FixturePath("list_reach");
    // lr_table: 1..17, then zeros, 2077 bytes in all (the fixture's source).
    std::string strTable = "hex:";
    // Seventeen nonzero bytes are one more than the short form shows. The cut value must end in 10
    // (byte 16), and only the whole one goes on to 11, so a cut at the wrong place shows up.
    for (int i = 1; i <= 17; ++i) {
        char sz[3];
        std::snprintf(sz, sizeof sz, "%02x", i);
        strTable += sz;
    }
    // Two hex digits stand for each byte: the 2060 bytes left after the first 17 add 4120 zeros.
    strTable += std::string((2077 - 17) * 2, '0');
    // Four digits and 28 zeros make 32 digits, which is exactly 16 bytes. This value sits on the
    // limit and must be printed whole, with no ellipsis or byte count, in both forms.
    const std::string strSmall = "hex:aabb" + std::string(28, '0');
    // The short form leaves out lr_ctx, lr_task and lr_mm, which are the "3 more" it counts; -v
    // puts them back in their place among the others and adds the REACHED BY column and the field
    // lists. Changing a type in the fixture means changing both tails.
    const struct Case {
        std::vector<std::string> args;
        std::string strTail;  // from "globals" to the end
    } cases[] = {
        {{},
         "globals\n"
         "  NAME             SECTION  TYPE                     VALUE\n"
         "  unused_lr_event  .bss     const struct lr_event *  hex:0000000000000000\n"
         "  lr_table         .data    __u8[2077]               hex:0102030405060708090a0b0c0d0e0f10\u2026 (2077 bytes)\n"
         "  lr_small         .data    __u8[16]                 " +
             strSmall +
             "\n"
             "record types\n"
             "  NAME             SIZE\n"
             "  struct lr_value  16\n"
             "  struct lr_inner  8\n"
             "  struct lr_event  8\n"
             "  (3 more that no map or global leads to, such as kernel structs that programs read: -v lists them)\n"},
        {{"-v"},
         "globals\n"
         "  NAME             SECTION  TYPE                     VALUE\n"
         "  unused_lr_event  .bss     const struct lr_event *  hex:0000000000000000\n"
         "  lr_table         .data    __u8[2077]               " +
             strTable +
             "\n"
             "  lr_small         .data    __u8[16]                 " +
             strSmall +
             "\n"
             "record types\n"
             "  NAME             SIZE  REACHED BY\n"
             "  struct lr_value  16    map lr_counts\n"
             "  struct lr_inner  8     map lr_counts\n"
             "  struct lr_ctx    64    no map or global\n"
             "  struct lr_task   16    no map or global\n"
             "  struct lr_mm     8     no map or global\n"
             "  struct lr_event  8     global unused_lr_event\n"
             // What --count-by can name: members, nested ones by path; not an array.
             "  fields of struct lr_value: count, inner.a, inner.b\n"
             "  fields of struct lr_inner: a, b\n"
             "  fields of struct lr_ctx: pad, id\n"
             "  fields of struct lr_task: tgid, mm\n"
             "  fields of struct lr_mm: start\n"
             "  fields of struct lr_event: pid, flags\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", strPath};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // With no extra argument the last one is the object's path, otherwise it is -v, so the
        // trace tells the two cases apart.
        SCOPED_TRACE(args.back());
        const CliResult r = RunCli(args);
        ASSERT_EQ(0, r.nStatus) << r.strErr;
        const size_t nAt = r.strOut.find("globals\n");
        ASSERT_NE(std::string::npos, nAt) << r.strOut;
        // Compares everything from the globals heading to the end of the output, so any text added
        // after the record types fails here too.
        EXPECT_EQ(c.strTail, r.strOut.substr(nAt));
    }
    // JSON holds every type, with what leads to it, and every value whole.
    const CliResult r = RunCli({"list", strPath, "--format", "json"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const json doc = json::parse(r.strOut);
    std::vector<std::string> types;
    for (const json& type : doc["types"]) {
        types.push_back(
            type["name"].get<std::string>() + ": " +
            (type["reached_by"].is_null() ? "null" : type["reached_by"].get<std::string>()));
    }
    // Index 0 relies on struct lr_value being the first type listed, which the comparison after
    // this one confirms.
    EXPECT_EQ(json::parse(R"(["count","inner.a","inner.b"])"), doc["types"][0]["fields"]);
    EXPECT_EQ((std::vector<std::string>{"struct lr_value: map lr_counts",
                                        "struct lr_inner: map lr_counts", "struct lr_ctx: null",
                                        "struct lr_task: null", "struct lr_mm: null",
                                        "struct lr_event: global unused_lr_event"}),
              types);
    bool bWhole = false;
    for (const json& global : doc["globals"]) {
        // JSON is asked for without -v here, and still has to give all 2077 bytes of the value
        // that the plain table cuts.
        bWhole = bWhole || (global["name"] == "lr_table" && global["value"] == strTable);
    }
    EXPECT_TRUE(bWhole) << doc["globals"];
}

TEST(ListObject, EventMapProblemsAreNamed)
{
    // An object the library could not start is still a readable one: list exits 0 and puts the
    // problem in its normal output, not on stderr.
    CliResult missing = RunCli({"list", FixturePath("no_record_maps")});
    EXPECT_EQ(0, missing.nStatus);
    EXPECT_NE(std::string::npos,
              missing.strOut.find(
                  "  no map is named perf_event_array_map, and none is a perf_event_array or "
                  "ringbuf: the library cannot start this object (#include <movraebpf.bpf.h> "
                  "declares the event map)\n"))
        << missing.strOut;
    CliResult several = RunCli({"list", FixturePath("two_event_maps")});
    EXPECT_EQ(0, several.nStatus);
    EXPECT_NE(
        std::string::npos,
        several.strOut.find("  several maps could hold its records (events, rb), and none is named "
                            "perf_event_array_map: run needs --events MAP\n"))
        << several.strOut;
    // When the choice is open, no map row may be marked, since a mark would tell the user that run
    // needs no --events.
    EXPECT_EQ(std::string::npos, several.strOut.find("the event map")) << several.strOut;
    // The map run would read is marked, whatever its name, and only that one.
    for (const auto& [pszFixture, pszMap] :
         {std::pair<const char*, const char*>{"wild_perf", "events"},
          {"wild_ring", "rb"},
          {"no_event_map", "other_events"}}) {
        SCOPED_TRACE(pszFixture);
        CliResult r = RunCli({"list", FixturePath(pszFixture), "--format", "json"});
        ASSERT_EQ(0, r.nStatus) << r.strErr;
        const json doc = json::parse(r.strOut);
        for (const json& map : doc["maps"]) {
            const bool bChosen = map["name"] == pszMap;
            EXPECT_EQ(bChosen, map["event_map"]) << map;
            // The type verdict must be present and true on the chosen map. For the others a
            // missing key and a false value are both accepted, so only the chosen map is held to
            // having one.
            EXPECT_EQ(bChosen,
                      map.contains("event_map_type_ok") && map["event_map_type_ok"] == true)
                << map;
        }
    }
    CliResult wrong = RunCli({"list", FixturePath("wrong_map_type"), "--format", "json"});
    ASSERT_EQ(0, wrong.nStatus);
    const json doc = json::parse(wrong.strOut);
    ASSERT_FALSE(doc["maps"].empty());
    EXPECT_EQ("array", doc["maps"][0]["type"]);
    // Being picked and having a usable type are reported apart: this map is still shown as the
    // event map, although an array cannot carry the records, and the second flag says so.
    EXPECT_EQ(true, doc["maps"][0]["event_map"]);
    EXPECT_EQ(false, doc["maps"][0]["event_map_type_ok"]);
}

// An event map of fewer entries than the machine has CPUs loses records
// without a lost count; list says so, and only then.
TEST(ListObject, EventMapNarrowerThanTheMachineIsNoted)
{
    const int nCpus = PossibleCpus();
    ASSERT_GT(nCpus, 0);
    const std::string strNote = "  perf_event_array_map has 1 entry for " + std::to_string(nCpus) +
                                " CPUs: records written on CPU 1 and above are dropped, and not "
                                "counted as lost (leave max_entries unset)\n";
    CliResult narrow = RunCli({"list", FixturePath("one_cpu_event_map")});
    ASSERT_EQ(0, narrow.nStatus) << narrow.strErr;
    // Compares two truth values, so the note is required with more than one CPU and forbidden with
    // exactly one, where a single entry is enough. That lets the test run on any machine.
    EXPECT_EQ(nCpus > 1, narrow.strOut.find(strNote) != std::string::npos) << narrow.strOut;
    CliResult sized = RunCli({"list", FixturePath("probes")});
    ASSERT_EQ(0, sized.nStatus) << sized.strErr;
    // Searches for a part of the note without map name or CPU count, so that a note with other
    // numbers in it is caught as well.
    EXPECT_EQ(std::string::npos, sized.strOut.find(" CPUs: records written on CPU"))
        << sized.strOut;
}

// Whether a user without rights can reach and read the file.
bool OthersCanRead(const std::string& strPath)
{
    struct stat st;
    // Walks the directories above the file, starting past the leading slash. For /a/b/x.o it
    // checks /a and then /a/b for the search permission of others; the file itself is checked for
    // read permission after the loop.
    for (size_t n = strPath.find('/', 1); n != std::string::npos; n = strPath.find('/', n + 1)) {
        if (stat(strPath.substr(0, n).c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return stat(strPath.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

// Reading an object, or a library's symbols, asks nothing of the kernel:
// an unprivileged user (nobody, when the test runs as root) gets what the
// test's own user gets.
TEST(ListObject, NeedsNoRights)
{
    const std::string strObject = FixturePath("record_kinds");
    for (const std::string& strPath : {std::string(MOVRA_CLI_EXE), strObject}) {
        // Both the program and the object must be reachable, or the run as nobody would fail
        // because of where the build tree lies and not because list asked for rights.
        if (!OthersCanRead(strPath)) {
            GTEST_SKIP() << strPath << " is not readable by an unprivileged user";
        }
    }
    const std::vector<std::string> commands[] = {
        {"list", strObject},
        {"list", strObject, "--format", "json"},
        {"symbols", "c", "getpid"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const CliResult asSelf = RunCli(args);
        const CliResult asNobody = RunCli(args, [] {
            const gid_t nobody = 65534;
            // The order matters: groups and group ids go first, because once the user id is
            // dropped the process may no longer change them. When the test is not root the whole
            // step is passed over, and the second run has the same user as the first.
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                 setresuid(nobody, nobody, nobody) != 0)) {
                // Leaving with 99 makes a failed drop visible as a wrong exit status below;
                // carrying on would run the command as root and prove nothing.
                _exit(99);
            }
        });
        EXPECT_EQ(0, asNobody.nStatus) << asNobody.strErr;
        EXPECT_EQ("", asNobody.strErr);
        EXPECT_FALSE(asNobody.strOut.empty());
        // Equal output is the real check: a listing that quietly left something out for lack of
        // rights would still exit 0 with an empty stderr.
        EXPECT_EQ(asSelf.strOut, asNobody.strOut);
    }
}

TEST(ListAttachPoint, FromTheSectionName)
{
    // Covers each prefix and its near misses. A tracepoint needs both category and name, so
    // "tracepoint/nocategory" has no attach point, and "tpx/a/b" shows that a prefix must match up
    // to the slash. In "uprobe//proc/self/exe:main" only the first slash separates, which leaves
    // an absolute path. A bare uprobe or uretprobe differs from other bare names by the hint on
    // how to place it.
    const struct {
        const char* pszSection;
        const char* pszDescribed;
    } cases[] = {
        {"tracepoint/syscalls/sys_enter_execve", "tracepoint syscalls:sys_enter_execve"},
        {"tp/sched/sched_switch", "tracepoint sched:sched_switch"},
        {"tracepoint/nocategory", "no attach point of its own"},
        {"tracepoint/", "no attach point of its own"},
        {"raw_tp/sys_enter", "raw tracepoint sys_enter"},
        {"raw_tracepoint.w/foo", "raw tracepoint (writable) foo"},
        {"tp_btf/sched_switch", "BTF tracepoint sched_switch"},
        {"kprobe/do_sys_open", "kprobe do_sys_open"},
        {"kretprobe/do_sys_open", "kretprobe do_sys_open"},
        {"kprobe.multi/vfs_*", "kprobes vfs_*"},
        {"ksyscall/openat", "syscall entry openat"},
        {"uprobe//proc/self/exe:main", "uprobe /proc/self/exe:main"},
        {"uretprobe/libc.so.6:malloc", "uretprobe libc.so.6:malloc"},
        {"usdt/libc.so.6:libc:setjmp", "USDT probe libc.so.6:libc:setjmp"},
        {"fentry/tcp_connect", "fentry tcp_connect"},
        {"fexit.s/x", "fexit x"},
        {"lsm/file_open", "LSM hook file_open"},
        {"iter/task", "iterator task"},
        {"uprobe", "no attach point of its own (place it with --uprobe)"},
        {"uretprobe", "no attach point of its own (place it with --uretprobe)"},
        {"kprobe", "no attach point of its own"},
        {"socket", "no attach point of its own"},
        {"xdp", "no attach point of its own"},
        {"perf_event", "no attach point of its own"},
        {"cgroup/skb", "no attach point of its own"},
        {"tpx/a/b", "no attach point of its own"},
        {"", "no attach point of its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszSection);
        EXPECT_EQ(c.pszDescribed, movra_cli::Describe(movra_cli::AttachPointOf(c.pszSection)));
    }
}

std::vector<char> ReadImage(const std::string& strPath)
{
    const std::string strBytes = ReadFile(strPath);
    return std::vector<char>(strBytes.begin(), strBytes.end());
}

// Overwrites sizeof(T) bytes at a file offset. The assertion keeps the write inside the image, but
// it returns only from Put: the caller goes on with an image that was not patched, and the test is
// already marked as failed.
template <class T>
void Put(std::vector<char>& image, size_t nOffset, T value)
{
    ASSERT_LE(nOffset + sizeof(T), image.size());
    // Copied bytewise because an offset in a char buffer need not be aligned for T.
    std::memcpy(image.data() + nOffset, &value, sizeof(T));
}

// The image with patch applied to a copy.
template <typename Patch>
std::vector<char> Patched(std::vector<char> image, Patch&& patch)
{
    // The image was taken by value, so the patch changes this copy and the caller's good image can
    // serve for the next case.
    patch(image);
    return image;
}

// Where a section of the given type sits in the file: its header's offset
// and its contents' offset.
struct SectionAt {
    // Zero doubles as "not found". The ELF header occupies the start of the file, so no section
    // header can sit at offset 0, and the tests assert on nHeader before they patch anything.
    size_t nHeader = 0;
    size_t nData = 0;
};

// Takes its own copy of the image because elf_memory wants a writable buffer. Only offsets are
// returned, so they stay valid for the original after the copy is gone.
SectionAt FindSection(std::vector<char> image, uint32_t uType)
{
    SectionAt at;
    // libelf requires this call before it will open anything.
    elf_version(EV_CURRENT);
    Elf* pElf = elf_memory(image.data(), image.size());
    GElf_Ehdr ehdr;
    if (pElf == nullptr || gelf_getehdr(pElf, &ehdr) == nullptr) {
        return at;
    }
    Elf_Scn* pScn = nullptr;
    while ((pScn = elf_nextscn(pElf, pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pScn, &shdr) != nullptr && shdr.sh_type == uType) {
            // The section header table is an array of 64-byte entries from e_shoff, so the header
            // of section 3, for example, is at e_shoff + 192. Tests patch header fields relative
            // to this offset.
            at.nHeader = ehdr.e_shoff + elf_ndxscn(pScn) * sizeof(Elf64_Shdr);
            at.nData = shdr.sh_offset;
            // Stops at the first section of the type; an object can hold several relocation
            // sections, and any one of them will do.
            break;
        }
    }
    elf_end(pElf);
    return at;
}

// The checks refuse the image, and so do list and run, naming the file,
// exiting 1, with one line that starts with strError and nothing from
// libbpf.  run refuses before it loads anything; without the rights to load
// it stops earlier, for that reason, and is not asked.
void ExpectRefused(const std::vector<char>& image, const std::string& strError)
{
    std::string strWhy;
    EXPECT_FALSE(movra::CheckBpfElfImage(image.data(), image.size(), strWhy));
    // Position 0 means that the message starts with strError, so a case may give just the stable
    // beginning, as the bare "section " does.
    EXPECT_EQ(0u, strWhy.find(strError)) << strWhy;

    const TempDir tmp("movra-list");
    ASSERT_TRUE(tmp.Ok());
    const std::string strPath =
        WriteFile(tmp.Path("bad.o"), std::string(image.begin(), image.end()));
    CliResult r = RunCli({"list", strPath});
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("", r.strOut);
    EXPECT_EQ(0u, r.strErr.find("movraebpf list: " + strPath + ": " + strError)) << r.strErr;
    // Holds only if the first newline is also the last character, that is, for exactly one line.
    // An empty stderr, for which both sides would be 0, has already failed the check before this
    // one.
    EXPECT_EQ(r.strErr.find('\n') + 1, r.strErr.size()) << r.strErr;
    if (movra_cli::HasBpfCapabilities()) {
        // The program named here exists in the unpatched record_kinds fixture, so the refusal has
        // to come from the image and not from the selection.
        CliResult run = RunCli({"run", strPath, "--prog", "on_getpgid"});
        EXPECT_EQ(1, run.nStatus);
        EXPECT_EQ("", run.strOut);
        EXPECT_EQ(0u, run.strErr.find("movraebpf: cannot open '" + strPath +
                                      "' as a BPF object: " + strError))
            << run.strErr;
        EXPECT_EQ(run.strErr.find('\n') + 1, run.strErr.size()) << run.strErr;
    }
}

TEST(ListMalformed, RefusedBeforeLibbpfParsesThem)
{
    const std::vector<char> good = ReadImage(FixturePath("record_kinds"));
    // Ensures that the 64-byte slice and the patches at fixed header offsets below stay inside the
    // image.
    ASSERT_GT(good.size(), 1024u);
    const SectionAt symtab = FindSection(good, SHT_SYMTAB);
    const SectionAt rel = FindSection(good, SHT_REL);
    // With an offset of 0 the patches would land in the ELF header instead, and the cases would be
    // refused for another reason than the one they name.
    ASSERT_NE(0u, symtab.nHeader);
    ASSERT_NE(0u, rel.nHeader);

    auto with = [&good](auto&& patch) { return Patched(good, patch); };
    // The raw offsets are ELF64 fields: 16 is e_type, 18 e_machine, 0x28 e_shoff and 0x3e
    // e_shstrndx; in a section header 0x20 is sh_size and 0x2c sh_info. A symbol takes 24 bytes
    // with its section index at byte 6, so nData + 24 + 6 belongs to symbol 1. In a relocation the
    // upper half of the word at byte 8 is the symbol: 0xffffff00000001 names symbol 0xffffff with
    // type 1. The section numbers 0x7000 and 0x7fff lie below the reserved range, so they count as
    // ordinary indexes.
    const struct Case {
        const char* pszName;
        std::vector<char> image;
        const char* pszError;
    } cases[] = {
        {"empty", {}, "not an ELF file (it is empty)"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF file"},
        {"header only", std::vector<char>(good.begin(), good.begin() + 64),
         "the section header table lies outside the file"},
        {"cut in half", std::vector<char>(good.begin(), good.begin() + good.size() / 2),
         "the section header table lies outside the file"},
        {"32-bit", with([](std::vector<char>& i) { i[EI_CLASS] = ELFCLASS32; }),
         "not a 64-bit little-endian ELF file"},
        {"big-endian", with([](std::vector<char>& i) { i[EI_DATA] = ELFDATA2MSB; }),
         "not a 64-bit little-endian ELF file"},
        {"x86-64 machine", with([](std::vector<char>& i) { Put<uint16_t>(i, 18, EM_X86_64); }),
         "not a BPF object (ELF machine 62, not EM_BPF)"},
        {"executable", with([](std::vector<char>& i) { Put<uint16_t>(i, 16, ET_EXEC); }),
         "not a BPF object file (not a relocatable ELF object)"},
        {"section table far away",
         with([](std::vector<char>& i) { Put<uint64_t>(i, 0x28, 1ull << 40); }),
         "the section header table lies outside the file"},
        {"name table index past the end",
         with([](std::vector<char>& i) { Put<uint16_t>(i, 0x3e, 0x7fff); }),
         "no section name table"},
        {"section contents past the end",
         with([&](std::vector<char>& i) { Put<uint64_t>(i, symtab.nHeader + 0x20, 1ull << 40); }),
         "section "},
        {"symbol in a section that does not exist",
         with([&](std::vector<char>& i) { Put<uint16_t>(i, symtab.nData + 24 + 6, 0x7000); }),
         "symbol 1 refers to a section that does not exist"},
        {"relocation of a symbol that does not exist",
         with([&](std::vector<char>& i) { Put<uint64_t>(i, rel.nData + 8, 0xffffff00000001ull); }),
         "a relocation refers to a symbol that does not exist"},
        {"relocations for a section that does not exist",
         with([&](std::vector<char>& i) { Put<uint32_t>(i, rel.nHeader + 0x2c, 0x7fff); }),
         "malformed relocation section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ExpectRefused(c.image, c.pszError);
    }
    std::string strError;
    // The unpatched image has to pass, which shows that each refusal above is due to its patch and
    // not to the fixture.
    EXPECT_TRUE(movra::CheckBpfElfImage(good.data(), good.size(), strError)) << strError;
}

// Odd but whole objects that libbpf 1.1 opens itself: the check lets them
// through, and list lists them.
TEST(ListMalformed, OddObjectsThatLibbpfOpensPass)
{
    const std::vector<char> good = ReadImage(FixturePath("record_kinds"));
    // SHT_LLVM_ADDRSIG, a section libbpf skips by its type.
    const SectionAt addrsig = FindSection(good, 0x6fff4c03);
    const SectionAt rel = FindSection(good, SHT_REL);
    ASSERT_NE(0u, addrsig.nHeader);
    ASSERT_NE(0u, rel.nHeader);
    auto with = [&good](auto&& patch) { return Patched(good, patch); };
    // The RELA case changes three fields together: with size 0 there are no entries, and the entry
    // size is still set to that of an Elf64_Rela so that the header is consistent. In the last
    // case sh_info, the section that relocations apply to, becomes 0, the index of the null
    // section.
    const struct {
        const char* pszName;
        std::vector<char> image;
    } cases[] = {
        // Older LLVM wrote no machine.
        {"machine EM_NONE", with([](std::vector<char>& i) { Put<uint16_t>(i, 18, EM_NONE); })},
        {"an empty RELA section", with([&](std::vector<char>& i) {
             Put<uint32_t>(i, addrsig.nHeader + offsetof(Elf64_Shdr, sh_type), SHT_RELA);
             Put<uint64_t>(i, addrsig.nHeader + offsetof(Elf64_Shdr, sh_size), 0);
             Put<uint64_t>(i, addrsig.nHeader + offsetof(Elf64_Shdr, sh_entsize),
                           sizeof(Elf64_Rela));
         })},
        {"relocations for the null section", with([&](std::vector<char>& i) {
             Put<uint32_t>(i, rel.nHeader + offsetof(Elf64_Shdr, sh_info), 0);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // An object opened from memory has no file name to be called after, so one is supplied.
        LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "record_kinds");
        bpf_object* pObj = bpf_object__open_mem(c.image.data(), c.image.size(), &opts);
        // Proves the premise of the case first: if the installed libbpf refuses the image, the
        // expectation that the check accepts it has no ground, and the test stops here.
        ASSERT_NE(nullptr, pObj) << "libbpf itself refuses it";
        bpf_object__close(pObj);
        std::string strWhy;
        EXPECT_TRUE(movra::CheckBpfElfImage(c.image.data(), c.image.size(), strWhy)) << strWhy;

        const TempDir tmp("movra-list");
        ASSERT_TRUE(tmp.Ok());
        const std::string strPath =
            WriteFile(tmp.Path("odd.o"), std::string(c.image.begin(), c.image.end()));
        const CliResult r = RunCli({"list", strPath});
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        EXPECT_EQ(0u, r.strOut.find("programs\n")) << r.strOut;
    }
}

// Where bytes occur in the image, when they occur exactly once.
size_t FindOnce(const std::vector<char>& image, const void* pBytes, size_t nBytes)
{
    const auto begin = image.begin(), end = image.end();
    const auto* p = static_cast<const char*>(pBytes);
    const auto it = std::search(begin, end, p, p + nBytes);
    // Reports 0 both for no match and for more than one, since patching the wrong copy would make
    // a case test something else. The second search starts one byte on, so overlapping matches
    // count; the test against end comes first because it + 1 would otherwise be out of range.
    if (it == end || std::search(it + 1, end, p, p + nBytes) != end) {
        return 0;
    }
    return static_cast<size_t>(it - begin);
}

// Type ids and string offsets past the end of the BTF: libbpf 1.1 follows
// them into memory that is not its own.
TEST(ListMalformed, BtfReferencesThatGoNowhere)
{
    const std::string strPath = FixturePath("record_kinds");
    const std::vector<char> good = ReadImage(strPath);
    btf* pBtf = btf__parse(strPath.c_str(), nullptr);
    ASSERT_NE(nullptr, pBtf);
    // The count includes type 0, void, so the highest valid id is one less. The case "just past
    // the last" uses uLast + 1 to probe that edge.
    const uint32_t uLast = btf__type_cnt(pBtf) - 1;
    const int nMap = btf__find_by_name_kind(pBtf, "perf_event_array_map", BTF_KIND_VAR);
    const int nRecord = btf__find_by_name_kind(pBtf, "rk_record", BTF_KIND_STRUCT);
    const int nFunc = btf__find_by_name_kind(pBtf, "on_getpgid", BTF_KIND_FUNC);
    // A failed lookup gives a negative error code, which must not reach btf__type_by_id as an id.
    ASSERT_TRUE(nMap > 0 && nRecord > 0 && nFunc > 0);
    // Each type's header (name, info, type or size) is where it sits in the file.
    auto at = [&](int nId) { return FindOnce(good, btf__type_by_id(pBtf, nId), sizeof(btf_type)); };
    const size_t nMapAt = at(nMap), nRecordAt = at(nRecord), nFuncAt = at(nFunc);
    // The first bytes of a BTF header in little-endian order: magic 0xeb9f, version 1, no flags,
    // and the header length as four bytes. The length is part of the pattern because the .BTF.ext
    // section opens with the same magic.
    const unsigned char header[] = {0x9f, 0xeb, 1, 0, sizeof(btf_header), 0, 0, 0};
    const size_t nHeaderAt = FindOnce(good, header, sizeof(header));
    // Must stay after the calls of at, which read the types out of pBtf. From here on only plain
    // numbers are used.
    btf__free(pBtf);
    ASSERT_TRUE(nMapAt != 0 && nRecordAt != 0 && nFuncAt != 0 && nHeaderAt != 0);

    // Patches one 32-bit word in a fresh copy. In a type header the name offset is at byte 0 and
    // the referred type at byte 8. A struct's first member follows the 12-byte header, with its
    // name at byte 0 and its type at byte 4.
    auto with = [&good](size_t nOffset, uint32_t uValue) {
        std::vector<char> image = good;
        Put<uint32_t>(image, nOffset, uValue);
        return image;
    };
    const std::string strMap = std::to_string(nMap);
    // The value 0x3005 is the 12293 in the first message. The function case refers to the map's
    // variable, an id that does exist, so a range check alone would accept it; it is refused
    // because that type is no function prototype.
    const struct {
        const char* pszName;
        std::vector<char> image;
        std::string strError;
    } cases[] = {
        {"a map's type past the last", with(nMapAt + 8, 0x3005),
         "malformed BTF: type " + strMap + " refers to type 12293, past the last one (" +
             std::to_string(uLast) + ")"},
        {"the type just past the last", with(nMapAt + 8, uLast + 1),
         "malformed BTF: type " + strMap + " refers to type " + std::to_string(uLast + 1) +
             ", past the last one"},
        {"a member's type past the last", with(nRecordAt + sizeof(btf_type) + 4, 0xffff),
         "malformed BTF: type " + std::to_string(nRecord) +
             " refers to type 65535, past the last one"},
        {"a name past the strings", with(nMapAt, 0x7fffffff),
         "malformed BTF: type " + strMap + " has a name outside the string section"},
        {"a member's name past the strings", with(nRecordAt + sizeof(btf_type), 0x7fffffff),
         "malformed BTF: type " + std::to_string(nRecord) +
             " has a name outside the string section"},
        {"a function without a prototype", with(nFuncAt + 8, static_cast<uint32_t>(nMap)),
         "malformed BTF: function type " + std::to_string(nFunc) + " has no prototype"},
        {"a header libbpf refuses", with(nHeaderAt, 0x12345678),
         "malformed BTF: libbpf cannot parse it ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ExpectRefused(c.image, c.strError);
    }
}

TEST(ListUsage, FilesAndArguments)
{
    const TempDir tmp("movra-list");
    const std::string strFifo = tmp.Fifo("fifo.o");
    const std::string strHole = tmp.Path("hole.o");
    WriteFile(strHole, "");
    // Extends the empty file to 1 TiB without writing, which leaves a hole that takes almost no
    // disk space. A file system that cannot hold such a size fails this expectation.
    EXPECT_EQ(0, truncate(strHole.c_str(), 1ll << 40));
    const struct {
        const char* pszName;
        std::vector<std::string> args;
        // A file that cannot be used gives 1 and a wrong command line gives 2, so scripts can tell
        // them apart.
        int nStatus;
        std::string strErrStart;
    } cases[] = {
        {"missing file",
         {"list", "/nonexistent/x.o"},
         1,
         "movraebpf list: /nonexistent/x.o: cannot open: No such file or directory\n"},
        {"directory", {"list", "/tmp"}, 1, "movraebpf list: /tmp: not a regular file\n"},
        // Refused at once: opening a FIFO to read would wait for a writer.
        {"FIFO", {"list", strFifo}, 1, "movraebpf list: " + strFifo + ": not a regular file\n"},
        // Larger than memory: looked at where it lies, not read in first.
        {"1 TiB of zeros",
         {"list", strHole},
         1,
         "movraebpf list: " + strHole + ": not an ELF file\n"},
        {"no object", {"list"}, 2, "movraebpf list: expected OBJ\n"},
        {"two objects", {"list", "a", "b"}, 2, "movraebpf list: too many arguments\n"},
        {"bad format",
         {"list", "--format", "xml", "a"},
         2,
         "movraebpf list: --format 'xml': expected text, json or csv\n"},
        {"format without value",
         {"list", "a", "--format"},
         2,
         "movraebpf list: option '--format' needs a value\n"},
        {"unknown option",
         {"list", "--bogus", "a"},
         2,
         "movraebpf list: unknown option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CliResult r = RunCli(c.args);
        EXPECT_EQ(c.nStatus, r.nStatus);
        // Error cases must leave stdout empty, so that a reader of the JSON or text output never
        // gets a partial listing along with the message.
        EXPECT_EQ("", r.strOut);
        EXPECT_EQ(0u, r.strErr.find(c.strErrStart)) << r.strErr;
    }
    CliResult help = RunCli({"list", "--help"});
    // Help that was asked for is a success and goes to stdout, unlike the usage errors above.
    EXPECT_EQ(0, help.nStatus);
    EXPECT_EQ(0u, help.strOut.find("Usage: movraebpf list OBJ")) << help.strOut;
}

// The globals that run --const sets, each with its section, type and value
// in the file, as the fixture's source declares them.
TEST(ListObject, GlobalsWithTheirTypesAndValues)
{
    const std::string strPath = FixturePath("wild_filters");
    CliResult r = RunCli({"list", strPath, "--format", "json"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const json doc = json::parse(r.strOut);
    // Values are rendered by type: a signed number keeps its sign, an enum shows the name of its
    // constant, and structs and pointers fall back to hex. Hex gives the bytes in memory order, so
    // 0700000009000000 is a little-endian 7 followed by a 9.
    const json expected = json::parse(R"([
      {"name":"seen","section":".bss","type":"wf_u64","size":8,"value":"0"},
      {"name":"unused_wf_event","section":".bss","type":"const struct wf_event *","size":8,
       "value":"hex:0000000000000000"},
      {"name":"written","section":".data","type":"wf_u32","size":4,"value":"5"},
      {"name":"targ_pid","section":".rodata","type":"const volatile pid_t","size":4,"value":"0"},
      {"name":"min_arg","section":".rodata","type":"const volatile wf_u64","size":8,"value":"0"},
      {"name":"even_only","section":".rodata","type":"const volatile _Bool","size":1,"value":"false"},
      {"name":"mode","section":".rodata","type":"const volatile enum wf_mode","size":4,"value":"WF_MODE_ALL"},
      {"name":"targ_comm","section":".rodata","type":"const volatile char[16]","size":16,"value":""},
      {"name":"bias","section":".rodata","type":"const volatile wf_s16","size":2,"value":"-300"},
      {"name":"pair","section":".rodata","type":"const volatile struct wf_pair","size":8,
       "value":"hex:0700000009000000"}])");
    // Order counts as well: the entries are grouped by section, .bss, then .data, then .rodata,
    // and the fixture's globals must come in this sequence.
    EXPECT_EQ(expected, doc["globals"]);

    r = RunCli({"list", strPath});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    const size_t nAt = r.strOut.find("globals\n");
    ASSERT_NE(std::string::npos, nAt) << r.strOut;
    // Cuts out just the globals table, from its heading up to the next one, so that changes to the
    // record types do not disturb this comparison.
    const std::string strTable = r.strOut.substr(nAt, r.strOut.find("record types\n") - nAt);
    EXPECT_EQ("globals\n"
              "  NAME             SECTION  TYPE                           VALUE\n"
              "  seen             .bss     wf_u64                         0\n"
              "  unused_wf_event  .bss     const struct wf_event *        hex:0000000000000000\n"
              "  written          .data    wf_u32                         5\n"
              "  targ_pid         .rodata  const volatile pid_t           0\n"
              "  min_arg          .rodata  const volatile wf_u64          0\n"
              "  even_only        .rodata  const volatile _Bool           false\n"
              "  mode             .rodata  const volatile enum wf_mode    WF_MODE_ALL\n"
              "  targ_comm        .rodata  const volatile char[16]        \"\"\n"
              "  bias             .rodata  const volatile wf_s16          -300\n"
              "  pair             .rodata  const volatile struct wf_pair  hex:0700000009000000\n",
              strTable);

    // An object without a global says so.
    r = RunCli({"list", FixturePath("verifier_reject")});
    // The heading is printed even when there is nothing under it, followed by the reason, so an
    // object without globals cannot be mistaken for an output that was cut short.
    EXPECT_NE(std::string::npos,
              r.strOut.find("globals\n  (none: no global variable in .rodata, .data or .bss)\n"))
        << r.strOut;
}

}  // namespace
