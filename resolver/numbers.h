// Number parsing and hex formatting shared by the resolver, the CLI and the
// tests: one grammar, and output that no C++ locale can change.
#ifndef MOVRA_RESOLVER_NUMBERS_H
#define MOVRA_RESOLVER_NUMBERS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movra {

// 0-15 for a hex digit of either case, -1 otherwise.
int HexDigit(char c);

// "0x" or "0X" followed by hex digits whose value fits in 64 bits,
// nothing else.
bool ParseHex(std::string_view str, uint64_t& out);

// "0xHEX" (as ParseHex) or plain decimal digits: no sign, no blanks, no
// value past 64 bits.
bool ParseUnsigned(std::string_view str, uint64_t& out);

// Decimal digits only, within [ullMin, ullMax].
bool ParseDecimal(std::string_view str, uint64_t ullMin, uint64_t ullMax, uint64_t& out);

// Pairs of hex digits of either case, first byte first, and nothing else;
// no digits at all are no bytes.  out is left as it was on failure.
bool ParseHexBytes(std::string_view str, std::vector<uint8_t>& out);

// The decimal digits of a value of up to 128 bits ("0" for zero), written
// at the end of buf; the view is into buf.
inline constexpr std::size_t kWideDecimalSize = 40;
std::string_view WideDecimal(unsigned __int128 u, char (&buf)[kWideDecimalSize]);

// True when str starts like a hex number ("0x"/"0X").
bool LooksHex(std::string_view str);

// "0x" and lower-case hex digits, no leading zeros.
std::string Hex(uint64_t ull);
// The same without the "0x".
std::string HexDigits(uint64_t ull);

}  // namespace movra

#endif
