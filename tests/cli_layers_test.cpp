// The command's folders stack in the order docs/architecture.md's layout shows: each
// includes only the folders below it, so no include runs back up and there
// is no cycle between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The cli/ sub-folders as docs/architecture.md's layout lists them, top first.
std::vector<std::string> ReadmeOrder()
{
    std::ifstream in(MOVRA_SOURCE_DIR "/docs/architecture.md");
    std::string strLine;
    bool bInCli = false;
    std::vector<std::string> order;
    const std::regex sub("^  ([a-z_]+)/ .*");
    while (std::getline(in, strLine)) {
        if (strLine.rfind("cli/ ", 0) == 0) {
            bInCli = true;
            continue;
        }
        if (!bInCli) {
            continue;
        }
        std::smatch m;
        if (std::regex_match(strLine, m, sub)) {
            order.push_back(m[1]);
        } else if (!strLine.empty() && strLine[0] != ' ') {
            break;  // the next top-level entry
        }
    }
    return order;
}

struct Include {
    std::string strFile;  // relative to cli/
    std::string strTarget;
};

std::vector<Include> CliIncludes()
{
    std::vector<Include> out;
    const fs::path root = MOVRA_SOURCE_DIR "/cli";
    const std::regex inc("^\\s*#\\s*include\\s*\"([^\"]+)\"");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string strExt = entry.path().extension();
        if (!entry.is_regular_file() || (strExt != ".h" && strExt != ".cpp" && strExt != ".c")) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string strLine;
        while (std::getline(in, strLine)) {
            std::smatch m;
            if (std::regex_search(strLine, m, inc)) {
                out.push_back({fs::relative(entry.path(), root).string(),
                               fs::path(m[1].str()).lexically_normal().string()});
            }
        }
    }
    return out;
}

std::string FolderOf(const std::string& strPath)
{
    const size_t n = strPath.find('/');
    return n == std::string::npos ? "" : strPath.substr(0, n);
}

TEST(CliLayers, EveryFolderIsPlacedInTheReadmeOrder)
{
    const std::vector<std::string> order = ReadmeOrder();
    ASSERT_GE(order.size(), 2u) << "no cli/ folders found in docs/architecture.md's layout";
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(MOVRA_SOURCE_DIR "/cli")) {
        if (entry.is_directory()) {
            folders.push_back(entry.path().filename());
        }
    }
    for (const std::string& strFolder : folders) {
        EXPECT_NE(order.end(), std::find(order.begin(), order.end(), strFolder))
            << "cli/" << strFolder << "/ is missing from docs/architecture.md's layout";
    }
    for (const std::string& strListed : order) {
        EXPECT_NE(folders.end(), std::find(folders.begin(), folders.end(), strListed))
            << "docs/architecture.md's layout lists cli/" << strListed << "/, which does not exist";
    }
}

TEST(CliLayers, IncludesRunOnlyDownward)
{
    const std::vector<std::string> order = ReadmeOrder();
    std::map<std::string, size_t> rank;  // 0 is the top
    for (size_t i = 0; i < order.size(); ++i) {
        rank[order[i]] = i + 1;
    }
    rank[""] = 0;  // main.cpp, above every folder
    const fs::path root = MOVRA_SOURCE_DIR "/cli";
    size_t nChecked = 0;
    for (const Include& inc : CliIncludes()) {
        if (!fs::exists(root / inc.strTarget)) {
            continue;  // the library's, the resolver's or the system's
        }
        const std::string strFrom = FolderOf(inc.strFile);
        const std::string strTo = FolderOf(inc.strTarget);
        ASSERT_TRUE(rank.count(strFrom) && rank.count(strTo)) << inc.strFile << " -> " << inc.strTarget;
        if (strFrom == strTo) {
            continue;
        }
        ++nChecked;
        EXPECT_LT(rank[strFrom], rank[strTo])
            << "cli/" << inc.strFile << " includes " << inc.strTarget << ", above it";
    }
    EXPECT_GT(nChecked, 0u);
}

}  // namespace
