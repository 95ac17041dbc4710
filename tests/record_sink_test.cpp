// Records through the sinks, picked from the options as the run command
// picks them: --record TYPE against the record-kinds fixture's BTF, the
// demo object's records through its own BTF, and --timestamps.  No kernel.
#include "demo/demo_event.h"
#include "fixtures.h"
#include "record_kinds.h"
#include "output/sink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using namespace movra_cli;

namespace {

std::unique_ptr<RecordSink> Sink(const std::string& strObject, Format format,
                                 const std::string& strRecord = "", bool bTimestamps = false,
                                 bool bDecodeDemo = false)
{
    SinkConfig config;
    config.format = format;
    config.decoding.strObject = strObject;
    config.decoding.strRecordType = strRecord;
    config.decoding.bTimestamps = bTimestamps;
    config.decoding.bDemo = bDecodeDemo;
    std::string strError;
    std::unique_ptr<RecordSink> pSink = MakeSink(config, strError);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the caller gets a
    // null pointer with the reason already reported.
    EXPECT_NE(nullptr, pSink) << strError;
    return pSink;
}

// Feeds one record to the sink and returns what it wrote as a copy, since the view belongs to the
// local buffer. uSize may be smaller than the data behind pData, which is how some tests below
// make a cut record.
std::string Line(RecordSink& sink, const void* pData, uint32_t uSize, int nCpu = 0,
                 uint64_t ullTimeNs = 0)
{
    OutBuffer out;
    RecordView rec;
    rec.nCpu = nCpu;
    rec.pData = pData;
    rec.uSize = uSize;
    rec.ullTimeNs = ullTimeNs;
    sink.Record(rec, out);
    return std::string(out.View());
}

// A small record of the fixture's type: only the first members matter.
std::vector<uint8_t> Record(size_t nSize)
{
    rk_record r;
    std::memset(&r, 0, sizeof(r));
    r.tgid = 77;
    r.seq = 5;
    r.u8v = 1;
    r.s8v = -1;
    // The resize below cuts the record short or leaves zero padding after it. For nSize 12 the
    // bytes are 4d 00 00 00, 05 00 00 00, 01, ff, 00 00: that is 77, 5, 1, -1 and a zero u16v.
    std::vector<uint8_t> bytes(sizeof(r) + 8, 0);
    std::memcpy(bytes.data(), &r, sizeof(r));
    bytes.resize(nSize);
    return bytes;
}

// What the text form prints for the members that Record leaves zero, s8v being the last one it
// sets. The zero enums appear as the number 0, not as a name.
const std::string kZeroTail =
    "u16v=0 s16v=0 flag=false letter=0 s32v=0 u32v=0 s64v=0 u64v=0 name=\"\" triple=[0,0,0] "
    "point={x=0 y=0} word={u=0 bytes=[0,0,0,0]} color=0 odd=0 ptr=0x0 bits_u=0 bits_s=0 bits_e=0 "
    "grid=[[0,0],[0,0]] big=0 sbig=0";

TEST(RecordSink, TypedRecordsInEachFormat)
{
    const std::string strObject = movra_test::FixturePath("record_kinds");
    auto pText = Sink(strObject, Format::kText, "struct rk_record");
    auto pJson = Sink(strObject, Format::kJson, "rk_record");
    ASSERT_TRUE(pText && pJson);
    EXPECT_FALSE(pText->NeedsTime());

    const size_t nFull = sizeof(rk_record);
    std::vector<uint8_t> full = Record(nFull);
    EXPECT_EQ("cpu=3 size=" + std::to_string(nFull) + ": tgid=77 seq=5 u8v=1 s8v=-1 " + kZeroTail +
                  "\n",
              Line(*pText, full.data(), full.size(), 3));
    std::vector<uint8_t> padded = Record(nFull + 4);
    EXPECT_EQ("cpu=0 size=" + std::to_string(nFull + 4) + ": tgid=77 seq=5 u8v=1 s8v=-1 " +
                  kZeroTail + "\n",
              Line(*pText, padded.data(), padded.size()));
    std::vector<uint8_t> cut = Record(RK_SHORT_SIZE);
    EXPECT_EQ("cpu=1 size=12: tgid=77 seq=5 u8v=1 s8v=-1 u16v=0 (truncated: 12 of " +
                  std::to_string(nFull) + " bytes: 4d 00 00 00 05 00 00 00 01 ff 00 00)\n",
              Line(*pText, cut.data(), cut.size(), 1));
    EXPECT_EQ("cpu=1 size=0:  (truncated: 0 of " + std::to_string(nFull) + " bytes)\n",
              Line(*pText, cut.data(), 0, 1));

    // JSON: the members under "record", beside the record's CPU and size.
    const nlohmann::json j = nlohmann::json::parse(Line(*pJson, padded.data(), padded.size(), 2));
    EXPECT_EQ(2, j["cpu"]);
    EXPECT_EQ(nFull + 4, j["size"]);
    EXPECT_EQ(77, j["record"]["tgid"]);
    EXPECT_EQ(-1, j["record"]["s8v"]);
    EXPECT_EQ(0, j["record"]["point"]["y"]);
    EXPECT_FALSE(j.contains("truncated"));
    EXPECT_EQ(
        "{\"cpu\":1,\"size\":12,\"record\":{\"tgid\":77,\"seq\":5,\"u8v\":1,\"s8v\":-1,\"u16v\":0},"
        "\"truncated\":true,\"data\":\"4d0000000500000001ff0000\"}\n",
        Line(*pJson, cut.data(), cut.size(), 1));
}

TEST(RecordSink, TimestampsLeadEachLine)
{
    const char* pszTz = std::getenv("TZ");
    const std::string strOldTz = pszTz != nullptr ? pszTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // 2023-11-14 22:13:20 UTC, and 123456789 ns
    const uint64_t ullNs = 1700000000123456789ull;
    const std::string strObject = movra_test::FixturePath("record_kinds");
    std::vector<uint8_t> cut = Record(RK_SHORT_SIZE);
    const struct {
        const char* pszName;
        Format format;
        std::string strRecord;
        std::string strLine;
        std::string strLost;
    } cases[] = {
        {"text dump", Format::kText, "", "22:13:20.123456 cpu=1 size=2: 4d 00  |M.|\n",
         "22:13:20.123456 lost cpu=4 count=2\n"},
        {"text typed", Format::kText, "rk_record",
         "22:13:20.123456 cpu=1 size=2:  (truncated: 2 of " + std::to_string(sizeof(rk_record)) +
             " bytes: 4d 00)\n",
         "22:13:20.123456 lost cpu=4 count=2\n"},
        {"json dump", Format::kJson, "",
         "{\"ts\":1700000000123456789,\"cpu\":1,\"size\":2,\"data\":\"4d00\"}\n",
         "{\"ts\":1700000000123456789,\"cpu\":4,\"lost\":2}\n"},
        {"json typed", Format::kJson, "rk_record",
         "{\"ts\":1700000000123456789,\"cpu\":1,\"size\":2,\"record\":{},\"truncated\":true,\"data\":\"4d00\"}\n",
         "{\"ts\":1700000000123456789,\"cpu\":4,\"lost\":2}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto pSink = Sink(strObject, c.format, c.strRecord, true);
        ASSERT_TRUE(pSink);
        EXPECT_TRUE(pSink->NeedsTime());
        EXPECT_EQ(c.strLine, Line(*pSink, cut.data(), 2, 1, ullNs));
        OutBuffer out;
        pSink->Lost(4, 2, ullNs, out);
        EXPECT_EQ(c.strLost, out.View());
        out.Clear();
        pSink->Dropped(3, ullNs, out);
        EXPECT_EQ(c.format == Format::kText ? "22:13:20.123456 dropped count=3\n"
                                            : "{\"ts\":1700000000123456789,\"dropped\":3}\n",
                  out.View());
    }
    // Microseconds keep their leading zeros; the second moves on.
    auto pText = Sink(strObject, Format::kText, "", true);
    EXPECT_EQ(0u,
              Line(*pText, cut.data(), 1, 0, 1700000001000007000ull).find("22:13:21.000007 cpu=0"));

    // The time of day is local: past midnight, five and a half hours east.
    setenv("TZ", "<+0530>-5:30", 1);
    tzset();
    auto pEast = Sink(strObject, Format::kText, "", true);
    EXPECT_EQ(0u, Line(*pEast, cut.data(), 1, 0, ullNs).find("03:43:20.123456 cpu=0"));
    auto pEastJson = Sink(strObject, Format::kJson, "", true);
    EXPECT_EQ(0u, Line(*pEastJson, cut.data(), 1, 0, ullNs).find("{\"ts\":1700000000123456789,"));

    if (pszTz != nullptr) {
        setenv("TZ", strOldTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(RecordSink, UnknownTypesListWhatTheObjectHas)
{
    const std::string strObject = movra_test::FixturePath("record_kinds");
    // A keyword in front must match too: rk_record is a struct, so "union rk_record" finds
    // nothing. The last file has no BTF, so its message has no list of types to give.
    const struct {
        std::string strObject;
        const char* pszType;
        std::string strError;
    } cases[] = {
        {strObject, "nope",
         "--record: no struct or union 'nope' in " + strObject +
             "; its types: struct sys_enter_ctx, struct rk_record, struct rk_point, union rk_word"},
        {strObject, "rk_color",
         "--record: no struct or union 'rk_color' in " + strObject +
             "; its types: struct sys_enter_ctx, struct rk_record, struct rk_point, union rk_word"},
        {strObject, "union rk_record",
         "--record: no struct or union 'union rk_record' in " + strObject +
             "; its types: struct sys_enter_ctx, struct rk_record, struct rk_point, union rk_word"},
        {MOVRA_TARGET_LIB, "rk_record",
         std::string("--record: ") + MOVRA_TARGET_LIB + " has no BTF to decode records through"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszType);
        SinkConfig config;
        config.decoding.strObject = c.strObject;
        config.decoding.strRecordType = c.pszType;
        std::string strError;
        // MakeSink leaves out the "movraebpf: " and the newline that the run command prints around
        // the same message.
        EXPECT_EQ(nullptr, MakeSink(config, strError));
        EXPECT_EQ(c.strError, strError);
    }
}

movra_demo_event DemoEvent(uint32_t uKind)
{
    movra_demo_event ev;
    // Zeroed first, so comm and file end in NUL and the unused bytes are known where a test dumps
    // the record.
    std::memset(&ev, 0, sizeof(ev));
    ev.magic = MOVRA_DEMO_MAGIC;
    ev.kind = uKind;
    ev.pid = 123;
    ev.ppid = 45;
    ev.value = 0x2a;
    std::strcpy(ev.comm, "bash");
    std::strcpy(ev.file, "/usr/bin/ls");
    return ev;
}

// The demo's lines come from its object's BTF, with the demo's own choice
// of fields per kind.
TEST(RecordSink, DemoRecordsAreDecoded)
{
    auto pText = Sink(MOVRA_DEMO_OBJECT_FILE, Format::kText, "", false, true);
    auto pJson = Sink(MOVRA_DEMO_OBJECT_FILE, Format::kJson, "", false, true);
    ASSERT_TRUE(pText && pJson);

    movra_demo_event ev = DemoEvent(MOVRA_DEMO_EXEC);
    EXPECT_EQ("exec pid=123 ppid=45 comm=bash file=/usr/bin/ls\n", Line(*pText, &ev, sizeof(ev)));
    EXPECT_EQ("{\"cpu\":1,\"size\":296,\"event\":\"exec\",\"pid\":123,\"ppid\":45,"
              "\"comm\":\"bash\",\"file\":\"/usr/bin/ls\"}\n",
              Line(*pJson, &ev, sizeof(ev), 1));
    ev = DemoEvent(MOVRA_DEMO_CALL);
    EXPECT_EQ("call pid=123 ppid=45 comm=bash arg=0x2a\n", Line(*pText, &ev, sizeof(ev)));
    EXPECT_EQ(42u, nlohmann::json::parse(Line(*pJson, &ev, sizeof(ev)))["arg"].get<uint64_t>());
    ev = DemoEvent(MOVRA_DEMO_RETURN);
    EXPECT_EQ("return pid=123 ppid=45 comm=bash ret=0x2a\n", Line(*pText, &ev, sizeof(ev)));

    // A full comm has no NUL; odd bytes stay on one line and valid JSON,
    // kept rather than replaced.
    ev = DemoEvent(MOVRA_DEMO_EXEC);
    std::memset(ev.comm, 'c', sizeof(ev.comm));
    std::strcpy(ev.file, "a\nb\xff");
    EXPECT_EQ("exec pid=123 ppid=45 comm=cccccccccccccccc file=a?b\xff\n",
              Line(*pText, &ev, sizeof(ev)));
    const std::string strJson = Line(*pJson, &ev, sizeof(ev));
    EXPECT_NE(std::string::npos, strJson.find("\"file\":\"a\\nb\\u00ff\"")) << strJson;
    nlohmann::json j = nlohmann::json::parse(strJson);
    EXPECT_EQ("cccccccccccccccc", j["comm"].get<std::string>());

    // Not a demo record: dumped like any other.
    ev.magic = 0;
    EXPECT_EQ(0u, Line(*pText, &ev, sizeof(ev)).find("cpu=0 size=296: 00 00 00 00 01 00"));
    ev = DemoEvent(MOVRA_DEMO_EXEC);
    EXPECT_EQ(0u, Line(*pJson, &ev, sizeof(ev) - 1).find("{\"cpu\":0,\"size\":295,\"data\":\""));
    ev.kind = 9;
    EXPECT_EQ(0u, Line(*pText, &ev, sizeof(ev)).find("cpu=0 size=296: "));

    // --record takes over from the demo's lines.
    auto pTyped = Sink(MOVRA_DEMO_OBJECT_FILE, Format::kText, "movra_demo_event", false, true);
    ASSERT_TRUE(pTyped);
    ev = DemoEvent(MOVRA_DEMO_CALL);
    EXPECT_EQ("cpu=0 size=296: magic=826562125 kind=2 pid=123 ppid=45 value=42 comm=\"bash\" "
              "file=\"/usr/bin/ls\"\n",
              Line(*pTyped, &ev, sizeof(ev)));
}

}  // namespace
