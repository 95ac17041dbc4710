// An encoder (encoding/encoder.h) that writes nothing: walked over by the
// record plan, it keeps the values of the columns it was asked for.  The
// columns are counted as a flat table counts them (RecordPlan::Columns:
// nested members lend theirs, an array is one), so one decoder serves the
// output and the answers alike.  Strings and bytes point into the record,
// valid while it is; nothing is allocated per record.
#ifndef MOVRA_CLI_FIELD_PICKER_H
#define MOVRA_CLI_FIELD_PICKER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace movra_cli {

// One value as the decoder handed it over, whatever the output format.
struct PickedValue {
    enum Kind : uint8_t {
        kMissing,  // a short record without it
        kUnsigned,
        kSigned,
        kBool,
        kFloat,
        kString,
        kSymbol,   // an enumerator's name
        kBytes,
        kPointer,
        kHex,      // a number a person reads in hex
        kNull,
    };
    Kind eKind = kMissing;
    bool bSingle = false;      // a float of 4 bytes
    unsigned __int128 u = 0;   // integers; a signed one as its two's complement
    double d = 0;
    std::string_view str;      // strings, symbols, bytes

    bool IsInteger() const { return eKind == kUnsigned || eKind == kSigned; }
    // Negative, for a signed integer.
    bool IsNegative() const { return eKind == kSigned && static_cast<__int128>(u) < 0; }
};

// Writes a picked value into any encoder, as the decoder would have.
template <class Enc>
void EncodeValue(const PickedValue& v, Enc& enc)
{
    switch (v.eKind) {
    case PickedValue::kUnsigned:
        enc.Unsigned(v.u);
        break;
    case PickedValue::kSigned:
        enc.Signed(static_cast<__int128>(v.u));
        break;
    case PickedValue::kBool:
        enc.Bool(v.u != 0);
        break;
    case PickedValue::kFloat:
        enc.Float(v.d, v.bSingle);
        break;
    case PickedValue::kString:
        enc.String(v.str);
        break;
    case PickedValue::kSymbol:
        enc.Symbol(v.str);
        break;
    case PickedValue::kBytes:
        enc.Bytes(reinterpret_cast<const uint8_t*>(v.str.data()), v.str.size());
        break;
    case PickedValue::kPointer:
        enc.Pointer(static_cast<uint64_t>(v.u));
        break;
    case PickedValue::kHex:
        enc.HexNumber(static_cast<uint64_t>(v.u));
        break;
    case PickedValue::kMissing:
    case PickedValue::kNull:
        enc.Null();
        break;
    }
}

class FieldPicker {
public:
    // columns[i]: the column whose value goes into slot i.
    explicit FieldPicker(const std::vector<uint32_t>& columns) : m_values(columns.size())
    {
        for (uint32_t i = 0; i < columns.size(); ++i) {
            m_wanted.emplace_back(columns[i], i);
        }
        std::sort(m_wanted.begin(), m_wanted.end());
    }

    // Before each walk.
    void Reset()
    {
        for (PickedValue& v : m_values) {
            v.eKind = PickedValue::kMissing;
        }
        m_uColumn = 0;
        m_nNext = 0;
        m_nArrays = 0;
    }
    const PickedValue& Value(std::size_t nSlot) const { return m_values[nSlot]; }

    // The encoder's members.
    void BeginObject() {}
    void EndObject() {}
    void BeginArray() { ++m_nArrays; }
    void EndArray()
    {
        if (--m_nArrays == 0) {
            ++m_uColumn;  // one column, never picked
            Pass();
        }
    }
    void Key(std::string_view, bool = false) {}
    template <class Int>
    void Unsigned(Int u)
    {
        Integer(PickedValue::kUnsigned, static_cast<unsigned __int128>(u));
    }
    template <class Int>
    void Signed(Int v)
    {
        Integer(PickedValue::kSigned, static_cast<unsigned __int128>(static_cast<__int128>(v)));
    }
    void Bool(bool b) { Integer(PickedValue::kBool, b ? 1 : 0); }
    void Float(double d, bool bSingle)
    {
        if (PickedValue* p = Take()) {
            p->eKind = PickedValue::kFloat;
            p->d = d;
            p->bSingle = bSingle;
            Fill(*p);
        }
    }
    void String(std::string_view str) { Text(PickedValue::kString, str); }
    void Symbol(std::string_view str) { Text(PickedValue::kSymbol, str); }
    void Bytes(const uint8_t* p, std::size_t n)
    {
        Text(PickedValue::kBytes, std::string_view(reinterpret_cast<const char*>(p), n));
    }
    void Pointer(uint64_t u) { Integer(PickedValue::kPointer, u); }
    void HexNumber(uint64_t u) { Integer(PickedValue::kHex, u); }
    void Null() { Integer(PickedValue::kNull, 0); }
    void Skip(uint32_t nColumns)
    {
        if (m_nArrays == 0) {
            m_uColumn += nColumns;  // their slots stay missing
            Pass();
        }
    }

private:
    // The slot of the current column when it is wanted, and the column
    // counted either way; null inside an array.
    PickedValue* Take()
    {
        if (m_nArrays != 0) {
            return nullptr;
        }
        PickedValue* p = nullptr;
        if (m_nNext < m_wanted.size() && m_wanted[m_nNext].first == m_uColumn) {
            p = &m_values[m_wanted[m_nNext].second];
        }
        ++m_uColumn;
        return p;
    }
    // A column two slots want: the first slot's value is copied to the rest.
    void Fill(const PickedValue& v)
    {
        const uint32_t uColumn = m_wanted[m_nNext].first;
        while (++m_nNext < m_wanted.size() && m_wanted[m_nNext].first == uColumn) {
            m_values[m_wanted[m_nNext].second] = v;
        }
    }
    // Wanted columns that a skip passed over stay missing.
    void Pass()
    {
        while (m_nNext < m_wanted.size() && m_wanted[m_nNext].first < m_uColumn) {
            ++m_nNext;
        }
    }
    void Integer(PickedValue::Kind eKind, unsigned __int128 u)
    {
        if (PickedValue* p = Take()) {
            p->eKind = eKind;
            p->u = u;
            Fill(*p);
        }
    }
    void Text(PickedValue::Kind eKind, std::string_view str)
    {
        if (PickedValue* p = Take()) {
            p->eKind = eKind;
            p->str = str;
            Fill(*p);
        }
    }

    std::vector<std::pair<uint32_t, uint32_t>> m_wanted;  // column, slot; by column
    std::vector<PickedValue> m_values;
    uint32_t m_uColumn = 0;
    std::size_t m_nNext = 0;
    int m_nArrays = 0;
};

}  // namespace movra_cli

#endif
