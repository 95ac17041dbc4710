// Records decoded through BTF: the record-kinds fixture's own BTF with
// records built in memory, and small types built with libbpf's BTF writer
// for the kinds this compiler does not emit.  No kernel.
#include "fixtures.h"
#include "encoding/encoder.h"
#include "encoding/out_buffer.h"
#include "record_kinds.h"
#include "object/record_plan.h"

#include <bpf/btf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using movra_cli::JsonEncoder;
using movra_cli::OutBuffer;
using movra_cli::RecordPlan;
using movra_cli::RecordType;
using movra_cli::TextEncoder;

namespace {

// Lets the smart pointer release a btf through libbpf, so a test that leaves early on a failed
// ASSERT still frees it.
struct BtfFree {
    void operator()(btf* p) const { btf__free(p); }
};
using BtfPtr = std::unique_ptr<btf, BtfFree>;

// Parses the BTF of the built fixture object. The caller owns the result and has to check it
// before use; btf_type pointers and names looked up through it are valid only while it lives.
BtfPtr FixtureBtf()
{
    return BtfPtr(btf__parse(movra_test::FixturePath("record_kinds").c_str(), nullptr));
}

// The values the fixture program writes.
rk_record Sample()
{
    rk_record r;
    // Zeroes the padding and the unused bits as well as the members. The record is later copied
    // and decoded as raw bytes, so nothing in it may be left indeterminate.
    std::memset(&r, 0, sizeof(r));
    r.tgid = 1234;
    r.seq = 42;
    // The values in this group sit where a wrong sign shows. Read as signed, 200 in 8 bits would
    // be -56, 65000 in 16 bits would be -536 and 4000000000 in 32 bits would be -294967296.
    r.u8v = 200;
    r.s8v = -100;
    r.u16v = 65000;
    r.s16v = -30000;
    r.flag = true;
    r.letter = 'A';
    r.s32v = -2000000000;
    r.u32v = 4000000000u;
    r.s64v = -9000000000000000000ll;
    r.u64v = 18000000000000000000ull;
    // The nine bytes are h, i, a quote, a backslash, 0xff, 0x01, a space, the NUL and an x. The x
    // stands after the NUL, so it must not turn up in any output; the count leaves out the
    // literal's own terminator.
    std::memcpy(r.name, "hi\"\\\xff\x01 \0x", 9);
    r.triple[0] = 1;
    r.triple[1] = 2;
    r.triple[2] = 3;
    r.point.x = -7;
    r.point.y = 7;
    // On a little-endian host this puts 1, 2, 3, 4 in the union's bytes, so both views of it can
    // be checked: 0x04030201 is 67305985.
    r.word.u = 0x04030201;
    r.color = RK_GREEN;
    // A value the expected output shows as the number 7, since there is no enumerator name to
    // print for it.
    r.odd = static_cast<rk_color>(7);
    r.ptr = reinterpret_cast<const void*>(RK_PTR);
    r.bits_u = 5;
    r.bits_s = -9;
    r.bits_e = RK_BLUE;
    r.grid[0][0] = 1;
    r.grid[0][1] = 2;
    r.grid[1][0] = 3;
    r.grid[1][1] = 4;
    // The cast has to come before the shift: shifting a 64-bit or narrower operand by 64 is
    // undefined. The expected decimal, 18446744073709551621, is 2^64 + 5, so it comes out right
    // only if both halves are read.
    r.big = (static_cast<unsigned __int128>(RK_BIG_HIGH) << 64) | RK_BIG_LOW;
    // Sets all the upper bits of the 128-bit value, so the decoder has to carry the sign through
    // both halves to print -2.
    r.sbig = -2;
    return r;
}

const std::string kFullJson =
    R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,"flag":true,)"
    R"("letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,)"
    R"("u64v":18000000000000000000,"name":"hi\"\\\u00ff\u0001 ","triple":[1,2,3],)"
    R"("point":{"x":-7,"y":7},"word":{"u":67305985,"bytes":[1,2,3,4]},"color":"RK_GREEN",)"
    R"("odd":7,"ptr":"0xffff888012345678","bits_u":5,"bits_s":-9,"bits_e":"RK_BLUE",)"
    R"("grid":[[1,2],[3,4]],"big":18446744073709551621,"sbig":-2})";

// The same record as text: no braces around the outermost level, a space between members, commas
// between array elements, and enum names and pointers without quotes. Strings keep their quotes
// and escapes. One case below cuts this at its last space, so that space must stay the one before
// the last member.
const std::string kFullText =
    R"(tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 )"
    R"(s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 u64v=18000000000000000000 )"
    R"(name="hi\"\\\u00ff\u0001 " triple=[1,2,3] point={x=-7 y=7} word={u=67305985 bytes=[1,2,3,4]} )"
    R"(color=RK_GREEN odd=7 ptr=0xffff888012345678 bits_u=5 bits_s=-9 bits_e=RK_BLUE )"
    R"(grid=[[1,2],[3,4]] big=18446744073709551621 sbig=-2)";

