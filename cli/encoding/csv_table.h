// A document's rows as one CSV table (RFC 4180), for the commands that
// build their JSON document anyway: the same names and values, so the two
// formats agree field for field.
#ifndef MOVRA_CLI_CSV_TABLE_H
#define MOVRA_CLI_CSV_TABLE_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace movra_cli {

// A header row with every member any row has, in the order first seen, then
// one row per object.  Nested objects are flattened with dotted names
// (segment.vaddr), an array is one cell holding its JSON, and a null or a
// member a row lacks is an empty cell.  Strings are as JSON writes them
// (bytes that are not UTF-8 replaced).
std::string CsvTable(const std::vector<nlohmann::ordered_json>& rows);

}  // namespace movra_cli

#endif
