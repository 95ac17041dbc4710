// The CLI's reusable output buffer: numbers, hex and JSON string bodies as
// other tools read them back, and reuse across growth.
#include "encoding/out_buffer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>

using movra_cli::OutBuffer;

namespace {

// Compares what the buffer writes with an independent reference: printf for numbers and hex, the
// JSON library for valid strings, and tables written by hand where bytes are invalid or a terminal
// is the reader. The helpers build a fresh buffer for each call and copy its text out before it
// goes away, so no case sees another's leftovers. One test instead keeps a single buffer through
// growth and Clear, where old content or storage could be lost.
template <class Int>
std::string Decimal(Int v)
{
    OutBuffer buf(0);
    buf.AppendInt(v);
    return std::string(buf.View());
}

TEST(OutBuffer, IntegersAsPrintfWritesThem)
{
    char sz[32];
    // LLONG_MIN is the hard case, as its magnitude does not fit a signed long long; 0 must still
    // give one digit.
    for (long long v : {0ll, 7ll, -1ll, 1000000007ll, LLONG_MAX, LLONG_MIN}) {
        std::snprintf(sz, sizeof(sz), "%lld", v);
        EXPECT_EQ(sz, Decimal(v));
    }
    for (unsigned long long v : {0ull, 9ull, 10ull, ULLONG_MAX}) {
        std::snprintf(sz, sizeof(sz), "%llu", v);
        EXPECT_EQ(sz, Decimal(v));
    }
    EXPECT_EQ("-2147483648", Decimal(INT_MIN));
    EXPECT_EQ("4294967295", Decimal(UINT_MAX));

    // No 0x and no leading zeros: 0x2a gives "2a" and 0 gives "0".
    for (uint64_t v : {0ull, 0xaull, 0x2aull, 0x1139ull, 0xffffffffffffffffull}) {
        OutBuffer buf(0);
        buf.AppendHexInt(v);
        std::snprintf(sz, sizeof(sz), "%" PRIx64, v);
        EXPECT_EQ(sz, buf.View());
    }
}

TEST(OutBuffer, HexBytesEveryValue)
{
    uint8_t all[256];
    std::string strPlain, strSpaced;
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
        char sz[4];
        std::snprintf(sz, sizeof(sz), "%02x", i);
        strPlain += sz;
        // The space goes before each byte but the first, so 256 bytes make 512 characters plain
        // and 767 spaced.
        strSpaced += (i == 0 ? "" : " ") + std::string(sz);
    }
    OutBuffer buf(0);
    buf.AppendHexBytes(all, sizeof(all), false);
    EXPECT_EQ(strPlain, buf.View());
    buf.Clear();
    buf.AppendHexBytes(all, sizeof(all), true);
    EXPECT_EQ(strSpaced, buf.View());
    buf.Clear();
    buf.AppendHexBytes(all, 0, true);
    buf.AppendHexBytes(all, 0, false);
    EXPECT_EQ(0u, buf.Size());
    // all[i] holds i, so this one byte is 0xab; a single byte gets no space.
    buf.AppendHexBytes(all + 0xab, 1, true);
    EXPECT_EQ("ab", buf.View());
}

// Whatever was appended survives the buffer growing, and Clear reuses it.
TEST(OutBuffer, GrowsKeepingContentAndIsReused)
{
    OutBuffer buf(4);
    std::string strExpected;
    for (int i = 0; i < 5000; ++i) {
        buf.Append("ab");
        buf.Append(',');
        buf.AppendInt(i);
        strExpected += "ab," + std::to_string(i);
    }
    EXPECT_EQ(strExpected, buf.View());
    EXPECT_EQ(strExpected.size(), buf.Size());
    // Taken only after the loop, since growing may move the storage. The loop leaves 33890 bytes,
    // so the 100 appended below fit in what is already there.
    const char* pBefore = buf.Data();
    buf.Clear();
    EXPECT_EQ(0u, buf.Size());
    buf.Append(std::string_view(strExpected).substr(0, 100));
    EXPECT_EQ(pBefore, buf.Data());  // no new storage after Clear
    EXPECT_EQ(strExpected.substr(0, 100), buf.View());
    buf.Append(std::string_view());
    EXPECT_EQ(100u, buf.Size());
}

