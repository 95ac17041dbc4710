// The text table encoder: columns as printf pads them, or fitted to their
// widest cell, and names from files with their control bytes escaped.
#include "encoding/text_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace movra_cli;

namespace {

struct Row {
    std::string strA, strB;
    uint64_t ullN;
};

std::string Encode(TableLayout layout, const std::vector<Row>& rows)
{
    OutBuffer out;
    TextTableEncoder enc(out, std::move(layout));
    enc.BeginArray();
    for (const Row& row : rows) {
        enc.BeginObject();
        enc.Key("name");
        enc.String(row.strA);
        enc.Key("n");
        row.ullN == 0 ? enc.Null() : enc.Unsigned(row.ullN);
        enc.Key("kind");
        enc.Symbol(row.strB);
        enc.EndObject();
    }
    enc.EndArray();
    return std::string(out.View());
}

TEST(TextTable, FixedWidthsAsPrintfPadsThem)
{
    TableLayout layout;
    layout.columns = {{6, false, " "}, {5, true, "  "}};
    const std::vector<Row> rows = {
        {"a", "x", 7}, {"longer-than-six", "y", 123456789}, {"b", "", 0}};
    std::string strWant;
    char sz[128];
    std::snprintf(sz, sizeof sz, "%-6s %5s  %s\n", "name", "n", "kind");
    strWant += sz;
    std::snprintf(sz, sizeof sz, "%-6s %5s  %s\n", "a", "7", "x");
    strWant += sz;
    std::snprintf(sz, sizeof sz, "%-6s %5s  %s\n", "longer-than-six", "123456789", "y");
    strWant += sz;
    std::snprintf(sz, sizeof sz, "%-6s %5s  %s\n", "b", "-", "");  // a blank kept at the end
    strWant += sz;
    EXPECT_EQ(strWant, Encode(layout, rows));
}

TEST(TextTable, FittedColumnsTrimmedAndEscaped)
{
    TableLayout layout;
    layout.strIndent = "  ";
    layout.strGap = "  ";
    layout.bFit = true;
    layout.bTrimEnd = true;
    EXPECT_EQ("  name       n   kind\n"
              "  a          7   x\n"
              "  b\\x1b[2Jc  12\n",  // ESC escaped, and counted as it is shown
              Encode(layout, {{"a", "x", 7}, {"b\x1b[2Jc", "", 12}}));

    layout.bHeader = false;
    EXPECT_EQ("  a  7  x\n", Encode(layout, {{"a", "x", 7}}));
    EXPECT_EQ("", Encode(layout, {}));  // no rows, no lines
}

}  // namespace
