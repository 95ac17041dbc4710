// Attachment keys and the wide-off prefix walk, without the kernel.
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
// many key comparisons the search makes.
class WatchedMap {
public:
    struct Less {
        std::size_t* pnCompares;
        bool operator()(const std::string& a, const std::string& b) const
        {
            ++*pnCompares;
            return a < b;
        }
    };
    using Inner = std::map<std::string, int, Less>;

    class iterator {
    public:
        iterator(Inner::iterator it, WatchedMap* pOwner) : m_it(it), m_pOwner(pOwner) {}
        Inner::value_type* operator->() const
        {
            m_pOwner->m_seen.insert(m_it->first);
            return &*m_it;
        }
        bool operator==(const iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const iterator& o) const { return m_it != o.m_it; }
        Inner::iterator m_it;

    private:
        WatchedMap* m_pOwner;
    };

    WatchedMap() : m_inner(Less{&m_nCompares}) {}
    void Add(const std::string& strKey) { m_inner.emplace(strKey, 0); }
    iterator lower_bound(const std::string& strKey) { return {m_inner.lower_bound(strKey), this}; }
    iterator end() { return {m_inner.end(), this}; }
    iterator erase(iterator it) { return {m_inner.erase(it.m_it), this}; }

    std::vector<std::string> Keys() const
    {
        std::vector<std::string> v;
        for (const auto& e : m_inner) {
            v.push_back(e.first);
        }
        return v;
    }

    std::size_t m_nCompares = 0;
    std::set<std::string> m_seen;

private:
    Inner m_inner;
};

TEST(ErasePrefix, TakesEveryOffsetOfOneProgramAndTargetInKeyOrderAndNothingElse)
{
    const std::string strPrefix = UprobeOffsetsPrefix("p", "/t");
    ASSERT_EQ("p|/t|", strPrefix);
    std::map<std::string, int> links;
    const std::vector<std::string> keep = {
        "p",                            // switched on by name
        UprobeKey("p", "/t"),           // first form, same program and target
        UprobeKeyV2("p", "/t.1", 0x10), // a target that only starts the same
        UprobeKeyV2("p", "/t~", 0x10),  // ... sorting after the prefix
        UprobeKeyV2("pp", "/t", 0x10),  // a program that only starts the same
        UprobeKeyV2("q", "/t", 0x10),
    };
    for (const auto& k : keep) {
        links.emplace(k, 0);
    }
    // Byte order, not numeric order: "0x1000" sorts before "0x20".
    for (uint64_t off : {0x20ull, 0x1000ull, 0x0ull}) {
        links.emplace(UprobeKeyV2("p", "/t", off), 0);
    }

    std::vector<std::string> erased;
    std::size_t n = ErasePrefix(links, strPrefix, [&](const std::string& k, int) {
        erased.push_back(k);
    });

    EXPECT_EQ(3u, n);
    EXPECT_EQ((std::vector<std::string>{"p|/t|0x0", "p|/t|0x1000", "p|/t|0x20"}), erased);
    std::vector<std::string> left;
    for (const auto& e : links) {
        left.push_back(e.first);
    }
    std::vector<std::string> expected = keep;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, left);

    // Nothing matches any more: nothing is called, nothing changes.
    n = ErasePrefix(links, strPrefix, [&](const std::string& k, int) { erased.push_back(k); });
    EXPECT_EQ(0u, n);
    EXPECT_EQ(3u, erased.size());
    EXPECT_EQ(expected.size(), links.size());
}

// The walk must cost O(k + log n): a registry of many unrelated keys on both
// sides of the range is searched, never scanned.
TEST(ErasePrefix, LooksOnlyAtTheMatchingRangeAndTheEntryAfterIt)
{
    WatchedMap links;
    const int kOthers = 20000;
    for (int i = 0; i < kOthers; ++i) {
        links.Add(UprobeKeyV2("a" + std::to_string(i), "/t", 0x10));
        links.Add(UprobeKeyV2("z" + std::to_string(i), "/t", 0x10));
    }
    links.Add(UprobeKeyV2("p", "/t", 0x10));
    links.Add(UprobeKeyV2("p", "/t", 0x20));
    links.Add(UprobeKey("p", "/t"));
    links.m_nCompares = 0;

    std::vector<std::string> erased;
    ErasePrefix(links, UprobeOffsetsPrefix("p", "/t"),
                [&](const std::string& k, int) { erased.push_back(k); });

    EXPECT_EQ((std::vector<std::string>{"p|/t|0x10", "p|/t|0x20"}), erased);
    EXPECT_EQ((std::set<std::string>{"p|/t|0x10", "p|/t|0x20", "z0|/t|0x10"}), links.m_seen);
    EXPECT_LE(links.m_nCompares, 64u);  // ~2 log2(40003)
    EXPECT_EQ(2u * kOthers + 1, links.Keys().size());
}

}  // namespace
