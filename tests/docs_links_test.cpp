// README.md is a front page that links into docs/: every relative link in
// it and in docs/*.md must name a file that exists and, with #anchor, a
// heading of that file, as the forge renders them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text a reader sees as prose: fenced blocks and code spans dropped,
// so that a lambda's "[&](int" or a shell "[ -n ]" is not read as a link.
std::string Prose(const std::string& strText)
{
    std::istringstream in(strText);
    std::string strLine;
    std::string strOut;
    bool bFence = false;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("```", 0) == 0) {
            bFence = !bFence;
            strOut += '\n';
            continue;
        }
        strOut += bFence ? std::string() : strLine;
        strOut += '\n';
    }
    return std::regex_replace(strOut, std::regex("`[^`]*`"), "");
}

// A heading's anchor: lower case, spaces to '-', and every other byte that
// is not a letter, digit, '-' or '_' dropped (bytes past ASCII are kept).
std::string Slug(const std::string& strHeading)
{
    std::string strOut;
    for (unsigned char c : strHeading) {
        if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
            strOut += static_cast<char>(std::tolower(c));
        } else if (c == ' ') {
            strOut += '-';
        }
    }
    return strOut;
}

std::set<std::string> Anchors(const std::string& strText)
{
    std::set<std::string> out;
    std::map<std::string, int> seen;
    std::istringstream in(strText);
    std::string strLine;
    bool bFence = false;
    const std::regex heading("^#{1,6} +(.*?) *$");
    while (std::getline(in, strLine)) {
        if (strLine.rfind("```", 0) == 0) {
            bFence = !bFence;
            continue;
        }
        std::smatch m;
        if (!bFence && std::regex_match(strLine, m, heading)) {
            const std::string strSlug = Slug(m[1]);
            const int n = seen[strSlug]++;
            out.insert(n == 0 ? strSlug : strSlug + "-" + std::to_string(n));
        }
    }
    return out;
}

// The relative links of a document at `dir` that lead nowhere, each as
// written.  `read` gives a linked file's text (empty path: none).
template <typename Read>
std::vector<std::string> BrokenLinks(const std::string& strText, const std::string& strSelfAnchors,
                                     const fs::path& dir, Read read)
{
    std::vector<std::string> out;
    const std::string strProse = Prose(strText);
    const std::regex link("\\]\\(([^)\\s]+)\\)");
    for (std::sregex_iterator it(strProse.begin(), strProse.end(), link), end; it != end; ++it) {
        const std::string strTarget = (*it)[1];
        if (strTarget.find("://") != std::string::npos || strTarget.rfind("mailto:", 0) == 0) {
            continue;
        }
        const size_t nHash = strTarget.find('#');
        const std::string strFile = strTarget.substr(0, nHash);
        const std::string strAnchor = nHash == std::string::npos ? "" : strTarget.substr(nHash + 1);
        std::string strAnchorText = strSelfAnchors;
        if (!strFile.empty()) {
            std::string strLinked;
            if (!read(dir / strFile, strLinked)) {
                out.push_back(strTarget);
                continue;
            }
            strAnchorText = strLinked;
        }
        if (!strAnchor.empty() && !Anchors(strAnchorText).count(strAnchor)) {
            out.push_back(strTarget);
        }
    }
    return out;
}

bool ReadFromDisk(const fs::path& path, std::string& strOut)
{
    if (!fs::exists(path)) {
        return false;
    }
    strOut = fs::is_regular_file(path) ? ReadAll(path) : std::string();
    return true;
}

TEST(DocsLinks, TheCheckerFindsWhatIsBroken)
{
    const std::map<std::string, std::string> files = {
        {"d/guide.md",
         "# The guide\n\n## Two faces: the singleton and `movra::Probes`\n\n## Notes\n\n## Notes\n"},
        {"d/x.txt", "plain"},
    };
    auto read = [&](const fs::path& path, std::string& strOut) {
        auto it = files.find(path.lexically_normal().string());
        if (it == files.end()) {
            return false;
        }
        strOut = it->second;
        return true;
    };
    struct Case {
        const char* pszName;
        std::string strText;
        std::vector<std::string> broken;
    };
    const std::vector<Case> cases = {
        {"a file that exists", "see [it](guide.md)", {}},
        {"a file that does not", "see [it](gone.md) and [x](x.txt)", {"gone.md"}},
        {"a heading with code and punctuation",
         "[two](guide.md#two-faces-the-singleton-and-movraprobes)",
         {}},
        {"an anchor no heading makes", "[two](guide.md#two-faces)", {"guide.md#two-faces"}},
        {"a repeated heading's second anchor",
         "[n](guide.md#notes-1) [m](guide.md#notes-2)",
         {"guide.md#notes-2"}},
        {"an anchor in the same file", "# Top\n[up](#top) [no](#bottom)", {"#bottom"}},
        {"a link across a line break", "[the\nguide](gone.md)", {"gone.md"}},
        {"brackets in code are not links",
         "```c++\nauto f = [&](int cpu) {};\n```\n`[&](int x)` and [web](https://example.org/x)",
         {}},
        {"a file up a folder", "[g](../d/guide.md#notes)", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.broken, BrokenLinks(c.strText, c.strText, "d", read)) << c.pszName;
    }
}

TEST(DocsLinks, EveryRelativeLinkResolves)
{
    const fs::path root = MOVRA_SOURCE_DIR;
    std::vector<fs::path> docs = {root / "README.md"};
    for (const auto& entry : fs::directory_iterator(root / "docs")) {
        if (entry.path().extension() == ".md") {
            docs.push_back(entry.path());
        }
    }
    ASSERT_GT(docs.size(), 1u) << "no docs/*.md";
    for (const fs::path& doc : docs) {
        const std::string strText = ReadAll(doc);
        for (const std::string& strBroken :
             BrokenLinks(strText, strText, doc.parent_path(), ReadFromDisk)) {
            ADD_FAILURE() << fs::relative(doc, root).string() << " links to " << strBroken
                          << ", which is not there";
        }
    }
}

}  // namespace
