// The structs a host passes with their size, read and written only as far
// as that size: a host built against an older header passes fewer bytes.
#include "probes/sized_struct.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using movra::detail::SizedIn;
using movra::detail::SizedOut;

TEST(SizedStruct, UprobeOptionsReadUpToTheHostsSize)
{
    movra::UprobeOptions given;
    given.retprobe = true;
    given.pid = 7;
    given.fd = 9;
    struct Case {
        const char* pszName;
        std::size_t nSize;
        bool bRetprobe;
        int nPid;
        int nFd;
    };
    const std::vector<Case> cases = {
        {"nothing", 0, false, -1, -1},
        {"retprobe only", offsetof(movra::UprobeOptions, pid), true, -1, -1},
        {"pid cut short", offsetof(movra::UprobeOptions, pid) + 1, true, -1, -1},
        {"before fd came", offsetof(movra::UprobeOptions, fd), true, 7, -1},
        {"whole", sizeof(movra::UprobeOptions), true, 7, 9},
        {"larger than this header's", sizeof(movra::UprobeOptions) + 64, true, 7, 9},
    };
    for (const Case& c : cases) {
        const movra::UprobeOptions got = SizedIn(given, c.nSize);
        EXPECT_EQ(c.bRetprobe, got.retprobe) << c.pszName;
        EXPECT_EQ(c.nPid, got.pid) << c.pszName;
        EXPECT_EQ(c.nFd, got.fd) << c.pszName;
    }
}

TEST(SizedStruct, OptionsOfAnOlderHostKeepTheLaterMembersDefault)
{
    movra::Options given;
    given.object = "x.bpf.o";
    given.pages = 16;
    given.programs = {"a"};
    given.multi_programs = {"m"};
    given.on_record_ctx = &given;
    given.consts = {{"k", "1"}};
    given.object_bytes = "\x7f"
                         "ELF";

    // Where multi_programs begins, as a host before it would have ended.
    const auto nBefore =
        static_cast<std::size_t>(reinterpret_cast<const char*>(&given.multi_programs) -
                                 reinterpret_cast<const char*>(&given));
    const movra::Options before = SizedIn(given, nBefore);
    EXPECT_EQ("x.bpf.o", before.object);
    EXPECT_EQ(16, before.pages);
    EXPECT_EQ(std::vector<std::string>{"a"}, before.programs);
    EXPECT_TRUE(before.multi_programs.empty());
    EXPECT_EQ(nullptr, before.on_record_ctx);
    EXPECT_TRUE(before.consts.empty());
    EXPECT_TRUE(before.object_bytes.empty());

    const movra::Options whole = SizedIn(given, sizeof(movra::Options));
    EXPECT_EQ(std::vector<std::string>{"m"}, whole.multi_programs);
    EXPECT_EQ(&given, whole.on_record_ctx);
    EXPECT_EQ(given.consts, whole.consts);
    EXPECT_EQ(given.object_bytes, whole.object_bytes);
}

// Past the host's size lies memory that is not its: a sentinel there stays.
TEST(SizedStruct, MapInfoWrittenOnlyAsFarAsTheHostsSize)
{
    movra::MapInfo full;
    full.type = 2;
    full.key_size = 4;
    full.value_size = 8;
    full.max_entries = 16;
    full.cpus = 15;
    full.key_type_id = 3;
    full.value_type_id = 5;

    movra::MapInfo into;
    std::memset(static_cast<void*>(&into), 0xee, sizeof(into));
    SizedOut(full, into, offsetof(movra::MapInfo, cpus));
    EXPECT_EQ(2u, into.type);
    EXPECT_EQ(16u, into.max_entries);
    unsigned char tail[sizeof(movra::MapInfo) - offsetof(movra::MapInfo, cpus)];
    std::memset(tail, 0xee, sizeof(tail));
    EXPECT_EQ(0, std::memcmp(tail,
                             reinterpret_cast<const unsigned char*>(&into) +
                                 offsetof(movra::MapInfo, cpus),
                             sizeof(tail)));

    SizedOut(full, into, sizeof(movra::MapInfo));
    EXPECT_EQ(15, into.cpus);
    EXPECT_EQ(5u, into.value_type_id);
}

TEST(SizedStruct, UprobeSiteWrittenWhole)
{
    movra::UprobeSite full;
    full.program = "p";
    full.file = "/lib/f.so";
    full.offset = 0x40;
    full.symbol = "fn";
    full.retprobe = true;
    full.pid = 3;
    full.multi_link = true;
    movra::UprobeSite into;
    SizedOut(full, into, sizeof(movra::UprobeSite));
    EXPECT_EQ("p", into.program);
    EXPECT_EQ("/lib/f.so", into.file);
    EXPECT_EQ(0x40u, into.offset);
    EXPECT_EQ("fn", into.symbol);
    EXPECT_TRUE(into.retprobe);
    EXPECT_EQ(3, into.pid);
    EXPECT_TRUE(into.multi_link);
}

}  // namespace
