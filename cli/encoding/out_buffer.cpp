/*
 * Appends strings to the buffer so that control characters and malformed UTF-8 come out in a form
 * the chosen output can hold. The escaping, converting and printable variants each walk the bytes
 * once and share one UTF-8 check to decide how far to step. They differ in what they do with a
 * byte that fails it: escape it, re-encode it as a code point, or judge it as a single terminal
 * byte.
 */
#include "encoding/out_buffer.h"

namespace movra_cli {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes
// there are not one.
std::size_t Utf8Length(const unsigned char* p, std::size_t nLeft)
{
    const unsigned char c = p[0];
    std::size_t n;
    uint32_t uMin;
    // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 upward would pass U+10FFFF, so none
    // of them is a valid lead byte.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, uMin = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, uMin = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, uMin = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // string is never read past it.
    if (n > nLeft) {
        return 0;
    }
    // The shift leaves the lead byte's payload bits: 0x1f, 0x0f or 0x07. For e2 82 ac the value
    // goes 0x2, 0x82, 0x20ac.
    uint32_t uCp = c & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) {
            return 0;
        }
        uCp = (uCp << 6) | (p[i] & 0x3f);
    }
    // Rejects overlong forms (e0 80 80 is below 0x800), surrogates and values past the Unicode
    // range.
    if (uCp < uMin || uCp > 0x10ffff || (uCp >= 0xd800 && uCp <= 0xdfff)) {
        return 0;
    }
    return n;
}

}  // namespace

// A C1 control written as UTF-8: U+0080 to U+009F.
bool IsC1(const unsigned char* p, std::size_t nLen)
{
    return nLen == 2 && p[0] == 0xc2 && p[1] < 0xa0;
}

void OutBuffer::AppendEscaped(std::string_view str, Escape how)
{
    // Text and CSV also escape DEL and the C1 controls; JSON passes both through.
    const bool bText = how != Escape::kJson;
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    const std::size_t n = str.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of plain ASCII go in one copy.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] < 0x80 && p[j] != '"' && p[j] != '\\' &&
               !(bText && p[j] == 0x7f)) {
            ++j;
        }
        Append(std::string_view(str.data() + i, j - i));
        if (j == n) {
            break;
        }
        const unsigned char c = p[j];
        if (c >= 0x80) {
            std::size_t nLen = Utf8Length(p + j, n - j);
            if (nLen != 0 && !(bText && IsC1(p + j, nLen))) {
                Append(std::string_view(str.data() + j, nLen));
                i = j + nLen;
                continue;
            }
            if (nLen != 0) {
                char* q = Grow(6);  // the code point, as JSON would write it
                std::memcpy(q, "\\u00", 4);
                q[4] = kDigits[p[j + 1] >> 4];
                q[5] = kDigits[p[j + 1] & 0xf];
                i = j + nLen;
                continue;
            }
        }
        // Reached by a quote, a backslash, a control byte, or a byte that begins no valid
        // sequence.
        switch (c) {
        case '"':
            Append(how == Escape::kCsv ? "\"\"" : "\\\"");
            break;
        case '\\':
            Append("\\\\");
            break;
        case '\n':
            Append("\\n");
            break;
        case '\t':
            Append("\\t");
            break;
        case '\r':
            Append("\\r");
            break;
        case '\b':
            Append("\\b");
            break;
        case '\f':
            Append("\\f");
            break;
        default: {
            char* q = Grow(6);
            std::memcpy(q, "\\u00", 4);
            q[4] = kDigits[c >> 4];
            q[5] = kDigits[c & 0xf];
        }
        }
        i = j + 1;
    }
}

void OutBuffer::AppendAsUtf8(std::string_view str)
{
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    const std::size_t n = str.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t nLen = p[i] < 0x80 ? 1 : Utf8Length(p + i, n - i);
        if (nLen != 0) {
            Append(std::string_view(str.data() + i, nLen));
            i += nLen;
            continue;
        }
        char* q = Grow(2);
        q[0] = static_cast<char>(0xc0 | (p[i] >> 6));
        q[1] = static_cast<char>(0x80 | (p[i] & 0x3f));
        ++i;
    }
}

void OutBuffer::AppendPrintable(std::string_view str, char cMark)
{
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    const std::size_t n = str.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t nLen = 1;
        bool bControl;
        if (p[i] >= 0x80) {
            nLen = Utf8Length(p + i, n - i);
            // A stray byte 0x80 to 0x9f is a C1 control to an 8-bit terminal.
            bControl = nLen == 0 ? p[i] < 0xa0 : IsC1(p + i, nLen);
            // A malformed byte still advances by one, or the loop would never end.
            nLen = nLen == 0 ? 1 : nLen;
        } else {
            bControl = p[i] < 0x20 || p[i] == 0x7f;
        }
        if (!bControl) {
            Append(std::string_view(str.data() + i, nLen));
        } else if (cMark != '\0') {
            // One mark per character, so a two-byte C1 control gives a single mark.
            Append(cMark);
        } else {
            // Without a mark each byte is shown separately: c2 85 becomes \xc2\x85.
            for (std::size_t k = 0; k < nLen; ++k) {
                char* q = Grow(4);
                q[0] = '\\';
                q[1] = 'x';
                q[2] = kDigits[p[i + k] >> 4];
                q[3] = kDigits[p[i + k] & 0xf];
            }
        }
        i += nLen;
    }
}

std::string Printable(std::string_view str)
{
    OutBuffer out(str.size() + 16);
    out.AppendPrintable(str);
    return std::string(out.View());
}

}  // namespace movra_cli
