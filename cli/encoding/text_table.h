// Tables for a person, as `list`, `symbols` and `offset -v` print them.  It
// takes what the other encoders take (encoding/encoder.h): the table is an
// array, each object in it a row, each key names its column and each value
// is a cell.  Rows are held until the array ends, when every column is
// padded and the lines are appended to the buffer.  Not for the record loop:
// it allocates per cell.
#ifndef MOVRA_CLI_TEXT_TABLE_H
#define MOVRA_CLI_TEXT_TABLE_H

#include "encoding/out_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movra_cli {

struct TableColumn {
    std::size_t nWidth = 0;  // the least width; a longer cell widens its line only
    bool bRight = false;
    std::string_view strGap = " ";  // after the column
};

struct TableLayout {
    std::string_view strIndent;        // before each line
    std::string_view strGap = " ";     // after the columns that columns does not describe
    std::vector<TableColumn> columns;  // the first ones; the last column is never padded
    bool bFit = false;      // each column as wide as its widest cell, the header's among them
    bool bHeader = true;    // a line of the first row's keys first
    bool bTrimEnd = false;  // no blanks at the ends of lines
};

class TextTableEncoder {
public:
    TextTableEncoder(OutBuffer& out, TableLayout layout) : m_out(out), m_layout(std::move(layout))
    {}

    void BeginArray() {}
    // The table's lines.
    void EndArray();
    void BeginObject();
    void EndObject() { m_bFirstRow = false; }
    void Key(std::string_view strName, bool = false);
    // Names from files: control bytes escaped, the rest as it is.
    void String(std::string_view str) { Cell(Printable(str)); }
    void Symbol(std::string_view str) { String(str); }
    template <class Int>
    void Unsigned(Int u)
    {
        Cell(std::to_string(u));
    }
    template <class Int>
    void Signed(Int v)
    {
        Cell(std::to_string(v));
    }
    void HexNumber(uint64_t u);
    void Pointer(uint64_t u) { HexNumber(u); }
    // No value: a dash.
    void Null() { Cell("-"); }
    void Skip(uint32_t nColumns);

private:
    void Cell(std::string str) { m_rows.back().push_back(std::move(str)); }

    OutBuffer& m_out;
    TableLayout m_layout;
    std::vector<std::string> m_header;
    std::vector<std::vector<std::string>> m_rows;
    bool m_bFirstRow = true;
};

}  // namespace movra_cli

#endif
