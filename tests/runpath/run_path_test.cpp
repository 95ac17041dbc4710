// The run-path rule, and the reader over shared objects linked with known
// run paths: the checks the build and install trees are held to must catch
// the padding CMake once left in them.
#include "file_io.h"
#include "run_path.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ElementCase {
    const char* pszElement;
    bool bFixed;
};

TEST(RunPath, ElementRule)
{
    const ElementCase cases[] = {
        {"$ORIGIN", true},   {"$ORIGIN/../lib/x86_64-linux-gnu", true},
        {"${ORIGIN}", true}, {"${ORIGIN}/lib", true},
        {"/usr/lib", true},  {"/", true},
        {"", false},  // the working directory
        {".", false},        {"lib", false},
        {"../lib", false},   {"$ORIGINAL", false},  // not the token: a relative name
        {"$LIB", false},     {"$PLATFORM/x", false},
    };
    for (const ElementCase& c : cases) {
        EXPECT_EQ(movra_test::RunPathElementIsFixed(c.pszElement), c.bFixed)
            << '"' << c.pszElement << '"';
    }
}

// A scratch directory where the objects are linked as the test starts.
class Planted {
public:
    // Links NAME from the fixture source with the extra flags; "" on success,
    // else the compiler's words.
    std::string Link(const std::string& strName, const std::string& strFlags) const
    {
        const std::string strOut = movra_test::ShellOutput(
            std::string("'" MOVRA_C_COMPILER "' ") + strFlags + " '" MOVRA_RUNPATH_SOURCE "' -o '" +
            Path(strName) + "' 2>&1 && echo linked");
        return strOut == "linked\n" ? "" : strOut;
    }
    std::string Path(const std::string& strName) const { return m_dir.Path(strName); }

private:
    movra_test::TempDir m_dir{"movra-runpath"};
};

struct PlantedCase {
    const char* pszFile;
    const char* pszRunPath;  // as linked
    bool bNewTags;           // DT_RUNPATH (else DT_RPATH)
    int nLoose;              // offending elements
};

TEST(RunPath, PlantedObjects)
{
    const PlantedCase cases[] = {
        {"good.so", "$ORIGIN/../lib:/usr/lib", true, 0},
        {"padded.so", "$ORIGIN:", true, 1},
        {"padded_dirs.so", "/opt/x/lib::::", true, 4},
        {"leading.so", ":/usr/lib", true, 1},
        {"relative.so", "lib", true, 1},
        {"old_tags.so", "$ORIGIN::", false, 2},
    };
    const Planted planted;
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.pszFile);
        const std::string strFile = planted.Path(c.pszFile);
        ASSERT_EQ("", planted.Link(c.pszFile, std::string("-shared -fPIC '-Wl,") +
                                                  (c.bNewTags ? "--enable" : "--disable") +
                                                  "-new-dtags' '-Wl,-rpath," + c.pszRunPath + "'"));
        movra_test::ElfRunPaths paths;
        std::string strError;
        ASSERT_TRUE(movra_test::ReadElfRunPaths(strFile, paths, strError)) << strError;
        ASSERT_TRUE(paths.bElf);
        EXPECT_EQ(paths.vRunPath,
                  c.bNewTags ? std::vector<std::string>{c.pszRunPath} : std::vector<std::string>{});
        EXPECT_EQ(paths.vRPath,
                  c.bNewTags ? std::vector<std::string>{} : std::vector<std::string>{c.pszRunPath});
        EXPECT_EQ(movra_test::LooseRunPathElements(c.pszRunPath).size(),
                  static_cast<size_t>(c.nLoose));
        const std::string strLoose = movra_test::DescribeLooseRunPaths(strFile, paths);
        EXPECT_EQ(strLoose.empty(), c.nLoose == 0) << strLoose;
        if (c.nLoose > 0) {
            EXPECT_NE(strLoose.find(strFile), std::string::npos) << strLoose;
            EXPECT_NE(strLoose.find(c.bNewTags ? "RUNPATH [" : "RPATH ["), std::string::npos)
                << strLoose;
        }
    }
}

TEST(RunPath, FilesThatAreNotLinkedProgramsAreLeftOut)
{
    const Planted planted;
    ASSERT_EQ("", planted.Link("planted.o", "-c"));
    movra_test::ElfRunPaths paths;
    std::string strError;
    // A relocatable object (a BPF object is one too) and a text file.
    ASSERT_TRUE(movra_test::ReadElfRunPaths(planted.Path("planted.o"), paths, strError))
        << strError;
    EXPECT_FALSE(paths.bElf);
    ASSERT_TRUE(movra_test::ReadElfRunPaths(MOVRA_RUNPATH_SOURCE, paths, strError)) << strError;
    EXPECT_FALSE(paths.bElf);
    EXPECT_FALSE(movra_test::ReadElfRunPaths(planted.Path("missing.so"), paths, strError));
    EXPECT_NE(strError.find("missing.so"), std::string::npos) << strError;
}

}  // namespace
