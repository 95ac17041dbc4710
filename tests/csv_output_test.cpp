// `--format csv` of every command, read back by two strict RFC 4180
// readers (Debian's Python csv module, and a spreadsheet-style reader here)
// and compared field for field with the same command's JSON.
#include "cli_child.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "encoding/encoder.h"
#include "output/sink.h"
#include "record_kinds.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;
using nlohmann::json;

namespace {

using Table = std::vector<std::vector<std::string>>;

// As a spreadsheet reads CSV: fields split at commas, rows at CRLF; a
// quoted field runs to its closing quote, "" inside it being one quote.
// Anything else (a quote inside a bare field, text after a closing quote,
// a bare LF, a row of another width) is an error.
bool ReadCsv(const std::string& str, Table& rows, std::string& strError)
{
    rows.assign(1, {});
    std::string strField;
    size_t i = 0;
    while (i < str.size()) {
        if (str[i] == '"') {
            for (++i;; ++i) {
                if (i >= str.size()) {
                    strError = "a quoted field never ends";
                    return false;
                }
                if (str[i] == '"') {
                    if (i + 1 < str.size() && str[i + 1] == '"') {
                        strField += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                strField += str[i];
            }
        } else {
            while (i < str.size() && str[i] != ',' && str[i] != '\r' && str[i] != '\n') {
                if (str[i] == '"') {
                    strError = "a quote inside a bare field at " + std::to_string(i);
                    return false;
                }
                strField += str[i++];
            }
        }
        rows.back().push_back(strField);
        strField.clear();
        if (i < str.size() && str[i] == ',') {
            ++i;
            if (i == str.size()) {
                rows.back().push_back("");
            }
            continue;
        }
        if (i == str.size()) {
            break;
        }
        if (str.compare(i, 2, "\r\n") != 0) {
            strError = "a row that does not end in CRLF at " + std::to_string(i);
            return false;
        }
        i += 2;
        if (i < str.size()) {
            rows.emplace_back();
        }
    }
    if (str.size() < 2 || str.compare(str.size() - 2, 2, "\r\n") != 0) {
        strError = "the last row does not end in CRLF";
        return false;
    }
    for (const auto& row : rows) {
        if (row.size() != rows.front().size()) {
            strError = "rows of different widths";
            return false;
        }
    }
    return true;
}

// Python's csv module, strict, on the same bytes.
Table PythonCsv(const std::string& strCsv)
{
    TempDir dir;
    const std::string strPath = dir.Path("out.csv");
    WriteFile(strPath, strCsv);
    const std::string strOut = ShellOutput(
        "/usr/bin/python3 -c 'import csv, json, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"), strict=True))\n"
        "assert len({len(r) for r in rows}) == 1\n"
        "print(json.dumps(rows))' '" +
        strPath + "'");
    const json j = json::parse(strOut, nullptr, false);
    EXPECT_TRUE(j.is_array()) << "python3 read: " << strOut;
    return j.is_array() ? j.get<Table>() : Table();
}

// Both readers agree; the table they read.
Table Read(const std::string& strCsv)
{
    Table rows;
    std::string strError;
    EXPECT_TRUE(ReadCsv(strCsv, rows, strError)) << strError << " in\n" << strCsv;
    EXPECT_EQ(PythonCsv(strCsv), rows);
    return rows;
}

// A string as its CSV cell: every control character (C0, DEL, C1) and
// backslash escaped as JSON escapes them, and a cell a spreadsheet would
// take for a formula (=, +, -, @ first, not a number) led by a '.
std::string AsCell(const std::string& str)
{
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        const bool bC1 =
            c == 0xc2 && i + 1 < str.size() && static_cast<unsigned char>(str[i + 1]) < 0xa0;
        const char* const pszShort = c == '\\'   ? "\\\\"
                                     : c == '\n' ? "\\n"
                                     : c == '\t' ? "\\t"
                                     : c == '\r' ? "\\r"
                                     : c == '\b' ? "\\b"
                                     : c == '\f' ? "\\f"
                                                 : nullptr;
        if (pszShort != nullptr) {
            strOut += pszShort;
        } else if (c < 0x20 || c == 0x7f || bC1) {
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\u%04x",
                          bC1 ? static_cast<unsigned char>(str[++i]) : c);
            strOut += sz;
        } else {
            strOut += str[i];
        }
    }
    static const std::regex number("[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    if (!strOut.empty() && std::string("=+-@").find(strOut[0]) != std::string::npos &&
        !std::regex_match(strOut, number)) {
        strOut.insert(0, "'");
    }
    return strOut;
}

