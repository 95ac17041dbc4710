// `movraebpf symbols`: every offset it lists is what `offset` prints for
// that name, and what readelf reads from the same file.
#include "file_io.h"
#include "numbers.h"
#include "commands/offset_command.h"
#include "output_capture.h"
#include "commands/symbols_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using movra::Hex;
using movra_test::CommandResult;
using movra_test::LibcPath;
using movra_test::RunInProcess;
using movra_test::ShellOutput;

namespace {

// Runs the command inside the test process, so its exit status, stdout and stderr can be checked
// separately.
CommandResult Symbols(const std::vector<std::string>& vecArgs)
{
    return RunInProcess(movra_cli::SymbolsCommand, "symbols", vecArgs);
}

CommandResult Offset(const std::vector<std::string>& vecArgs)
{
    return RunInProcess(movra_cli::OffsetCommand, "offset", vecArgs);
}

// readelf's own reading: defined FUNC symbols by the name it prints (with
// @VERSION / @@VERSION in .dynsym), each with the file offsets its values
// have through readelf's PT_LOAD list.
std::multimap<std::string, uint64_t> ReadelfOffsets(const std::string& strFile)
{
    // One loadable segment: where it starts in the file, its virtual address, and how many of its
    // bytes the file holds.
    struct Load {
        uint64_t ullOffset, ullVaddr, ullFileSize;
    };
    std::vector<Load> vecLoads;
    std::istringstream segs(ShellOutput("readelf -lW '" + strFile + "'"));
    std::string strLine;
    while (std::getline(segs, strLine)) {
        unsigned long long ullOff, ullVaddr, ullPaddr, ullFile;
        // Only program header rows of type LOAD yield all four numbers. The physical address is
        // read just to get to the file size after it.
        if (std::sscanf(strLine.c_str(), " LOAD 0x%llx 0x%llx 0x%llx 0x%llx", &ullOff, &ullVaddr,
                        &ullPaddr, &ullFile) == 4) {
            vecLoads.push_back({ullOff, ullVaddr, ullFile});
        }
    }
    std::multimap<std::string, uint64_t> map;
    std::istringstream syms(ShellOutput("readelf -W --dyn-syms --syms '" + strFile + "'"));
    while (std::getline(syms, strLine)) {
        std::istringstream in(strLine);
        std::string strNum, strValue, strSize, strType, strBind, strVis, strNdx, strName;
        // Blank lines and nameless symbols have fewer than eight fields and drop out here. The
        // column heading has eight, but its type field is not FUNC. UND marks a symbol defined
        // elsewhere.
        if (!(in >> strNum >> strValue >> strSize >> strType >> strBind >> strVis >> strNdx >>
              strName) ||
            strType != "FUNC" || strNdx == "UND") {
            continue;
        }
        const uint64_t ullValue = std::stoull(strValue, nullptr, 16);
        for (const Load& l : vecLoads) {
            // Bounded by the size in the file, not in memory, since an address beyond it has no
            // file offset.
            if (ullValue >= l.ullVaddr && ullValue < l.ullVaddr + l.ullFileSize) {
                // A value of 0x4010 in a segment at address 0x4000 and file offset 0x3000 gives
                // 0x3010.
                map.emplace(strName, ullValue - l.ullVaddr + l.ullOffset);
                break;
            }
        }
    }
    // Both symbol tables were read, so a name can occur more than once, at the same offset or at
    // different ones.
    return map;
}

// A file to list and the glob to list it with; an empty glob means that the argument is left out.
struct ListCase {
    std::string strFile;
    std::string strGlob;
};

// The glob for libc bounds the work, as the first test below runs `offset` once for each symbol
// listed.
std::vector<ListCase> ListCases()
{
    return {{MOVRA_RV_PROBE, ""},
            {MOVRA_RV_VERSIONED, ""},
            {MOVRA_RV_NAMESAKE, ""},
            {LibcPath(), "str*"}};
}

// Feeds each name that `symbols` lists back to `offset`. Where an offset is listed the two must
// agree to the character; where none is, `offset` must fail with the reason that fits the symbol's
// kind.
TEST(Symbols, EveryListedOffsetIsWhatOffsetPrints)
{
    for (const ListCase& c : ListCases()) {
        SCOPED_TRACE(c.strFile + " " + c.strGlob);
        std::vector<std::string> vecArgs = {"--format", "json", c.strFile};
        if (!c.strGlob.empty()) {
            vecArgs.push_back(c.strGlob);
        }
        CommandResult r = Symbols(vecArgs);
        ASSERT_EQ(0, r.nRc) << r.strErr;
        const nlohmann::json j = nlohmann::json::parse(r.strOut);
        // At least three entries, so that the loop below cannot pass by having nothing to check.
        ASSERT_GT(j["symbols"].size(), 2u);
        for (const nlohmann::json& e : j["symbols"]) {
            const std::string strSymbol = e["symbol"];
            SCOPED_TRACE(strSymbol);
            CommandResult off = Offset({c.strFile, strSymbol});
            // A resolver has code at a known place and so an offset, unlike the IFUNC kind handled
            // below.
            if (e["kind"] == "function" || e["kind"] == "resolver") {
                EXPECT_EQ(0, off.nRc) << off.strErr;
                // `offset` prints the bare value and a newline, in the same notation as the JSON
                // string.
                EXPECT_EQ(e["offset"].get<std::string>() + "\n", off.strOut);
            } else {
                // No offset listed, and `offset` says why.
                EXPECT_FALSE(e.contains("offset"));
                EXPECT_EQ(1, off.nRc);
                // Kinds other than ifunc and import are expected to be names that `offset` finds
                // ambiguous.
                const char* pszWhy = e["kind"] == "ifunc"    ? "is an IFUNC"
                                     : e["kind"] == "import" ? "is undefined here, an import"
                                                             : "several definitions";
                EXPECT_NE(std::string::npos, off.strErr.find(pszWhy)) << off.strErr;
            }
        }
    }
}

// Compares the listing with readelf in both directions: nothing listed at an offset readelf does
// not give for that name, and nothing missing that readelf names exactly once.
TEST(Symbols, OffsetsAgreeWithReadelf)
{
    for (const ListCase& c : ListCases()) {
        SCOPED_TRACE(c.strFile);
        const std::multimap<std::string, uint64_t> mapReadelf = ReadelfOffsets(c.strFile);
        // Without this, an empty reading would leave the second loop below with nothing to
        // compare.
        ASSERT_FALSE(mapReadelf.empty()) << "readelf read nothing";
        std::vector<std::string> vecArgs = {"--format", "json", c.strFile};
        if (!c.strGlob.empty()) {
            vecArgs.push_back(c.strGlob);
        }
        const nlohmann::json j = nlohmann::json::parse(Symbols(vecArgs).strOut);
        // A stripped file's static functions come from its debug file, which
        // readelf does not read here.
        const bool bOwnSymtab =
            ShellOutput("readelf -SW '" + c.strFile + "'").find(" .symtab ") != std::string::npos;
        std::map<std::string, std::string> mapListed;
        for (const nlohmann::json& e : j["symbols"]) {
            // Without a .symtab in the file itself, only the .dynsym entries can be held against
            // readelf's output.
            if ((e["kind"] == "function" || e["kind"] == "resolver") &&
                (bOwnSymtab || e["table"] == ".dynsym")) {
                mapListed[e["symbol"]] = e["offset"];
            }
        }
        // Each listed function sits where readelf puts a FUNC of that name.
        for (const auto& [strSymbol, strOffset] : mapListed) {
            bool bFound = false;
            auto range = mapReadelf.equal_range(strSymbol);
            for (auto it = range.first; it != range.second; ++it) {
                // One match among the namesakes is enough. Offsets are compared as text, so Hex
                // has to write them just as the command does.
                bFound = bFound || Hex(it->second) == strOffset;
            }
            EXPECT_TRUE(bFound) << strSymbol << " at " << strOffset;
        }
        // And each function readelf names once is listed.
        for (const auto& [strName, ullOffset] : mapReadelf) {
            // Skips names that readelf gives more than once, and those outside the glob. The glob
            // is compared without its last character, so it must be a plain prefix and one star:
            // "str*" keeps the names that begin with "str".
            if (mapReadelf.count(strName) != 1 ||
                (!c.strGlob.empty() &&
                 strName.compare(0, c.strGlob.size() - 1, c.strGlob, 0, c.strGlob.size() - 1))) {
                continue;
            }
            // .symtab's copy of an exported name is listed under its version.
            bool bListed = mapListed.count(strName) == 1;
            // The map is sorted, so the versioned forms of a name, such as "f@V1" and "f@@V2", lie
            // together from this point on. The walk ends at the first key without the "name@"
            // prefix, or once one is accepted.
            for (auto it = mapListed.lower_bound(strName + "@");
                 !bListed && it != mapListed.end() &&
                 it->first.compare(0, strName.size() + 1, strName + "@") == 0;
                 ++it) {
                // A versioned entry counts only at the same offset, since another version of the
                // name may be a different function.
                bListed = it->second == Hex(ullOffset);
            }
            EXPECT_TRUE(bListed) << strName << " at " << Hex(ullOffset);
        }
    }
}

// Checks the text table to the exact column, then the JSON listing of overloaded C++ functions.
TEST(Symbols, TextTableFilterAndKinds)
{
    CommandResult r = Symbols({MOVRA_RV_PROBE, "movra_rv_glob_*"});
    ASSERT_EQ(0, r.nRc) << r.strErr;
    EXPECT_EQ("", r.strErr);
    // The expected offset comes from the other command, so the row below does not depend on where
    // the linker put the function.
    const std::string strOne = Offset({MOVRA_RV_PROBE, "movra_rv_glob_one"}).strOut;
    ASSERT_FALSE(strOne.empty());
    char szRow[256];
    // The widths repeat the table's own layout, and substr drops the newline that `offset`
    // printed. The size is fixed at 5, so a change to the size of movra_rv_glob_one in the probe
    // file breaks this row.
    std::snprintf(szRow, sizeof szRow, "%-12s %8s  %-8s %-9s %s\n",
                  strOne.substr(0, strOne.size() - 1).c_str(), "5", ".dynsym", "function",
                  "movra_rv_glob_one");
    const std::string strHeader = "offset           size  table    kind      symbol\n";
    // Position 0 means that nothing is printed ahead of the header.
    EXPECT_EQ(0u, r.strOut.find(strHeader)) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find(szRow)) << r.strOut;
    EXPECT_NE(std::string::npos,
              r.strOut.find("-                   -  .dynsym  ifunc     movra_rv_glob_ifunc\n"))
        << r.strOut;
    EXPECT_NE(std::string::npos,
              r.strOut.find("-                   -  .dynsym  import    movra_rv_glob_import\n"))
        << r.strOut;
    // Header, three functions, the IFUNC and the import; nothing else matches.
    EXPECT_EQ(6, std::count(r.strOut.begin(), r.strOut.end(), '\n')) << r.strOut;

