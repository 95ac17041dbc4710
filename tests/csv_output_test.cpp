// `--format csv` of every command, read back by two strict RFC 4180
// readers (Debian's Python csv module, and a spreadsheet-style reader here)
// and compared field for field with the same command's JSON.
#include "cli_child.h"
#include "file_io.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "output/sink.h"
#include "record_kinds.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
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
        "print(json.dumps(rows))' '" + strPath + "'");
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

// A JSON value as its CSV cell: strings themselves, null empty, the rest
// (numbers, booleans, arrays) as JSON writes them.
void Flatten(const json& j, const std::string& strPrefix, std::map<std::string, std::string>& out)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string strName = strPrefix.empty() ? it.key() : strPrefix + "." + it.key();
        if (it->is_object()) {
            Flatten(*it, strName, out);
        } else if (it->is_string()) {
            out[strName] = it->get<std::string>();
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

TEST(CsvOutput, ListAgreesWithJson)
{
    const std::string strObject = FixturePath("record_kinds");
    const CliResult csv = RunCli({"list", strObject, "--format", "csv"});
    const CliResult js = RunCli({"list", strObject, "--format", "json"});
    ASSERT_EQ(0, csv.nStatus) << csv.strErr;
    ASSERT_EQ(0, js.nStatus) << js.strErr;
    const json doc = json::parse(js.strOut);
    std::vector<json> objects;
    for (const auto& [strSection, strKind] :
         std::vector<std::pair<std::string, std::string>>{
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
    EXPECT_NE(std::string::npos, csv.strOut.find("\"movra_rv::Shape::area(long, int)\"")) << csv.strOut;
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
    child.WaitUntil([](const std::string& strOut, const std::string&) {
        return strOut.find(std::to_string(Tag(2))) != std::string::npos;
    }, 5000);
    child.Signal(SIGINT);
    EXPECT_EQ(0, child.Wait());
    strErr = child.Err();
    return child.Out();
}

TEST(CsvOutput, RunRecordsAgreeWithJson)
{
    MOVRA_REQUIRE_KERNEL();
    const std::vector<std::string> base = {"run", FixturePath("record_kinds"), "--prog", "on_getpgid",
                                           "--prog", "on_getsid", "--record", "rk_record"};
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
              std::vector<std::string>(header.begin(), header.begin() + std::min<size_t>(4, header.size())));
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
