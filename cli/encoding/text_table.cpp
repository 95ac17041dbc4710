/*
 * Holds a table's cells as strings, row by row, and when the array ends measures the columns, pads
 * them and appends the finished lines to the output buffer. BeginObject opens a row and a value
 * call adds a cell to the newest one, so a value needs a BeginObject before it. Keys are collected
 * as the header until the first EndObject clears m_bFirstRow. EndArray resets that state, so the
 * encoder can take another table.
 */
#include "encoding/text_table.h"

#include <algorithm>

namespace movra_cli {

void TextTableEncoder::BeginObject()
{
    m_rows.emplace_back();
}

void TextTableEncoder::Key(std::string_view strName, bool)
{
    if (m_bFirstRow && m_layout.bHeader) {
        m_header.push_back(Printable(strName));
    }
}

void TextTableEncoder::HexNumber(uint64_t u)
{
    OutBuffer hex(24);
    hex.Append("0x");
    hex.AppendHexInt(u);
    Cell(std::string(hex.View()));
}

void TextTableEncoder::Skip(uint32_t nColumns)
{
    for (uint32_t i = 0; i < nColumns; ++i) {
        Cell("");
    }
}

void TextTableEncoder::EndArray()
{
    // From here the header is an ordinary row, padded like the others and counted in fitted
    // widths. A table without rows prints nothing, not even its header.
    if (m_layout.bHeader && !m_rows.empty()) {
        m_rows.insert(m_rows.begin(), m_header);
    }
    std::vector<std::size_t> widths;
    for (const auto& row : m_rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            const TableColumn column =
                i < m_layout.columns.size() ? m_layout.columns[i] : TableColumn();
            widths[i] = std::max(widths[i], m_layout.bFit ? std::max(column.nWidth, row[i].size())
                                                          : column.nWidth);
        }
    }
    std::string strLine;
    for (const auto& row : m_rows) {
        strLine = m_layout.strIndent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool bLast = i + 1 == row.size();
            const TableColumn column =
                i < m_layout.columns.size() ? m_layout.columns[i] : TableColumn();
            const std::size_t nPad =
                bLast || row[i].size() >= widths[i] ? 0 : widths[i] - row[i].size();
            if (column.bRight) {
                strLine.append(nPad, ' ');
            }
            strLine += row[i];
            if (!bLast) {
                if (!column.bRight) {
                    strLine.append(nPad, ' ');
                }
                strLine += i < m_layout.columns.size() ? column.strGap : m_layout.strGap;
            }
        }
        if (m_layout.bTrimEnd) {
            // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
            // line is erased.
            strLine.erase(strLine.find_last_not_of(' ') + 1);
        }
        m_out.Append(strLine);
        m_out.Append('\n');
    }
    m_header.clear();
    m_rows.clear();
    m_bFirstRow = true;
}

}  // namespace movra_cli