// The record type's layout in BTF is the layout this compiler gives the
// shared header, so records built here are records the program writes.
TEST(RecordPlanFixture, HostLayoutMatchesTheObjectsBtf)
{
    BtfPtr pBtf = FixtureBtf();
    ASSERT_TRUE(pBtf) << "cannot read the fixture's BTF";
    // A failed lookup is negative and id 0 is void in BTF, hence the check for an id above zero.
    const int nId = btf__find_by_name_kind(pBtf.get(), "rk_record", BTF_KIND_STRUCT);
    ASSERT_GT(nId, 0);
    const btf_type* t = btf__type_by_id(pBtf.get(), nId);
    EXPECT_EQ(sizeof(rk_record), t->size);
    // Bitfields cannot be listed here, since offsetof is not allowed on them; the full-size decode
    // in the next test covers their positions.
    const struct {
        const char* pszName;
        size_t nOffset;
    } members[] = {{"u64v", offsetof(rk_record, u64v)},   {"name", offsetof(rk_record, name)},
                   {"point", offsetof(rk_record, point)}, {"word", offsetof(rk_record, word)},
                   {"ptr", offsetof(rk_record, ptr)},     {"grid", offsetof(rk_record, grid)},
                   {"big", offsetof(rk_record, big)},     {"sbig", offsetof(rk_record, sbig)}};
    for (const auto& m : members) {
        // Without this flag a member missing from the BTF would never reach the offset check, and
        // the test would pass without comparing it.
        bool bFound = false;
        for (uint16_t i = 0; i < btf_vlen(t); ++i) {
            if (std::strcmp(btf__name_by_offset(pBtf.get(), btf_members(t)[i].name_off),
                            m.pszName) == 0) {
                // BTF counts offsets in bits and offsetof in bytes, hence the 8. The libbpf helper
                // is needed because in a struct with bitfields the raw offset word also holds each
                // member's bit width.
                EXPECT_EQ(m.nOffset * 8, btf_member_bit_offset(t, i)) << m.pszName;
                bFound = true;
            }
        }
        EXPECT_TRUE(bFound) << m.pszName;
    }
}

// Compiles one plan and walks it over prefixes of the same record. A plan is fixed by the type
// alone; the length comes in with each Walk, so one plan serves records of different sizes.
TEST(RecordPlanFixture, RecordsOfEverySize)
{
    BtfPtr pBtf = FixtureBtf();
    ASSERT_TRUE(pBtf);
    RecordType type;
    ASSERT_TRUE(movra_cli::FindRecordType(pBtf.get(), "rk_record", type));
    RecordPlan plan;
    movra_cli::PlanError why;
    ASSERT_TRUE(plan.Compile(pBtf.get(), type.uId, why)) << movra_cli::FormatPlanError(why);
    EXPECT_EQ("struct rk_record", plan.TypeName());
    EXPECT_EQ(sizeof(rk_record), plan.TypeSize());

    // The record, then 4 bytes past it, as perf pads raw samples.
    std::vector<uint8_t> bytes(sizeof(rk_record) + 4, 0xee);
    const rk_record r = Sample();
    // Overwrites all but the last 4 bytes, which keep their 0xee filling. The padded case would
    // show them if the decoder went past the type's size.
    std::memcpy(bytes.data(), &r, sizeof(r));

    // Each case gives a prefix length and what both encoders must print for it. A scalar that is
    // only partly there is left out, while a struct or array shows the parts that are complete:
    // with 2 of point's 4 bytes, x is shown and y is not. A bitfield counts by the bytes its own
    // bits need, so one byte after ptr is enough for bits_u and bits_s but not for bits_e. The
    // last case derives its expectation by cutting the final member off the full strings.
    const struct Case {
        const char* pszName;
        size_t nSize;
        std::string strJson;
        std::string strText;
    } cases[] = {
        {"exact", sizeof(rk_record), kFullJson, kFullText},
        {"padded by perf", sizeof(rk_record) + 4, kFullJson, kFullText},
        {"empty", 0, "{}", ""},
        {"inside the first member", 3, "{}", ""},
        {"the fixture's short record", RK_SHORT_SIZE,
         R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000})",
         "tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000"},
        {"inside the fourth member", 11, R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100})",
         "tgid=1234 seq=42 u8v=200 s8v=-100"},
        {"string cut", offsetof(rk_record, name) + 4,
         R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,"flag":true,)"
         R"("letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,)"
         R"("u64v":18000000000000000000})",
         "tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 "
         "s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 u64v=18000000000000000000"},
        // As programs write a string tail that sends only the bytes in use:
        // whole once its NUL (the name's 8th byte) is sent, not before.
        {"string cut just before its NUL", offsetof(rk_record, name) + 7,
         R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,"flag":true,)"
         R"("letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,)"
         R"("u64v":18000000000000000000})",
         "tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 "
         "s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 u64v=18000000000000000000"},
        {"string cut after its NUL", offsetof(rk_record, name) + 8,
         R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,"flag":true,)"
         R"("letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,)"
         R"("u64v":18000000000000000000,"name":"hi\"\\\u00ff\u0001 "})",
         "tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 "
         "s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 u64v=18000000000000000000 "
         R"(name="hi\"\\\u00ff\u0001 ")"},
        {"array and struct cut", offsetof(rk_record, point) + 2,
         R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,"flag":true,)"
         R"("letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,)"
         R"("u64v":18000000000000000000,"name":"hi\"\\\u00ff\u0001 ","triple":[1,2,3],)"
         R"("point":{"x":-7}})",
         "tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 "
         "s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 u64v=18000000000000000000 "
         R"(name="hi\"\\\u00ff\u0001 " triple=[1,2,3] point={x=-7})"},
        {"inside the bitfields' byte", offsetof(rk_record, ptr) + 9,
         R"({"tgid":1234,"seq":42,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,"flag":true,)"
         R"("letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,)"
         R"("u64v":18000000000000000000,"name":"hi\"\\\u00ff\u0001 ","triple":[1,2,3],)"
         R"("point":{"x":-7,"y":7},"word":{"u":67305985,"bytes":[1,2,3,4]},"color":"RK_GREEN",)"
         R"("odd":7,"ptr":"0xffff888012345678","bits_u":5,"bits_s":-9})",
         "tgid=1234 seq=42 u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 "
         "s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 u64v=18000000000000000000 "
         R"(name="hi\"\\\u00ff\u0001 " triple=[1,2,3] point={x=-7 y=7} word={u=67305985 bytes=[1,2,3,4]} )"
         "color=RK_GREEN odd=7 ptr=0xffff888012345678 bits_u=5 bits_s=-9"},
        {"one byte short", sizeof(rk_record) - 1, kFullJson.substr(0, kFullJson.rfind(',')) + "}",
         kFullText.substr(0, kFullText.rfind(' '))},
    };
    OutBuffer out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Only a record shorter than the type counts as truncated; the padded one, longer than the
        // type, does not.
        EXPECT_EQ(c.nSize < sizeof(rk_record), plan.IsTruncated(c.nSize));
        // The copy ends where the record does, so a read past it is caught
        // by the sanitizers.
        std::vector<uint8_t> record(bytes.begin(), bytes.begin() + c.nSize);
        // The buffer is shared by all the cases and both encoders, so it is emptied before each
        // walk to keep one result out of the next.
        out.Clear();
        {
            // The encoder lives in its own block, so it is already destroyed when the buffer is
            // compared and then cleared for the next one.
            JsonEncoder enc(out);
            plan.Walk(record.data(), record.size(), enc);
        }
        EXPECT_EQ(c.strJson, out.View());
        out.Clear();
        {
            TextEncoder enc(out);
            plan.Walk(record.data(), record.size(), enc);
        }
        EXPECT_EQ(c.strText, out.View());
    }
}

