/*
 * Escapes text for JSON strings: plain ASCII and valid UTF-8 are copied as they are, the rest is
 * escaped byte by byte. After a byte that starts no valid sequence, the scan resumes at the very
 * next one.
 */
#include "output/out_buffer.h"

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
    // c0 and c1 could only start overlong forms, and f5 upwards would pass 0x10ffff.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, uMin = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, uMin = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, uMin = 0x10000;
    } else {
        return 0;
    }
    if (n > nLeft) {
        return 0;
    }
    // The mask keeps the lead byte's payload bits: c3 a9 gives 3, then 3 << 6 | 0x29 = 0xe9.
    uint32_t uCp = c & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) {
            return 0;
        }
        uCp = (uCp << 6) | (p[i] & 0x3f);
    }
    // Rejects overlong forms and surrogates: e0 80 80 decodes to 0, below 0x800, and ed a0 80 to
    // 0xd800.
    if (uCp < uMin || uCp > 0x10ffff || (uCp >= 0xd800 && uCp <= 0xdfff)) {
        return 0;
    }
    return n;
}

}  // namespace

void OutBuffer::AppendJsonEscaped(std::string_view str)
{
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    const std::size_t n = str.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of plain ASCII go in one copy.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] < 0x80 && p[j] != '"' && p[j] != '\\') {
            ++j;
        }
        Append(std::string_view(str.data() + i, j - i));
        if (j == n) {
            break;
        }
        const unsigned char c = p[j];
        if (c >= 0x80) {
            std::size_t nLen = Utf8Length(p + j, n - j);
            if (nLen != 0) {
                Append(std::string_view(str.data() + j, nLen));
                i = j + nLen;
                continue;
            }
        }
        switch (c) {
        case '"': Append("\\\""); break;
        case '\\': Append("\\\\"); break;
        case '\n': Append("\\n"); break;
        case '\t': Append("\\t"); break;
        case '\r': Append("\\r"); break;
        case '\b': Append("\\b"); break;
        case '\f': Append("\\f"); break;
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

}  // namespace movra_cli
