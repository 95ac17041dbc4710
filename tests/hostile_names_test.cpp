// Names that come from files (program, section, map and type names of an
// object, ELF symbols, a probed file's path) reach the terminal with every
// control byte escaped: C0, DEL, and the C1 controls raw or as UTF-8.  The
// hostile files are fixtures with their string tables patched in place.
#include "cli_child.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace movra_test;

namespace {

struct Rename {
    std::string strFrom;  // as the fixture has it, NUL-terminated in its tables
    std::string strTo;    // the same length
};

// The fixture with every NUL-terminated occurrence of each name replaced,
// so that ELF symbols, section names and BTF strings stay consistent.
std::string Patched(const TempDir& dir, const std::string& strFixture, const std::string& strName,
                    const std::vector<Rename>& renames)
{
    std::string strData = ReadFile(strFixture);
    for (const Rename& r : renames) {
        EXPECT_EQ(r.strFrom.size(), r.strTo.size());
        size_t nHits = 0;
        for (size_t i = 0; (i = strData.find(r.strFrom + '\0', i)) != std::string::npos;
             i += r.strFrom.size()) {
            // Whole strings only, not the tail of a longer one.
            if (i == 0 || strData[i - 1] == '\0' || strData[i - 1] == '.') {
                strData.replace(i, r.strFrom.size(), r.strTo);
                ++nHits;
            }
        }
        EXPECT_GT(nHits, 0u) << r.strFrom;
    }
    const std::string strPath = dir.Path(strName);
    WriteFile(strPath, strData);
    chmod(strPath.c_str(), 0755);
    return strPath;
}

// No byte that a terminal reads as a control, except the newlines that end
// lines.
void ExpectNoControls(const std::string& str)
{
    for (size_t i = 0; i < str.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        const bool bC1 =
            c == 0xc2 && i + 1 < str.size() && static_cast<unsigned char>(str[i + 1]) < 0xa0;
        EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f || (c >= 0x80 && c < 0xa0) || bC1)
            << "control byte " << int(c) << " at " << i << " in: " << str;
    }
}

// ESC [2J (clear), DEL, CSI as UTF-8 (C2 9B): 9 bytes, as "on_getsid".
const std::string kProg = "\x1b[2J\x7f\xc2\x9bid";
const std::string kProgShown = "\\x1b[2J\\x7f\\xc2\\x9bid";
// BEL, a lone 0x9b, newline: 8 bytes, as "seen_map".
const std::string kMap = std::string("se\x07\x9bn\nap");
const std::string kMapShown = "se\\x07\\x9bn\\x0aap";
// An OSC title: 8 bytes, as "rk_point".
const std::string kType = "\x1b]0;xy\x07t";
const std::string kTypeShown = "\\x1b]0;xy\\x07t";
// A carriage return: 6 bytes, as "socket".
const std::string kSection = "s\rcket";
const std::string kSectionShown = "s\\x0dcket";

std::string HostileObject(const TempDir& dir)
{
    return Patched(
        dir, FixturePath("record_kinds"), "hostile.bpf.o",
        {{"on_getsid", kProg}, {"seen_map", kMap}, {"rk_point", kType}, {"socket", kSection}});
}

TEST(HostileNames, ListShowsEveryControlByteEscaped)
{
    TempDir dir;
    const std::string strObject = HostileObject(dir);
    const CliResult text = RunCli({"list", strObject});
    ASSERT_EQ(0, text.nStatus) << text.strErr;
    ExpectNoControls(text.strOut);
    for (const std::string& strShown :
         {kProgShown, kMapShown, "struct " + kTypeShown, kSectionShown}) {
        EXPECT_NE(std::string::npos, text.strOut.find(strShown)) << strShown << " in\n"
                                                                 << text.strOut;
    }
    // JSON carries the names themselves, for a program to read.
    const CliResult json = RunCli({"list", strObject, "--format", "json"});
    ASSERT_EQ(0, json.nStatus) << json.strErr;
    const nlohmann::json doc = nlohmann::json::parse(json.strOut);
    std::vector<std::string> programs, maps;
    for (const auto& p : doc["programs"]) {
        programs.push_back(p["name"]);
    }
    for (const auto& m : doc["maps"]) {
        maps.push_back(m["name"]);
    }
    EXPECT_NE(programs.end(), std::find(programs.begin(), programs.end(), kProg));
    EXPECT_NE(maps.end(),
              std::find(maps.begin(), maps.end(), "se\x07\xef\xbf\xbdn\nap"));  // 0x9b is not UTF-8
}

