// How a probe target is resolved, case by case: the library shorthand, C++
// names through the demangler, globs, and separate debug files.  Pure
// resolution, no kernel.
#include "debug_file.h"
#include "demangle.h"
#include "file_io.h"
#include "file_search.h"
#include "numbers.h"
#include "probe_target.h"
#include "root_path.h"
#include "symbol_offset.h"
#include "symbol_resolver.h"
#include "target_files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using movra::Hex;
using movra_test::OffsetOf;
using movra_test::ReadFile;
using movra_test::TempDir;
using movra_test::WriteFile;

namespace {

// Runs target resolution on real ELF files, from a bare name to a file offset, and compares the
// outcome with the dynamic loader, readelf and OffsetOf. The first tests take the steps singly:
// file search, name matching, demangling, links under a root. The later ones go through
// ResolveTarget, which fills a TargetResolution with matches and notes, or else a ResolveReason
// that FormatReason turns into text. The last ones cover the sharing of opened files through
// TargetFiles and the symbols taken from separate debug files. SearchPlaces changes the
// environment and working directory of the whole process, so these tests cannot run in parallel
// threads.
const std::string kProbeLib = MOVRA_RV_PROBE;

// Follows every link, so that two spellings of one file compare equal. A path that cannot be
// resolved gives an empty string, which the tables below read as "expect an error".
std::string Real(const std::string& strPath)
{
    char sz[PATH_MAX];
    return realpath(strPath.c_str(), sz) != nullptr ? sz : "";
}

// Where the loader itself finds a library: the expectation for the shorthand.
std::string LoaderPath(const char* pszSoname)
{
    // RTLD_NOLOAD asks first for a copy that is already mapped, and only when there is none is the
    // library loaded. The handle is kept open, so the link map read below stays valid.
    void* p = dlopen(pszSoname, RTLD_NOW | RTLD_NOLOAD);
    if (p == nullptr) {
        p = dlopen(pszSoname, RTLD_NOW);
    }
    link_map* pMap = nullptr;
    // The order of the tests matters: dlinfo needs a handle, and pMap is only looked at once
    // dlinfo has reported success.
    if (p == nullptr || dlinfo(p, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr) {
        return "";
    }
    return Real(pMap->l_name);
}

TEST(Shorthand, BareNamesFindWhatTheLoaderLoads)
{
    // The expected paths are worked out on the machine that runs the test, since library
    // directories differ between systems. A library that the loader cannot open there yields an
    // empty path, and its row then expects the lookup to fail too.
    const struct {
        const char* pszName;
        std::string strExpected;  // "" : an error
    } cases[] = {
        {"c", LoaderPath("libc.so.6")},
        {"libc", LoaderPath("libc.so.6")},
        {"libc.so.6", LoaderPath("libc.so.6")},
        {"m", LoaderPath("libm.so.6")},
        {"stdc++", LoaderPath("libstdc++.so.6")},
        {"elf", LoaderPath("libelf.so.1")},
        {"ls", Real("/usr/bin/ls")},
        {"movra-no-such-thing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        movra::FoundFile found;
        movra::ResolveReason why;
        const bool bOk = movra::LocateFile(c.pszName, -1, found, why);
        const std::string& strWhy = why.strDetail;
        if (c.strExpected.empty()) {
            EXPECT_FALSE(bOk);
            // The message has to quote the name as it was typed, not a form such as lib<name>.so
            // that the search made from it.
            EXPECT_NE(std::string::npos,
                      strWhy.find("no file named '" + std::string(c.pszName) + "'"))
                << strWhy;
            continue;
        }
        ASSERT_TRUE(bOk) << strWhy;
        EXPECT_EQ('/', found.strPath[0]);
        // Both sides go through Real because the search may name a link, such as a soname, where
        // the loader reports another spelling of the same file.
        EXPECT_EQ(c.strExpected, Real(found.strPath));
        EXPECT_FALSE(found.strHow.empty());
    }
}

// Environment and working directory for one test, put back afterwards.
class SearchPlaces {
public:
    // The old values are all saved before the first one is changed, since the destructor has
    // nothing else to restore from. A constructor cannot use gtest's ASSERT macros, so failure is
    // left in Ok(), which the test must check before it relies on the new places.
    SearchPlaces(const std::string& strLibraryPath, const std::string& strPath,
                 const std::string& strCwd)
    {
        m_strOldPath = Env("PATH");
        m_strOldLibraryPath = Env("LD_LIBRARY_PATH");
        // Env gives an empty string both for an unset variable and for an empty one. This flag
        // keeps the two apart, so that the destructor unsets what was not there before.
        m_bHadLibraryPath = std::getenv("LD_LIBRARY_PATH") != nullptr;
        char sz[PATH_MAX];
        m_strOldCwd = getcwd(sz, sizeof sz) != nullptr ? sz : "/";
        // This steers the search under test but not dlopen in this process: glibc's loader reads
        // LD_LIBRARY_PATH once, at program start. LoaderPath therefore still gives the system's
        // own library.
        setenv("LD_LIBRARY_PATH", strLibraryPath.c_str(), 1);
        setenv("PATH", strPath.c_str(), 1);
        m_bOk = chdir(strCwd.c_str()) == 0;
    }
    // Runs on every way out of the test, a failed ASSERT included, since that is a plain return. A
    // failed chdir is reported with ADD_FAILURE, which does not return and so may be used in a
    // destructor.
    ~SearchPlaces()
    {
        setenv("PATH", m_strOldPath.c_str(), 1);
        if (m_bHadLibraryPath) {
            setenv("LD_LIBRARY_PATH", m_strOldLibraryPath.c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");
        }
        if (chdir(m_strOldCwd.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << m_strOldCwd;
        }
    }
    bool Ok() const { return m_bOk; }

private:
    static std::string Env(const char* pszName)
    {
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        const char* psz = std::getenv(pszName);
        return psz != nullptr ? psz : "";
    }
    std::string m_strOldPath, m_strOldLibraryPath, m_strOldCwd;
    bool m_bHadLibraryPath = false;
    bool m_bOk = false;
};

// The order of the search, stage by stage: the exact name (working
// directory, then the library directories), lib<name>.so*, then PATH; a
// later stage is reached only when every earlier one has nothing.
TEST(Shorthand, LookupOrder)
{
    movra_test::TempDir tmp("movra-search");
    ASSERT_TRUE(tmp.Ok());
    const std::string strElf = "cp '" + kProbeLib + "' ";
    const std::string strWork = tmp.Path("work"), strLibs = tmp.Path("libs"),
                      strBin = tmp.Path("bin");
    // One ELF file is copied under many names, so only name and place can decide a case. x1 is in
    // all three places, in libs as libx1.so.1; x2 is in libs and bin; x3 is in libs both bare and
    // versioned, and in bin. The copies run after the cd, so kProbeLib has to be an absolute path.
    const std::string strSetup =
        "mkdir '" + strWork + "' '" + strLibs + "' '" + strBin + "' && cd '" + tmp.Dir() + "' && " +
        strElf + "work/x1 && " + strElf + "libs/x2 && " + strElf + "libs/libx1.so.1 && " + strElf +
        "libs/libx3.so && " + strElf +
        "libs/libx3.so.2 && echo 'GROUP ( libc.so.6 )' > libs/libx5.so && " +
        "for f in x1 x2 x3 x4 x5 x6; do " + strElf + "bin/$f; chmod 755 bin/$f; done && " + strElf +
        "bin/x7 && chmod 644 bin/x7";
    ASSERT_EQ(0, std::system(strSetup.c_str()));
    // Declared after tmp and so destroyed before it: the working directory is back in its old
    // place by the time the temporary directory goes.
    SearchPlaces places(strLibs, strBin, strWork);
    ASSERT_TRUE(places.Ok());
    // Each row leaves a decoy in a later stage where it can. x5 has a libx5.so that is only text,
    // so the search must pass over it and go on to PATH. x7 is on PATH with mode 644 and nowhere
    // else, so nothing is found. c is not in libs, which leaves the loader's cache to supply it.
    const struct {
        const char* pszName;
        std::string strPath;  // "": not found
        const char* pszHow;
    } cases[] = {
        {"x1", strWork + "/x1", "in the working directory"},  // before lib<name>.so* and PATH
        {"x2", strLibs + "/x2", "found in LD_LIBRARY_PATH"},  // an exact name before PATH
        {"x3", strLibs + "/libx3.so.2",
         "found in LD_LIBRARY_PATH"},  // lib<name>.so*, the versioned name
        {"libx3", strLibs + "/libx3.so.2", "found in LD_LIBRARY_PATH"},
        {"x4", strBin + "/x4", "found on PATH"},
        {"x5", strBin + "/x5", "found on PATH"},  // libx5.so is a linker script
        {"c", LoaderPath("libc.so.6"), "found through the loader's cache (ld.so.cache)"},
        {"x7", "", nullptr},  // not executable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        movra::FoundFile found;
        movra::ResolveReason why;
        const bool bOk = movra::LocateFile(c.pszName, -1, found, why);
        const std::string& strWhy = why.strDetail;
        // A row without a path ends here, before its null pszHow could be used.
        if (c.strPath.empty()) {
            EXPECT_FALSE(bOk) << found.strPath;
            continue;
        }
        ASSERT_TRUE(bOk) << strWhy;
        EXPECT_EQ(Real(c.strPath), Real(found.strPath));
        EXPECT_EQ(c.pszHow, found.strHow);
    }
}

TEST(Shorthand, NameRules)
{
    // A short name stands for lib, the name, .so and perhaps a version. So c fits libc.so.6, but
    // not libcrypt.so.1 or libc-2.36.so, where something else follows "libc". A name that already
    // begins with lib is tried both ways: libc fits libc.so.6 and also liblibc.so. bExact is true
    // only where the two strings are equal.
    const struct {
        const char* pszName;
        const char* pszFile;
        bool bMatch;
        bool bExact;
    } cases[] = {
        {"c", "libc.so.6", true, false},
        {"c", "libc.so", true, false},
        {"c", "libcrypt.so.1", false, false},
        {"c", "libc-2.36.so", false, false},
        {"c", "c", true, true},
        {"libc", "libc.so.6", true, false},
        {"libc", "liblibc.so", true, false},
        {"z", "libz.so.1.2.13", true, false},
        {"z", "libzstd.so.1", false, false},
        {"libc.so.6", "libc.so.6", true, true},
        {"stdc++", "libstdc++.so.6", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + " " + c.pszFile);
        // Starts as the opposite of the expected value, so a match that forgets to set it fails
        // the check. After a mismatch its value is not looked at.
        bool bExact = !c.bExact;
        EXPECT_EQ(c.bMatch, movra::BareNameMatches(c.pszName, c.pszFile, bExact));
        if (c.bMatch) {
            EXPECT_EQ(c.bExact, bExact);
        }
    }
    // The loader loads the versioned name; a bare .so is often a linker script.
    EXPECT_TRUE(movra::PreferLibraryName("libc.so.6", "libc.so"));
    // The first argument is the candidate and the second its rival, so swapping them has to turn
    // the answer round.
    EXPECT_FALSE(movra::PreferLibraryName("libc.so", "libc.so.6"));
    // Between two versioned names the shorter one wins, here the soname over the full version.
    EXPECT_TRUE(movra::PreferLibraryName("libz.so.1", "libz.so.1.2.13"));
}

TEST(Demangler, NamesWithoutTheirParameters)
{
    // Removes the parameter list, what follows it and a leading return type, as in "void
    // ns::f<int>(int)". The cut cannot simply be made at the first parenthesis: the ones in
    // operator() and in (anonymous namespace) are part of the name, and the < of operator< opens
    // no template arguments.
    const char* const cases[][2] = {
        {"ns::K::m(int) const", "ns::K::m"},
        {"ns::K::m(long, int)", "ns::K::m"},
        {"void ns::f<int>(int)", "ns::f<int>"},
        {"ns::K::operator()(int)", "ns::K::operator()"},
        {"ns::K::operator<(ns::K const&) const", "ns::K::operator<"},
        {"(anonymous namespace)::g(char)", "(anonymous namespace)::g"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c[1], movra::WithoutParameters(c[0])) << c[0];
    }
    // Only what follows the closing parenthesis goes (const, volatile, &&); the parameters stay,
    // so overloads can still be told apart.
    const char* const qualified[][2] = {
        {"ns::K::m(int) const", "ns::K::m(int)"},
        {"ns::K::m(int) const &&", "ns::K::m(int)"},
        {"ns::K::operator()(int) volatile", "ns::K::operator()(int)"},
        {"plain", "plain"},
    };
    for (const auto& c : qualified) {
        EXPECT_EQ(c[1], movra::WithoutQualifiers(c[0])) << c[0];
    }
    // Makes spellings comparable whatever spaces the user typed. A space survives only between two
    // words, as in "unsigned int" or "anonymous namespace", where dropping it would change the
    // name; around commas and parentheses it goes.
    const char* const compact[][2] = {
        {"ns::K::m(long, int)", "ns::K::m(long,int)"},
        {" ns::K::m( unsigned  int ,char const* ) const",
         "ns::K::m(unsigned int,char const*)const"},
        {"(anonymous namespace)::g(char)", "(anonymous namespace)::g(char)"},
        {"ns::f<int, long>(int)", "ns::f<int,long>(int)"},
    };
    for (const auto& c : compact) {
        EXPECT_EQ(c[1], movra::Compact(c[0])) << c[0];
    }
    EXPECT_EQ("movra_rv::Shape::area(long, int)", movra::Demangle("_ZN8movra_rv5Shape4areaEli"));
    // An empty result means "not a C++ name", so a caller has to fall back on the raw symbol. The
    // _Z prefix alone is not enough: _Znot_mangled has it and still does not demangle.
    EXPECT_EQ("", movra::Demangle("movra_rv_sled"));
    EXPECT_EQ("", movra::Demangle("_Znot_mangled"));
}

// A process's root is a directory here: its links, absolute ones included,
// lead where they lead for that process, and never out of its root.
TEST(RootPaths, LinksAreFollowedInsideTheRoot)
{
    movra_test::TempDir root("movra-root");
    ASSERT_TRUE(root.Ok());
    const std::string strRoot = root.Dir();
    ASSERT_EQ(
        0,
        std::system(
            ("mkdir -p '" + strRoot + "/real' && echo x > '" + strRoot + "/real/lib.so'").c_str()));
    // Each link tries one way to go astray. abs and dir are absolute and must start again at the
    // root given, not at the machine's; up climbs higher than the root and has to stop there;
    // chain needs two steps; loop points to itself; passwd names a file that exists outside this
    // root but not in it.
    const char* const links[][2] = {
        {"abs", "/real/lib.so"}, {"rel", "real/./lib.so"},
        {"dir", "/real"},        {"up", "../../../real/lib.so"},
        {"chain", "/abs"},       {"real/back", ".."},
        {"loop", "/loop"},       {"passwd", "/etc/passwd"},
    };
    for (const auto& l : links) {
        ASSERT_EQ(0, symlink(l[1], (strRoot + "/" + l[0]).c_str())) << l[0];
    }
    // Traced for /real/back/dir/./lib.so: back is "..", which leads from /real to /; dir leads to
    // /real again; "." adds nothing; the result is /real/lib.so. In /missing/../real/lib.so the
    // ".." is not folded away, because a directory that does not exist cannot be left, and opening
    // that path has to fail.
    const struct {
        const char* pszPath;
        const char* pszInside;  // nullptr: a link loop
    } cases[] = {
        {"/real/lib.so", "/real/lib.so"},
        {"/abs", "/real/lib.so"},
        {"/rel", "/real/lib.so"},
        {"/dir/lib.so", "/real/lib.so"},
        {"/up", "/real/lib.so"},
        {"/chain", "/real/lib.so"},
        {"/real/back/dir/./lib.so", "/real/lib.so"},
        {"/../../real/lib.so/", "/real/lib.so"},
        {"/passwd", "/etc/passwd"},
        {"/missing/../real/lib.so", "/missing/../real/lib.so"},
        {"/", "/"},
        {"/loop", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        std::string strInside, strWhy;
        const bool bOk = movra::PathInRoot(strRoot, c.pszPath, strInside, strWhy);
        if (c.pszInside == nullptr) {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(std::string(c.pszPath) + ": Too many levels of symbolic links", strWhy);
            // OpenablePath has no error text to give, so a loop shows as an empty path.
            EXPECT_EQ("", movra::OpenablePath(strRoot, c.pszPath));
            continue;
        }
        ASSERT_TRUE(bOk) << strWhy;
        EXPECT_EQ(c.pszInside, strInside);
        EXPECT_EQ(strRoot + strInside, movra::OpenablePath(strRoot, c.pszPath));
    }
    // The walk by descriptor reaches the same files, and opens nothing the
    // path walk does not name.
    const int nRoot = open(strRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, nRoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("by descriptor: ") + c.pszPath);
        std::string strInside, strWhy;
        const int fd = movra::OpenInRoot(nRoot, c.pszPath, strInside, strWhy);
        struct stat want, got;
        // The expectation is taken from the directory itself. /passwd and /missing/../real/lib.so
        // have a pszInside that does not exist under the root, so they must give "No such file"
        // and not a file from outside. The null test comes first because a null pointer must not
        // be appended to a string.
        if (c.pszInside == nullptr || stat((strRoot + c.pszInside).c_str(), &want) != 0) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.pszInside == nullptr ? "cannot open: Too many levels of symbolic links"
                                             : "cannot open: No such file or directory",
                      strWhy);
            continue;
        }
        ASSERT_LE(0, fd) << strWhy;
        EXPECT_EQ(c.pszInside, strInside);
        ASSERT_EQ(0, fstat(fd, &got));
        // Device and inode together identify a file, so this shows that both walks end at the same
        // one, however the path was spelled.
        EXPECT_EQ(want.st_ino, got.st_ino);
        EXPECT_EQ(want.st_dev, got.st_dev);
        // The descriptor from OpenInRoot belongs to the caller.
        close(fd);
    }
    close(nRoot);
    // This process's /etc/passwd is not the root's: opening the link finds nothing.
    struct stat st;
    EXPECT_NE(0, stat(movra::OpenablePath(strRoot, "/passwd").c_str(), &st));
    // Our own root: paths stay as given, for the kernel to resolve.
    EXPECT_EQ("/abs/x", movra::OpenablePath("", "/abs/x"));
}

// One row of the table in CxxNamesAndGlobs. pszError has two uses: with an empty vecMangled it
// must appear in the error, otherwise in one of the notes, and null means that the notes are not
// looked at.
struct TargetCase {
    const char* pszSymbol;
    std::vector<const char*> vecMangled;  // what it resolves to, in order; empty: an error
    const char* pszError;                 // part of the error, or of a note
};

// The resolver's reason, formatted as the commands show it.
bool ResolveText(const movra::TargetRequest& req, movra::TargetResolution& res,
                 std::string& strError)
{
    // A fresh reason for each call, so that text from an earlier failure cannot show up in a later
    // result.
    movra::ResolveReason why;
    const bool bOk = movra::ResolveTarget(req, res, why);
    strError = movra::FormatReason(why);
    return bOk;
}

TEST(TargetResolution, CxxNamesAndGlobs)
{
    // area has two overloads, (long) and (long, int), so its bare name is refused, while perimeter
    // has one and resolves. A qualifier may be left out, as with volume(long), but a wrong one
    // such as && matches nothing. The addend rule is traced by the clone of size 0x5: offsets 0 to
    // 4 lie inside it, so +5 is the first one refused.
    const TargetCase cases[] = {
        {"movra_rv::Shape::perimeter", {"_ZN8movra_rv5Shape9perimeterEl"}, nullptr},
        {"movra_rv::Shape::area(long)", {"_ZN8movra_rv5Shape4areaEl"}, nullptr},
        {"movra_rv::Shape::area(long, int)", {"_ZN8movra_rv5Shape4areaEli"}, nullptr},
        {"_ZN8movra_rv5Shape4areaEl", {"_ZN8movra_rv5Shape4areaEl"}, nullptr},
        {"movra_rv::Shape::area",
         {},
         "is ambiguous: 2 functions have that name: movra_rv::Shape::area(long) at 0x"},
        {"movra_rv::Shape::area(char)", {}, "no such symbol"},
        {"movra_rv::Shape::area( long,int )", {"_ZN8movra_rv5Shape4areaEli"}, nullptr},
        {"movra_rv::Box::volume(long) const", {"_ZNK8movra_rv3Box6volumeEl"}, nullptr},
        {"movra_rv::Box::volume(long)", {"_ZNK8movra_rv3Box6volumeEl"}, nullptr},
        {"movra_rv::Box::volume", {"_ZNK8movra_rv3Box6volumeEl"}, nullptr},
        {"movra_rv::Box::volume(long) &&", {}, "no such symbol"},
        {"movra_rv::Shape::area*",
         {"_ZN8movra_rv5Shape4areaEl", "_ZN8movra_rv5Shape4areaEli"},
         nullptr},
        {"movra_rv::Shape::*",
         {"_ZN8movra_rv5Shape4areaEl", "_ZN8movra_rv5Shape4areaEli",
          "_ZN8movra_rv5Shape9perimeterEl"},
         nullptr},
        {"movra_rv_glob_*",
         {"movra_rv_glob_one", "movra_rv_glob_three", "movra_rv_glob_two"},
         "skipped movra_rv_glob_ifunc: an IFUNC"},
        {"movra_rv_glob_t*", {"movra_rv_glob_three", "movra_rv_glob_two"}, nullptr},
        {"movra_rv_glob_i*",
         {},
         "no function matches the glob (2 IFUNC, import or ambiguous names skipped)"},
        {"movra_rv_nothing_*", {}, "no function matches the glob"},
        {"movra_rv_glob_*+4", {}, "an addend cannot follow a glob"},
        // Clones: by the name `symbols` prints, which is no glob, and by the
        // name of what they copy when nothing else has it, with a note.
        {"movra_rv::Box::radius(long) const [clone .isra.0]",
         {"_ZNK8movra_rv3Box6radiusEl.isra.0"},
         nullptr},
        {"movra_rv::Box::radius(long)const [clone .isra.0]+5",
         {},
         "lies beyond the end of the function (size 0x5)"},
        {"movra_rv::Box::radius(long) const",
         {"_ZNK8movra_rv3Box6radiusEl.isra.0"},
         "movra_rv::Box::radius(long) const is here only as the clone movra_rv::Box::radius(long) const [clone "
         ".isra.0] [_ZNK8movra_rv3Box6radiusEl.isra.0]: the compiler may have changed or dropped its arguments"},
        {"movra_rv::Box::radius(long)",
         {"_ZNK8movra_rv3Box6radiusEl.isra.0"},
         "is here only as the clone"},
        {"movra_rv::Box::radius",
         {"_ZNK8movra_rv3Box6radiusEl.isra.0"},
         "is here only as the clone"},
        {"movra_rv::Clone::twice(long)", {"_ZN8movra_rv5Clone5twiceEl"}, nullptr},
        {"movra_rv::Clone::twice", {"_ZN8movra_rv5Clone5twiceEl"}, nullptr},
        {"movra_rv::Clone::twice(long) [clone .constprop.0]",
         {"_ZN8movra_rv5Clone5twiceEl.constprop.0"},
         nullptr},
        {"movra_rv::Clone::*",
         {"_ZN8movra_rv5Clone5twiceEl", "_ZN8movra_rv5Clone5twiceEl.constprop.0"},
         nullptr},
        {"movra_rv_half",
         {"movra_rv_half.isra.0"},
         "movra_rv_half is here only as the clone movra_rv_half.isra.0"},
        {"movra_rv_half.isra.0", {"movra_rv_half.isra.0"}, nullptr},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.pszSymbol);
        movra::TargetRequest req;
        req.strFile = kProbeLib;
        req.strSymbol = c.pszSymbol;
        movra::TargetResolution res;
        movra::ResolveReason why;
        const bool bOk = movra::ResolveTarget(req, res, why);
        const std::string strError = movra::FormatReason(why);
        if (c.vecMangled.empty()) {
            EXPECT_FALSE(bOk);
            // The reason keeps the file and symbol just as they were asked for, and strDetail
            // holds the explanation without them.
            EXPECT_EQ(kProbeLib, why.strFile);
            EXPECT_EQ(c.pszSymbol, why.strSymbol);
            EXPECT_NE(std::string::npos, why.strDetail.find(c.pszError)) << strError;
            continue;
        }
        ASSERT_TRUE(bOk) << strError;
        // The sizes are compared with ASSERT because the loop below indexes both vectors. Matches
        // are compared in order, so a change in how a glob sorts its results shows up here.
        ASSERT_EQ(c.vecMangled.size(), res.vecMatches.size());
        for (size_t i = 0; i < c.vecMangled.size(); ++i) {
            EXPECT_EQ(c.vecMangled[i], res.vecMatches[i].strSymbol);
            // Comparing through Hex makes a failure print offsets in the form that readelf and
            // objdump use.
            EXPECT_EQ(Hex(OffsetOf(kProbeLib, c.vecMangled[i])),
                      Hex(res.vecMatches[i].sym.ullOffset));
        }
        if (c.pszError != nullptr) {
            bool bNoted = false;
            // The note may stand anywhere in the list, since other notes can come along with it.
            for (const std::string& str : res.vecNotes) {
                bNoted = bNoted || str.find(c.pszError) != std::string::npos;
            }
            EXPECT_TRUE(bNoted) << c.pszError;
        }
    }
    // An addend goes with a C++ name as with any other, under the same rule.
    movra::TargetRequest req;
    req.strFile = kProbeLib;
    req.strSymbol = "movra_rv::Shape::area(long, int)+2";
    movra::TargetResolution res;
    std::string strError;
    ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
    EXPECT_EQ(Hex(OffsetOf(kProbeLib, "_ZN8movra_rv5Shape4areaEli") + 2),
              Hex(res.vecMatches.at(0).sym.ullOffset));
    req.strSymbol = "movra_rv_glob_*";
    // The glob has three probeable matches: one, three and two. The skipped IFUNC does not count
    // towards the limit. With a limit of 2 the whole request fails; it is not cut down to the
    // first two.
    req.nMaxMatches = 2;
    EXPECT_FALSE(ResolveText(req, res, strError));
    EXPECT_NE(std::string::npos,
              strError.find("the glob matches 3 functions, more than --max-probes 2"))
        << strError;
}

// A glob takes the version asked as an exact name does: NAME@V any
// definition of V, NAME@@V only the default one, a bare glob every version
// (versioned.map: foo is V1 and, by default, V2; bar V1 by default; baz V1
// only, not by default).
TEST(TargetResolution, GlobsTakeTheVersionAsked)
{
    const std::string strLib = MOVRA_RV_VERSIONED;
    // Traced for V1: fo*@V1 gives foo@V1, but fo*@@V1 gives nothing, because foo's default is V2.
    // ba*@V1 takes both bar@@V1 and baz@V1, and ba*@@V1 only bar, since baz has no default
    // version. A version that does not exist, such as V3, is an ordinary "no match".
    const struct {
        const char* pszSymbol;
        std::set<std::string> setSpelled;  // empty: no match
    } cases[] = {
        {"fo*", {"foo@V1", "foo@@V2"}}, {"fo*@V1", {"foo@V1"}}, {"fo*@@V2", {"foo@@V2"}},
        {"fo*@V2", {"foo@@V2"}},        {"fo*@@V1", {}},        {"ba*@V1", {"bar@@V1", "baz@V1"}},
        {"ba*@@V1", {"bar@@V1"}},       {"ba*@V3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszSymbol);
        movra::TargetRequest req;
        req.strFile = strLib;
        req.strSymbol = c.pszSymbol;
        movra::TargetResolution res;
        movra::ResolveReason why;
        const bool bOk = movra::ResolveTarget(req, res, why);
        if (c.setSpelled.empty()) {
            EXPECT_FALSE(bOk);
            EXPECT_NE(std::string::npos, why.strDetail.find("no function matches the glob"))
                << why.strDetail;
            continue;
        }
        ASSERT_TRUE(bOk) << movra::FormatReason(why);
        std::set<std::string> setGot;
        for (const movra::TargetMatch& m : res.vecMatches) {
            // The names found carry their version, with @@ for a default one, so two versions of
            // foo remain two entries. Being a set, it leaves the order of matches unchecked.
            setGot.insert(m.strSymbol);
            EXPECT_EQ(Hex(OffsetOf(strLib, m.strSymbol)), Hex(m.sym.ullOffset)) << m.strSymbol;
        }
        EXPECT_EQ(c.setSpelled, setGot);
    }
}

// Values of the file's IFUNCs, as readelf reads them: each is the address
// of that IFUNC's resolver.
std::set<uint64_t> IfuncValues(const std::string& strFile)
{
    std::set<uint64_t> set;
    std::istringstream syms(movra_test::ShellOutput("readelf -W --dyn-syms '" + strFile + "'"));
    std::string strLine;
    while (std::getline(syms, strLine)) {
        std::istringstream in(strLine);
        std::string strNum, strValue, strSize, strType, strBind, strVis, strNdx;
        // The columns are number, value, size, type, binding, visibility and section. Headings and
        // blank lines drop out because they have too few fields or another type. UND marks a
        // symbol imported from elsewhere, which has no resolver in this file.
        if (in >> strNum >> strValue >> strSize >> strType >> strBind >> strVis >> strNdx &&
            strType == "IFUNC" && strNdx != "UND") {
            // readelf prints the value in hex without a 0x prefix, so the base has to be given.
            set.insert(std::stoull(strValue, nullptr, 16));
        }
    }
    return set;
}

// A glob leaves IFUNC resolvers out (glibc's strcat_ifunc and the like run
// only at load), with a note; their own names still reach them.
TEST(TargetResolution, GlobsLeaveIfuncResolversOut)
{
    for (const auto& [strFile, pszGlob] :
         {std::pair<std::string, const char*>(kProbeLib, "movra_rv_*"),
          std::pair<std::string, const char*>(movra_test::LibcPath(), "str*")}) {
        SCOPED_TRACE(strFile);
        const std::set<uint64_t> setIfunc = IfuncValues(strFile);
        // Without this check the loop below would pass on a file with no IFUNC at all, or if the
        // readelf output could no longer be parsed.
        ASSERT_FALSE(setIfunc.empty()) << "readelf shows no IFUNC";
        movra::TargetRequest req;
        req.strFile = strFile;
        req.strSymbol = pszGlob;
        movra::TargetResolution res;
        std::string strError;
        ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
        ASSERT_FALSE(res.vecMatches.empty());
        for (const movra::TargetMatch& m : res.vecMatches) {
            // readelf's values are virtual addresses, so they are compared with ullAddress;
            // ullOffset is a place in the file and can differ from it.
            EXPECT_EQ(0u, setIfunc.count(m.sym.ullAddress))
                << m.strSymbol << " is an IFUNC's resolver";
        }
    }
    movra::TargetRequest req;
    req.strFile = kProbeLib;
    // Two names fit this glob, movra_rv_ifunc_impl and movra_rv_ifunc_select. The second is a
    // resolver and is skipped, which leaves one match and one note.
    req.strSymbol = "movra_rv_ifunc*";
    movra::TargetResolution res;
    std::string strError;
    ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
    ASSERT_EQ(1u, res.vecMatches.size());
    EXPECT_EQ("movra_rv_ifunc_impl", res.vecMatches[0].strSymbol);
    EXPECT_NE(
        res.vecNotes.end(),
        std::find(
            res.vecNotes.begin(), res.vecNotes.end(),
            "skipped movra_rv_ifunc_select: the resolver of the IFUNC movra_rv_glob_ifunc, which runs only "
            "at load (name it to probe it)"));
    // The same function asked for by its exact name is not filtered: the rule applies to globs,
    // where the user did not choose each function.
    req.strSymbol = "movra_rv_ifunc_select";
    ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
    ASSERT_EQ(1u, res.vecMatches.size());
    EXPECT_EQ(1u, IfuncValues(kProbeLib).count(res.vecMatches[0].sym.ullAddress));
    EXPECT_EQ(Hex(OffsetOf(kProbeLib, "movra_rv_ifunc_select")),
              Hex(res.vecMatches[0].sym.ullOffset));
}

// Values of the functions the file exports, as readelf reads them.
std::set<uint64_t> ExportedValues(const std::string& strFile)
{
    // Works as IfuncValues does, but for symbols of type FUNC, so IFUNCs stay out. Because the
    // result is a set, several exported names at one address count once.
    std::set<uint64_t> set;
    std::istringstream syms(movra_test::ShellOutput("readelf -W --dyn-syms '" + strFile + "'"));
    std::string strLine;
    while (std::getline(syms, strLine)) {
        std::istringstream in(strLine);
        std::string strNum, strValue, strSize, strType, strBind, strVis, strNdx;
        if (in >> strNum >> strValue >> strSize >> strType >> strBind >> strVis >> strNdx &&
            strType == "FUNC" && strNdx != "UND") {
            set.insert(std::stoull(strValue, nullptr, 16));
        }
    }
    return set;
}

// Names that share an address are one function, probed once and named by
// what it is exported as: the default version's name, then another
// exported one, and only then a local alias; among local names only, the
// shortest (aliases.c, aliases.map).  In the C library, the internal
// __GI_ aliases of its separate debug file never name an exported function.
TEST(TargetResolution, GlobsNameAFunctionByItsExportedName)
{
    const std::string strLib = MOVRA_RV_ALIASES;
    // The name is picked among those the glob matches. So *movra_rv_alias gives
    // movra_rv_alias@@V2, but __*alias* cannot match that name, and the same function appears as
    // __movra_rv_alias@V1. For [ci]* two local names share an address, and the shorter
    // movra_rv_alias_impl wins over movra_rv_alias_compat.
    const struct {
        const char* pszGlob;
        std::vector<std::string> vecNamed;  // in order
        const char* pszNote;                // nullptr: none about aliases
    } cases[] = {
        {"*movra_rv_alias", {"movra_rv_alias@@V2"}, "2 aliases left out"},
        {"*movra_rv_alias*",
         {"movra_rv_alias@@V2", "movra_rv_alias_caller@@V1", "movra_rv_alias_hidden"},
         "(__GI_movra_rv_alias is movra_rv_alias@@V2)"},
        {"__*alias*", {"__GI_movra_rv_alias_hidden", "__movra_rv_alias@V1"}, "1 alias left out"},
        {"*alias_hidden", {"movra_rv_alias_hidden"}, "1 alias left out"},
        {"movra_rv_alias_[ci]*",
         {"movra_rv_alias_caller@@V1", "movra_rv_alias_impl"},
         "(movra_rv_alias_compat is movra_rv_alias_impl)"},
        {"movra_rv_alias_call*", {"movra_rv_alias_caller@@V1"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszGlob);
        movra::TargetRequest req;
        req.strFile = strLib;
        req.strSymbol = c.pszGlob;
        movra::TargetResolution res;
        std::string strError;
        ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
        std::vector<std::string> vecGot;
        for (const movra::TargetMatch& m : res.vecMatches) {
            vecGot.push_back(m.strSymbol);
            EXPECT_EQ(Hex(OffsetOf(strLib, m.strSymbol)), Hex(m.sym.ullOffset)) << m.strSymbol;
        }
        EXPECT_EQ(c.vecNamed, vecGot);
        const bool bNoted =
            std::any_of(res.vecNotes.begin(), res.vecNotes.end(), [&](const std::string& str) {
                // A row with no expected note searches for the wording that alias notes share, so
                // the comparison below also fails when a note appears that should not.
                return str.find(c.pszNote != nullptr ? c.pszNote : " left out: ") !=
                       std::string::npos;
            });
        EXPECT_EQ(c.pszNote != nullptr, bNoted);
    }

    const std::string strLibc = movra_test::LibcPath();
    movra::TargetRequest req;
    req.strFile = strLibc;
    req.strSymbol = "*pthread_mutex_lock";
    movra::TargetResolution res;
    std::string strError;
    ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
    ASSERT_EQ(1u, res.vecMatches.size());
    // rfind with position 0 tests only the start of the string, so 0 means "begins with". The @@
    // in the prefix demands the exported default version.
    EXPECT_EQ(0u, res.vecMatches[0].strSymbol.rfind("pthread_mutex_lock@@", 0))
        << res.vecMatches[0].strSymbol;
    EXPECT_EQ(Hex(OffsetOf(strLibc, "pthread_mutex_lock")), Hex(res.vecMatches[0].sym.ullOffset));
    req.strSymbol = "*";
    ASSERT_TRUE(ResolveText(req, res, strError)) << strError;
    const std::set<uint64_t> setExported = ExportedValues(strLibc);
    // Guards against an empty or misread symbol list, with which the check for exported names
    // below would have nothing to compare.
    ASSERT_GT(setExported.size(), 1000u);
    std::set<uint64_t> setOffsets;
    for (const movra::TargetMatch& m : res.vecMatches) {
        // insert reports false in second when the offset is already there, so one function listed
        // under two names is caught at its second name.
        EXPECT_TRUE(setOffsets.insert(m.sym.ullOffset).second)
            << m.strSymbol << ": a second name at its offset";
        // An exported function must be shown with its version, so its name has to contain an @.
        // The expression yields an empty string for a good name and the name itself for a bad one,
        // so a failure prints the culprit.
        if (setExported.count(m.sym.ullAddress) != 0) {
            EXPECT_EQ("", m.strSymbol.find('@') == std::string::npos ? m.strSymbol : "")
                << "not its exported name";
        }
    }
}

// The result is zeroed first, so a failed fstat yields inode 0 and not leftover stack contents.
struct stat StatOf(int nFd)
{
    struct stat st = {};
    fstat(nFd, &st);
    return st;
}

// A run's targets read each file once: a name is looked up once, and the
// names of one file (a link, another spelling) share its reading and its
// descriptor.  A file renamed over a name already read is not taken for
// the old one: reached by another name it is read for itself, and the old
// name's probes still go on what was read for them.
TEST(TargetFiles, EachFileIsReadOnceAndKnownByWhatWasOpened)
{
    TempDir tmp;
    const std::string strLib = WriteFile(tmp.Path("libt.so"), ReadFile(kProbeLib));
    ASSERT_EQ(0, symlink(strLib.c_str(), tmp.Path("linked.so").c_str()));
    // Taken before the rename below: the inode is what later tells the old file from the new one,
    // as both go by the same path.
    struct stat stOld;
    ASSERT_EQ(0, stat(strLib.c_str(), &stOld));

    movra::TargetFiles files;
    movra::FoundFile first, again, linked, swapped, respelled;
    movra::ResolveReason why;
    movra::TargetFile* pFirst = files.Load(strLib, -1, {}, true, first, why);
    ASSERT_NE(nullptr, pFirst) << movra::FormatReason(why);
    // The pointers are compared, not the contents: the same pointer means that the file was not
    // read a second time.
    EXPECT_EQ(pFirst, files.Load(strLib, -1, {}, true, again, why));
    EXPECT_EQ(pFirst, files.Load(tmp.Path("linked.so"), -1, {}, true, linked, why));
    EXPECT_EQ(tmp.Path("linked.so"), linked.strPath) << "named as given";
    for (const movra::FoundFile* p : {&first, &again, &linked}) {
        // Probes attached through any of these names use one descriptor, so they are sure to
        // concern the same file.
        EXPECT_EQ(pFirst->Opened(), p->pOpened) << p->strPath;
    }
    EXPECT_FALSE(pFirst->Named("movra_rv_glob_two").empty());

    WriteFile(tmp.Path("new.so"), ReadFile(MOVRA_RV_VERSIONED));
    // The new library is written beside the old one and renamed over it, which gives the path a
    // new inode. Writing into libt.so would have changed the file behind the open descriptor
    // instead. The old inode lives on while that descriptor is open, so its number cannot be given
    // to another file.
    ASSERT_EQ(0, rename(tmp.Path("new.so").c_str(), strLib.c_str()));
    // The name was looked up before, so the earlier reading is returned although the path now
    // leads elsewhere.
    EXPECT_EQ(pFirst, files.Load(strLib, -1, {}, true, swapped, why));
    EXPECT_EQ(stOld.st_ino, StatOf(swapped.pOpened->Fd()).st_ino);
    // The extra "/./" makes this a name not yet seen, so the path is looked up again and leads to
    // the file now in place. What is opened differs from the old file, so it gets a reading of its
    // own.
    movra::TargetFile* pNew = files.Load(tmp.Dir() + "/./libt.so", -1, {}, true, respelled, why);
    ASSERT_NE(nullptr, pNew) << movra::FormatReason(why);
    EXPECT_NE(pFirst, pNew);
    EXPECT_NE(stOld.st_ino, StatOf(respelled.pOpened->Fd()).st_ino);
    // The contents show which file was read: movra_rv_glob_two is in the probe library only, and
    // foo in the versioned one only.
    EXPECT_TRUE(pNew->Named("movra_rv_glob_two").empty());
    EXPECT_FALSE(pNew->Named("foo").empty());

    // Through ResolveTarget: the same descriptor, and the offsets of what
    // was read under each name.
    movra::TargetRequest req;
    req.strFile = strLib;
    req.strSymbol = "movra_rv_glob_two";
    movra::TargetResolution res;
    // Passing files makes ResolveTarget use the readings above. The old name must therefore give
    // an offset of the probe library, although the versioned one now stands at that path.
    ASSERT_TRUE(movra::ResolveTarget(req, res, why, files)) << movra::FormatReason(why);
    EXPECT_EQ(pFirst->Opened(), res.file.pOpened);
    EXPECT_EQ(Hex(OffsetOf(kProbeLib, "movra_rv_glob_two")),
              Hex(res.vecMatches.at(0).sym.ullOffset));
    req.strFile = tmp.Dir() + "/./libt.so";
    req.strSymbol = "foo";
    ASSERT_TRUE(movra::ResolveTarget(req, res, why, files)) << movra::FormatReason(why);
    EXPECT_EQ(pNew->Opened(), res.file.pOpened);
    EXPECT_EQ(Hex(OffsetOf(MOVRA_RV_VERSIONED, "foo")), Hex(res.vecMatches.at(0).sym.ullOffset));
}

// Searches one debug directory chosen by the test, so the expected file can be placed there or
// left out. The resolution is returned on failure too, so the caller has to look at bOk before
// using it.
movra::TargetResolution Resolve(const std::string& strFile, const std::string& strSymbol,
                                const std::string& strDebugDir, std::string& strError, bool& bOk)
{
    movra::TargetRequest req;
    req.strFile = strFile;
    req.strSymbol = strSymbol;
    req.vecDebugDirs = {strDebugDir};
    movra::TargetResolution res;
    bOk = ResolveText(req, res, strError);
    return res;
}

// A static function that only the debug file names resolves in the
// stripped file, at the offset the unstripped file gives.
TEST(DebugFiles, StaticFunctionsResolveThroughDebuglinkAndBuildId)
{
    const std::string strDbg = MOVRA_RV_DEBUG_DIR;
    // The expected offset comes from the unstripped library, whose own symbol table still names
    // the static function.
    const uint64_t ullLocal = OffsetOf(MOVRA_RV_VERSIONED, "movra_rv_local");
    std::string strError;
    bool bOk = false;

    // Without a debug file, stripped means no static functions.
    TempDir empty;
    Resolve(strDbg + "/versioned-buildid.so", "movra_rv_local", empty.Dir(), strError, bOk);
    EXPECT_FALSE(bOk);
    EXPECT_NE(std::string::npos, strError.find("no .symtab: the file is stripped")) << strError;

    movra::TargetResolution res =
        Resolve(strDbg + "/versioned-linked.so", "movra_rv_local", empty.Dir(), strError, bOk);
    ASSERT_TRUE(bOk) << strError;
    EXPECT_EQ(Hex(ullLocal), Hex(res.vecMatches.at(0).sym.ullOffset));
    // The debug file lies in the same directory as the library and the debug directory given is
    // empty, so it can only have been found through the debuglink.
    ASSERT_FALSE(res.vecNotes.empty());
    EXPECT_EQ(".symtab from the debug file " + strDbg + "/versioned.debug (found by debuglink)",
              res.vecNotes[0]);

    // By build-id under a debug directory, as /usr/lib/debug/.build-id/xx/yyyy.debug.
    movra::ElfInfo info;
    ASSERT_TRUE(movra::LoadElfFile(strDbg + "/versioned-buildid.so", info, strError)) << strError;
    // The first two hex digits name the directory and the rest the file, so the id must be longer
    // than two. An id of abcdef, for example, would lead to .build-id/ab/cdef.debug.
    ASSERT_GT(info.strBuildId.size(), 2u);
    TempDir debugRoot;
    const std::string strIdDir = debugRoot.Dir() + "/.build-id/" + info.strBuildId.substr(0, 2);
    ASSERT_EQ(0, std::system(("mkdir -p '" + strIdDir + "'").c_str()));
    const std::string strIdFile = strIdDir + "/" + info.strBuildId.substr(2) + ".debug";
    const std::string strDebug = ReadFile(strDbg + "/versioned.debug");
    WriteFile(strIdFile, strDebug);
    res =
        Resolve(strDbg + "/versioned-buildid.so", "movra_rv_local", debugRoot.Dir(), strError, bOk);
    ASSERT_TRUE(bOk) << strError;
    EXPECT_EQ(Hex(ullLocal), Hex(res.vecMatches.at(0).sym.ullOffset));
    EXPECT_EQ(".symtab from the debug file " + strIdFile + " (found by build-id)",
              res.vecNotes.at(0));

    // A debug file whose segments sit elsewhere would give wrong offsets:
    // it is not used, and the note says why.
    std::string strMoved = strDebug;
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, strMoved.data(), sizeof ehdr);
    for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
        // The program headers are edited in place, through a pointer into the string, because the
        // change has to reach the file written below. e_phentsize is the step between headers as
        // the file itself states it.
        auto* pPhdr = reinterpret_cast<Elf64_Phdr*>(&strMoved[ehdr.e_phoff + i * ehdr.e_phentsize]);
        if (pPhdr->p_type == PT_LOAD) {
            // Only the addresses move, by 0x1000, while p_offset stays. The build-id is unchanged,
            // so the file is still found, and it has to be turned down because its segments do not
            // agree.
            pPhdr->p_vaddr += 0x1000;
        }
    }
    WriteFile(strIdFile, strMoved);
    res =
        Resolve(strDbg + "/versioned-buildid.so", "movra_rv_local", debugRoot.Dir(), strError, bOk);
    EXPECT_FALSE(bOk);
    EXPECT_NE(std::string::npos, strError.find("no such symbol")) << strError;
    // foo is exported, so the stripped file's own dynamic symbols are enough to resolve it. A
    // debug file that is turned down costs only the static names and leaves a note.
    res = Resolve(strDbg + "/versioned-buildid.so", "foo", debugRoot.Dir(), strError, bOk);
    ASSERT_TRUE(bOk) << strError;
    EXPECT_EQ("debug file " + strIdFile + " not used: its loadable segments differ from the file's",
              res.vecNotes.at(0));
}

// A process under another root runs a stripped file whose debug file only
// we have (a chroot of our own libraries): found by build-id in our
// directories, after the root's own.
TEST(DebugFiles, UnderAnotherRootOursByBuildIdAfterItsOwn)
{
    const std::string strStripped = std::string(MOVRA_RV_DEBUG_DIR) + "/versioned-buildid.so";
    const std::string strDebug = ReadFile(std::string(MOVRA_RV_DEBUG_DIR) + "/versioned.debug");
    movra::ElfInfo info;
    std::string strError;
    ASSERT_TRUE(movra::LoadElfFile(strStripped, info, strError)) << strError;
    ASSERT_GT(info.strBuildId.size(), 2u);
    const std::string strIdPath =
        "/.build-id/" + info.strBuildId.substr(0, 2) + "/" + info.strBuildId.substr(2) + ".debug";
    TempDir ours("movra-debug-ours"), root("movra-debug-root");
    // Makes the parent directories and then writes the file. True only when both steps worked;
    // WriteFile returns the path it wrote.
    auto put = [](const std::string& strPath, const std::string& strData) {
        return std::system(("mkdir -p '" + strPath.substr(0, strPath.rfind('/')) + "'").c_str()) ==
                   0 &&
               WriteFile(strPath, strData) == strPath;
    };
    ASSERT_TRUE(put(ours.Dir() + strIdPath, strDebug));
    const std::string strInRoot = root.Dir() + "/lib/v.so";
    ASSERT_TRUE(put(strInRoot, ReadFile(strStripped)));
    // The order of the rounds matters. In the first only our directory has the debug file; in the
    // second the root has one as well, at the same debug directory path taken inside it. Ours is
    // still there then, so the second round shows that the root's own copy comes first.
    for (const std::string& strExpected :
         {ours.Dir() + strIdPath, root.Dir() + ours.Dir() + strIdPath}) {
        SCOPED_TRACE(strExpected);
        if (strExpected != ours.Dir() + strIdPath) {
            ASSERT_TRUE(put(strExpected, strDebug));  // now the root has its own
        }
        // Loaded anew in each round, because AddDebugSymbols puts the symbols it finds into this
        // object, and those of the first round would hide what the second one found.
        movra::ElfInfo in;
        ASSERT_TRUE(movra::LoadElfFile(strInRoot, in, strError)) << strError;
        // The note names the file by its full path from outside, with the root in front when the
        // copy lies inside it, so it tells the two copies apart even though their contents are
        // equal.
        EXPECT_EQ(".symtab from the debug file " + strExpected + " (found by build-id)",
                  movra::AddDebugSymbols(strInRoot, root.Dir(), {ours.Dir()}, in));
        movra::ResolvedSymbol sym;
        movra::ResolveReason why;
        // Resolves straight from the loaded info, which shows that the static name really arrived
        // in it and that its offset fits the stripped file.
        ASSERT_TRUE(movra::ResolveSymbolInInfo(in, "movra_rv_local", sym, why)) << why.strDetail;
        EXPECT_EQ(Hex(OffsetOf(MOVRA_RV_VERSIONED, "movra_rv_local")), Hex(sym.ullOffset));
    }
}

}  // namespace