// Covers reading single members without an encoder: FindMember turns a name into an index, and the
// Read calls take that index with the record and its length. They report failure through their
// result, so a caller must check it before using the output argument.
TEST(RecordPlanFixture, MembersForCallersOwnFormat)
{
    BtfPtr pBtf = FixtureBtf();
    ASSERT_TRUE(pBtf);
    RecordType type;
    ASSERT_TRUE(movra_cli::FindRecordType(pBtf.get(), "struct rk_record", type));
    RecordPlan plan;
    movra_cli::PlanError why;
    ASSERT_TRUE(plan.Compile(pBtf.get(), type.uId, why)) << movra_cli::FormatPlanError(why);
    const rk_record r = Sample();
    const auto* p = reinterpret_cast<const uint8_t*>(&r);

    uint64_t ull = 0;
    std::string_view str;
    // The length is passed on every read because the plan does not know how much of the record
    // arrived; the cut-off check further down relies on this.
    EXPECT_TRUE(plan.ReadUnsigned(plan.FindMember("seq"), p, sizeof(r), ull));
    EXPECT_EQ(42u, ull);
    EXPECT_TRUE(plan.ReadUnsigned(plan.FindMember("bits_u"), p, sizeof(r), ull));
    EXPECT_EQ(5u, ull);
    EXPECT_TRUE(plan.ReadString(plan.FindMember("name"), p, sizeof(r), str));
    // The reader hands back the raw bytes up to the NUL. The escapes seen in the full JSON and
    // text are added by the encoders.
    EXPECT_EQ(std::string_view("hi\"\\\xff\x01 "), str);
    EXPECT_TRUE(plan.ReadEnumName(plan.FindMember("color"), p, sizeof(r), str));
    EXPECT_EQ("RK_GREEN", str);
    // The member is an enum, but its value 7 has no enumerator, so there is no name to return. A
    // caller that wants the number has to fall back to it itself.
    EXPECT_FALSE(plan.ReadEnumName(plan.FindMember("odd"), p, sizeof(r), str));

    EXPECT_EQ(-1, plan.FindMember("nope"));
    EXPECT_EQ(-1, plan.FindMember("x"));  // point's member, not the record's
    EXPECT_FALSE(plan.ReadUnsigned(plan.FindMember("seq"), p, 6, ull));  // cut off
    // A reader refuses a member of the wrong kind instead of reinterpreting its bytes: an integer
    // is not a string, and in the next line a string is not an integer.
    EXPECT_FALSE(plan.ReadString(plan.FindMember("seq"), p, sizeof(r), str));
    EXPECT_FALSE(plan.ReadUnsigned(plan.FindMember("name"), p, sizeof(r), ull));
}