TEST(HostileNames, SymbolsShowsEveryControlByteEscaped)
{
    TempDir dir;
    // "movra_rv_glob_one" (17 bytes) with a clear-screen and a C1 CSI in it.
    const std::string strName = "mov\x1b[2J\xc2\x9bglob_one";
    const std::string strLib =
        Patched(dir, MOVRA_RV_PROBE, "libhostile.so", {{"movra_rv_glob_one", strName}});
    const CliResult r = RunCli({"symbols", strLib, "mov*glob_one"});
    ASSERT_EQ(0, r.nStatus) << r.strErr;
    ExpectNoControls(r.strOut);
    EXPECT_NE(std::string::npos, r.strOut.find("mov\\x1b[2J\\xc2\\x9bglob_one")) << r.strOut;

    // A glob that matches nothing echoes the glob in the error.
    const CliResult none = RunCli({"symbols", strLib, "no\x1b[2J"});
    EXPECT_EQ(1, none.nStatus);
    ExpectNoControls(none.strErr);
    EXPECT_NE(std::string::npos, none.strErr.find("'no\\x1b[2J'")) << none.strErr;
}

// CSV as well: no control byte but the CRLF that ends each row, and the
// names escaped as JSON escapes them.
void ExpectNoControlsInCsv(std::string str)
{
    for (size_t i; (i = str.find("\r\n")) != std::string::npos;) {
        str.replace(i, 2, "\n");
    }
    ExpectNoControls(str);
}

TEST(HostileNames, CsvListAndSymbolsEscapeEveryControlByte)
{
    TempDir dir;
    const CliResult list = RunCli({"list", HostileObject(dir), "--format", "csv"});
    ASSERT_EQ(0, list.nStatus) << list.strErr;
    ExpectNoControlsInCsv(list.strOut);
    for (const std::string& strShown :
         {std::string("\\u001b[2J\\u007f\\u009bid"),
          std::string("se\\u0007\xef\xbf\xbdn\\nap") /* 0x9b is not UTF-8 */}) {
        EXPECT_NE(std::string::npos, list.strOut.find(strShown)) << strShown << " in\n"
                                                                 << list.strOut;
    }
    const std::string strLib = Patched(dir, MOVRA_RV_PROBE, "libhostile.so",
                                       {{"movra_rv_glob_one", "=ov\x1b[2J\xc2\x9bglob_one"}});
    const CliResult symbols = RunCli({"symbols", strLib, "*glob_one", "--format", "csv"});
    ASSERT_EQ(0, symbols.nStatus) << symbols.strErr;
    ExpectNoControlsInCsv(symbols.strOut);
    EXPECT_NE(std::string::npos, symbols.strOut.find(",'=ov\\u001b[2J\\u009bglob_one,"))
        << symbols.strOut;
}

// run names what the object has when a --prog is not in it, and names the
// probed file in its ready line.
TEST(HostileNames, RunErrorListsAndTheReadyLine)
{
    MOVRA_REQUIRE_KERNEL();
    TempDir dir;
    const std::string strObject = HostileObject(dir);
    const CliResult missing = RunCli({"run", strObject, "--prog", "nope"});
    EXPECT_EQ(1, missing.nStatus);
    ExpectNoControls(missing.strErr);
    EXPECT_NE(std::string::npos, missing.strErr.find(kProgShown)) << missing.strErr;

    const std::string strLib = Patched(dir, MOVRA_RV_PROBE, "lib\x1b[31m\x9b.so", {});
    const CliResult ready =
        RunCli({"run", FixturePath("record_kinds"), "--uprobe",
                "on_uprobe=" + strLib + ":movra_rv_glob_one", "--duration", "0.1", "-v"});
    EXPECT_EQ(0, ready.nStatus) << ready.strErr;
    ExpectNoControls(ready.strErr);
    EXPECT_NE(std::string::npos, ready.strErr.find("lib\\x1b[31m\\x9b.so")) << ready.strErr;
    // The library's line for the placed probe names the file too.
    ExpectNoControls(ready.strOut);
    EXPECT_NE(std::string::npos,
              (ready.strOut + ready.strErr)
                  .find("get uprobe name:on_uprobe|" + dir.Path("lib") + "\\x1b[31m\\x9b.so|0x"))
        << ready.strOut;
}

// libbpf's lines name the object's maps: a name the kernel refuses comes
// back in libbpf's words, escaped.
TEST(HostileNames, LibbpfLinesEscaped)
{
    MOVRA_REQUIRE_KERNEL();
    TempDir dir;
    const std::string strObject =
        Patched(dir, FixturePath("record_kinds"), "reverse.bpf.o", {{"seen_map", "se\x1b[7map"}});
    const CliResult r = RunCli({"run", strObject, "--prog", "on_getpgid", "--duration", "0.1"});
    EXPECT_EQ(1, r.nStatus) << r.strErr;
    ExpectNoControls(r.strErr);
    EXPECT_NE(std::string::npos, r.strErr.find("libbpf: map 'se\\x1b[7map': failed to create"))
        << r.strErr;
}

}  // namespace
