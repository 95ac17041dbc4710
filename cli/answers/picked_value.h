// A record's field as the answers hold it, whatever the output format, and
// the encoder that takes it from the record plan.  The plan's own decoding
// makes the value, so the answers and the printed records agree; nothing is
// allocated per record.
#ifndef MOVRA_CLI_PICKED_VALUE_H
#define MOVRA_CLI_PICKED_VALUE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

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
        kSymbol,  // an enumerator's name
        kBytes,
        kPointer,
        kHex,  // a number a person reads in hex
        kNull,
    };
    Kind eKind = kMissing;
    bool bSingle = false;     // a float of 4 bytes
    unsigned __int128 u = 0;  // integers; a signed one as its two's complement
    double d = 0;
    std::string_view str;  // strings, symbols, bytes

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

// An encoder (encoding/encoder.h) that writes nothing: handed one value by
// the record plan's direct read of a column (RecordPlan::Read), it keeps
// it in a PickedValue; a column the record lacks (Skip) leaves it missing.
// Strings and bytes point into the record, valid while it is.
class ValueSlot {
public:
    explicit ValueSlot(PickedValue& v) : m_v(v) {}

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
        m_v.eKind = PickedValue::kFloat;
        m_v.d = d;
        m_v.bSingle = bSingle;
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
    void Skip(uint32_t) { m_v.eKind = PickedValue::kMissing; }

private:
    void Integer(PickedValue::Kind eKind, unsigned __int128 u)
    {
        m_v.eKind = eKind;
        m_v.u = u;
    }
    void Text(PickedValue::Kind eKind, std::string_view str)
    {
        m_v.eKind = eKind;
        m_v.str = str;
    }

    PickedValue& m_v;
};

}  // namespace movra_cli

#endif
