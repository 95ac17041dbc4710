// The tree's folders stack in the order docs/layers.txt lists them: each
// includes only the folders below it, so no include runs back up and there
// is no cycle between them; and the command reaches into the library only
// through the folders the file names for it.
#include <gtest/gtest.h>

#include <algorithm>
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

// Checks quoted and angled includes against a ranked list of folders. ParseLayers turns the list
// into an order and, for some components, a set of folders they may reach; TreeIncludes scans the
// sources and resolves each include to a file in the tree; Violations maps both ends to listed
// folders with EntryOf and reports the edges that break a rule. One test feeds Violations a small
// made-up list, so the rules are proved apart from the real tree; the other two read
// docs/layers.txt.
struct Layers {
    std::vector<std::string> order;                         // top first
    std::map<std::string, std::vector<std::string>> reach;  // component -> folders
};

// The first word decides what a line is: "reach app: lib/b base" gives reach["app"] = {lib/b,
// base}, while of another line only that first word is kept, as a folder. Blank and comment lines
// leave no word and are skipped.
Layers ParseLayers(std::istream& in)
{
    Layers layers;
    std::string strLine;
    while (std::getline(in, strLine)) {
        strLine = strLine.substr(0, strLine.find('#'));
        std::istringstream words(strLine);
        std::string strWord;
        if (!(words >> strWord)) {
            continue;
        }
        if (strWord == "reach") {
            std::string strFrom;
            words >> strFrom;
            if (!strFrom.empty() && strFrom.back() == ':') {
                strFrom.pop_back();
            }
            // The entry is made even when no folder follows, and that differs from having no reach
            // line: an empty list forbids every include out of the component, a missing one
            // forbids none. A second line for the same component adds to the first.
            std::vector<std::string>& to = layers.reach[strFrom];
            while (words >> strWord) {
                to.push_back(strWord);
            }
        } else {
            layers.order.push_back(strWord);
        }
    }
    return layers;
}

// A file that cannot be opened gives empty Layers rather than an error; EveryFolderIsListed
// catches that with its check on the size of the order.
Layers ReadLayers()
{
    std::ifstream in(MOVRA_SOURCE_DIR "/docs/layers.txt");
    return ParseLayers(in);
}

// "app/top" gives "app"; a name without a slash, such as "base", is its own component, as find
// then returns npos and substr keeps it whole.
std::string ComponentOf(const std::string& strEntry)
{
    return strEntry.substr(0, strEntry.find('/'));
}

// The listed folder a file belongs to: the longest entry its folder is in.
std::string EntryOf(const Layers& layers, const std::string& strFile)
{
    const std::string strDir = fs::path(strFile).parent_path().string();
    std::string strBest;
    for (const std::string& strEntry : layers.order) {
        // The added slash keeps a folder such as app/topper from counting as part of app/top.
        const bool bIn = strDir == strEntry || strDir.rfind(strEntry + "/", 0) == 0;
        if (bIn && strEntry.size() > strBest.size()) {
            strBest = strEntry;
        }
    }
    // For app/low/deep/z.cpp both app and app/low match, and the longer wins. Empty means that no
    // listed folder holds the file.
    return strBest;
}

struct Include {
    std::string strFile;  // both relative to the source root
    std::string strTarget;
};