// A JSON value as its CSV cell: strings as AsCell() has them, null empty,
// the rest (numbers, booleans, arrays) as JSON writes them.
void Flatten(const json& j, const std::string& strPrefix, std::map<std::string, std::string>& out)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string strName = strPrefix.empty() ? it.key() : strPrefix + "." + it.key();
        if (it->is_object()) {
            Flatten(*it, strName, out);
        } else if (it->is_string()) {
            out[strName] = AsCell(it->get<std::string>());
        } else if (!it->is_null()) {
            out[strName] = it->dump();
        }
    }
}

// Each CSV row holds what the matching JSON object holds, and nothing else.
void ExpectSameFields(const Table& rows, const std::vector<json>& objects)
{
    ASSERT_EQ(objects.size() + 1, rows.size());
    const std::vector<std::string>& header = rows.front();
    for (size_t r = 0; r < objects.size(); ++r) {
        SCOPED_TRACE(objects[r].dump());
        std::map<std::string, std::string> fields;
        Flatten(objects[r], "", fields);
        for (size_t c = 0; c < header.size(); ++c) {
            const auto it = fields.find(header[c]);
            EXPECT_EQ(it == fields.end() ? "" : it->second, rows[r + 1][c]) << header[c];
            if (it != fields.end()) {
                fields.erase(it);
            }
        }
        EXPECT_TRUE(fields.empty()) << "not in the CSV: " << fields.begin()->first;
    }
}

TEST(CsvReaders, AgreeOnTheHardCases)
{
    const std::string strCsv = "a,b,c\r\n\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n,,\r\n";
    const Table rows = Read(strCsv);
    const Table expected = {{"a", "b", "c"}, {"x,y", "say \"hi\"", "two\r\nlines"}, {"", "", ""}};
    EXPECT_EQ(expected, rows);
    Table ignored;
    std::string strError;
    EXPECT_FALSE(ReadCsv("a,b\r\nx\"y,z\r\n", ignored, strError));
    EXPECT_FALSE(ReadCsv("a,b\nx,y\n", ignored, strError));
    EXPECT_FALSE(ReadCsv("a,b\r\nx\r\n", ignored, strError));
}