// A query may carry the struct or union keyword or leave it out, and the name that comes back has
// it either way. A keyword that contradicts the type's kind finds nothing, even though the bare
// name would match.
TEST(RecordPlanFixture, TypesByName)
{
    BtfPtr pBtf = FixtureBtf();
    ASSERT_TRUE(pBtf);
    const struct {
        const char* pszQuery;
        const char* pszFound;  // null: not a record type
    } cases[] = {
        {"rk_record", "struct rk_record"},
        {"struct rk_record", "struct rk_record"},
        {"rk_word", "union rk_word"},
        {"union rk_word", "union rk_word"},
        {"union rk_record", nullptr},
        {"struct rk_word", nullptr},
        {"rk_color", nullptr},  // an enum
        {"rk_u32", nullptr},    // a typedef of an integer
        {"nope", nullptr},
        {"", nullptr},
        {"struct ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszQuery);
        RecordType type;
        const bool bFound = movra_cli::FindRecordType(pBtf.get(), c.pszQuery, type);
        EXPECT_EQ(c.pszFound != nullptr, bFound);
        // The null check matters when a type is found that should not be: the line above has
        // already recorded the failure, and comparing a null pointer with a std::string would
        // crash the test.
        if (bFound && c.pszFound != nullptr) {
            EXPECT_EQ(c.pszFound, type.strName);
        }
    }

    // Every named struct and union with a size: the record's parts, the
    // syscall context, and nothing anonymous (the map definitions).
    std::vector<std::string> names;
    // Joins name and size into one string, so a single comparison covers both and a failure prints
    // them together.
    for (const RecordType& type : movra_cli::ListRecordTypes(pBtf.get())) {
        names.push_back(type.strName + " " + std::to_string(type.uSize));
    }
    const std::vector<std::string> expected = {
        "struct sys_enter_ctx 64", "struct rk_record " + std::to_string(sizeof(rk_record)),
        "struct rk_point 4", "union rk_word 4"};
    // Sorting both sides leaves the listing order open. Comparing whole vectors still catches a
    // type that is missing, extra or listed twice.
    std::vector<std::string> sortedNames = names, sortedExpected = expected;
    std::sort(sortedNames.begin(), sortedNames.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedExpected, sortedNames);
}

// Kinds this compiler does not emit, and types that are not records, built
// with libbpf's BTF writer.
TEST(RecordPlanBuilt, KindsBeyondTheFixture)
{
    BtfPtr pBtf(btf__new_empty());
    ASSERT_TRUE(pBtf);
    btf* b = pBtf.get();
    // Each btf__add call returns the new type's id, or a negative error. Types refer to each other
    // by id, so the building blocks are added before the types that use them.
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nS16 = btf__add_int(b, "short", 2, BTF_INT_SIGNED);
    const int nU8 = btf__add_int(b, "unsigned char", 1, 0);
    const int nFloat = btf__add_float(b, "float", 4);
    const int nDouble = btf__add_float(b, "double", 8);
    const int nSigned = btf__add_enum(b, "sgn", 4);
    // libbpf appends a value or field to the type added last, so these calls must directly follow
    // their enum, struct or union. The negative value also makes libbpf mark the enum as signed,
    // which the -5 and the 2-bit field below depend on.
    btf__add_enum_value(b, "MINUS_ONE", -1);
    btf__add_enum_value(b, "ONE", 1);
    const int nWide = btf__add_enum64(b, "wide", 8, false);
    // Needs more than 32 bits, so reading only half of the enum would not match this enumerator.
    btf__add_enum64_value(b, "HUGE", 0xfedcba9876543210ull);
    // An anonymous union lends its members to the record.
    const int nAnon = btf__add_union(b, nullptr, 4);
    btf__add_field(b, "as_u32", nU32, 0, 0);
    btf__add_field(b, "as_f", nFloat, 0, 0);
    // A qualifier around the short: the plan has to look through it to find the integer and its
    // sign.
    const int nConst = btf__add_const(b, nS16);
    const int nBytes = btf__add_array(b, nU32, nU8, 3);
    // The size is in bytes, but the field offsets that follow are in bits: 64 is byte 8, 128 is
    // byte 16 and 272 is byte 34.
    const int nRec = btf__add_struct(b, "built", 40);
    btf__add_field(b, "s", nSigned, 0, 0);
    btf__add_field(b, "w", nWide, 64, 0);
    btf__add_field(b, nullptr, nAnon, 128, 0);
    btf__add_field(b, "d", nDouble, 192, 0);
    btf__add_field(b, "c", nConst, 256, 0);
    // A 2-bit field of the signed enum. Bits 11 are -1, which gives MINUS_ONE, and bits 01 are 1,
    // which gives ONE; without sign extension the first would be 3 and match nothing.
    btf__add_field(b, "neg_bits", nSigned, 272, 2);
    btf__add_field(b, "u8s", nBytes, 280, 0);
    const int nTypedef = btf__add_typedef(b, "built_t", nRec);
    const int nEmpty = btf__add_struct(b, "empty", 0);
    ASSERT_GT(nTypedef, 0);
    ASSERT_GT(nEmpty, 0);

    // The host's picture of the built struct. The gaps are spelled out as pad members so that each
    // field lands at its BTF offset: w at 8, f at 16, d at 24, c at 32, bits at 34 and u8s at 35.
    // Change it together with the btf__add_field calls; the assert below checks only the total
    // size.
    struct {
        int32_t s;
        uint32_t pad;
        uint64_t w;
        float f;
        uint32_t pad2;
        double d;
        int16_t c;
        uint8_t bits;
        uint8_t u8s[3];
        uint8_t tail[2];
    } rec = {-1, 0, 0xfedcba9876543210ull, 1.5f, 0, -0.25, -300, 3, {7, 8, 9}, {}};
    static_assert(sizeof(rec) == 40, "the built type's layout");
    // Points at rec itself, so the later assignments to rec are seen by the next walks without
    // another copy.
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);

    RecordType type;
    // Looking the record up through its typedef gives the typedef's name, without a struct
    // keyword.
    ASSERT_TRUE(movra_cli::FindRecordType(b, "built_t", type));
    EXPECT_EQ("built_t", type.strName);
    RecordPlan plan;
    movra_cli::PlanError why;
    ASSERT_TRUE(plan.Compile(b, type.uId, why)) << movra_cli::FormatPlanError(why);
    OutBuffer out;
    {
        JsonEncoder enc(out);
        plan.Walk(p, sizeof(rec), enc);
    }
    // Both members of the anonymous union appear at the record's own level and read the same four
    // bytes: 1.5f is 0x3fc00000, which is 1069547520 as an integer.
    EXPECT_EQ(R"({"s":"MINUS_ONE","w":"HUGE","as_u32":1069547520,"as_f":1.5,"d":-0.25,"c":-300,)"
              R"("neg_bits":"MINUS_ONE","u8s":[7,8,9]})",
              out.View());

    rec.s = -5;  // a value without an enumerator: the number, with its sign
    rec.w = 3;
    rec.bits = 1;
    // JSON has no way to write infinity, so as_f becomes null there, while text prints inf. The
    // integer view still shows the bits, 0x7f800000 or 2139095040.
    rec.f = std::numeric_limits<float>::infinity();
    out.Clear();
    {
        JsonEncoder enc(out);
        plan.Walk(p, sizeof(rec), enc);
    }
    EXPECT_EQ(R"({"s":-5,"w":3,"as_u32":2139095040,"as_f":null,"d":-0.25,"c":-300,)"
              R"("neg_bits":"ONE","u8s":[7,8,9]})",
              out.View());
    out.Clear();
    {
        TextEncoder enc(out);
        plan.Walk(p, sizeof(rec), enc);
    }
    EXPECT_EQ("s=-5 w=3 as_u32=2139095040 as_f=inf d=-0.25 c=-300 neg_bits=ONE u8s=[7,8,9]",
              out.View());

    // Not records: an integer, a missing id, a struct with no size.
    for (int nId : {nU32, 9999}) {
        SCOPED_TRACE(nId);
        // The same plan has already compiled a good type, so this also shows that an earlier
        // success does not hide a later failure.
        EXPECT_FALSE(plan.Compile(b, static_cast<uint32_t>(nId), why));
        EXPECT_EQ(movra_cli::PlanError::kNotRecord, why.eKind);
        EXPECT_EQ("type " + std::to_string(nId) + " is not a struct or union",
                  movra_cli::FormatPlanError(why));
    }
    // The type exists in the BTF but has size 0, so the lookup already turns it down and no plan
    // is tried.
    EXPECT_FALSE(movra_cli::FindRecordType(b, "empty", type));
}

