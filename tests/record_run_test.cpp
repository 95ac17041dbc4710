// `movraebpf run --record`: the record-kinds fixture fires on this
// process's own syscalls, and its records arrive decoded through the
// object's BTF, whole and cut short, with their receive times.
#include "btf_patch.h"
#include "cli_child.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "output_capture.h"
#include "record_kinds.h"
#include "temp_dir.h"

#include <bpf/btf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;
using nlohmann::json;

namespace {

// Above any pid the kernel hands out, so the syscalls fail and the tag is ours.
uint32_t Tag(int n)
{
    // The low 16 bits of the pid pick a block of 64 tags and n the place in it, so n must stay
    // below 64 or it runs into the next pid's block. Pid 1000 with n 1 gives 0x6d000000 + 64001 =
    // 0x6d00fa01. The highest tag, 0x6d3fffff, is still positive as a signed 32-bit pid.
    return 0x6d000000u + (static_cast<uint32_t>(getpid()) & 0xffff) * 64 + static_cast<uint32_t>(n);
}

uint64_t NowNs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// What the fixture writes, member by member (see record_kinds.bpf.c).
json Expected(uint32_t uSeq)
{
    // The string is raw, so its backslashes are JSON's own escapes. word shows one value twice:
    // 67305985 is 0x04030201, which lies in memory as 1, 2, 3, 4 on a little-endian machine. big
    // is 2^64 + 5, which nlohmann::json holds as a double, so its last digits are compared in the
    // text test and not here.
    json j = json::parse(R"({"tgid":0,"seq":0,"u8v":200,"s8v":-100,"u16v":65000,"s16v":-30000,
      "flag":true,"letter":65,"s32v":-2000000000,"u32v":4000000000,"s64v":-9000000000000000000,
      "u64v":18000000000000000000,"name":"hi\"\\\u00ff\u0001 ","triple":[1,2,3],
      "point":{"x":-7,"y":7},"word":{"u":67305985,"bytes":[1,2,3,4]},"color":"RK_GREEN",
      "odd":7,"ptr":"0xffff888012345678","bits_u":5,"bits_s":-9,"bits_e":"RK_BLUE",
      "grid":[[1,2],[3,4]],"big":18446744073709551621,"sbig":-2})");
    j["tgid"] = getpid();
    j["seq"] = uSeq;
    return j;
}

// Our own records among the JSON lines, each with its line as "line".
std::vector<json> OwnRecords(const std::string& strOut)
{
    std::vector<json> own;
    // The child may still be writing when this is called, so what follows the last newline is left
    // out: half a line would fail the parse check below. Output with no newline yet counts as no
    // records.
    const size_t nEnd = strOut.rfind('\n');
    if (nEnd == std::string::npos) {
        return own;
    }
    for (const std::string& strLine : Lines(strOut.substr(0, nEnd + 1))) {
        // With exceptions off, a line that is not JSON comes back as a discarded value, which is
        // no object, so the test fails with that line in its message and the loop goes on.
        json j = json::parse(strLine, nullptr, false);
        EXPECT_TRUE(j.is_object()) << strLine;
        // Other processes may make these syscalls too, and their records are dropped here by tgid.
        // A record cut before its tgid reads as 0 and is dropped as well.
        if (j.is_object() && j.contains("record") && j["record"].value("tgid", 0) == getpid()) {
            j["line"] = strLine;
            own.push_back(j);
        }
    }
    return own;
}

class RecordRun : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