    // C++ functions by their demangled names, overloads and all.
    r = Symbols({"--format", "json", MOVRA_RV_PROBE, "movra_rv::Shape::area"});
    ASSERT_EQ(0, r.nRc) << r.strErr;
    const nlohmann::json j = nlohmann::json::parse(r.strOut);
    // The pattern names no parameters, yet both overloads must match it. The checks by index below
    // also fix their order.
    ASSERT_EQ(2u, j["symbols"].size());
    EXPECT_EQ("movra_rv::Shape::area(long)", j["symbols"][0]["demangled"]);
    EXPECT_EQ("movra_rv::Shape::area(long, int)", j["symbols"][1]["demangled"]);
    EXPECT_EQ(MOVRA_RV_PROBE, j["file"]);
}

// Pins the exit status and the complete message of each failure: 1 when the file or the glob is at
// fault, 2 for wrong usage, which also adds the hint about --help.
TEST(Symbols, FailuresAndUsage)
{
    const std::string strTry = "Try 'movraebpf symbols --help'.\n";
    const struct {
        std::vector<std::string> vecArgs;
        int nRc;
        std::string strErr;
    } cases[] = {
        {{MOVRA_RV_PROBE, "movra_no_such_*"},
         1,
         "movraebpf symbols: " MOVRA_RV_PROBE ": no function matches 'movra_no_such_*'\n"},
        {{"/nonexistent/lib.so"},
         1,
         "movraebpf symbols: /nonexistent/lib.so: cannot open: No such file or directory\n"},
        {{"/dev/null"},
         1,
         "movraebpf symbols: /dev/null: not a regular file (it is a character device)\n"},
        {{MOVRA_RV_SOURCE}, 1, "movraebpf symbols: " MOVRA_RV_SOURCE ": not an ELF file\n"},
        {{}, 2, "movraebpf symbols: expected FILE\n" + strTry},
        {{"a", "b", "c"}, 2, "movraebpf symbols: too many arguments\n" + strTry},
        {{"--format", "xml", "a"},
         2,
         "movraebpf symbols: --format 'xml': expected text, json or csv\n" + strTry},
        {{"--bogus", "a"}, 2, "movraebpf symbols: unknown option '--bogus'\n" + strTry},
    };
    for (const auto& c : cases) {
        // The expected message labels the case, so a failure shows which row it belongs to.
        SCOPED_TRACE(c.strErr);
        CommandResult r = Symbols(c.vecArgs);
        EXPECT_EQ(c.nRc, r.nRc);
        // A failed run must leave stdout empty, so its whole message is on stderr.
        EXPECT_EQ("", r.strOut);
        EXPECT_EQ(c.strErr, r.strErr);
    }
    CommandResult r = Symbols({"--help"});
    EXPECT_EQ(0, r.nRc);
    // Help is a success and goes to stdout; only its first line is fixed here.
    EXPECT_EQ(0u, r.strOut.find("Usage: movraebpf symbols [--format text|json|csv] FILE [GLOB]\n"));
}

}  // namespace