// A map's key or value may be any type with a size: an integer is a
// number, char[N] a string, an array an array; values order field by
// field, each by number.
TEST(RecordPlanBuilt, ValuesOfAnyTypeAndTheirOrder)
{
    BtfPtr pBtf(btf__new_empty());
    ASSERT_TRUE(pBtf);
    btf* b = pBtf.get();
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nS64 = btf__add_int(b, "long", 8, BTF_INT_SIGNED);
    // The char encoding is what sets this type apart from the one-byte integers of the other
    // tests: an array of it is read as a string, an array of unsigned char as a list of numbers.
    const int nChar = btf__add_int(b, "char", 1, BTF_INT_CHAR);
    const int nName = btf__add_array(b, nU32, nChar, 4);
    const int nPair = btf__add_array(b, nU32, nU32, 2);
    const int nTypedef = btf__add_typedef(b, "s64", nS64);
    // The key takes 16 bytes: n at byte 0, tag at 8 (bit 64) and low at 12 (bit 96). The Key
    // struct further down must keep this layout.
    const int nKey = btf__add_struct(b, "key", 16);
    btf__add_field(b, "n", nS64, 0, 0);
    btf__add_field(b, "tag", nName, 64, 0);
    btf__add_field(b, "low", nU32, 96, 0);
    // A forward declaration names a struct without giving its size, so nothing can be decoded from
    // it; it serves the failure check after the loop.
    const int nFwd = btf__add_fwd(b, "opaque", BTF_FWD_STRUCT);
    ASSERT_GT(nFwd, 0);

    // One value type with its raw little-endian bytes and the expected output. A value that is not
    // a struct still has exactly one column, while a struct has one for each member.
    struct Case {
        int nId;
        std::vector<uint8_t> bytes;
        const char* pszJson;
        const char* pszText;
        std::vector<std::string> columns;
    };
    // The integer bytes 7, 1, 0, 0 are 7 + 256 = 263, and 0xfe followed by seven 0xff is -2
    // through the typedef. The string stops at its NUL, so the x behind it is not shown.
    const Case cases[] = {
        {nU32, {7, 1, 0, 0}, "263", "263", {""}},
        {nTypedef, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "-2", "-2", {""}},
        {nName, {'a', 'b', 0, 'x'}, R"("ab")", R"("ab")", {""}},
        // Text shows no brackets around the outermost level, as no braces.
        {nPair, {1, 0, 0, 0, 2, 0, 0, 0}, "[1,2]", "1,2", {""}},
        {nKey,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'o', 'k', 0, 0, 9, 0, 0, 0},
         R"({"n":-1,"tag":"ok","low":9})",
         R"(n=-1 tag="ok" low=9)",
         {"n", "tag", "low"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nId);
        RecordPlan plan;
        movra_cli::PlanError why;
        // CompileValue takes any type with a size, where Compile accepts only structs and unions;
        // the integer here would be refused there.
        ASSERT_TRUE(plan.CompileValue(b, static_cast<uint32_t>(c.nId), why))
            << movra_cli::FormatPlanError(why);
        // Also guards the table itself: a case with too few or too many bytes for its type fails
        // here.
        EXPECT_EQ(c.bytes.size(), plan.TypeSize());
        OutBuffer out;
        {
            JsonEncoder enc(out);
            plan.Walk(c.bytes.data(), c.bytes.size(), enc);
        }
        EXPECT_EQ(c.pszJson, out.View());
        out.Clear();
        {
            TextEncoder enc(out);
            plan.Walk(c.bytes.data(), c.bytes.size(), enc);
        }
        EXPECT_EQ(c.pszText, out.View());
        EXPECT_EQ(c.columns, plan.ColumnNames());
    }
    RecordPlan plan;
    movra_cli::PlanError why;
    EXPECT_FALSE(plan.CompileValue(b, static_cast<uint32_t>(nFwd), why));
    EXPECT_EQ(movra_cli::PlanError::kNoSize, why.eKind);

    // Signed before unsigned bytes would say: -1 sorts first; then the
    // string, then the last field.
    ASSERT_TRUE(plan.CompileValue(b, static_cast<uint32_t>(nKey), why));
    struct Key {
        int64_t n;
        char tag[4];
        uint32_t low;
    };
    // By n, the three keys with -1 come before the one with 2. Among those, tag puts the two with
    // "a" ahead of "b", and low then puts 2 ahead of 300, which gives the index order 3, 2, 0, 1.
    const Key keys[] = {{-1, "b", 1}, {2, "a", 0}, {-1, "a", 300}, {-1, "a", 2}};
    std::vector<int> order = {0, 1, 2, 3};
    // Compare answers with a negative, zero or positive number. The test must be strictly below
    // zero, since std::sort requires that equal elements are not less than each other. Compare
    // takes no length, so both pointers must cover a whole value.
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        return plan.Compare(reinterpret_cast<const uint8_t*>(&keys[x]),
                            reinterpret_cast<const uint8_t*>(&keys[y])) < 0;
    });
    EXPECT_EQ(std::vector<int>({3, 2, 0, 1}), order);
    EXPECT_EQ(0, plan.Compare(reinterpret_cast<const uint8_t*>(&keys[1]),
                              reinterpret_cast<const uint8_t*>(&keys[1])));
}

