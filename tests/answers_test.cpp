// Answers from records, without the kernel: the buckets of both kinds of
// histogram and how they are drawn, the --lhist grammar, fields looked up
// in the record-kinds fixture's BTF, and counts over records built in
// memory.  Expected lines are worked out by hand, and the drawing is held
// against bpftrace's own output of the same counts.
#include "options/answer_options.h"
#include "answers/answers.h"
#include "answers/bucket_drawing.h"
#include "answers/histogram.h"
#include "answers/slot_histogram.h"
#include "fixtures.h"
#include "object/record_types.h"
#include "record_kinds.h"

#include <bpf/btf.h>
#include <linux/bpf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace movra_cli;

namespace {

// A row as DrawBuckets lays it out: the label in 16 columns, the count
// right-aligned in 8, and a bar of nBar '@' in 52.
std::string Row(const std::string& strLabel, const std::string& strCount, int nBar)
{
    // The subtraction is unsigned: a label longer than 16 characters, or a count longer than 8,
    // would wrap to a huge length and make std::string throw.
    std::string str = strLabel + std::string(16 - strLabel.size(), ' ');
    str += std::string(8 - strCount.size(), ' ') + strCount + " |";
    // nBar has to lie between 0 and 52, so that bar and padding together fill the 52 columns.
    return str + std::string(nBar, '@') + std::string(52 - nBar, ' ') + "|\n";
}

std::string Drawn(const std::vector<Bucket>& rows)
{
    OutBuffer out;
    DrawBuckets(rows, out);
    // Copies the text, since the buffer it is viewed in ends with this function.
    return std::string(out.View());
}

// bpftrace prints these counts ([0] 81, [1] 5, [2, 4) 8, [4, 8) 1) as
// these four lines, copied from its output.
TEST(Histogram, DrawnAsBpftraceDrawsThem)
{
    // The fullest bucket, 81, gets all 52 columns. The others are rounded down: 5 * 52 / 81 = 3.2
    // gives 3, 8 * 52 / 81 = 5.1 gives 5, and 1 * 52 / 81 = 0.6 gives no bar at all.
    Log2Histogram hist;
    for (int i = 0; i < 81; ++i) {
        hist.AddUnsigned(0);
    }
    for (int i = 0; i < 5; ++i) {
        hist.AddUnsigned(1);
    }
    for (int i = 0; i < 8; ++i) {
        // Alternates 2 and 3, the two values of [2, 4), so both must land in the same bucket.
        hist.AddUnsigned(2 + i % 2);
    }
    hist.AddUnsigned(7);
    EXPECT_EQ("[0]                   81 |@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@|\n"
              "[1]                    5 |@@@                                                 |\n"
              "[2, 4)                 8 |@@@@@                                               |\n"
              "[4, 8)                 1 |                                                    |\n",
              Drawn(hist.Buckets()));
}

// One value, one bucket: its label and its edges, from 0 to the largest
// 64-bit value and below zero.
TEST(Histogram, BucketOfEachValue)
{
    // The top bucket ends at 2^64, one past the largest uint64_t, so edges are held in 128 bits.
    const __int128 k2To64 = static_cast<__int128>(1) << 64;
    const struct Case {
        bool bSigned;
        int64_t llValue;  // as unsigned when !bSigned
        const char* pszLabel;
        bool bLow;
        // Edges are half open: llLow belongs to the bucket and llHigh does not. The bucket below
        // zero has no low edge, so its llLow is a filler that is not compared.
        __int128 llLow, llHigh;
    } cases[] = {
        {false, 0, "[0]", true, 0, 1},
        {false, 1, "[1]", true, 1, 2},
        {false, 2, "[2, 4)", true, 2, 4},
        {false, 3, "[2, 4)", true, 2, 4},
        {false, 4, "[4, 8)", true, 4, 8},
        {false, 511, "[256, 512)", true, 256, 512},
        {false, 512, "[512, 1K)", true, 512, 1024},
        {false, 1023, "[512, 1K)", true, 512, 1024},
        {false, 1024, "[1K, 2K)", true, 1024, 2048},
        {false, (1 << 20) - 1, "[512K, 1M)", true, 1 << 19, 1 << 20},
        {false, 1 << 20, "[1M, 2M)", true, 1 << 20, 1 << 21},
        {false, int64_t{1} << 30, "[1G, 2G)", true, int64_t{1} << 30, int64_t{1} << 31},
        {false, int64_t{1} << 40, "[1T, 2T)", true, int64_t{1} << 40, int64_t{1} << 41},
        {false, int64_t{1} << 50, "[1P, 2P)", true, int64_t{1} << 50, int64_t{1} << 51},
        {false, int64_t{1} << 60, "[1E, 2E)", true, int64_t{1} << 60, int64_t{1} << 61},
        {false, -1 /* UINT64_MAX */, "[8E, 16E)", true, static_cast<__int128>(1) << 63, k2To64},
        {true, -1, "(..., 0)", false, 0, 0},
        {true, std::numeric_limits<int64_t>::min(), "(..., 0)", false, 0, 0},
        {true, std::numeric_limits<int64_t>::max(), "[4E, 8E)", true,
         static_cast<__int128>(1) << 62, static_cast<__int128>(1) << 63},
    };
    for (const Case& c : cases) {
        Log2Histogram hist;
        if (c.bSigned) {
            hist.AddSigned(c.llValue);
        } else {
            // The cast turns the table's -1 into 2^64 - 1, a 64-bit value, hence [8E, 16E). The
            // same -1 through AddSigned goes below zero.
            hist.AddUnsigned(static_cast<uint64_t>(c.llValue));
        }
        const std::vector<Bucket> rows = hist.Buckets();
        // The one bucket that was hit must be the one row left, as empty buckets at the ends are
        // dropped. The assertion also guards rows[0] below.
        ASSERT_EQ(1u, rows.size()) << c.pszLabel;
        EXPECT_EQ(c.pszLabel, rows[0].strLabel);
        EXPECT_EQ(c.bLow, rows[0].bLow) << c.pszLabel;
        EXPECT_TRUE(rows[0].bHigh) << c.pszLabel;
        if (c.bLow) {
            // Compared with == inside EXPECT_TRUE so that gtest is not asked to print an __int128
            // on failure.
            EXPECT_TRUE(rows[0].llLow == c.llLow) << c.pszLabel;
        }
        EXPECT_TRUE(rows[0].llHigh == c.llHigh) << c.pszLabel;
        EXPECT_EQ(Row(c.pszLabel, "1", 52), Drawn(rows));
    }
}

// Empty buckets at either end are left out, those between kept; bars are
// scaled to the fullest bucket and rounded down.
TEST(Histogram, EndsTrimmedAndBarsScaled)
{
    // The row for -3 and 100 shows that the bucket below zero counts as an end: everything from
    // [0] to [32, 64) lies between two filled buckets and is drawn with a zero count. No values at
    // all give no rows.
    const struct Case {
        std::vector<int64_t> values;  // signed
        std::string strDrawn;
    } cases[] = {
        {{}, ""},
        {{100, 200}, Row("[64, 128)", "1", 52) + Row("[128, 256)", "1", 52)},
        {{-3, 100},
         Row("(..., 0)", "1", 52) + Row("[0]", "0", 0) + Row("[1]", "0", 0) +
             Row("[2, 4)", "0", 0) + Row("[4, 8)", "0", 0) + Row("[8, 16)", "0", 0) +
             Row("[16, 32)", "0", 0) + Row("[32, 64)", "0", 0) + Row("[64, 128)", "1", 52)},
        // 1 of 3: 52/3 = 17.3; 1 of 2: 26; 1 of 100: 0.52.
        {{8, 8, 8, 16}, Row("[8, 16)", "3", 52) + Row("[16, 32)", "1", 17)},
        {{8, 8, 16}, Row("[8, 16)", "2", 52) + Row("[16, 32)", "1", 26)},
        {std::vector<int64_t>(100, 4), Row("[4, 8)", "100", 52)},
    };
    for (const Case& c : cases) {
        Log2Histogram hist;
        for (int64_t ll : c.values) {
            hist.AddSigned(ll);
        }
        EXPECT_EQ(c.strDrawn, Drawn(hist.Buckets()));
    }
    Log2Histogram hist;
    for (int i = 0; i < 100; ++i) {
        hist.AddUnsigned(4);
    }
    // 1000 has 10 bits and falls in [512, 1K). Its count of 1 against 100 is worth 0.52 of a
    // column, so the row stays, with its count and an empty bar.
    hist.AddUnsigned(1000);
    EXPECT_EQ(Row("[4, 8)", "100", 52) + Row("[8, 16)", "0", 0) + Row("[16, 32)", "0", 0) +
                  Row("[32, 64)", "0", 0) + Row("[64, 128)", "0", 0) + Row("[128, 256)", "0", 0) +
                  Row("[256, 512)", "0", 0) + Row("[512, 1K)", "1", 0),
              Drawn(hist.Buckets()));
    // Counts kept elsewhere, slot by slot, as the kernel's log2 slots keep them.
    Log2Histogram slots;
    // Slot n takes the values that are n bits long, from 2^(n-1) up to 2^n: slot 6 is [32, 64) and
    // slot 8 is [128, 256). Slot 7 is never filled and still gets its row. 5 against 10 is half a
    // bar, 26.
    slots.AddToSlot(6, 5);  // [32, 64)
    slots.AddToSlot(8, 10);
    EXPECT_EQ(Row("[32, 64)", "5", 26) + Row("[64, 128)", "0", 0) + Row("[128, 256)", "10", 52),
              Drawn(slots.Buckets()));
}

TEST(Histogram, LinearBuckets)
{
    // Ten buckets of width 10, plus one below MIN and one from MAX up.
    LinearHistogram hist(0, 100, 10);
    // Values sit on the edges on purpose: 0 and 9 share [0, 10), 10 opens the next bucket, 99 is
    // in the last, and 100, being MAX itself, already counts in [100, ...) along with 1000. The
    // fullest buckets hold 2, so a count of 1 draws 26 columns.
    for (int64_t ll : {-5, 0, 9, 10, 99, 100, 1000}) {
        hist.Add(ll);
    }
    std::string strExpected =
        Row("(..., 0)", "1", 26) + Row("[0, 10)", "2", 52) + Row("[10, 20)", "1", 26);
    // Seven empty buckets, from [20, 30) to [80, 90), kept because filled ones lie on both sides.
    for (int i = 20; i < 90; i += 10) {
        strExpected += Row("[" + std::to_string(i) + ", " + std::to_string(i + 10) + ")", "0", 0);
    }
    strExpected += Row("[90, 100)", "1", 26) + Row("[100, ...)", "2", 52);
    EXPECT_EQ(strExpected, Drawn(hist.Buckets()));

    // Edges that are whole multiples of 1024 or 1048576 take K and M.
    LinearHistogram k(-2048, 4096, 1024);
    // MIN itself belongs to the first bucket, so no row below -2K appears; the next value, 3073,
    // is just inside [3K, 4K).
    k.Add(-2048);
    k.Add(3 * 1024 + 1);
    EXPECT_EQ(Row("[-2K, -1K)", "1", 52) + Row("[-1K, 0)", "0", 0) + Row("[0, 1K)", "0", 0) +
                  Row("[1K, 2K)", "0", 0) + Row("[2K, 3K)", "0", 0) + Row("[3K, 4K)", "1", 52),
              Drawn(k.Buckets()));
    // 1536 is one and a half K, so it stays in plain digits. 3 << 20 is a whole number of M, while
    // 1025 * 1024 is whole in K but not in M.
    EXPECT_EQ("1536", LinearLabel(1536));
    EXPECT_EQ("3M", LinearLabel(3 << 20));
    EXPECT_EQ("1025K", LinearLabel(1025 * 1024));
    // The largest unsigned value lies past any MAX.
    LinearHistogram big(0, 10, 1);
    // Widened to 128 bits first: as an int64_t the same bits would be -1 and count below MIN.
    big.Add(static_cast<__int128>(UINT64_MAX));
    EXPECT_EQ(Row("[10, ...)", "1", 52), Drawn(big.Buckets()));
}

TEST(Histogram, JsonAndCsv)
{
    // One histogram takes signed and unsigned values together. -4 goes below zero, 1 to slot 1 and
    // the largest value to slot 64, which are the two ends of the range, so nothing is trimmed.
    Log2Histogram hist;
    hist.AddSigned(-4);
    hist.AddSigned(1);
    hist.AddUnsigned(UINT64_MAX);
    OutBuffer json;
    AppendBucketsJson(HistOf::kField, "lat", hist.Buckets(), json);
    const std::string strJson(json.View());
    ASSERT_EQ('\n', strJson.back());
    // 2^64 is past what nlohmann reads as an integer: the text, then the parse.
    EXPECT_NE(
        std::string::npos,
        strJson.find(R"({"low":9223372036854775808,"high":18446744073709551616,"count":1}]})"));
    const nlohmann::json doc = nlohmann::json::parse(strJson);
    EXPECT_EQ("lat", doc["hist"]);
    ASSERT_EQ(66u, doc["buckets"].size());  // below 0, then slots 0 to 64
    EXPECT_TRUE(doc["buckets"][0]["low"].is_null());
    EXPECT_EQ(0, doc["buckets"][0]["high"]);
    EXPECT_EQ(1, doc["buckets"][0]["count"]);
    // Index 0 is the bucket below zero, so slot n is at index n + 1: index 2 is slot 1, [1, 2),
    // and index 3 is slot 2, which is empty.
    EXPECT_EQ(1, doc["buckets"][2]["low"]);
    EXPECT_EQ(2, doc["buckets"][2]["high"]);
    EXPECT_EQ(1, doc["buckets"][2]["count"]);
    EXPECT_EQ(0, doc["buckets"][3]["count"]);

    // The comma in the field's name forces quotes around the cell, with rows ended by CRLF. The
    // missing low edge of the bucket below zero is written as an empty cell, where JSON has null.
    Log2Histogram two;
    two.AddSigned(-1);
    two.AddUnsigned(0);
    OutBuffer csv;
    AppendBucketsCsv(HistOf::kField, "a,b", two.Buckets(), csv);
    EXPECT_EQ("hist,low,high,count\r\n\"a,b\",,0,1\r\n\"a,b\",0,1,1\r\n", std::string(csv.View()));
}

// A map kept as log2 slots: entry i is the bucket of i-bit values, per-CPU
// counts added up, zero slots at the ends left out like any bucket.
TEST(SlotHistogram, EntriesAreSlots)
{
    MapSnapshot snap("lat", 4, 8, 2, 8);
    // Slot 2 adds up to 3 + 1 = 4 for [2, 4) and slot 4 to 0 + 4 = 4 for [8, 16). Both get a full
    // bar. Slot 3 is empty between them and kept, slots 0 and 1 are trimmed.
    const uint64_t counts[][2] = {{0, 0}, {0, 0}, {3, 1}, {0, 0}, {0, 4}};  // slot: CPU 0, CPU 1
    for (uint32_t i = 0; i < 5; ++i) {
        snap.Add(&i, counts[i]);
    }
    OutBuffer text, json;
    AppendSlotHistogram(snap, 8, Format::kText, text);
    AppendSlotHistogram(snap, 8, Format::kJson, json);
    EXPECT_EQ("map lat:\n" + Row("[2, 4)", "4", 52) + Row("[4, 8)", "0", 0) +
                  Row("[8, 16)", "4", 52) + "\n",
              std::string(text.View()));
    EXPECT_EQ(
        R"({"map":"lat","buckets":[{"low":2,"high":4,"count":4},{"low":4,"high":8,"count":0},)"
        R"({"low":8,"high":16,"count":4}]})"
        "\n",
        std::string(json.View()));

    const struct Case {
        // Map type, key size, value size and number of entries, in that order. 65 entries is the
        // most accepted, since a 64-bit value has from 0 to 64 significant bits.
        SlotMapShape shape;
        const char* pszError;  // nullptr: drawn
    } cases[] = {
        {{BPF_MAP_TYPE_ARRAY, 4, 8, 65}, nullptr},
        {{BPF_MAP_TYPE_PERCPU_ARRAY, 4, 4, 20}, nullptr},
        {{BPF_MAP_TYPE_HASH, 4, 8, 65},
         "--dump m --as-hist: not an array map, whose index is the slot"},
        {{BPF_MAP_TYPE_ARRAY, 4, 16, 65},
         "--dump m --as-hist: its entries are 4-byte keys and 16-byte values; slots are 4-byte keys and 4- or 8-byte "
         "counts"},
        {{BPF_MAP_TYPE_ARRAY, 4, 8, 66},
         "--dump m --as-hist: it has 66 entries; slots 0 to 64 hold every 64-bit value"},
    };
    for (const Case& c : cases) {
        std::string strError;
        // CheckSlotMap must return true exactly for the shapes that have no error text in the
        // table.
        EXPECT_EQ(c.pszError == nullptr, CheckSlotMap("m", c.shape, strError)) << strError;
        if (c.pszError != nullptr) {
            EXPECT_EQ(c.pszError, strError);
        }
    }
}

TEST(LinearSpec, Grammar)
{
    const struct Case {
        const char* pszText;
        bool bOk;
        const char* pszField;  // or the error's words
        // The limits are tried from both sides: INT64_MIN to INT64_MIN + 1000 by 1 makes 1000
        // buckets and passes, 0 to 1001 makes one too many. The full int64_t range spans 2^64 - 1,
        // which no int64_t can hold, and must still be reported as too many buckets and not wrap
        // to a small or negative number.
        int64_t llMin, llMax, llStep;
    } cases[] = {
        {"value:0:100:10", true, "value", 0, 100, 10},
        {"point.x:-10:10:5", true, "point.x", -10, 10, 5},
        {"v:-9223372036854775808:-9223372036854774808:1", true, "v", INT64_MIN, INT64_MIN + 1000,
         1},
        {"value", false, "expected FIELD:MIN:MAX:STEP", 0, 0, 0},
        {"value:0:100", false, "expected FIELD:MIN:MAX:STEP", 0, 0, 0},
        {":0:1:1", false, "missing FIELD", 0, 0, 0},
        {"v:a:1:1", false, "decimal integers", 0, 0, 0},
        {"v:0x10:100:1", false, "decimal integers", 0, 0, 0},
        {"v:0:9223372036854775808:1", false, "decimal integers", 0, 0, 0},
        {"v:5:5:1", false, "MIN must be less than MAX", 0, 0, 0},
        {"v:0:10:0", false, "STEP must be positive", 0, 0, 0},
        {"v:0:10:-2", false, "STEP must be positive", 0, 0, 0},
        {"v:0:10:3", false, "STEP must divide MAX - MIN", 0, 0, 0},
        {"v:0:1001:1", false, "more than 1000 buckets", 0, 0, 0},
        {"v:-9223372036854775808:9223372036854775807:1", false, "more than 1000 buckets", 0, 0, 0},
    };
    for (const Case& c : cases) {
        HistSpec spec;
        std::string strError;
        // An assertion, because a wrong result would leave either spec or strError unfit for the
        // checks that follow.
        ASSERT_EQ(c.bOk, ParseLinearSpec(c.pszText, spec, strError))
            << c.pszText << ": " << strError;
        if (c.bOk) {
            EXPECT_EQ(c.pszField, spec.strField);
            EXPECT_TRUE(spec.bLinear);
            EXPECT_EQ(c.llMin, spec.llMin) << c.pszText;
            EXPECT_EQ(c.llMax, spec.llMax) << c.pszText;
            EXPECT_EQ(c.llStep, spec.llStep) << c.pszText;
        } else {
            // A position of 0 means that the message begins by quoting the whole argument as
            // given; the reason is then looked for anywhere after it.
            EXPECT_EQ(0u, strError.find(std::string("--lhist '") + c.pszText + "': ")) << strError;
            EXPECT_NE(std::string::npos, strError.find(c.pszField)) << strError;
        }
    }
}

// Lets unique_ptr release a BTF object through libbpf, which allocated it and has its own function
// to free it.
struct BtfFree {
    void operator()(btf* p) const { btf__free(p); }
};

// Compiles the plan for struct rk_record out of the fixture's BTF, or returns null if any step
// fails, which callers assert against. The BTF object is freed on return while the plan lives on
// in the answers that share it.
std::shared_ptr<const RecordPlan> FixturePlan()
{
    std::unique_ptr<btf, BtfFree> pBtf(
        btf__parse(movra_test::FixturePath("record_kinds").c_str(), nullptr));
    RecordType type;
    auto pPlan = std::make_shared<RecordPlan>();
    PlanError why;
    // The order matters: the BTF must have been read before a type is looked up in it, and the
    // lookup fills in the id that Compile takes.
    if (!pBtf || !FindRecordType(pBtf.get(), "rk_record", type) ||
        !pPlan->Compile(pBtf.get(), type.uId, why)) {
        return nullptr;
    }
    return pPlan;
}

// uTop limits how many rows a count table prints. The tests here have fewer than 20 distinct
// values, so the default shows every row.
AnswerOptions CountBy(std::vector<std::string> fields, uint32_t uTop = 20)
{
    AnswerOptions opts;
    opts.countBy = std::move(fields);
    opts.uTop = uTop;
    return opts;
}

// Sets the field and leaves the rest of HistSpec at its defaults, which gives the log2 kind; the
// linear kind comes from ParseLinearSpec.
AnswerOptions Hist(const std::string& strField)
{
    AnswerOptions opts;
    HistSpec spec;
    spec.strField = strField;
    opts.hists.push_back(spec);
    return opts;
}

// The members of rk_record (record_kinds.h) and what each may serve.
TEST(AnswerFields, FoundInTheRecordType)
{
    const std::shared_ptr<const RecordPlan> pPlan = FixturePlan();
    ASSERT_NE(nullptr, pPlan);
    // Just the start of the list. Other kinds of member, such as name, flag and color, must not be
    // offered when a histogram is refused.
    const char* const pszIntegers = "the fields that can be: tgid, seq, u8v, s8v, u16v, s16v, ";
    const struct Case {
        AnswerOptions opts;
        const char* pszError;  // nullptr: accepted
        const char* pszAlso;   // more of the error
    } cases[] = {
        {CountBy({"tgid"}), nullptr, nullptr},
        {CountBy({"point.x", "name", "color", "flag", "ptr", "big"}), nullptr, nullptr},
        {CountBy({"cpu", "size"}), nullptr, nullptr},
        {Hist("point.x"), nullptr, nullptr},
        {Hist("bits_s"), nullptr, nullptr},
        {Hist("cpu"), nullptr, nullptr},
        {CountBy({"nope"}),
         "--count-by 'nope': struct rk_record has no member nope; the fields there are: tgid, seq, ",
         "point.x, point.y, word.u, color, odd, ptr, bits_u, bits_s, bits_e, big, sbig, cpu, size"},
        {CountBy({"point"}), "--count-by 'point': struct rk_record has no member point", nullptr},
        {CountBy({"triple"}),
         "--count-by 'triple': member triple of struct rk_record is an array, which cannot be counted by",
         nullptr},
        {Hist("name"),
         "--hist 'name': member name of struct rk_record is a string, not an integer of at most 64 bits; ",
         pszIntegers},
        {Hist("flag"), "--hist 'flag': member flag of struct rk_record is a bool", pszIntegers},
        {Hist("color"), "--hist 'color': member color of struct rk_record is an enum", pszIntegers},
        {Hist("big"),
         "--hist 'big': member big of struct rk_record is an unsigned integer of 128 bits",
         nullptr},
    };
    for (const Case& c : cases) {
        std::string strError;
        // Fields are looked up when the answers are made, so a bad one yields a null pointer and a
        // message before any record is taken.
        const std::unique_ptr<Answers> p =
            Answers::Make(c.opts, pPlan, nullptr, Format::kText, false, strError);
        if (c.pszError == nullptr) {
            EXPECT_NE(nullptr, p) << strError;
            continue;
        }
        EXPECT_EQ(nullptr, p);
        // Position 0 makes this a prefix check. The table can thus leave out the long list of
        // fields and test a piece of it through pszAlso.
        EXPECT_EQ(0u, strError.find(c.pszError)) << strError;
        if (c.pszAlso != nullptr) {
            EXPECT_NE(std::string::npos, strError.find(c.pszAlso)) << strError;
        }
    }
    // Records that are not decoded have their envelope only.
    std::string strError;
    // Without a plan there are no members to look up, yet size is still known because it comes
    // with each record and not from its bytes.
    EXPECT_NE(nullptr,
              Answers::Make(Hist("size"), nullptr, nullptr, Format::kText, false, strError))
        << strError;
    EXPECT_EQ(nullptr,
              Answers::Make(CountBy({"tgid"}), nullptr, nullptr, Format::kText, false, strError));
    EXPECT_EQ(
        "--count-by 'tgid': records are not decoded, so the only fields are cpu and size; give --record TYPE to "
        "name the members of a type",
        strError);
}

rk_record Record(uint32_t uTgid, int16_t nX, const char* pszName)
{
    rk_record r;
    // Clears the padding as well as the members, so that records built from the same arguments are
    // the same byte for byte.
    std::memset(&r, 0, sizeof(r));
    r.tgid = uTgid;
    r.point.x = nX;
    // strncpy writes no NUL when the name fills the array, so names have to be shorter than r.name
    // to end inside it.
    std::strncpy(r.name, pszName, sizeof(r.name));
    // The opposite sign of point.x, so that one record lands on different sides of zero in the two
    // members' histograms: nX = -7 gives s32v = 7.
    r.s32v = -nX;
    return r;
}

std::string Written(Answers& answers)
{
    OutBuffer out;
    answers.Write(out);
    return std::string(out.View());
}

TEST(Answers, CountsByOneFieldAndByTwo)
{
    const std::shared_ptr<const RecordPlan> pPlan = FixturePlan();
    ASSERT_NE(nullptr, pPlan);
    // By point.x this is three times -7 and once 5. By name and tgid it is three times ("a", 10)
    // and once ("b", 11), so the third record differs from the first in one grouping and not in
    // the other.
    const rk_record records[] = {Record(10, -7, "a"), Record(11, -7, "b"), Record(10, 5, "a"),
                                 Record(10, -7, "a")};
    std::string strError;
    std::unique_ptr<Answers> pOne =
        Answers::Make(CountBy({"point.x"}), pPlan, nullptr, Format::kText, false, strError);
    std::unique_ptr<Answers> pTwo =
        Answers::Make(CountBy({"name", "tgid"}), pPlan, nullptr, Format::kJson, false, strError);
    // A limit of 1 keeps ("a", 10) and folds the other value into the closing line, which tells
    // the number of values left out and the records they stand for.
    std::unique_ptr<Answers> pTop =
        Answers::Make(CountBy({"name", "tgid"}, 1), pPlan, nullptr, Format::kText, false, strError);
    ASSERT_TRUE(pOne && pTwo && pTop) << strError;
    for (const rk_record& r : records) {
        for (Answers* p : {pOne.get(), pTwo.get(), pTop.get()}) {
            // The same records go to three independent answers; the first argument is the CPU,
            // which none of them asks for here.
            p->Take(3, &r, sizeof(r));
        }
    }
    EXPECT_EQ("count by point.x:\n"
              "count  point.x\n"
              "    3  -7\n"
              "    1  5\n"
              "\n",
              Written(*pOne));
    // Largest count first, the count leading as uniq -c puts it; the rest
    // said in one line.
    EXPECT_EQ("count by name,tgid:\n"
              "count  name  tgid\n"
              "    3  \"a\"   10\n"
              "(1 more value, 1 record)\n"
              "\n",
              Written(*pTop));
    // Parsed before comparing, so the order of keys inside an object does not matter, while the
    // order of the counts array still does.
    const nlohmann::json doc = nlohmann::json::parse(Written(*pTwo));
    EXPECT_EQ(nlohmann::json::parse(R"({"count_by":"name,tgid","counts":[)"
                                    R"({"value":{"name":"a","tgid":10},"count":3},)"
                                    R"({"value":{"name":"b","tgid":11},"count":1}]})"),
              doc);
}

TEST(Answers, HistogramOfAMemberAndShortRecords)
{
    const std::shared_ptr<const RecordPlan> pPlan = FixturePlan();
    ASSERT_NE(nullptr, pPlan);
    std::string strError;
    // One set of options with three answers. The count table is written first, then the histograms
    // in the order they were added, whatever order the options were filled in.
    AnswerOptions opts = Hist("s32v");
    HistSpec linear;
    ASSERT_TRUE(ParseLinearSpec("point.x:-10:10:5", linear, strError));
    opts.hists.push_back(linear);
    opts.countBy = {"point.x"};
    std::unique_ptr<Answers> p =
        Answers::Make(opts, pPlan, nullptr, Format::kText, false, strError);
    ASSERT_NE(nullptr, p) << strError;
    // s32v becomes 7, -3, -3 and -40: three below zero and one in [4, 8), whose bar is 52 / 3 =
    // 17. For point.x, -7 is in [-10, -5), both 3s are in [0, 5) and 40 is past MAX. In the count
    // table values with equal counts follow in rising order, with null last.
    for (int16_t nX : {-7, 3, 3, 40}) {
        const rk_record r = Record(1, nX, "x");
        p->Take(0, &r, sizeof(r));
    }
    // A record that ends before point and s32v: counted as null, and not in
    // the histograms.
    const rk_record r = Record(1, 1, "x");
    // The buffer holds a full record, but the size says 12 bytes, and the size decides which
    // members exist.
    p->Take(0, &r, 12);
    EXPECT_EQ("count by point.x:\n"
              "count  point.x\n"
              "    2  3\n"
              "    1  -7\n"
              "    1  40\n"
              "    1  null\n"
              "\n"
              "hist s32v:\n" +
                  Row("(..., 0)", "3", 52) + Row("[0]", "0", 0) + Row("[1]", "0", 0) +
                  Row("[2, 4)", "0", 0) + Row("[4, 8)", "1", 17) +
                  "(1 record too short to hold s32v)\n" +
                  "\n"
                  "lhist point.x:-10:10:5:\n" +
                  Row("[-10, -5)", "1", 26) + Row("[-5, 0)", "0", 0) + Row("[0, 5)", "2", 52) +
                  Row("[5, 10)", "0", 0) + Row("[10, ...)", "1", 26) +
                  "(1 record too short to hold point.x)\n\n",
              Written(*p));
    // JSON says so beside the buckets.
    std::unique_ptr<Answers> pJson =
        Answers::Make(Hist("s32v"), pPlan, nullptr, Format::kJson, false, strError);
    ASSERT_NE(nullptr, pJson) << strError;
    const rk_record one = Record(1, -2, "x");
    // s32v is 2 here, in [2, 4). The truncated copy taken next adds nothing to the buckets and
    // turns up as "missing":1.
    pJson->Take(0, &one, sizeof(one));
    pJson->Take(0, &one, 12);
    EXPECT_EQ(R"({"hist":"s32v","buckets":[{"low":2,"high":4,"count":1}],"missing":1})"
              "\n",
              Written(*pJson));
}

// A field read where it lies in a record built by hand: behind a byte
// array longer than a plan could hold when each element was a field of its
// own, inside a nested struct, a string the record cuts short, signed
// values and enums.  A record too short for the field counts as null and
// stays out of a histogram; one that ends where a nested struct begins
// lacks all of the struct's members.
TEST(Answers, FieldsReadWhereTheyLie)
{
    // 131072 elements, which puts the member last behind them at byte 131102 and so tests large
    // offsets too.
    constexpr uint32_t kPad = 1 << 17;
    std::unique_ptr<btf, BtfFree> pBtf(btf__new_empty());
    // A plain pointer for the calls below; pBtf keeps the ownership and frees the object at the
    // end of the test.
    btf* b = pBtf.get();
    ASSERT_NE(nullptr, b);
    // Each btf__add call that makes a type returns its id, and later types refer to earlier ones
    // by that id, so the basic types come first.
    const int nU32 = btf__add_int(b, "unsigned int", 4, 0);
    const int nU16 = btf__add_int(b, "unsigned short", 2, 0);
    const int nU8 = btf__add_int(b, "unsigned char", 1, 0);
    const int nS8 = btf__add_int(b, "signed char", 1, BTF_INT_SIGNED);
    const int nS16 = btf__add_int(b, "short", 2, BTF_INT_SIGNED);
    const int nChar = btf__add_int(b, "char", 1, BTF_INT_CHAR);
    // Two bytes wide, unlike the usual four. The values that follow attach to the type added last,
    // so they must come directly after it.
    const int nEnum = btf__add_enum(b, "mode", 2);
    btf__add_enum_value(b, "NEG", -2);
    btf__add_enum_value(b, "ONE", 1);
    const int nComm = btf__add_array(b, nU32, nChar, 8);
    const int nTag = btf__add_array(b, nU32, nChar, 4);
    const int nTriple = btf__add_array(b, nU32, nS16, 3);
    const int nPad = btf__add_array(b, nU32, nU8, kPad);
    // btf__add_field extends the struct added last, so inner has to be finished before wide is
    // begun.
    const int nInner = btf__add_struct(b, "inner", 8);
    // Offsets are in bits: b is at byte 0, tag at byte 1 and a at 48 / 8 = byte 6 of inner. Byte 5
    // belongs to no member.
    btf__add_field(b, "b", nS8, 0, 0);
    btf__add_field(b, "tag", nTag, 8, 0);
    btf__add_field(b, "a", nU16, 48, 0);
    // tgid@0 comm@4 arr@12 sv@18 ev@20 in@22 pad@30 last@30+kPad
    const int nRec = btf__add_struct(b, "wide", 34 + kPad);
    btf__add_field(b, "tgid", nU32, 0, 0);
    btf__add_field(b, "comm", nComm, 4 * 8, 0);
    btf__add_field(b, "arr", nTriple, 12 * 8, 0);
    btf__add_field(b, "sv", nS16, 18 * 8, 0);
    btf__add_field(b, "ev", nEnum, 20 * 8, 0);
    btf__add_field(b, "in", nInner, 22 * 8, 0);
    btf__add_field(b, "pad", nPad, 30 * 8, 0);
    btf__add_field(b, "last", nU32, (30 + kPad) * 8, 0);
    ASSERT_GT(nRec, 0);
    auto pPlan = std::make_shared<RecordPlan>();
    PlanError why;
    ASSERT_TRUE(pPlan->Compile(b, static_cast<uint32_t>(nRec), why)) << FormatPlanError(why);

    // Filled with 0xee and not with zeros, so that a read from the wrong place gives an odd value
    // and cannot pass for an empty field.
    std::vector<uint8_t> rec(34 + kPad, 0xee);
    // Goes through memcpy because members here may be misaligned for their type: last is at byte
    // 131102, which is no multiple of 4.
    const auto put = [&](std::size_t nAt, const auto& v) {
        std::memcpy(rec.data() + nAt, &v, sizeof(v));
    };
    put(0, uint32_t{77});
    std::memcpy(rec.data() + 4, "movra\0xx", 8);  // bytes after the NUL are not the string's
    const int16_t arr[3] = {-1, 2, -3};
    put(12, arr);
    put(18, int16_t{-300});
    put(20, int16_t{-2});
    put(22, int8_t{-5});
    // tag is at 22 + 1 = 23, and a, written next, at 22 + 6 = 28.
    std::memcpy(rec.data() + 23, "ab\0\0", 4);
    put(28, uint16_t{513});
    // Above INT32_MAX, so reading it as signed would show -294967296.
    put(30 + kPad, uint32_t{4000000000u});
    std::vector<uint8_t> odd = rec;  // an enum's value no enumerator has
    // Writes a little-endian 7 over the -2 of NEG. With no enumerator to name it, the table must
    // show the number.
    std::memcpy(odd.data() + 20, "\x07\x00", 2);

    const std::size_t nFull = rec.size();
    const struct Case {
        const char* pszField;
        const std::vector<uint8_t>* pRec;
        // The size given decides whether a field is there: all of its bytes must lie inside. sv
        // takes bytes 18 and 19, so 19 bytes lack its second half; in.a takes 28 and 29, so 29
        // bytes are one short. A string needs its bytes up to the NUL, which for comm is byte 9,
        // so 10 bytes are enough though the array ends at 12.
        std::size_t nSize;
        const char* pszValue;  // as the count table shows it
    } cases[] = {
        {"tgid", &rec, nFull, "77"},
        {"tgid", &rec, 3, "null"},
        {"comm", &rec, nFull, "\"movra\""},
        {"comm", &rec, 10, "\"movra\""},  // cut after its NUL: whole
        {"comm", &rec, 9, "null"},        // cut before it
        {"sv", &rec, nFull, "-300"},
        {"sv", &rec, 19, "null"},
        {"ev", &rec, nFull, "NEG"},
        {"ev", &odd, nFull, "7"},
        {"in.b", &rec, nFull, "-5"},
        {"in.tag", &rec, nFull, "\"ab\""},
        {"in.a", &rec, nFull, "513"},
        {"in.a", &rec, 29, "null"},
        {"in.b", &rec, 23, "-5"},
        {"in.b", &rec, 22, "null"},  // ends where in begins
        {"last", &rec, nFull, "4000000000"},
        {"last", &rec, nFull - 1, "null"},
        {"size", &rec, 9, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszField) + " in " + std::to_string(c.nSize) + " bytes");
        std::string strError;
        std::unique_ptr<Answers> p =
            Answers::Make(CountBy({c.pszField}), pPlan, nullptr, Format::kText, false, strError);
        ASSERT_NE(nullptr, p) << strError;
        // Passes the shortened size along with the full buffer, so a read past the end would find
        // the real value and fail the comparison with null.
        p->Take(0, c.pRec->data(), static_cast<uint32_t>(c.nSize));
        EXPECT_EQ(std::string("count by ") + c.pszField + ":\ncount  " + c.pszField + "\n    1  " +
                      c.pszValue + "\n\n",
                  Written(*p));
    }

