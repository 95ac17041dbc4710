// Values as each output format writes them.  A caller says what it has (an
// object, a key, an unsigned number, a string...) and the encoder appends it
// to the reusable buffer in its format.  The encoders share no base class:
// the record loops take one as a template parameter, so every call is
// inlined and nothing is allocated per record.  A new format is a new
// encoder with these members.
//
// Every encoder has: BeginObject/EndObject, BeginArray/EndArray,
// Key(name, bPlain), Unsigned, Signed, Bool, Float, String, Bytes, Null,
// Symbol (an enumerator's name), Pointer, HexNumber (a number a person
// reads in hex), and Skip(nColumns) for members a short record lacks.
#ifndef MOVRA_CLI_ENCODER_H
#define MOVRA_CLI_ENCODER_H

#include "encoding/out_buffer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace movra_cli {

namespace detail {

void AppendWideUnsigned(unsigned __int128 u, OutBuffer& out);  // past 64 bits
void AppendWideSigned(__int128 v, OutBuffer& out);

// Any integer as decimal; the 64-bit ones inline.
template <class Int>
inline void AppendDecimal(Int v, OutBuffer& out)
{
    if constexpr (sizeof(Int) <= 8) {
        out.AppendInt(v);
    } else if constexpr (Int(-1) < Int(0)) {  // is_signed knows no __int128 in strict C++17
        if (v >= INT64_MIN && v <= INT64_MAX) {
            out.AppendInt(static_cast<int64_t>(v));
        } else {
            AppendWideSigned(v, out);
        }
    } else if (v <= UINT64_MAX) {
        out.AppendInt(static_cast<uint64_t>(v));
    } else {
        AppendWideUnsigned(v, out);
    }
}
// The shortest text that reads back as the same float or double.
void AppendFloat(double d, bool bSingle, OutBuffer& out);

// Which levels have had an element yet, and which are arrays.
class Levels {
public:
    static constexpr int kMax = 64;
    void Push(bool bArray)
    {
        ++m_nDepth;
        const uint64_t uBit = uint64_t{1} << (m_nDepth & (kMax - 1));
        m_uFirst |= uBit;
        m_uArray = bArray ? (m_uArray | uBit) : (m_uArray & ~uBit);
    }
    void Pop() { --m_nDepth; }
    int Depth() const { return m_nDepth; }
    bool InArray() const { return (m_uArray >> (m_nDepth & (kMax - 1))) & 1; }
    // True for the first element of the current level, false after.
    bool TakeFirst()
    {
        const uint64_t uBit = uint64_t{1} << (m_nDepth & (kMax - 1));
        const bool b = (m_uFirst & uBit) != 0;
        m_uFirst &= ~uBit;
        return b;
    }

private:
    int m_nDepth = -1;
    uint64_t m_uFirst = 0;
    uint64_t m_uArray = 0;
};

// The scalars each format writes alike once a value's place is made:
// Derived::Place() puts down what goes before a value (a separator, a cell)
// and gives the buffer the value goes into.
template <class Derived>
class PlainScalars {
public:
    template <class Int>
    void Unsigned(Int u)
    {
        AppendDecimal(u, Self().Place());
    }
    template <class Int>
    void Signed(Int v)
    {
        AppendDecimal(v, Self().Place());
    }
    void Bool(bool b) { Self().Place().Append(b ? "true" : "false"); }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

}  // namespace detail

// JSON: {"a":1,"b":[1,2],"s":"x"}.
class JsonEncoder : public detail::PlainScalars<JsonEncoder> {
public:
    explicit JsonEncoder(OutBuffer& out) : m_out(out) {}