// What the decoder leaves out, as data: a member without a name that is no
// anonymous struct or union (an unnamed bitfield among them), and a member
// past the end of the struct that holds it, at any depth.
TEST(RecordPlanBuilt, DroppedMembersAsData)
{
    BtfPtr pBtf(btf__new_empty());
    btf* b = pBtf.get();
    ASSERT_NE(nullptr, b);
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nU16 = btf__add_int(b, "unsigned short", 2, 0);
    // Four bytes long, so it ends at bit 32. The 32-bit member over starts at bit 16 and would end
    // at bit 48, past that end, although the bytes it covers still lie inside the 16-byte holder.
    const int nInner = btf__add_struct(b, "inner", 4);
    btf__add_field(b, "x", nU16, 0, 0);
    btf__add_field(b, nullptr, nU32, 16, 3);
    btf__add_field(b, "over", nU32, 16, 0);
    const int nHolder = btf__add_struct(b, "holder", 16);
    btf__add_field(b, "a", nU32, 0, 0);
    btf__add_field(b, nullptr, nU32, 32, 0);
    btf__add_field(b, "in", nInner, 64, 0);
    ASSERT_GT(nHolder, 0);

    RecordPlan plan;
    movra_cli::PlanError why;
    ASSERT_TRUE(plan.Compile(b, static_cast<uint32_t>(nHolder), why))
        << movra_cli::FormatPlanError(why);
    // Offsets and ends are counted in bits from the start of the outer record, not of the inner
    // struct. For the inner members, 64 + 16 gives bit 80 (byte 10), and the inner struct ends at
    // 64 + 32 = 96 (byte 12). The entries follow declaration order, with nested members reported
    // where their struct stands.
    struct Expected {
        movra_cli::DroppedMember::Kind eKind;
        const char* pszName;
        uint32_t uBitOffset;
        uint64_t ullBits, ullEndBit;
        const char* pszNote;
    } const expected[] = {
        {movra_cli::DroppedMember::kUnnamed, "", 32, 32, 128,
         "struct holder: an unnamed member (4 bytes at byte 4) is not decoded: it has no name to show it by"},
        {movra_cli::DroppedMember::kUnnamed, "", 80, 3, 96,
         "struct holder: an unnamed member (3 bits at byte 10) is not decoded: it has no name to show it by"},
        {movra_cli::DroppedMember::kPastEnd, "over", 80, 32, 96,
         "struct holder: member over (4 bytes at byte 10) is not decoded: it does not fit in its type, which "
         "ends at byte 12"},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists by the same counter.
    ASSERT_EQ(std::size(expected), plan.Dropped().size());
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const movra_cli::DroppedMember& d = plan.Dropped()[i];
        EXPECT_EQ(expected[i].eKind, d.eKind);
        EXPECT_EQ(expected[i].pszName, d.strName);
        EXPECT_EQ(expected[i].uBitOffset, d.uBitOffset);
        EXPECT_EQ(expected[i].ullBits, d.ullBits);
        EXPECT_EQ(expected[i].ullEndBit, d.ullEndBit);
        EXPECT_EQ(expected[i].pszNote, movra_cli::FormatDroppedMember(plan.TypeName(), d));
    }
    // The bytes of the dropped members are 0xff, so any of them decoded by mistake would show up
    // as a conspicuous value next to a=1 and x=2.
    const uint8_t rec[16] = {1, 0, 0,    0,    0xff, 0xff, 0xff, 0xff,
                             2, 0, 0xff, 0xff, 0xff, 0xff, 0,    0};
    OutBuffer out;
    {
        TextEncoder enc(out);
        plan.Walk(rec, sizeof(rec), enc);
    }
    EXPECT_EQ("a=1 in={x=2}", out.View());

    // Compiled again, nothing of the first type's is left.
    const int nPlain = btf__add_struct(b, "plain", 4);
    btf__add_field(b, "a", nU32, 0, 0);
    ASSERT_TRUE(plan.Compile(b, static_cast<uint32_t>(nPlain), why));
    EXPECT_TRUE(plan.Dropped().empty());
}

