// A reusable output buffer that record formatters append to.  It grows once
// to its working size and is then reused: no allocation per record.
#ifndef MOVRA_CLI_OUT_BUFFER_H
#define MOVRA_CLI_OUT_BUFFER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace movra_cli {

namespace detail {
// "000102...ff": two hex digits for each byte value.
struct HexPairs {
    char a[512];
    constexpr HexPairs() : a()
    {
        constexpr char kDigits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            a[i * 2] = kDigits[i >> 4];
            a[i * 2 + 1] = kDigits[i & 0xf];
        }
    }
};
inline constexpr HexPairs kHexPairs{};

// " xx" for each byte value, padded to four bytes for whole-word copies.
struct SpacedHex {
    char a[1024];
    constexpr SpacedHex() : a()
    {
        for (int i = 0; i < 256; ++i) {
            a[i * 4] = ' ';
            a[i * 4 + 1] = kHexPairs.a[i * 2];
            a[i * 4 + 2] = kHexPairs.a[i * 2 + 1];
            a[i * 4 + 3] = ' ';
        }
    }
};
inline constexpr SpacedHex kSpacedHex{};
}  // namespace detail

class OutBuffer {
public:
    explicit OutBuffer(std::size_t nReserve = 1 << 16) { m_vec.reserve(nReserve); }

    const char* Data() const { return m_vec.data(); }
    std::size_t Size() const { return m_nSize; }
    std::string_view View() const { return {m_vec.data(), m_nSize}; }
    void Clear() { m_nSize = 0; }

    void Append(std::string_view str)
    {
        char* p = Grow(str.size());
        if (!str.empty()) {
            std::memcpy(p, str.data(), str.size());
        }
    }
    void Append(char c) { *Grow(1) = c; }

    template <class Int>
    void AppendInt(Int v)
    {
        char* p = Grow(24);
        auto res = std::to_chars(p, p + 24, v);
        m_nSize -= 24 - static_cast<std::size_t>(res.ptr - p);
    }

    // Lower-case hex, no prefix, no leading zeros.
    void AppendHexInt(uint64_t v)
    {
        char* p = Grow(16);
        auto res = std::to_chars(p, p + 16, v, 16);
        m_nSize -= 16 - static_cast<std::size_t>(res.ptr - p);
    }

    // Two hex digits per byte, optionally separated by a space.
    void AppendHexBytes(const uint8_t* pData, std::size_t n, bool bSpaced)
    {
        if (n == 0) {
            return;
        }
        if (!bSpaced) {
            char* p = Grow(n * 2);
            for (std::size_t i = 0; i < n; ++i, p += 2) {
                std::memcpy(p, detail::kHexPairs.a + pData[i] * 2, 2);
            }
            return;
        }
        // Four bytes written per three kept: one spare byte at the end.
        char* p = Grow(n * 3);
        std::memcpy(p, detail::kHexPairs.a + pData[0] * 2, 2);
        p += 2;
        for (std::size_t i = 1; i < n; ++i, p += 3) {
            std::memcpy(p, detail::kSpacedHex.a + pData[i] * 4, 4);
        }
        --m_nSize;
    }

    // n bytes at the end for the caller to fill in, valid until the next
    // append.
    char* Extend(std::size_t n) { return Grow(n); }

    // A JSON string body (no quotes): control characters, quote and
    // backslash escaped; bytes that are not valid UTF-8 become \u00XX so
    // that nothing is lost or replaced.
    void AppendJsonEscaped(std::string_view str) { AppendEscaped(str, Escape::kJson); }
    // The same for text a terminal shows: DEL and the C1 controls
    // (U+0080 to U+009F) are escaped too, so no byte of it moves the cursor.
    void AppendTextEscaped(std::string_view str) { AppendEscaped(str, Escape::kText); }
    // A CSV cell's body: escaped as text is, but a quote doubled (RFC 4180)
    // rather than backslashed; what is left needs quoting only for a comma
    // or a quote.
    void AppendCsvEscaped(std::string_view str) { AppendEscaped(str, Escape::kCsv); }
    // The string as a JSON reader gets it back from AppendJsonEscaped:
    // UTF-8 kept, and each byte that is not UTF-8 as the code point of its
    // value, in UTF-8.
    void AppendAsUtf8(std::string_view str);
    // A name from a file as it is, but every control byte (C0, DEL, and
    // the C1 controls, raw or as UTF-8) as \xNN: a table cell or a message.
    // With cMark, each control character is that one character instead.
    void AppendPrintable(std::string_view str, char cMark = '\0');

private:
    enum class Escape { kJson, kText, kCsv };
    void AppendEscaped(std::string_view str, Escape how);

    char* Grow(std::size_t n)
    {
        if (m_nSize + n > m_vec.size()) {
            m_vec.resize((m_nSize + n) * 2);
        }
        char* p = m_vec.data() + m_nSize;
        m_nSize += n;
        return p;
    }

    std::vector<char> m_vec;
    std::size_t m_nSize = 0;
};

// AppendPrintable's text as a string, for messages and tables.
std::string Printable(std::string_view str);

}  // namespace movra_cli

#endif
