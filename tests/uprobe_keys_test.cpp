// Attachment keys, the registry's entries and the wide off walk, without
// the kernel.
#include "singleton/link_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <map>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct KeyCase {
    uint64_t ullOffset;
    const char* pszKey;
};

TEST(UprobeKeys, OffsetIsLowerCaseHexWithoutPaddingAfterALiteral0x)
{
    const KeyCase cases[] = {
        {0x0, "p|/usr/bin/x|0x0"},       {0x4f0, "p|/usr/bin/x|0x4f0"},
        {0xABC, "p|/usr/bin/x|0xabc"},   {31, "p|/usr/bin/x|0x1f"},
        {0x1000, "p|/usr/bin/x|0x1000"}, {0xffffffffffffffffull, "p|/usr/bin/x|0xffffffffffffffff"},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(c.pszKey, UprobeKeyV2("p", "/usr/bin/x", c.ullOffset));
    }
    EXPECT_EQ("p|/usr/bin/x", UprobeKey("p", "/usr/bin/x"));
    EXPECT_EQ("p||0x10", UprobeKeyV2("p", "", 0x10));
}

// Digit grouping as an en_US.UTF-8 host gets it: "," every three digits.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// Installs the grouping locale process-wide for its lifetime.
class GlobalGroupingLocale {
public:
    GlobalGroupingLocale()
        : m_previous(std::locale::global(std::locale(std::locale(), new GroupingPunct)))
    {}
    ~GlobalGroupingLocale() { std::locale::global(m_previous); }

private:
    std::locale m_previous;
};

TEST(UprobeKeys, OffsetIgnoresTheHostsGlobalLocale)
{
    const GlobalGroupingLocale grouping;
    {
        // The locale really does reach a stream built now, hex included.
        std::ostringstream os;
        os << std::hex << 0x12345678u;
        ASSERT_EQ("12,345,678", os.str());
    }
    const KeyCase cases[] = {
        {0x0, "p|/x|0x0"},
        {0xabc, "p|/x|0xabc"},
        {0x1234, "p|/x|0x1234"},
        {0x12345678, "p|/x|0x12345678"},
        {0xffffffffffffffffull, "p|/x|0xffffffffffffffff"},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(c.pszKey, UprobeKeyV2("p", "/x", c.ullOffset));
    }
}

std::vector<std::string> Keys(const LinkRegistry<int>& links)
{
    std::vector<std::string> v;
    for (const auto& e : links) {
        v.push_back(e.first.Key());
    }
    return v;
}

// Each entry part by part, with its link.
std::vector<std::tuple<int, std::string, std::string, std::string, int>> Entries(
    const LinkRegistry<int>& links)
{
    std::vector<std::tuple<int, std::string, std::string, std::string, int>> v;
    for (const auto& [id, nLink] : links) {
        v.emplace_back(static_cast<int>(id.kind), id.strProg, id.strPath, id.strOffsetHex, nLink);
    }
    return v;
}

// Every entry that the wide off of program "p" and target "/t" must leave,
// each with the key it prints.  The later ones hold "|" in a name or a path,
// so that their keys begin with the wide prefix "p|/t|", or equal the key of
// an entry that the walk takes.
struct Kept {
    LinkId id;
    const char* pszKey;
};
const Kept kKept[] = {
    {LinkId::ByName("p"), "p"},
    {LinkId::Uprobe("p", "/t"), "p|/t"},                   // first form, same program and target
    {LinkId::UprobeV2("p", "/t.1", 0x10), "p|/t.1|0x10"},  // a target that only starts the same
    {LinkId::UprobeV2("p", "/t~", 0x10), "p|/t~|0x10"},    // ... sorting after it
    {LinkId::UprobeV2("pp", "/t", 0x10), "pp|/t|0x10"},    // a program that only starts the same
    {LinkId::UprobeV2("q", "/t", 0x10), "q|/t|0x10"},
    {LinkId::UprobeV2("p", "/t|b", 0x10), "p|/t|b|0x10"},  // a path going on past a "|"
    {LinkId::UprobeV2("p", "/t|0x20", 0x30), "p|/t|0x20|0x30"},
    {LinkId::Uprobe("p", "/t|0x20"), "p|/t|0x20"},  // = a taken key
    {LinkId::Uprobe("p", "/t|"), "p|/t|"},          // = the prefix itself
    {LinkId::ByName("p|/t|0x20"), "p|/t|0x20"},     // = a taken key
    {LinkId::UprobeV2("p|/t", "", 0x20), "p|/t||0x20"},
    {LinkId::UprobeV2("p", "/t|", 0x20), "p|/t||0x20"},
    {LinkId::UprobeV2("p|", "/t", 0x20), "p||/t|0x20"},
};

TEST(EraseAllOffsets, TakesEveryOffsetOfOneProgramAndTargetInKeyOrderAndNothingElse)
{
    LinkRegistry<int> links;
    std::vector<std::string> keep;
    for (const Kept& k : kKept) {
        EXPECT_EQ(k.pszKey, k.id.Key());
        EXPECT_TRUE(links.emplace(k.id, 0).second) << k.pszKey;
        keep.push_back(k.pszKey);
    }
    // Byte order, not numeric order: "0x1000" sorts before "0x20".
    for (uint64_t off : {0x20ull, 0x1000ull, 0x0ull}) {
        links.emplace(LinkId::UprobeV2("p", "/t", off), 1);
    }

    std::vector<std::string> erased;
    std::size_t n = EraseAllOffsets(links, "p", "/t", [&](const LinkId& id, int nValue) {
        EXPECT_EQ(1, nValue);
        erased.push_back(id.Key());
    });

    EXPECT_EQ(3u, n);
    EXPECT_EQ((std::vector<std::string>{"p|/t|0x0", "p|/t|0x1000", "p|/t|0x20"}), erased);
    std::vector<std::string> left = Keys(links);
    std::sort(left.begin(), left.end());
    std::sort(keep.begin(), keep.end());
    EXPECT_EQ(keep, left);

    // Nothing matches any more: nothing is called, nothing changes.
    n = EraseAllOffsets(links, "p", "/t",
                        [&](const LinkId& id, int) { erased.push_back(id.Key()); });
    EXPECT_EQ(0u, n);
    EXPECT_EQ(3u, erased.size());
    EXPECT_EQ(keep.size(), links.size());
}

