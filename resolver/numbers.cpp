/*
 * Turns hex or decimal text into 64-bit values and values into lower-case hex. The parsers write
 * their result only on success, so a caller's variable keeps its old value when the text is
 * refused.
 */
#include "numbers.h"

#include <charconv>

namespace movra {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool LooksHex(std::string_view str)
{
    return str.size() >= 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X');
}

bool ParseHex(std::string_view str, uint64_t& out)
{
    if (!LooksHex(str) || str.size() < 3) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = 2; i < str.size(); ++i) {
        const int d = HexDigit(str[i]);
        // The top four bits must still be clear before the shift, or the next digit would push
        // them out; leading zeros are therefore harmless.
        if (d < 0 || v >> 60 != 0) {
            return false;
        }
        v = v << 4 | static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

bool ParseDecimal(std::string_view str, uint64_t ullMin, uint64_t ullMax, uint64_t& out)
{
    if (str.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : str) {
        if (c < '0' || c > '9') {
            return false;
        }
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests v * 10 + d for overflow without computing it: with v at 1844674407370955161, a 5
        // passes and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) {
            return false;
        }
        v = v * 10 + d;
    }
    if (v < ullMin || v > ullMax) {
        return false;
    }
    out = v;
    return true;
}

bool ParseUnsigned(std::string_view str, uint64_t& out)
{
    return LooksHex(str) ? ParseHex(str, out) : ParseDecimal(str, 0, UINT64_MAX, out);
}

std::string HexDigits(uint64_t ull)
{
    // Sixteen hex digits hold any 64-bit value, so to_chars cannot run out of room.
    char sz[16];
    // to_chars ignores the locale, unlike iostreams and printf's relatives.
    const auto res = std::to_chars(sz, sz + sizeof sz, ull, 16);
    return std::string(sz, res.ptr);
}

std::string Hex(uint64_t ull)
{
    return "0x" + HexDigits(ull);
}

}  // namespace movra