// What the layers forbid among the includes, one line each.
std::vector<std::string> Violations(const Layers& layers, const std::vector<Include>& includes)
{
    // A smaller rank is higher up. emplace keeps the first position if a folder is listed twice.
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < layers.order.size(); ++i) {
        rank.emplace(layers.order[i], i);
    }
    std::vector<std::string> out;
    for (const Include& inc : includes) {
        const std::string strFrom = EntryOf(layers, inc.strFile);
        const std::string strTo = EntryOf(layers, inc.strTarget);
        const std::string strEdge = inc.strFile + " includes " + inc.strTarget;
        // This has to come before the rank lookups: operator[] would add an unlisted folder with
        // rank 0 and so treat it as the top one.
        if (strFrom.empty() || strTo.empty()) {
            out.push_back(strEdge + ", in a folder the layers do not list");
            continue;
        }
        if (strFrom == strTo) {
            continue;
        }
        // With the test's list, app/low (2) including from app/top (1) is refused, as 2 > 1.
        if (rank[strFrom] > rank[strTo]) {
            out.push_back(strEdge + ", above it (" + strTo + " is listed before " + strFrom + ")");
            continue;
        }
        const std::string strComponent = ComponentOf(strFrom);
        auto it = layers.reach.find(strComponent);
        // Reach limits only includes that leave the component; inside it the order alone decides.
        if (ComponentOf(strTo) != strComponent && it != layers.reach.end()) {
            const std::vector<std::string>& to = it->second;
            // An entry may name the exact folder or a whole component. With app's reach of lib/b
            // and base, lib/a/a.h is refused because neither lib/a nor lib is in it.
            if (std::find(to.begin(), to.end(), strTo) == to.end() &&
                std::find(to.begin(), to.end(), ComponentOf(strTo)) == to.end()) {
                out.push_back(strEdge + ", out of " + strComponent + "'s reach");
            }
        }
    }
    return out;
}

bool IsSource(const fs::path& path)
{
    const std::string strExt = path.extension();
    return strExt == ".h" || strExt == ".cpp" || strExt == ".c";
}

// Where the compiler finds a quoted include: beside the file, at its
// component's top, then in the listed folders; an angled one only among
// the public headers.  Empty when it is the system's or generated.
std::string Resolve(const Layers& layers, const std::string& strFile, const std::string& strName,
                    bool bAngled)
{
    const fs::path root = MOVRA_SOURCE_DIR;
    std::vector<fs::path> dirs;
    if (!bAngled) {
        dirs.push_back(fs::path(strFile).parent_path());
        dirs.push_back(ComponentOf(strFile));
        for (const std::string& strEntry : layers.order) {
            dirs.push_back(strEntry);
        }
    }
    dirs.push_back("include");
    // The first folder that has the file wins, so the order of dirs decides which of two headers
    // with the same name is meant.
    for (const fs::path& dir : dirs) {
        // Normalizing folds "..": app/top/../low/y.h becomes app/low/y.h, without which EntryOf
        // would place it in app/top.
        const fs::path candidate = (dir / strName).lexically_normal();
        if (fs::is_regular_file(root / candidate)) {
            return candidate.string();
        }
    }
    return "";
}

std::vector<Include> TreeIncludes(const Layers& layers)
{
    std::vector<Include> out;
    const fs::path root = MOVRA_SOURCE_DIR;
    // The opening quote or bracket is captured first, the name second. The # must be the first
    // thing on the line after blanks, so an include behind // is not taken.
    const std::regex inc("^\\s*#\\s*include\\s*([\"<])([^\">]+)[\">]");
    for (const char* pszTop : {"cli", "src", "resolver", "include"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / pszTop)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) {
                continue;
            }
            // Paths are kept relative to the root because EntryOf compares them with the folder
            // names as listed.
            const std::string strFile = fs::relative(entry.path(), root).string();
            std::ifstream in(entry.path());
            std::string strLine;
            while (std::getline(in, strLine)) {
                std::smatch m;
                if (!std::regex_search(strLine, m, inc)) {
                    continue;
                }
                const std::string strTarget = Resolve(layers, strFile, m[2], m[1] == "<");
                if (!strTarget.empty()) {
                    out.push_back({strFile, strTarget});
                }
            }
        }
    }
    return out;
}

