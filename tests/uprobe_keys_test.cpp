// Attachment keys, the registry's entries and the wide off walk, without
// the kernel.
#include "link_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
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
        {0x0, "p|/usr/bin/x|0x0"},
        {0x4f0, "p|/usr/bin/x|0x4f0"},
        {0xABC, "p|/usr/bin/x|0xabc"},
        {31, "p|/usr/bin/x|0x1f"},
        {0x1000, "p|/usr/bin/x|0x1000"},
        {0xffffffffffffffffull, "p|/usr/bin/x|0xffffffffffffffff"},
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
    {
    }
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

// A map-like wrapper that counts how many entries the walk looks at and how
// many comparisons the search makes.
class WatchedMap {
public:
    struct Less {
        std::size_t* pnCompares;
        bool operator()(const LinkId& a, const LinkId& b) const
        {
            ++*pnCompares;
            return a < b;
        }
    };
    using Inner = std::map<LinkId, int, Less>;

    class iterator {
    public:
        iterator(Inner::iterator it, WatchedMap* pOwner) : m_it(it), m_pOwner(pOwner) {}
        Inner::value_type* operator->() const
        {
            m_pOwner->m_seen.insert(m_it->first.Key());
            return &*m_it;
        }
        bool operator==(const iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const iterator& o) const { return m_it != o.m_it; }
        Inner::iterator m_it;

    private:
        WatchedMap* m_pOwner;
    };

    WatchedMap() : m_inner(Less{&m_nCompares}) {}
    void Add(const LinkId& id) { m_inner.emplace(id, 0); }
    iterator lower_bound(const LinkId& id) { return {m_inner.lower_bound(id), this}; }
    iterator end() { return {m_inner.end(), this}; }
    iterator erase(iterator it) { return {m_inner.erase(it.m_it), this}; }
    std::size_t size() const { return m_inner.size(); }

    std::size_t m_nCompares = 0;
    std::set<std::string> m_seen;

private:
    Inner m_inner;
};

std::vector<std::string> Keys(const LinkRegistry<int>& links)
{
    std::vector<std::string> v;
    for (const auto& e : links) {
        v.push_back(e.first.Key());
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
    {LinkId::Uprobe("p", "/t"), "p|/t"},             // first form, same program and target
    {LinkId::UprobeV2("p", "/t.1", 0x10), "p|/t.1|0x10"},  // a target that only starts the same
    {LinkId::UprobeV2("p", "/t~", 0x10), "p|/t~|0x10"},    // ... sorting after it
    {LinkId::UprobeV2("pp", "/t", 0x10), "pp|/t|0x10"},    // a program that only starts the same
    {LinkId::UprobeV2("q", "/t", 0x10), "q|/t|0x10"},
    {LinkId::UprobeV2("p", "/t|b", 0x10), "p|/t|b|0x10"},    // a path going on past a "|"
    {LinkId::UprobeV2("p", "/t|0x20", 0x30), "p|/t|0x20|0x30"},
    {LinkId::Uprobe("p", "/t|0x20"), "p|/t|0x20"},           // = a taken key
    {LinkId::Uprobe("p", "/t|"), "p|/t|"},                   // = the prefix itself
    {LinkId::ByName("p|/t|0x20"), "p|/t|0x20"},              // = a taken key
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
    n = EraseAllOffsets(links, "p", "/t", [&](const LinkId& id, int) {
        erased.push_back(id.Key());
    });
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

// The walk must cost O(k + log n): a registry of many unrelated entries on
// both sides of the range is searched, never scanned.
TEST(EraseAllOffsets, LooksOnlyAtTheMatchingRangeAndTheEntryAfterIt)
{
    WatchedMap links;
    const int kOthers = 20000;
    for (int i = 0; i < kOthers; ++i) {
        links.Add(LinkId::UprobeV2("a" + std::to_string(i), "/t", 0x10));
        links.Add(LinkId::UprobeV2("z" + std::to_string(i), "/t", 0x10));
    }
    links.Add(LinkId::UprobeV2("p", "/t", 0x10));
    links.Add(LinkId::UprobeV2("p", "/t", 0x20));
    links.Add(LinkId::Uprobe("p", "/t"));
    links.m_nCompares = 0;

    std::vector<std::string> erased;
    EraseAllOffsets(links, "p", "/t", [&](const LinkId& id, int) { erased.push_back(id.Key()); });

    EXPECT_EQ((std::vector<std::string>{"p|/t|0x10", "p|/t|0x20"}), erased);
    EXPECT_EQ((std::set<std::string>{"p|/t|0x10", "p|/t|0x20", "z0|/t|0x10"}), links.m_seen);
    EXPECT_LE(links.m_nCompares, 64u);  // ~2 log2(40003)
    EXPECT_EQ(2u * kOthers + 1, links.size());
}

}  // namespace