    void BeginObject() { Open('{', false); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('[', true); }
    void EndArray() { Close(']'); }
    // bPlain: the name needs no escaping (checked once, where it is stored).
    void Key(std::string_view strName, bool bPlain = false)
    {
        if (bPlain) {
            // One append for the comma, if any, and "name":
            const std::size_t nComma = m_levels.Depth() >= 0 && !m_levels.TakeFirst() ? 1 : 0;
            char* p = m_out.Extend(nComma + strName.size() + 3);
            p[0] = ',';
            p[nComma] = '"';
            std::memcpy(p + nComma + 1, strName.data(), strName.size());
            std::memcpy(p + nComma + 1 + strName.size(), "\":", 2);
        } else {
            Separate();
            m_out.Append('"');
            m_out.AppendJsonEscaped(strName);
            m_out.Append("\":");
        }
        m_bKeyed = true;
    }
    void Float(double d, bool bSingle)
    {
        Separate();
        if (!std::isfinite(d)) {
            m_out.Append("null");  // JSON has no NaN or infinity
            return;
        }
        detail::AppendFloat(d, bSingle, m_out);
    }
    void String(std::string_view str)
    {
        Separate();
        m_out.Append('"');
        m_out.AppendJsonEscaped(str);
        m_out.Append('"');
    }
    void Symbol(std::string_view str) { String(str); }
    void Bytes(const uint8_t* p, std::size_t n)
    {
        Separate();
        m_out.Append('"');
        m_out.AppendHexBytes(p, n, false);
        m_out.Append('"');
    }
    void Pointer(uint64_t u)
    {
        Separate();
        m_out.Append("\"0x");
        m_out.AppendHexInt(u);
        m_out.Append('"');
    }
    void HexNumber(uint64_t u) { Unsigned(u); }
    void Null()
    {
        Separate();
        m_out.Append("null");
    }
    void Skip(uint32_t) {}
    OutBuffer& Place()
    {
        Separate();
        return m_out;
    }

private:
    void Separate()
    {
        if (m_bKeyed) {
            m_bKeyed = false;
        } else if (m_levels.Depth() >= 0 && !m_levels.TakeFirst()) {
            m_out.Append(',');
        }
    }
    void Open(char c, bool bArray)
    {
        Separate();
        m_out.Append(c);
        m_levels.Push(bArray);
    }
    void Close(char c)
    {
        m_levels.Pop();
        m_out.Append(c);
    }

    OutBuffer& m_out;
    detail::Levels m_levels;
    bool m_bKeyed = false;
};

// Text for a person: a=1 b=[1,2] c={x=1 y=2} s="x".  The outermost object
// has no braces: its members are the line.  Strings are quoted and escaped
// as in JSON, and nothing a name or string holds is a raw control byte.
class TextEncoder : public detail::PlainScalars<TextEncoder> {
public:
    explicit TextEncoder(OutBuffer& out) : m_out(out) {}

    void BeginObject() { Open('{', false); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('[', true); }
    void EndArray() { Close(']'); }
    void Key(std::string_view strName, bool bPlain = false)
    {
        Separate();
        if (bPlain) {
            char* p = m_out.Extend(strName.size() + 1);  // one copy: name=
            std::memcpy(p, strName.data(), strName.size());
            p[strName.size()] = '=';
        } else {
            m_out.AppendPrintable(strName);
            m_out.Append('=');
        }
        m_bKeyed = true;
    }
    void Float(double d, bool bSingle)
    {
        Separate();
        detail::AppendFloat(d, bSingle, m_out);
    }
    void String(std::string_view str)
    {
        Separate();
        m_out.Append('"');
        m_out.AppendTextEscaped(str);
        m_out.Append('"');
    }
    // A bare word: an enumerator, an event kind.
    void Symbol(std::string_view str)
    {
        Separate();
        m_out.AppendPrintable(str);
    }
    void Bytes(const uint8_t* p, std::size_t n)
    {
        Separate();
        m_out.AppendHexBytes(p, n, false);
    }
    void Pointer(uint64_t u) { HexNumber(u); }
    void HexNumber(uint64_t u)
    {
        Separate();
        m_out.Append("0x");
        m_out.AppendHexInt(u);
    }
    void Null()
    {
        Separate();
        m_out.Append("null");
    }
    void Skip(uint32_t) {}
    OutBuffer& Place()
    {
        Separate();
        return m_out;
    }

private:
    void Separate()
    {
        if (m_bKeyed) {
            m_bKeyed = false;
        } else if (m_levels.Depth() >= 0 && !m_levels.TakeFirst()) {
            m_out.Append(m_levels.InArray() ? ',' : ' ');
        }
    }
    void Open(char c, bool bArray)
    {
        Separate();
        if (m_levels.Depth() >= 0) {
            m_out.Append(c);
        }
        m_levels.Push(bArray);
    }
    void Close(char c)
    {
        m_levels.Pop();
        if (m_levels.Depth() >= 0) {
            m_out.Append(c);
        }
    }

    OutBuffer& m_out;
    detail::Levels m_levels;
    bool m_bKeyed = false;
};

// A line of words for a person, the demo's "exec pid=1 comm=sh": a symbol
// is a word of its own, without its key; every other value is name=value,
// a string unquoted with each control character a '?', so that a line stays
// one line whatever a process named itself.  Flat records only: no
// arrays or nested objects.
class WordsEncoder : public detail::PlainScalars<WordsEncoder> {
public:
    explicit WordsEncoder(OutBuffer& out) : m_out(out) {}

