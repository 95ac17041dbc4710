/*
 * Turns JSON rows into one CSV text in two passes. The first flattens each row into name and text
 * pairs and gathers the column names. The second looks up every column in every row and passes the
 * text to CsvEncoder, which does the separating, quoting and escaping.
 */
#include "encoding/csv_table.h"

#include "encoding/encoder.h"

#include <algorithm>
#include <utility>

namespace movra_cli {
namespace {

using Json = nlohmann::ordered_json;
using Cells = std::vector<std::pair<std::string, std::string>>;

std::string Dumped(const Json& j)
{
    // The replace handler matters: the default one throws on bytes that are not UTF-8.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Flatten(const Json& j, const std::string& strPrefix, Cells& cells)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string strName = strPrefix.empty() ? it.key() : strPrefix + "." + it.key();
        const Json& v = it.value();
        // {"a":{"b":1}} gives the pair a.b and 1; an empty object or a null gives no pair.
        if (v.is_object()) {
            Flatten(v, strName, cells);
        } else if (v.is_string()) {
            // Dumping repairs the bytes, and parsing back removes JSON's quotes and escapes.
            cells.emplace_back(strName, Json::parse(Dumped(v)).get<std::string>());
        } else if (!v.is_null()) {
            cells.emplace_back(strName, Dumped(v));
        }
    }
}

}  // namespace

std::string CsvTable(const std::vector<Json>& rows)
{
    std::vector<Cells> table;
    std::vector<std::string> columns;
    for (const Json& row : rows) {
        table.emplace_back();
        Flatten(row, "", table.back());
        for (const auto& cell : table.back()) {
            if (std::find(columns.begin(), columns.end(), cell.first) == columns.end()) {
                columns.push_back(cell.first);
            }
        }
    }
    OutBuffer out, scratch;
    CsvEncoder enc(out, scratch);
    for (const std::string& strColumn : columns) {
        enc.Cell(strColumn);
    }
    enc.EndRow();
    for (const Cells& cells : table) {
        for (const std::string& strColumn : columns) {
            auto it = std::find_if(cells.begin(), cells.end(),
                                   [&](const auto& c) { return c.first == strColumn; });
            // Written even when absent, so later cells stay under their headers.
            enc.Cell(it != cells.end() ? it->second : "");
        }
        enc.EndRow();
    }
    return std::string(out.View());
}

}  // namespace movra_cli