    // One answer reading several fields, twice one of them; the histogram
    // leaves the short record out and says so.
    std::string strError;
    // Naming comm twice must print it twice. The JSON is therefore compared as text, since a
    // parser would merge the repeated key into one.
    AnswerOptions opts = CountBy({"comm", "last", "comm"});
    HistSpec hist;
    hist.strField = "sv";
    opts.hists.push_back(hist);
    std::unique_ptr<Answers> p =
        Answers::Make(opts, pPlan, nullptr, Format::kJson, false, strError);
    ASSERT_NE(nullptr, p) << strError;
    p->Take(0, rec.data(), static_cast<uint32_t>(nFull));
    p->Take(0, rec.data(), static_cast<uint32_t>(nFull));
    // 16 bytes hold comm but neither last nor sv. The record makes a group of its own, with last
    // as null, and is the one counted as missing from the histogram of sv.
    p->Take(0, rec.data(), 16);
    EXPECT_EQ(R"({"count_by":"comm,last,comm","counts":[)"
              R"({"value":{"comm":"movra","last":4000000000,"comm":"movra"},"count":2},)"
              R"({"value":{"comm":"movra","last":null,"comm":"movra"},"count":1}]})"
              "\n"
              R"({"hist":"sv","buckets":[{"low":null,"high":0,"count":2}],"missing":1})"
              "\n",
              Written(*p));
}

TEST(Answers, CsvTablesOnePerAnswer)
{
    std::string strError;
    // Both fields come with the record itself and not from its contents, so no plan is given and
    // the bytes can be zero.
    AnswerOptions opts = Hist("size");
    opts.countBy = {"cpu"};
    std::unique_ptr<Answers> p =
        Answers::Make(opts, nullptr, nullptr, Format::kCsv, true, strError);
    ASSERT_NE(nullptr, p) << strError;
    const uint8_t bytes[20] = {};
    // 20 bytes fall in [16, 32) and 4 bytes in [4, 8), with an empty [8, 16) row between. Both
    // records came from CPU 2, so the count table has one row of 2. A blank line precedes each
    // table, as every table has its own header.
    p->Take(2, bytes, 20);
    p->Take(2, bytes, 4);
    EXPECT_EQ("\r\ncount_by,cpu,count\r\ncpu,2,2\r\n"
              "\r\nhist,low,high,count\r\nsize,4,8,1\r\nsize,8,16,0\r\nsize,16,32,1\r\n",
              Written(*p));
}

}  // namespace