TEST_F(RecordRun, JsonRecordsWholeAndCutWithTimes)
{
    LeakOracle oracle;
    CliChild child({"run", FixturePath("record_kinds"), "--prog", "on_getpgid", "--prog",
                    "on_getsid", "--record", "rk_record", "--format", "json", "--timestamps"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    const uint64_t ullBefore = NowNs();
    FireGetpgid(2, Tag(1));
    FireGetsid(1, Tag(2));
    EXPECT_TRUE(child.WaitUntil([](const std::string& strOut,
                                   const std::string&) { return OwnRecords(strOut).size() >= 3; },
                                5000))
        << child.Out();
    const uint64_t ullAfter = NowNs();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());

    const std::vector<json> records = OwnRecords(child.Out());
    ASSERT_EQ(3u, records.size()) << child.Out();
    size_t nWhole = 0, nCut = 0;
    for (const json& j : records) {
        ASSERT_TRUE(j["ts"].is_number_unsigned()) << j;
        EXPECT_GE(j["ts"].get<uint64_t>(), ullBefore) << j;
        EXPECT_LE(j["ts"].get<uint64_t>(), ullAfter) << j;
        EXPECT_EQ(0u, j["line"].get<std::string>().find("{\"ts\":")) << j;
        if (j.contains("truncated")) {
            ++nCut;
            EXPECT_EQ(RK_SHORT_SIZE, j["size"]);
            EXPECT_EQ(true, j["truncated"]);
            const json expected = {
                {"tgid", getpid()}, {"seq", Tag(2)}, {"u8v", 200}, {"s8v", -100}, {"u16v", 65000}};
            EXPECT_EQ(expected, j["record"]);
            ASSERT_TRUE(j["data"].is_string());
            EXPECT_EQ(2u * RK_SHORT_SIZE, j["data"].get<std::string>().size());
        } else {
            ++nWhole;
            // perf pads the sample to whole 8-byte words, header included
            EXPECT_EQ(sizeof(rk_record) + 4, j["size"]);
            EXPECT_EQ(Expected(Tag(1)), j["record"]);
        }
    }
    EXPECT_EQ(2u, nWhole);
    EXPECT_EQ(1u, nCut);
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(RecordRun, TextRecordsAreNameValueLines)
{
    CliChild child({"run", FixturePath("record_kinds"), "--prog", "on_getpgid", "--record",
                    "struct rk_record", "--timestamps"});
    ASSERT_TRUE(child.WaitRunning()) << child.Err();
    FireGetpgid(1, Tag(3));
    const std::string strFields =
        "tgid=" + std::to_string(getpid()) + " seq=" + std::to_string(Tag(3)) +
        " u8v=200 s8v=-100 u16v=65000 s16v=-30000 flag=true letter=65 "
        "s32v=-2000000000 u32v=4000000000 s64v=-9000000000000000000 "
        "u64v=18000000000000000000 name=\"hi\\\"\\\\\\u00ff\\u0001 \" "
        "triple=[1,2,3] point={x=-7 y=7} word={u=67305985 bytes=[1,2,3,4]} "
        "color=RK_GREEN odd=7 ptr=0xffff888012345678 bits_u=5 bits_s=-9 "
        "bits_e=RK_BLUE grid=[[1,2],[3,4]] big=18446744073709551621 sbig=-2";
    auto find = [&](const std::string& strOut) {
        for (const std::string& strLine : Lines(strOut)) {
            // "HH:MM:SS.uuuuuu cpu=N size=S: fields"
            unsigned h, m, s, us, cpu, size;
            int nFields = 0;
            if (std::sscanf(strLine.c_str(), "%2u:%2u:%2u.%6u cpu=%u size=%u: %n", &h, &m, &s, &us,
                            &cpu, &size, &nFields) == 6 &&
                strLine[8] == '.' && strLine[15] == ' ' && h < 24 && m < 60 && s < 61 &&
                size == sizeof(rk_record) + 4 &&
                strLine.substr(static_cast<size_t>(nFields)) == strFields) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(child.WaitUntil(
        [&](const std::string& strOut, const std::string&) { return find(strOut); }, 5000))
        << child.Out();
    child.Signal(SIGINT);
    ASSERT_EQ(0, child.Wait());
}

// A type or program the object lacks: what it has instead, before anything
// is loaded or attached.
// -v names each member that records of the type are decoded without: one
// with no name and one past its struct's end, added to the fixture's BTF.
TEST_F(RecordRun, VerboseNotesTheMembersLeftOut)
{
    const TempDir tmp("movra-record-dropped");
    const std::string strObject = tmp.Path("dropped.bpf.o");
    ASSERT_EQ("", AppendBtfTypes(FixturePath("record_kinds"), strObject, [](btf* b) {
                  const int nU32 = btf__add_int(b, "movra_u32", 4, 0);
                  btf__add_struct(b, "movra_overhang", 8);
                  btf__add_field(b, "a", nU32, 0, 0);
                  btf__add_field(b, nullptr, nU32, 32, 0);
                  btf__add_field(b, "tail", nU32, 48, 0);
              }));
    LeakOracle oracle;
    const std::vector<std::string> args = {"run",      strObject,        "--prog",     "on_getpgid",
                                           "--record", "movra_overhang", "--duration", "0.1"};
    const char kNotes[] =
        "movraebpf: note: struct movra_overhang: an unnamed member (4 bytes at byte 4) is not decoded: it has no "
        "name to show it by\n"
        "movraebpf: note: struct movra_overhang: member tail (4 bytes at byte 6) is not decoded: it does not fit "
        "in its type, which ends at byte 8\n";
    std::vector<std::string> verbose = args;
    verbose.push_back("-v");
    CliResult r = RunCli(verbose);
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ(0u, WithoutLibbpfLines(r.strErr).find(kNotes)) << r.strErr;
    r = RunCli(args);
    EXPECT_EQ(0, r.nStatus) << r.strErr;
    EXPECT_EQ(std::string::npos, r.strErr.find("note:")) << r.strErr;
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

TEST_F(RecordRun, MissingNamesListWhatTheObjectHas)
{
    const std::string strObject = FixturePath("record_kinds");
    const struct {
        const char* pszName;
        std::vector<std::string> args;
        std::string strErr;
    } cases[] = {
        {"type",
         {"run", strObject, "--prog", "on_getpgid", "--record", "rk_nope"},
         "movraebpf: --record: no struct or union 'rk_nope' in " + strObject +
             "; its types: struct sys_enter_ctx, struct rk_record, struct rk_point, union rk_word\n"},
        {"program",
         {"run", strObject, "--prog", "on_nope", "--record", "rk_record"},
         "movraebpf: no program 'on_nope' in " + strObject +
             "; it has: on_getpgid, on_getsid, on_uprobe, no_attach\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        LeakOracle oracle;
        CliResult r = RunCli(c.args);
        EXPECT_EQ(1, r.nStatus);
        EXPECT_EQ("", r.strOut);
        EXPECT_EQ(c.strErr, WithoutLibbpfLines(r.strErr));
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

}  // namespace