// Cells byte for byte: no control byte leaves raw, whether a string is
// valid UTF-8 or not, and no cell a spreadsheet would run as a formula;
// numbers stay numbers.
TEST(CsvCells, ControlsEscapedAndFormulasDisarmed)
{
    struct Case {
        const char* pszName;
        std::string strIn;
        std::string strWant;       // as a string of a record
        std::string strCell = {};  // as a cell given whole (a column's name), when not the same
    };
    const Case cases[] = {
        {"plain", "movra", "movra"},
        {"ESC and BEL of a title", "\x1b]0;pwned\x07", "\\u001b]0;pwned\\u0007"},
        {"C1 CSI as UTF-8",
         "a\xc2\x9b"
         "2Jb",
         "a\\u009b2Jb"},
        {"C1 CSI as a lone byte",
         "a\x9b"
         "2Jb",
         "a\\u009b2Jb"},  // read back as U+009B
        {"DEL", "x\x7fy", "x\\u007fy"},
        {"line breaks and a tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"a backslash", "C:\\x", "C:\\\\x"},
        {"a byte that is not UTF-8", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9", "\\u00e9t\\u00e9"},
        {"a formula", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"plus", "+1+2", "'+1+2"},
        {"minus", "-2+3", "'-2+3"},
        {"at", "@SUM(A1)", "'@SUM(A1)"},
        {"a dash alone", "-", "'-"},
        {"a formula with a comma", "=1,2", "\"'=1,2\""},
        {"a negative number", "-5", "-5"},
        {"a signed float", "-1.5e3", "-1.5e3"},
        {"a plus number", "+7", "+7"},
        {"a comma and a quote", "a,\"b", "\"a,\"\"b\""},
        {"an escape first", "\x1b=1", "\\u001b=1"},
    };
    for (const Case& c : cases) {
        movra_cli::OutBuffer out, cell;
        movra_cli::CsvEncoder enc(out, cell);
        enc.String(c.strIn);
        enc.Cell(c.strIn);
        enc.EndRow();
        EXPECT_EQ(c.strWant + "," + (c.strCell.empty() ? c.strWant : c.strCell) + "\r\n",
                  std::string(out.View()))
            << c.pszName;
    }
}

TEST(CsvOutput, ListAgreesWithJson)
{
    const std::string strObject = FixturePath("record_kinds");
    const CliResult csv = RunCli({"list", strObject, "--format", "csv"});
    const CliResult js = RunCli({"list", strObject, "--format", "json"});
    ASSERT_EQ(0, csv.nStatus) << csv.strErr;
    ASSERT_EQ(0, js.nStatus) << js.strErr;
    const json doc = json::parse(js.strOut);
    std::vector<json> objects;
    for (const auto& [strSection, strKind] : std::vector<std::pair<std::string, std::string>>{
             {"programs", "program"}, {"maps", "map"}, {"globals", "global"}, {"types", "type"}}) {
        for (json entry : doc[strSection]) {
            entry["kind"] = strKind;
            objects.push_back(entry);
        }
    }
    const Table rows = Read(csv.strOut);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ("kind", rows.front().front());
    ExpectSameFields(rows, objects);
}

TEST(CsvOutput, SymbolsAndOffsetAgreeWithJson)
{
    const CliResult csv = RunCli({"symbols", "--format", "csv", MOVRA_RV_PROBE});
    const CliResult js = RunCli({"symbols", "--format", "json", MOVRA_RV_PROBE});
    ASSERT_EQ(0, csv.nStatus) << csv.strErr;
    ASSERT_EQ(0, js.nStatus) << js.strErr;
    const json doc = json::parse(js.strOut);
    std::vector<json> objects;
    for (json entry : doc["symbols"]) {
        entry["file"] = doc["file"];
        objects.push_back(entry);
    }
    // C++ names hold commas and blanks, so some cells are quoted.
    EXPECT_NE(std::string::npos, csv.strOut.find("\"movra_rv::Shape::area(long, int)\""))
        << csv.strOut;
    ExpectSameFields(Read(csv.strOut), objects);

    for (const char* pszSymbol : {"movra_rv_glob_one", "movra_rv_glob_one+4"}) {
        SCOPED_TRACE(pszSymbol);
        const CliResult one = RunCli({"offset", "--format", "csv", MOVRA_RV_PROBE, pszSymbol});
        const CliResult oneJs = RunCli({"offset", "--format", "json", MOVRA_RV_PROBE, pszSymbol});
        ASSERT_EQ(0, one.nStatus) << one.strErr;
        ExpectSameFields(Read(one.strOut), {json::parse(oneJs.strOut)});
    }
}

// Above any pid the kernel hands out, so the syscalls fail and the tag is ours.
uint32_t Tag(int n)
{
    return 0x6e000000u + (static_cast<uint32_t>(getpid()) & 0xffff) * 64 + static_cast<uint32_t>(n);
}

// The run's own records, by their seq, as the format gives them.
std::string RunAndFire(const std::vector<std::string>& vecArgs, std::string& strErr)
{
    CliChild child(vecArgs);
    EXPECT_TRUE(child.WaitRunning()) << child.Err();
    FireGetpgid(1, Tag(1));
    FireGetsid(1, Tag(2));
    child.WaitUntil(
        [](const std::string& strOut, const std::string&) {
            return strOut.find(std::to_string(Tag(2))) != std::string::npos;
        },
        5000);
    child.Signal(SIGINT);
    EXPECT_EQ(0, child.Wait());
    strErr = child.Err();
    return child.Out();
}

TEST(CsvOutput, RunRecordsAgreeWithJson)
{
    MOVRA_REQUIRE_KERNEL();
    const std::vector<std::string> base = {"run",      FixturePath("record_kinds"),
                                           "--prog",   "on_getpgid",
                                           "--prog",   "on_getsid",
                                           "--record", "rk_record"};
    std::vector<std::string> csvArgs = base, jsonArgs = base;
    csvArgs.insert(csvArgs.end(), {"--format", "csv"});
    jsonArgs.insert(jsonArgs.end(), {"--format", "json"});
    std::string strCsvErr, strJsonErr;
    const std::string strCsv = RunAndFire(csvArgs, strCsvErr);
    const std::string strJson = RunAndFire(jsonArgs, strJsonErr);

    // Each run's own two records: a whole one and one cut short.
    const Table all = Read(strCsv);
    ASSERT_FALSE(all.empty()) << strCsvErr;
    const std::vector<std::string>& header = all.front();
    EXPECT_EQ((std::vector<std::string>{"cpu", "size", "tgid", "seq"}),
              std::vector<std::string>(header.begin(),
                                       header.begin() + std::min<size_t>(4, header.size())));
    EXPECT_NE(header.end(), std::find(header.begin(), header.end(), "point.x"));
    const size_t nTgid = 2, nSeq = 3;
    Table own = {header};
    for (size_t r = 1; r < all.size(); ++r) {
        if (all[r][nTgid] == std::to_string(getpid()) &&
            (all[r][nSeq] == std::to_string(Tag(1)) || all[r][nSeq] == std::to_string(Tag(2)))) {
            own.push_back(all[r]);
        }
    }
    std::vector<json> objects;
    for (const std::string& strLine : Lines(strJson)) {
        json j = json::parse(strLine, nullptr, false);
        if (!j.is_object() || !j.contains("record") || j["record"]["tgid"] != getpid()) {
            continue;
        }
        json flat = {{"cpu", j["cpu"]}, {"size", j["size"]}};
        flat.update(j["record"]);
        // 128 bits do not fit a JSON reader's numbers: the digits as written.
        const size_t nBig = strLine.find("\"big\":");
        if (nBig != std::string::npos) {
            const size_t nStart = nBig + 6;
            flat["big"] = strLine.substr(nStart, strLine.find(',', nStart) - nStart);
        }
        for (const char* pszKey : {"truncated", "data"}) {
            if (j.contains(pszKey)) {
                flat[pszKey] = j[pszKey];
            }
        }
        objects.push_back(flat);
    }
    ASSERT_EQ(2u, objects.size()) << strJson;
    ASSERT_EQ(3u, own.size()) << strCsv;
    // The CPU each record ran on is the kernel's choice; the rest is the same.
    for (size_t r = 1; r < own.size(); ++r) {
        own[r][0] = objects[r - 1]["cpu"].dump();
    }
    ExpectSameFields(own, objects);
    // Loss reports would be on stderr, never among the rows.
    EXPECT_EQ(std::string::npos, strCsv.find("lost")) << strCsv;
}

// Records that are not decoded are cpu, size and their bytes in hex, as in
// JSON; a loss report is no row.
TEST(CsvOutput, UndecodedRecordsAndLosses)
{
    std::unique_ptr<movra_cli::RecordSink> pSink = movra_cli::MakeCsvSink({});
    const uint8_t data[] = {0xde, 0xad, 0x00, 0x01};
    movra_cli::OutBuffer out;
    movra_cli::RecordView rec;
    rec.nCpu = 3;
    rec.pData = data;
    rec.uSize = sizeof(data);
    pSink->Record(rec, out);
    rec.uSize = 0;
    pSink->Record(rec, out);
    EXPECT_TRUE(pSink->IsMachineReadable());
    fflush(stderr);
    pSink->Lost(1, 7, 0, out);
    pSink->Dropped(2, 0, out);
    EXPECT_EQ("cpu,size,data\r\n3,4,dead0001\r\n3,0,\r\n", out.View());
    Read(std::string(out.View()));
}

}  // namespace
