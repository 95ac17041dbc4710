/*
 * Holds the number conversions and CSV quoting that the inline encoders in the header call out to.
 */
#include "encoding/encoder.h"

#include <charconv>

namespace movra_cli {
namespace detail {

void AppendWideUnsigned(unsigned __int128 u, OutBuffer& out)
{
    // The largest 128-bit value has 39 digits. They are filled in from the end, lowest first. Zero
    // would append nothing, but AppendDecimal sends only values beyond 64 bits here.
    char sz[40];
    std::size_t i = sizeof(sz);
    while (u != 0) {
        sz[--i] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    }
    out.Append(std::string_view(sz + i, sizeof(sz) - i));
}

void AppendWideSigned(__int128 v, OutBuffer& out)
{
    if (v < 0) {
        out.Append('-');
        // Negating after the cast keeps the lowest value defined: -2^127 has no positive __int128,
        // but wraps to 2^127 unsigned.
        AppendWideUnsigned(-static_cast<unsigned __int128>(v), out);
    } else {
        AppendWideUnsigned(static_cast<unsigned __int128>(v), out);
    }
}

void AppendFloat(double d, bool bSingle, OutBuffer& out)
{
    char sz[32];
    // The float overload keeps 0.1f as 0.1; as a double it would print 0.10000000149011612.
    auto res = bSingle ? std::to_chars(sz, sz + sizeof(sz), static_cast<float>(d))
                       : std::to_chars(sz, sz + sizeof(sz), d);
    out.Append(std::string_view(sz, static_cast<std::size_t>(res.ptr - sz)));
}

}  // namespace detail

void CsvEncoder::String(std::string_view str)
{
    // Inside an array m_cell already holds the JSON written so far, so clearing it would lose the
    // earlier elements.
    if (m_nArrays > 0) {
        return m_json.String(str);
    }
    m_cell.Clear();
    m_cell.AppendAsUtf8(str);
    Cell(m_cell.View());
}

void CsvEncoder::Cell(std::string_view str)
{
    BeginCell();
    if (str.find_first_of(",\"\r\n") == std::string_view::npos) {
        m_out.Append(str);
        return;
    }
    m_out.Append('"');
    for (std::size_t i = 0; i < str.size();) {
        const std::size_t nQuote = str.find('"', i);
        // Each piece runs through the next quote, which is then written once more: a"b becomes
        // "a""b".
        const std::size_t nEnd = nQuote == std::string_view::npos ? str.size() : nQuote + 1;
        m_out.Append(str.substr(i, nEnd - i));
        if (nQuote != std::string_view::npos) {
            m_out.Append('"');  // a quote is doubled
        }
        i = nEnd;
    }
    m_out.Append('"');
}

}  // namespace movra_cli
