// Checks that every ELF executable and shared object under the given trees
// has a run path made only of $ORIGIN-relative and absolute directories.
//
//   movra_runpath_check [--skip DIR]... [--require FILE]... [--require-name NAME]... TREE...
//
// --skip leaves out a subtree (compiler probes, scratch work of other tests);
// --require names files, and --require-name file names, that must be among
// those checked, so that a tree that lost its binaries cannot pass.  Exits 0
// when all is well, 1 otherwise.
#include "run_path.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Canonical(const std::string& strPath)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(strPath, ec);
    return ec ? strPath : p.string();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> vTrees, vSkip, vRequire, vRequireName;
    bool bUsage = false;
    for (int i = 1; i < argc && !bUsage; ++i) {
        const std::string strArg = argv[i];
        if ((strArg == "--skip" || strArg == "--require") && i + 1 < argc) {
            (strArg == "--skip" ? vSkip : vRequire).push_back(Canonical(argv[++i]));
        } else if (strArg == "--require-name" && i + 1 < argc) {
            vRequireName.push_back(argv[++i]);
        } else if (!strArg.empty() && strArg[0] != '-') {
            vTrees.push_back(strArg);
        } else {
            bUsage = true;
        }
    }
    if (bUsage || vTrees.empty()) {
        std::fprintf(
            stderr,
            "usage: %s [--skip DIR]... [--require FILE]... [--require-name NAME]... TREE...\n",
            argv[0]);
        return 2;
    }

    bool bOk = true;
    std::set<std::string> seen, seenNames;
    for (const std::string& strTree : vTrees) {
        std::error_code ec;
        fs::recursive_directory_iterator it(strTree, ec), end;
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", strTree.c_str(), ec.message().c_str());
            return 1;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) {
                std::fprintf(stderr, "%s: %s\n", strTree.c_str(), ec.message().c_str());
                return 1;
            }
            const std::string strPath = it->path().string();
            if (it->is_directory() &&
                std::find(vSkip.begin(), vSkip.end(), Canonical(strPath)) != vSkip.end()) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink() || !it->is_regular_file()) {
                continue;
            }
            movra_test::ElfRunPaths paths;
            std::string strError;
            if (!movra_test::ReadElfRunPaths(strPath, paths, strError)) {
                std::fprintf(stderr, "%s\n", strError.c_str());
                bOk = false;
                continue;
            }
            if (!paths.bElf) {
                continue;
            }
            seen.insert(Canonical(strPath));
            seenNames.insert(it->path().filename().string());
            const std::string strLoose = movra_test::DescribeLooseRunPaths(strPath, paths);
            if (!strLoose.empty()) {
                std::fputs(strLoose.c_str(), stdout);
                bOk = false;
            }
        }
    }
    for (const std::string& strFile : vRequire) {
        if (seen.count(strFile) == 0) {
            std::printf("%s: not found among the ELF files checked\n", strFile.c_str());
            bOk = false;
        }
    }
    for (const std::string& strName : vRequireName) {
        if (seenNames.count(strName) == 0) {
            std::printf("no %s among the ELF files checked\n", strName.c_str());
            bOk = false;
        }
    }
    std::printf("%zu ELF files checked: %s\n", seen.size(), bOk ? "all run paths fixed" : "FAILED");
    return bOk ? 0 : 1;
}
