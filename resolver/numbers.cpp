#include "numbers.h"

#include <charconv>
#include <utility>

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

bool ParseHexBytes(std::string_view str, std::vector<uint8_t>& out)
{
    if (str.size() % 2 != 0) {
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(str.size() / 2);
    for (std::size_t i = 0; i < str.size(); i += 2) {
        const int nHi = HexDigit(str[i]);
        const int nLo = HexDigit(str[i + 1]);
        if (nHi < 0 || nLo < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(nHi << 4 | nLo));
    }
    out = std::move(bytes);
    return true;
}

std::string_view WideDecimal(unsigned __int128 u, char (&buf)[kWideDecimalSize])
{
    std::size_t i = kWideDecimalSize;
    do {
        buf[--i] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    return std::string_view(buf + i, kWideDecimalSize - i);
}

}  // namespace movra