TEST(Layers, TheCheckerFindsWhatRunsBackUp)
{
    std::istringstream text("# a comment\n"
                            "app\napp/top\napp/low\n"
                            "lib\nlib/a\nlib/b\n"
                            "base\n"
                            "reach app: lib/b base  # the rest of lib is not app's\n");
    const Layers layers = ParseLayers(text);
    ASSERT_EQ(
        (std::vector<std::string>{"app", "app/top", "app/low", "lib", "lib/a", "lib/b", "base"}),
        layers.order);
    struct Case {
        const char* pszName;
        Include inc;
        bool bFine;
    };
    const std::vector<Case> cases = {
        {"down, one folder", {"app/top/x.cpp", "app/low/y.h"}, true},
        {"within a folder", {"app/low/y.cpp", "app/low/y.h"}, true},
        {"the top files down", {"app/main.cpp", "app/top/x.h"}, true},
        {"up, one folder", {"app/low/y.cpp", "app/top/x.h"}, false},
        {"up, to the top files", {"lib/a/x.cpp", "lib/s.h"}, false},
        {"a subfolder counts as its folder", {"app/low/deep/z.cpp", "app/low/y.h"}, true},
        {"into another component, in reach", {"app/top/x.cpp", "lib/b/b.h"}, true},
        {"into another component's folder out of reach", {"app/top/x.cpp", "lib/a/a.h"}, false},
        {"into another component's top out of reach", {"app/top/x.cpp", "lib/s.h"}, false},
        {"a whole component in reach", {"app/low/y.cpp", "base/q.h"}, true},
        {"no reach line: the order alone", {"lib/a/x.cpp", "base/q.h"}, true},
        {"back up across components", {"base/q.cpp", "app/low/y.h"}, false},
        {"an unlisted folder", {"other/o.cpp", "base/q.h"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bFine, Violations(layers, {c.inc}).empty()) << c.pszName;
    }
}

TEST(Layers, EveryFolderIsListed)
{
    const Layers layers = ReadLayers();
    ASSERT_GE(layers.order.size(), 2u) << "no folders in docs/layers.txt";
    const fs::path root = MOVRA_SOURCE_DIR;
    std::vector<std::string> folders = {"cli", "src", "resolver", "include"};
    // Only the direct subfolders need an entry of their own; anything deeper counts as part of the
    // folder above it.
    for (const char* pszTop : {"cli", "src"}) {
        for (const auto& entry : fs::directory_iterator(root / pszTop)) {
            if (entry.is_directory()) {
                folders.push_back(fs::relative(entry.path(), root).string());
            }
        }
    }
    const std::vector<std::string>& order = layers.order;
    for (const std::string& strFolder : folders) {
        EXPECT_NE(order.end(), std::find(order.begin(), order.end(), strFolder))
            << strFolder << "/ is missing from docs/layers.txt";
    }
    for (const std::string& strListed : order) {
        EXPECT_TRUE(fs::is_directory(root / strListed))
            << "docs/layers.txt lists " << strListed << "/, which does not exist";
        EXPECT_EQ(1, std::count(order.begin(), order.end(), strListed))
            << strListed << " is listed twice";
    }
    for (const auto& [strFrom, to] : layers.reach) {
        for (const std::string& strTo : to) {
            EXPECT_NE(order.end(), std::find(order.begin(), order.end(), strTo))
                << "reach " << strFrom << ": " << strTo << " is not a listed folder";
        }
    }
}

TEST(Layers, IncludesRunOnlyDownward)
{
    const Layers layers = ReadLayers();
    const std::vector<Include> includes = TreeIncludes(layers);
    std::set<std::string> crossed;  // what was checked: folder to folder
    for (const Include& inc : includes) {
        // Names are those of the listed folders, so an include from a nested subfolder is recorded
        // under its entry.
        crossed.insert(EntryOf(layers, inc.strFile) + " -> " + EntryOf(layers, inc.strTarget));
    }
    // The checks found the edges they are meant for, so they cannot pass
    // by finding none.
    for (const char* pszEdge :
         {"cli -> cli/commands", "cli/run -> include", "cli/object -> src/globals",
          "src/singleton -> src/core", "src/probes -> src/core", "src/multi -> src/core",
          "src/core -> src/globals", "src/globals -> resolver"}) {
        EXPECT_TRUE(crossed.count(pszEdge)) << "no include " << pszEdge << " found";
    }
    for (const std::string& strViolation : Violations(layers, includes)) {
        ADD_FAILURE() << strViolation;
    }
}

}  // namespace
