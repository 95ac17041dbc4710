// Which probe a record names: the cookie member a record type must have
// (a 64-bit unsigned integer named cookie), read from each record, and the
// name run gives each probe.  No kernel.
#include "object/record_plan.h"
#include "output/probe_names.h"

#include <bpf/btf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace movra_cli;

namespace {

// Builds small BTF record types in memory and checks which of them a ProbeNames accepts and how it
// then turns raw record bytes into a probe's name. PlanWithCookie makes the type and compiles it
// into a RecordPlan, which both tests hand to Bind; names are then added by cookie value and
// looked up from a record. BtfFree lets a unique_ptr release the BTF.
struct BtfFree {
    void operator()(btf* p) const { btf__free(p); }
};

// struct rec { __u32 tgid; COOKIE cookie; } with COOKIE as given; the
// cookie at byte 8.
std::shared_ptr<const RecordPlan> PlanWithCookie(const char* pszName, uint32_t uBytes,
                                                 int nEncoding, uint32_t uBitfield)
{
    // The BTF is freed when this function returns, so the compiled plan has to stand on its own
    // afterwards.
    std::unique_ptr<btf, BtfFree> pBtf(btf__new_empty());
    btf* b = pBtf.get();
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nCookie = btf__add_int(b, "cookie_t", uBytes, nEncoding);
    const int nRec = btf__add_struct(b, "rec", 16);
    btf__add_field(b, "tgid", nU32, 0, 0);
    // Offsets here are in bits: 64 is byte 8. A nonzero uBitfield makes the member a bitfield of
    // that many bits.
    btf__add_field(b, pszName, nCookie, 64, uBitfield);
    auto pPlan = std::make_shared<RecordPlan>();
    PlanError why;
    EXPECT_TRUE(pPlan->Compile(b, static_cast<uint32_t>(nRec), why)) << FormatPlanError(why);
    return pPlan;
}

TEST(ProbeNames, OnlyAnUnsigned64BitCookieBinds)
{
    struct Case {
        const char* pszWhat;
        const char* pszName;
        uint32_t uBytes;
        int nEncoding;
        uint32_t uBitfield;
        bool bBinds;
    } cases[] = {
        {"__u64 cookie", "cookie", 8, 0, 0, true},
        {"__u32 cookie", "cookie", 4, 0, 0, false},
        {"__s64 cookie", "cookie", 8, BTF_INT_SIGNED, 0, false},
        {"a bitfield", "cookie", 8, 0, 40, false},
        {"another name", "cookies", 8, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ProbeNames names;
        EXPECT_EQ(c.bBinds,
                  names.Bind(PlanWithCookie(c.pszName, c.uBytes, c.nEncoding, c.uBitfield)));
        EXPECT_EQ(c.bBinds, names.Bound());
    }
    ProbeNames none;
    EXPECT_FALSE(none.Bind(nullptr));
}

TEST(ProbeNames, EachRecordNamesTheProbeOfItsCookie)
{
    ProbeNames names;
    ASSERT_TRUE(names.Bind(PlanWithCookie("cookie", 8, 0, 0)));
    names.Add(5, ProbeName("/lib/x86_64-linux-gnu/libc.so.6", "getenv", 0x4a5e0));
    names.Add(6, ProbeName("/usr/lib/libfoo.so", "", 0x1120));
    EXPECT_EQ(2u, names.Size());
    const auto Record = [](uint64_t ullCookie) {
        std::string str(16, '\0');
        // The cookie is copied in host byte order to bytes 8 to 15; the rest of the record stays
        // zero.
        std::memcpy(&str[8], &ullCookie, sizeof(ullCookie));
        return str;
    };
    EXPECT_EQ("libc.so.6:getenv", names.Name(Record(5).data(), 16));
    EXPECT_EQ("libfoo.so:0x1120", names.Name(Record(6).data(), 16));
    EXPECT_EQ("", names.Name(Record(7).data(), 16)) << "no probe has it";
    // Twelve bytes end in the middle of the cookie, so the length has to be checked before the
    // read.
    EXPECT_EQ("", names.Name(Record(5).data(), 12)) << "too short to hold the cookie";
    EXPECT_EQ("libfoo.so:0x10", ProbeName("libfoo.so", "", 0x10));
}

}  // namespace