// A long array of scalars decodes as any array does, whole or cut short by
// the record, in every place it can stand: bytes longer than a plan could
// hold when each element was a field of its own, signed elements, and
// arrays of arrays.  Values with such arrays order by their elements.
TEST(RecordPlanBuilt, LongArraysOfScalars)
{
    // One byte for each element, so 131072 bytes of padding in the middle of the record.
    constexpr uint32_t kPad = 1 << 17;
    BtfPtr pBtf(btf__new_empty());
    btf* b = pBtf.get();
    ASSERT_NE(nullptr, b);
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nU8 = btf__add_int(b, "unsigned char", 1, 0);
    const int nS16 = btf__add_int(b, "short", 2, BTF_INT_SIGNED);
    const int nPad = btf__add_array(b, nU32, nU8, kPad);
    const int nTriple = btf__add_array(b, nU32, nS16, 3);
    const int nRow = btf__add_array(b, nU32, nU8, 2);
    const int nGrid = btf__add_array(b, nU32, nRow, 2);
    // The parts are packed without gaps: a, the padding, 6 bytes of arr, 4 of grid and 4 of b.
    // That puts b at byte 131086, which is not a multiple of 4, so the decoder cannot count on
    // aligned members. The record below is filled with memcpy for the same reason.
    const int nRec = btf__add_struct(b, "padded", 4 + kPad + 6 + 4 + 4);
    btf__add_field(b, "a", nU32, 0, 0);
    btf__add_field(b, "pad", nPad, 32, 0);
    btf__add_field(b, "arr", nTriple, (4 + kPad) * 8, 0);
    btf__add_field(b, "grid", nGrid, (4 + kPad + 6) * 8, 0);
    btf__add_field(b, "b", nU32, (4 + kPad + 10) * 8, 0);
    ASSERT_GT(nRec, 0);

    std::vector<uint8_t> rec(4 + kPad + 14, 0);
    const uint32_t uA = 5, uB = 4000000000u;
    const int16_t arr[3] = {-1, 2, -300};
    std::memcpy(rec.data(), &uA, 4);
    std::memset(rec.data() + 4, 0xee, kPad);
    std::memcpy(rec.data() + 4 + kPad, arr, sizeof(arr));
    const uint8_t grid[4] = {1, 2, 3, 4};
    std::memcpy(rec.data() + 4 + kPad + 6, grid, 4);
    std::memcpy(rec.data() + 4 + kPad + 10, &uB, 4);
    // The expected listing of the padding: each byte is 0xee, so 238 is repeated 131072 times with
    // commas between.
    std::string strBytes;
    for (uint32_t i = 0; i < kPad; ++i) {
        strBytes += i == 0 ? "238" : ",238";
    }

    RecordPlan plan;
    movra_cli::PlanError why;
    ASSERT_TRUE(plan.Compile(b, static_cast<uint32_t>(nRec), why))
        << movra_cli::FormatPlanError(why);
    // Only whole elements count. Five bytes of arr hold two 16-bit values and half of a third,
    // which is dropped; three bytes of grid give [[1,2],[3]]. When the record ends right after a,
    // pad has no element at all and is left out instead of being shown as an empty list.
    const struct Case {
        std::size_t nSize;
        std::string strJson;
        std::string strText;
    } cases[] = {
        {rec.size(),
         R"({"a":5,"pad":[)" + strBytes +
             R"(],"arr":[-1,2,-300],"grid":[[1,2],[3,4]],"b":4000000000})",
         "a=5 pad=[" + strBytes + "] arr=[-1,2,-300] grid=[[1,2],[3,4]] b=4000000000"},
        // Cut inside the bytes, inside the signed elements, between two rows.
        {4 + 3, R"({"a":5,"pad":[238,238,238]})", "a=5 pad=[238,238,238]"},
        {4 + kPad + 5, R"({"a":5,"pad":[)" + strBytes + R"(],"arr":[-1,2]})",
         "a=5 pad=[" + strBytes + "] arr=[-1,2]"},
        {4 + kPad + 9,
         R"({"a":5,"pad":[)" + strBytes + R"(],"arr":[-1,2,-300],"grid":[[1,2],[3]]})",
         "a=5 pad=[" + strBytes + "] arr=[-1,2,-300] grid=[[1,2],[3]]"},
        {4, R"({"a":5})", "a=5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSize);
        OutBuffer out;
        {
            JsonEncoder enc(out);
            // The whole record stays in memory and only the length is shortened, so a decoder that
            // ignored the length would print extra elements here.
            plan.Walk(rec.data(), c.nSize, enc);
        }
        EXPECT_EQ(c.strJson, out.View());
        out.Clear();
        {
            TextEncoder enc(out);
            plan.Walk(rec.data(), c.nSize, enc);
        }
        EXPECT_EQ(c.strText, out.View());
    }
    // An array is one column however long it is, and so is the array of arrays.
    EXPECT_EQ(std::vector<std::string>({"a", "pad", "arr", "grid", "b"}), plan.ColumnNames());

    // The last byte of the array decides; then a signed element: -1 < 2.
    std::vector<uint8_t> other = rec;
    // Changes only the final element of the padding, from 0xee to 0xef, so a comparison that
    // stopped early would call the two records equal. The reversed call checks that the sign of
    // the result flips.
    other[4 + kPad - 1] = 0xef;
    EXPECT_LT(plan.Compare(rec.data(), other.data()), 0);
    EXPECT_GT(plan.Compare(other.data(), rec.data()), 0);
    other = rec;
    const int16_t nTwo = 2;
    // Starting again from an equal copy, only the first element of arr differs, -1 against 2.
    // Compared as unsigned, -1 would be 65535 and the order would turn round.
    std::memcpy(other.data() + 4 + kPad, &nTwo, 2);
    EXPECT_LT(plan.Compare(rec.data(), other.data()), 0);
    EXPECT_EQ(0, plan.Compare(rec.data(), rec.data()));
}

// Member and enumerator names come from the object, strings from the
// kernel: in text none of their control bytes reaches the terminal raw,
// while JSON keeps what JSON allows.
TEST(RecordPlanBuilt, ControlBytesInText)
{
    BtfPtr pBtf(btf__new_empty());
    btf* b = pBtf.get();
    ASSERT_NE(nullptr, b);
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nChar = btf__add_int(b, "char", 1, BTF_INT_CHAR);
    const int nEnum = btf__add_enum(b, "e", 4);
    btf__add_enum_value(b, "E\x07", 1);
    const int nStr = btf__add_array(b, nU32, nChar, 8);
    const int nRec = btf__add_struct(b, "hostile", 12);
    // The name is split into two literals because a hex escape takes in every hex digit that
    // follows: written in one piece, the b would become part of the escape.
    btf__add_field(b,
                   "a\x1b"
                   "b",
                   nEnum, 0, 0);
    btf__add_field(b, "str", nStr, 32, 0);
    ASSERT_GT(nRec, 0);
    // The enum value 1, then a string with DEL (0x7f), the UTF-8 form of the control character
    // U+009B (0xc2 0x9b) and ESC, ended by a NUL.
    const uint8_t rec[12] = {1, 0, 0, 0, 'x', 0x7f, 0xc2, 0x9b, 0x1b, 0, 0, 0};

    RecordPlan plan;
    movra_cli::PlanError why;
    ASSERT_TRUE(plan.Compile(b, static_cast<uint32_t>(nRec), why))
        << movra_cli::FormatPlanError(why);
    OutBuffer out;
    {
        TextEncoder enc(out);
        plan.Walk(rec, sizeof(rec), enc);
    }
    EXPECT_EQ(R"(a\x1bb=E\x07 str="x\u007f\u009b\u001b")", out.View());
    out.Clear();
    {
        JsonEncoder enc(out);
        plan.Walk(rec, sizeof(rec), enc);
    }
    // JSON requires escapes only below 0x20, besides the quote and the backslash. DEL and U+009B
    // therefore pass through as they are, while ESC and BEL are escaped, in member and enumerator
    // names too.
    EXPECT_EQ("{\"a\\u001bb\":\"E\\u0007\",\"str\":\"x\x7f\xc2\x9b\\u001b\"}", out.View());
}

// Why a type cannot be decoded comes back as data: the kind, the record
// type and the innermost member at fault, worded once.
TEST(RecordPlanBuilt, ReasonsAsData)
{
    BtfPtr pBtf(btf__new_empty());
    btf* b = pBtf.get();
    ASSERT_NE(nullptr, b);
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nFloat = btf__add_float(b, "float", 4);
    // A function prototype has no size of its own; only a pointer to one would have, so a member
    // of this type directly cannot be laid out.
    const int nProto = btf__add_func_proto(b, nU32);
    const int nInner = btf__add_struct(b, "inner", 4);
    btf__add_field(b, "ok", nU32, 0, 0);
    // A width of 3 bits on a float: bitfields make sense only for integer-like types, so this
    // member spoils every type that contains it.
    btf__add_field(b, "bad", nFloat, 0, 3);
    const int nOuter = btf__add_struct(b, "outer", 8);
    btf__add_field(b, "first", nU32, 0, 0);
    btf__add_field(b, "in", nInner, 32, 0);
    const int nFn = btf__add_struct(b, "fn", 8);
    btf__add_field(b, "fp", nProto, 0, 0);
    // Forty structs, each the only member of the next.
    int nDeep = nU32;
    // Struct d0 holds l0, an integer, and each later struct holds the one before it, so compiling
    // starts at d39 and works down from l39. The case below expects the failure at l7, the 33rd
    // member on that way.
    for (int i = 0; i < 40; ++i) {
        const int nNext = btf__add_struct(b, ("d" + std::to_string(i)).c_str(), 4);
        btf__add_field(b, ("l" + std::to_string(i)).c_str(), nDeep, 0, 0);
        nDeep = nNext;
    }
    struct Case {
        int nType;
        movra_cli::PlanError::Kind eKind;
        const char* pszMember;
        const char* pszWords;
    };
    // In the first case the fault lies two levels down: the words name outer, the type asked for,
    // together with bad, the member inside inner, and leave out the member in between.
    const Case cases[] = {
        {nOuter, movra_cli::PlanError::kBadBitfield, "bad",
         "struct outer: member bad: a bitfield of an unsupported type or width"},
        {nFn, movra_cli::PlanError::kNoSize, "fp",
         "struct fn: member fp: a member of a type without a size"},
        {nDeep, movra_cli::PlanError::kTooDeep, "l7", "struct d39: member l7: nested too deeply"},
        {nU32, movra_cli::PlanError::kNotRecord, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nType);
        // A new plan and a new error for each case, so no reason can carry over from the one
        // before.
        RecordPlan plan;
        movra_cli::PlanError why;
        EXPECT_FALSE(plan.Compile(b, static_cast<uint32_t>(c.nType), why));
        EXPECT_EQ(c.eKind, why.eKind);
        EXPECT_EQ(c.pszMember, why.strMember);
        // The message for a type that is no record contains its id, which is known only at run
        // time, so it is put together here instead of standing in the table.
        EXPECT_EQ(c.pszWords != nullptr
                      ? c.pszWords
                      : "type " + std::to_string(c.nType) + " is not a struct or union",
                  movra_cli::FormatPlanError(why));
    }
}

}  // namespace