    void BeginObject() {}
    void EndObject() {}
    void Key(std::string_view strName, bool bPlain = false)
    {
        m_strKey = strName;
        m_bPlainKey = bPlain;
    }
    void String(std::string_view str)
    {
        Word();
        m_out.AppendPrintable(str, '?');
    }
    void Symbol(std::string_view str)
    {
        Separate();
        m_out.AppendPrintable(str, '?');
    }
    void HexNumber(uint64_t u)
    {
        Word();
        m_out.Append("0x");
        m_out.AppendHexInt(u);
    }
    void Pointer(uint64_t u) { HexNumber(u); }
    void Float(double d, bool bSingle)
    {
        Word();
        detail::AppendFloat(d, bSingle, m_out);
    }
    void Bytes(const uint8_t* p, std::size_t n)
    {
        Word();
        m_out.AppendHexBytes(p, n, false);
    }
    void Null()
    {
        Word();
        m_out.Append("null");
    }
    void Skip(uint32_t) {}
    OutBuffer& Place()
    {
        Word();
        return m_out;
    }

private:
    void Separate()
    {
        if (!m_bFirst) {
            m_out.Append(' ');
        }
        m_bFirst = false;
    }
    void Word()
    {
        Separate();
        if (m_bPlainKey) {
            m_out.Append(m_strKey);
        } else {
            m_out.AppendPrintable(m_strKey, '?');
        }
        m_out.Append('=');
    }

    OutBuffer& m_out;
    std::string_view m_strKey;
    bool m_bPlainKey = false;
    bool m_bFirst = true;
};

// One CSV row (RFC 4180): the leaves of the outermost object are its cells,
// in order; nested objects lend theirs (their columns are named with dots,
// point.x); an array is one cell holding it as JSON.  Values are JSON's:
// strings as JSON reads them back, then escaped as text (below), a missing
// number or a NaN an empty cell.  A cell is quoted when it holds a comma
// or a quote.  The row ends with CRLF (EndRow).
class CsvEncoder : public detail::PlainScalars<CsvEncoder> {
public:
    // cell: scratch space for one cell, kept by the caller across rows so
    // that a row allocates nothing.
    CsvEncoder(OutBuffer& out, OutBuffer& cell) : m_out(out), m_cell(cell), m_json(cell) {}

    void BeginObject()
    {
        if (m_nArrays > 0) {
            m_json.BeginObject();
        }
        ++m_nObjects;
    }
    void EndObject()
    {
        --m_nObjects;
        if (m_nArrays > 0) {
            m_json.EndObject();
        }
    }
    void BeginArray()
    {
        if (m_nArrays++ == 0) {
            m_cell.Clear();
        }
        m_json.BeginArray();
    }
    void EndArray()
    {
        m_json.EndArray();
        if (--m_nArrays == 0) {
            JsonCell(m_cell.View());
        }
    }
    void Key(std::string_view strName, bool bPlain = false)
    {
        if (m_nArrays > 0) {
            m_json.Key(strName, bPlain);
        }
    }
    // In an array, the array's JSON; else a cell of its own.
    OutBuffer& Place()
    {
        if (m_nArrays > 0) {
            return m_json.Place();
        }
        BeginCell();
        return m_out;
    }
    void Float(double d, bool bSingle)
    {
        if (m_nArrays > 0) {
            return m_json.Float(d, bSingle);
        }
        BeginCell();
        if (std::isfinite(d)) {
            detail::AppendFloat(d, bSingle, m_out);
        }
    }
    void String(std::string_view str);
    void Symbol(std::string_view str) { String(str); }
    void Bytes(const uint8_t* p, std::size_t n)
    {
        if (m_nArrays > 0) {
            return m_json.Bytes(p, n);
        }
        BeginCell();
        m_out.AppendHexBytes(p, n, false);
    }
    void Pointer(uint64_t u)
    {
        if (m_nArrays > 0) {
            return m_json.Pointer(u);
        }
        BeginCell();
        m_out.Append("0x");
        m_out.AppendHexInt(u);
    }
    void HexNumber(uint64_t u) { Unsigned(u); }
    void Null()
    {
        if (m_nArrays > 0) {
            return m_json.Null();
        }
        BeginCell();
    }
    // Columns of members a short record does not hold: empty cells.
    void Skip(uint32_t nColumns)
    {
        for (uint32_t i = 0; i < nColumns; ++i) {
            BeginCell();
        }
    }
    // A cell as it is, quoted where it must be; its control bytes and
    // backslashes escaped as text escapes them, and one that a spreadsheet
    // would run as a formula (=, +, -, @ first, and no number) led by a '.
    void Cell(std::string_view str);
    void EndRow()
    {
        m_out.Append("\r\n");
        m_bFirstCell = true;
    }

private:
    // An array's JSON, whose escapes are its own.
    void JsonCell(std::string_view str);
    void BeginCell()
    {
        if (!m_bFirstCell) {
            m_out.Append(',');
        }
        m_bFirstCell = false;
    }

    OutBuffer& m_out;
    OutBuffer& m_cell;  // an array's JSON or a string, until it is one cell
    JsonEncoder m_json;
    int m_nObjects = 0;
    int m_nArrays = 0;
    bool m_bFirstCell = true;
};

}  // namespace movra_cli

#endif