// Entries of another kind or other parts may print the very same key; each
// is its own entry, and a lookup finds only the one asked for.
TEST(LinkId, EqualKeysOfOtherKindsOrPartsAreOtherEntries)
{
    const struct {
        LinkId a;
        LinkId b;
        const char* pszKey;
    } clashes[] = {
        {LinkId::ByName("p|/t"), LinkId::Uprobe("p", "/t"), "p|/t"},
        {LinkId::ByName("p|/t|0x10"), LinkId::UprobeV2("p", "/t", 0x10), "p|/t|0x10"},
        {LinkId::Uprobe("p", "/t|0x10"), LinkId::UprobeV2("p", "/t", 0x10), "p|/t|0x10"},
        {LinkId::Uprobe("p|a", "b"), LinkId::Uprobe("p", "a|b"), "p|a|b"},
        {LinkId::UprobeV2("p|a", "b", 0x1), LinkId::UprobeV2("p", "a|b", 0x1), "p|a|b|0x1"},
        {LinkId::UprobeV2("p", "a|0x1", 0x2), LinkId::Uprobe("p", "a|0x1|0x2"), "p|a|0x1|0x2"},
    };
    for (const auto& c : clashes) {
        SCOPED_TRACE(c.pszKey);
        EXPECT_EQ(c.pszKey, c.a.Key());
        EXPECT_EQ(c.pszKey, c.b.Key());
        LinkRegistry<int> links;
        links.emplace(c.a, 1);
        EXPECT_EQ(links.end(), links.find(c.b));
        links.emplace(c.b, 2);
        ASSERT_EQ(2u, links.size());
        EXPECT_EQ(1, links.find(c.a)->second);
        EXPECT_EQ(2, links.find(c.b)->second);
        links.erase(c.b);
        EXPECT_EQ(1, links.find(c.a)->second);
    }
}

// In a registry of many entries on both sides of the range, the wide off
// takes the offsets of its program and target, and every other entry stays
// with the link it had.
TEST(EraseAllOffsets, AmongManyOthersTakesOnlyItsOwnOffsets)
{
    LinkRegistry<int> links;
    int nLink = 0;
    for (const Kept& k : kKept) {
        links.emplace(k.id, ++nLink);
    }
    const int kOthers = 5000;
    for (int i = 0; i < kOthers; ++i) {
        links.emplace(LinkId::UprobeV2("a" + std::to_string(i), "/t", 0x10), ++nLink);
        links.emplace(LinkId::UprobeV2("z" + std::to_string(i), "/t", 0x10), ++nLink);
        links.emplace(LinkId::UprobeV2("p", "/t" + std::to_string(i), 0x10), ++nLink);
    }
    const LinkRegistry<int> others = links;
    links.emplace(LinkId::UprobeV2("p", "/t", 0x10), -1);
    links.emplace(LinkId::UprobeV2("p", "/t", 0x20), -2);

    std::vector<std::pair<std::string, int>> erased;
    EraseAllOffsets(links, "p", "/t",
                    [&](const LinkId& id, int nValue) { erased.emplace_back(id.Key(), nValue); });

    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"p|/t|0x10", -1}, {"p|/t|0x20", -2}}),
              erased);
    EXPECT_EQ(Entries(others), Entries(links));
}

// The registry's order, which StopWork() and the wide off walk in, is the
// byte order of the keys as printed, whatever the kind, program, target or
// offset; entries that print alike follow one another.
TEST(LinkRegistry, WalksInTheByteOrderOfThePrintedKeys)
{
    const LinkId ids[] = {
        LinkId::UprobeV2("acc_auto", "/T", 0x10fd),
        LinkId::Uprobe("acc_up", "/T"),
        LinkId::ByName("acc_tp"),
        LinkId::Uprobe("acc_auto", "/T"),
        LinkId::ByName("acc"),
        LinkId::UprobeV2("acc_auto", "/T", 0x2),
        LinkId::UprobeV2("acc_auto", "/T/lib", 0x1),  // '/' sorts before '|'
        LinkId::UprobeV2("acc_auto", "/T.so", 0x1),
        LinkId::UprobeV2("acc", "/T", 0x1),
        LinkId::Uprobe("acc_", "/T"),
        LinkId::UprobeV2("p", "/t", 0x10),
        LinkId::ByName("p|/t|0x10"),          // prints alike
        LinkId::Uprobe("p", "/t|0x10"),       // prints alike
        LinkId::UprobeV2("\xff", "/t", 0x1),  // bytes above 0x7f sort last
        LinkId::ByName("acc\x01"),
    };
    LinkRegistry<int> links;
    std::vector<std::string> want;
    for (const LinkId& id : ids) {
        links.emplace(id, 0);
        want.push_back(id.Key());
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(std::size(ids), links.size());
    EXPECT_EQ(want, Keys(links));
}

}  // namespace