// AppendJsonEscaped writes the body alone, so the quotes are added here to make a whole JSON value
// that can be compared or parsed.
std::string Quoted(std::string_view str)
{
    OutBuffer buf(0);
    buf.Append('"');
    buf.AppendJsonEscaped(str);
    buf.Append('"');
    return std::string(buf.View());
}

// Valid UTF-8 comes out exactly as the JSON library writes it.
TEST(OutBuffer, JsonEscapingMatchesTheJsonLibrary)
{
    std::string strControls;
    for (int c = 1; c < 0x20; ++c) {
        strControls += static_cast<char>(c);
    }
    const std::string cases[] = {
        "",
        "plain ascii",
        "quote \" and backslash \\ and slash /",
        "tab\tnewline\ncr\r",
        strControls,
        std::string("nul\0inside", 10),
        "del \x7f",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // 2, 3 and 4 byte sequences
        "\xf4\x8f\xbf\xbf",                           // U+10FFFF
        "/usr/bin/ls",
    };
    for (const std::string& str : cases) {
        SCOPED_TRACE(nlohmann::json(str).dump());
        EXPECT_EQ(nlohmann::json(str).dump(), Quoted(str));
    }
}

// Bytes that are not UTF-8 are kept, each as the code point of its value.
TEST(OutBuffer, JsonEscapingKeepsInvalidBytes)
{
    struct Case {
        const char* pszName;
        std::string strIn;
        std::string strEscaped;
    };
    const Case cases[] = {
        {"lone high byte", "a\xff", "a\\u00ff"},
        {"continuation alone", "\x80x", "\\u0080x"},
        {"truncated sequence", "\xe2\x82", "\\u00e2\\u0082"},
        {"overlong slash", "\xc0\xaf", "\\u00c0\\u00af"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\u00e0\\u0080\\u00af"},
        {"surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
        {"valid after invalid", "\xff\xc3\xa9", "\\u00ff\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strQuoted = Quoted(c.strIn);
        EXPECT_EQ("\"" + c.strEscaped + "\"", strQuoted);
        // With false as the third argument, parse returns a discarded value instead of throwing,
        // so bad JSON simply fails this check.
        EXPECT_TRUE(nlohmann::json::parse(strQuoted, nullptr, false).is_string());
    }
}

// Text for a terminal: what JSON escapes, and DEL and the C1 controls too;
// names in tables keep everything else and show each control byte as \xNN.
TEST(OutBuffer, TextEscapingLeavesNoControlByte)
{
    struct Case {
        const char* pszName;
        std::string strIn;
        std::string strText;       // AppendTextEscaped
        std::string strPrintable;  // AppendPrintable
    };
    const Case cases[] = {
        {"plain", "on_getpgid", "on_getpgid", "on_getpgid"},
        {"C0", "a\x1b[2J\n", "a\\u001b[2J\\n", "a\\x1b[2J\\x0a"},
        {"DEL", "x\x7fy", "x\\u007fy", "x\\x7fy"},
        {"C1 as UTF-8",
         "\xc2\x9b"
         "31m\xc2\x85",
         "\\u009b31m\\u0085", "\\xc2\\x9b31m\\xc2\\x85"},
        {"C1 raw",
         "\x9b"
         "1m",
         "\\u009b1m", "\\x9b1m"},
        {"after C1: U+00A0 and up kept", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9",
         "\xc2\xa0\xc3\xa9"},
        {"a continuation byte inside a character", "\xc5\x9b", "\xc5\x9b", "\xc5\x9b"},
        {"other invalid bytes", "\xff\xa0", "\\u00ff\\u00a0", "\xff\xa0"},
        {"quote and backslash", "\"\\", "\\\"\\\\", "\"\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        OutBuffer text(0);
        text.AppendTextEscaped(c.strIn);
        EXPECT_EQ(c.strText, text.View());
        EXPECT_EQ(c.strPrintable, movra_cli::Printable(c.strIn));
    }
    OutBuffer marked(0);
    marked.AppendPrintable("a\x1b\xc2\x9b\x7f"
                           "b",
                           '?');
    EXPECT_EQ("a???b", marked.View());
}

}  // namespace
