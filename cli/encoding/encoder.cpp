#include "encoding/encoder.h"

#include "numbers.h"

#include <charconv>

namespace movra_cli {
namespace detail {

void AppendWideUnsigned(unsigned __int128 u, OutBuffer& out)
{
    char sz[movra::kWideDecimalSize];
    out.Append(movra::WideDecimal(u, sz));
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

namespace {

// A number as a spreadsheet reads one: [+-]digits[.digits][e[+-]digits].
bool IsNumber(std::string_view str)
{
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t nFrom = i;
        while (i < str.size() && str[i] >= '0' && str[i] <= '9') {
            ++i;
        }
        return i > nFrom;
    };
    if (i < str.size() && (str[i] == '-' || str[i] == '+')) {
        ++i;
    }
    bool bDigits = digits();
    if (i < str.size() && str[i] == '.') {
        ++i;
        bDigits = digits() || bDigits;
    }
    if (!bDigits) {
        return false;
    }
    if (i < str.size() && (str[i] == 'e' || str[i] == 'E')) {
        ++i;
        if (i < str.size() && (str[i] == '-' || str[i] == '+')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == str.size();
}

// A cell a spreadsheet would run as a formula (the OWASP list, less the
// tab and CR that escaping has already taken out of first place).
bool LooksLikeFormula(std::string_view str)
{
    return !str.empty() && (str[0] == '=' || str[0] == '+' || str[0] == '-' || str[0] == '@') &&
           !IsNumber(str);
}

bool IsPlain(std::string_view str)
{
    for (const char c : str) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == ',' || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

void CsvEncoder::Cell(std::string_view str)
{
    BeginCell();
    const bool bFormula = LooksLikeFormula(str);
    if (!bFormula && IsPlain(str)) {
        m_out.Append(str);
        return;
    }
    // Escaped as text is, so no control byte reaches a terminal; CR and LF
    // become \r and \n, and only a comma or a quote asks for quotes.
    const bool bQuote = str.find_first_of(",\"") != std::string_view::npos;
    if (bQuote) {
        m_out.Append('"');
    }
    if (bFormula) {
        m_out.Append('\'');  // shown as text, never run
    }
    m_out.AppendCsvEscaped(str);
    if (bQuote) {
        m_out.Append('"');
    }
}

void CsvEncoder::JsonCell(std::string_view str)
{
    // JSON's own escapes hold no control byte; only its quotes and commas
    // need the cell quoted.
    BeginCell();
    if (str.find_first_of(",\"") == std::string_view::npos) {
        m_out.Append(str);
        return;
    }
    m_out.Append('"');
    for (std::size_t i = 0; i < str.size();) {
        const std::size_t nQuote = str.find('"', i);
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
