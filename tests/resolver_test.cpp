#include "offset_command.h"
#include "output_capture.h"
#include "symbol_resolver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using movra::ResolvedSymbol;
using movra_test::OutputCapture;

namespace {

std::string Hex(uint64_t ull)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "0x%llx", static_cast<unsigned long long>(ull));
    return sz;
}

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The C library this process runs on, as the loader found it.
std::string LibcPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
        return "/lib/x86_64-linux-gnu/libc.so.6";
    }
    return info.dli_fname;
}

// File offset of a loaded code address as the kernel maps it: the mapping
// that holds it, from /proc/self/maps, belonging to strFile.
bool KernelFileOffset(const void* pAddr, const std::string& strFile, uint64_t& ullOffset)
{
    char szReal[PATH_MAX];
    if (realpath(strFile.c_str(), szReal) == nullptr) {
        return false;
    }
    std::ifstream maps("/proc/self/maps");
    std::string strLine;
    const auto ullAddr = reinterpret_cast<uintptr_t>(pAddr);
    while (std::getline(maps, strLine)) {
        unsigned long long ullStart, ullEnd, ullOff;
        int nPath = -1;
        if (std::sscanf(strLine.c_str(), "%llx-%llx %*s %llx %*s %*s %n", &ullStart, &ullEnd, &ullOff, &nPath) < 3 ||
            nPath < 0 || ullAddr < ullStart || ullAddr >= ullEnd) {
            continue;
        }
        if (strLine.substr(nPath) != szReal) {
            return false;
        }
        ullOffset = ullAddr - ullStart + ullOff;
        return true;
    }
    return false;
}

struct GoodCase {
    std::string strFile;
    const char* pszSymbol;
    const char* pszTable;
    const char* pszVersion;
    uint64_t ullAddend;
    // How the loader finds the same function (nullptr: it cannot, the
    // symbol is local); a null version asks for the default one.
    const char* pszRuntimeName;
    const char* pszRuntimeVersion;
};

TEST(Resolver, FindsFunctionsWhereTheLoaderPutsThem)
{
    const std::string strLibc = LibcPath();
    const std::vector<GoodCase> cases = {
        {MOVRA_RV_VERSIONED, "foo", ".dynsym", "V2", 0, "foo", nullptr},
        {MOVRA_RV_VERSIONED, "foo@@V2", ".dynsym", "V2", 0, "foo", "V2"},
        {MOVRA_RV_VERSIONED, "foo@V2", ".dynsym", "V2", 0, "foo", "V2"},
        {MOVRA_RV_VERSIONED, "foo@V1", ".dynsym", "V1", 0, "foo", "V1"},
        {MOVRA_RV_VERSIONED, "foo@V1+0x4", ".dynsym", "V1", 4, "foo", "V1"},
        {MOVRA_RV_VERSIONED, "foo+3", ".dynsym", "V2", 3, "foo", nullptr},
        {MOVRA_RV_VERSIONED, "baz@V1", ".dynsym", "V1", 0, "baz", "V1"},
        {MOVRA_RV_VERSIONED, "bar", ".dynsym", "V1", 0, "bar", nullptr},
        {MOVRA_RV_VERSIONED, "bar@@V1", ".dynsym", "V1", 0, "bar", "V1"},
        {MOVRA_RV_VERSIONED, "movra_rv_foo_v1", ".symtab", "", 0, "foo", "V1"},
        {MOVRA_RV_VERSIONED, "movra_rv_local", ".symtab", "", 0, nullptr, nullptr},
        {MOVRA_TARGET_LIB, "movra_target_a", ".dynsym", "", 0, "movra_target_a", nullptr},
        {MOVRA_TARGET_LIB, "movra_target_b", ".dynsym", "", 0, "movra_target_b", nullptr},
        {MOVRA_TARGET_LIB, "movra_target_c+0x1", ".dynsym", "", 1, "movra_target_c", nullptr},
        {strLibc, "malloc", ".dynsym", "GLIBC_2.2.5", 0, "malloc", nullptr},
        {strLibc, "getpid", ".dynsym", "GLIBC_2.2.5", 0, "getpid", nullptr},
        // The old memcpy is a plain function; only the default one is an IFUNC.
        {strLibc, "memcpy@GLIBC_2.2.5", ".dynsym", "GLIBC_2.2.5", 0, "memcpy", "GLIBC_2.2.5"},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.strFile + " " + c.pszSymbol);
        ResolvedSymbol sym;
        std::string strError = "unchanged";
        ASSERT_TRUE(movra::ResolveSymbol(c.strFile, c.pszSymbol, sym, strError)) << strError;
        EXPECT_EQ("", strError);
        EXPECT_EQ(c.pszTable, sym.strTable);
        EXPECT_EQ(c.pszVersion, sym.strVersion);
        EXPECT_EQ(c.ullAddend, sym.ullAddend);
        EXPECT_GT(sym.ullSize, c.ullAddend);
        EXPECT_EQ(sym.ullAddress - sym.ullSegVaddr + sym.ullSegOffset + sym.ullAddend, sym.ullOffset);
        const std::string strSymbol = c.pszSymbol;
        EXPECT_EQ(strSymbol.substr(0, strSymbol.find_first_of("@+")), sym.strName);

        // The same image in memory gives the same answer.
        const std::string strImage = ReadFile(c.strFile);
        ResolvedSymbol mem;
        ASSERT_TRUE(movra::ResolveSymbolInMemory(strImage.data(), strImage.size(), "image", c.pszSymbol, mem,
                                                 strError))
            << strError;
        EXPECT_EQ(sym.ullOffset, mem.ullOffset);
        EXPECT_EQ(sym.strVersion, mem.strVersion);

        if (c.pszRuntimeName == nullptr) {
            continue;
        }
        void* pLib = dlopen(c.strFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, pLib) << dlerror();
        void* pFn = c.pszRuntimeVersion ? dlvsym(pLib, c.pszRuntimeName, c.pszRuntimeVersion)
                                        : dlsym(pLib, c.pszRuntimeName);
        ASSERT_NE(nullptr, pFn) << dlerror();
        uint64_t ullKernelOffset = 0;
        ASSERT_TRUE(KernelFileOffset(pFn, c.strFile, ullKernelOffset));
        EXPECT_EQ(Hex(ullKernelOffset + c.ullAddend), Hex(sym.ullOffset));
        dlclose(pLib);
    }
}

TEST(Resolver, TranslatesWhenVirtualAddressIsNotFileOffset)
{
    // The test library's text is linked away from its file offset, as is a
    // position-dependent executable's.
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "foo", sym, strError)) << strError;
    EXPECT_NE(sym.ullSegVaddr, sym.ullSegOffset);
    EXPECT_NE(sym.ullAddress, sym.ullOffset);

    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_EXE, "movra_rv_exe_fn", sym, strError)) << strError;
    EXPECT_EQ(".symtab", sym.strTable);
    EXPECT_NE(sym.ullSegVaddr, sym.ullSegOffset);
    // The executable reports where the kernel mapped its own function.
    FILE* pChild = popen(MOVRA_RV_EXE, "r");
    ASSERT_NE(nullptr, pChild);
    unsigned long long ullVaddr = 0, ullOffset = 0;
    const int nRead = std::fscanf(pChild, "%llx %llx", &ullVaddr, &ullOffset);
    EXPECT_EQ(0, pclose(pChild));
    ASSERT_EQ(2, nRead);
    EXPECT_EQ(Hex(ullVaddr), Hex(sym.ullAddress));
    EXPECT_EQ(Hex(ullOffset), Hex(sym.ullOffset));
}

struct ErrorCase {
    std::string strFile;
    const char* pszSymbol;
    std::string strWhy;  // the message after "FILE: SYMBOL: ", or a regex of it
    bool bRegex;
};

class TempDir {
public:
    TempDir()
    {
        char szDir[] = "/tmp/movra-resolver-XXXXXX";
        m_strDir = mkdtemp(szDir);
        std::ofstream(Path("empty.so"));
        std::ofstream(Path("text.so")) << "not an object\n";
    }
    ~TempDir() { std::system(("rm -rf '" + m_strDir + "'").c_str()); }
    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }
    const std::string& Dir() const { return m_strDir; }

private:
    std::string m_strDir;
};

TEST(Resolver, RefusesWithALineNamingFileAndSymbol)
{
    TempDir tmp;
    const std::string strLibc = LibcPath();
    auto badAddend = [](const std::string& strText) {
        return "malformed offset \"+" + strText + "\" (expected +0xHEX or +DECIMAL)";
    };
    const std::string strIfunc =
        "is an IFUNC (GNU indirect function): its resolver runs only at load time; probe the implementation it "
        "selects instead";
    const std::string strImport =
        "is undefined here, an import from another object; probe the shared library that defines it";
    const std::vector<ErrorCase> cases = {
        {"/nonexistent/movra/lib.so", "foo", "cannot open: No such file or directory", false},
        {tmp.Dir(), "foo", "cannot read: Is a directory", false},
        {"/dev/null", "foo", "not a regular file", false},
        {tmp.Path("empty.so"), "foo", "not an ELF file (it is empty)", false},
        {tmp.Path("text.so"), "foo", "not an ELF file", false},
        {MOVRA_RV_SOURCE, "foo", "not an ELF file", false},
        {MOVRA_RV_ARCHIVE, "movra_rv_twin", "not an ELF file (it is an ar archive)", false},
        {MOVRA_RV_VERSIONED, "nope", "no such symbol", false},
        {MOVRA_RV_VERSIONED, "fo", "no such symbol", false},
        {MOVRA_RV_VERSIONED, "foo@@V1", "no such symbol (versions present: foo@V1, foo@@V2)", false},
        {MOVRA_RV_VERSIONED, "foo@V3", "no such symbol (versions present: foo@V1, foo@@V2)", false},
        {MOVRA_RV_VERSIONED, "baz", "no such symbol (versions present: baz@V1)", false},
        {MOVRA_RV_VERSIONED, "bar@V2", "no such symbol (versions present: bar@@V1)", false},
        {MOVRA_RV_VERSIONED, "movra_rv_ifunc", strIfunc, false},
        {MOVRA_RV_VERSIONED, "movra_rv_data", "is not a function (symbol type OBJECT)", false},
        {MOVRA_RV_VERSIONED, "movra_rv_twin",
         "several definitions at different offsets: 0x[0-9a-f]+ \\(\\.symtab movra_rv_twin, address 0x[0-9a-f]+\\), "
         "0x[0-9a-f]+ \\(\\.symtab movra_rv_twin, address 0x[0-9a-f]+\\); probe the one you mean by its offset",
         true},
        {MOVRA_RV_VERSIONED, "foo+0x100", "offset \\+0x100 lies beyond the end of the function \\(size 0x[0-9a-f]+\\)",
         true},
        {MOVRA_RV_VERSIONED, "foo+0xzz", badAddend("0xzz"), false},
        {MOVRA_RV_VERSIONED, "foo+", badAddend(""), false},
        {MOVRA_RV_VERSIONED, "foo+0x", badAddend("0x"), false},
        {MOVRA_RV_VERSIONED, "foo+-1", badAddend("-1"), false},
        {MOVRA_RV_VERSIONED, "foo+1+1", badAddend("1+1"), false},
        {MOVRA_RV_VERSIONED, "foo+ 1", badAddend(" 1"), false},
        {MOVRA_RV_VERSIONED, "foo+0x10000000000000000", badAddend("0x10000000000000000"), false},
        {MOVRA_RV_VERSIONED, "foo+18446744073709551616", badAddend("18446744073709551616"), false},
        {MOVRA_RV_VERSIONED, "", "empty symbol name", false},
        {MOVRA_RV_VERSIONED, "@V1", "empty symbol name", false},
        {MOVRA_RV_VERSIONED, "foo@", "malformed version (expected NAME@VERSION or NAME@@VERSION)", false},
        {MOVRA_RV_VERSIONED, "foo@@", "malformed version (expected NAME@VERSION or NAME@@VERSION)", false},
        {MOVRA_RV_VERSIONED, "foo@V1@V2", "malformed version (expected NAME@VERSION or NAME@@VERSION)", false},
        {MOVRA_RV_IMPORT, "puts", strImport + " (libc.so.6)", false},
        {MOVRA_RV_IMPORT, "movra_rv_missing", strImport, false},
        {MOVRA_RV_RELOC, "movra_rv_twin_other",
         "address 0x[0-9a-f]+ is not inside any loadable segment \\(a relocatable object has none: probe the "
         "linked executable or library\\)",
         true},
        {"/bin/true", "movra_nope",
         "no such symbol (no .symtab: the file is stripped, only exported symbols can be found)", false},
        {"/bin/true", "free", strImport + " (libc.so.6)", false},
        {"/bin/true", "stderr", "is not a function (symbol type OBJECT)", false},
        {strLibc, "memcpy", strIfunc, false},
        {strLibc, "movra_nope", "no such symbol( \\(.*\\))?", true},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.strFile + " " + c.pszSymbol);
        ResolvedSymbol sym;
        sym.ullOffset = 0x1234;
        std::string strError;
        EXPECT_FALSE(movra::ResolveSymbol(c.strFile, c.pszSymbol, sym, strError));
        EXPECT_EQ(0x1234u, sym.ullOffset) << "a failure leaves the result alone";
        const std::string strPrefix = c.strFile + ": " + c.pszSymbol + ": ";
        ASSERT_EQ(strPrefix, strError.substr(0, strPrefix.size()));
        const std::string strWhy = strError.substr(strPrefix.size());
        if (c.bRegex) {
            EXPECT_TRUE(std::regex_match(strWhy, std::regex(c.strWhy))) << strWhy;
        } else {
            EXPECT_EQ(c.strWhy, strWhy);
        }
    }
}

TEST(Resolver, ConflictListsEachDefinitionOnce)
{
    // Two static functions share the name; the exported names that also
    // appear in .symtab (foo, bar) are one definition each.
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_FALSE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "movra_rv_twin", sym, strError));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(strError, m, std::regex("offsets: (0x[0-9a-f]+) .*, (0x[0-9a-f]+) \\(")));
    EXPECT_NE(m[1].str(), m[2].str());
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "bar", sym, strError)) << strError;
}

TEST(Resolver, InMemoryNamesTheImageAndSurvivesDamage)
{
    ResolvedSymbol sym;
    std::string strError;
    EXPECT_FALSE(movra::ResolveSymbolInMemory(nullptr, 0, "<none>", "foo", sym, strError));
    EXPECT_EQ("<none>: foo: not an ELF file (it is empty)", strError);
    EXPECT_FALSE(movra::ResolveSymbolInMemory("\x7f" "ELF", 4, "<short>", "foo", sym, strError));
    EXPECT_EQ("<short>: foo: not an ELF file", strError);

    // Truncated and corrupted copies must fail cleanly or give an offset
    // inside the image; the sanitizer build checks the reads.
    const std::string strImage = ReadFile(MOVRA_RV_VERSIONED);
    ASSERT_FALSE(strImage.empty());
    const char* apszSymbols[] = {"foo", "foo@V1", "movra_rv_local", "movra_rv_twin", "nope"};
    auto check = [&](const std::string& strData) {
        for (const char* pszSymbol : apszSymbols) {
            ResolvedSymbol got;
            std::string strWhy;
            if (movra::ResolveSymbolInMemory(strData.data(), strData.size(), "damaged", pszSymbol, got, strWhy)) {
                EXPECT_LT(got.ullOffset, strData.size());
            } else {
                EXPECT_EQ(0u, strWhy.find(std::string("damaged: ") + pszSymbol + ": ")) << strWhy;
                EXPECT_EQ(std::string::npos, strWhy.find('\n'));
            }
        }
    };
    for (size_t n = 0; n < strImage.size(); n += 1 + strImage.size() / 200) {
        check(strImage.substr(0, n));
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 1500; ++i) {
        std::string strData = strImage;
        for (int nFlips = 1 + static_cast<int>(rng() % 4); nFlips > 0; --nFlips) {
            strData[rng() % strData.size()] = static_cast<char>(rng());
        }
        check(strData);
    }
}

struct CommandResult {
    int nRc;
    std::string strOut;
    std::string strErr;
};

CommandResult RunOffset(std::vector<std::string> vecArgs)
{
    vecArgs.insert(vecArgs.begin(), "offset");
    std::vector<char*> vecArgv;
    for (std::string& s : vecArgs) {
        vecArgv.push_back(&s[0]);
    }
    vecArgv.push_back(nullptr);
    OutputCapture cap;
    const int nRc = movra::RunOffsetCommand(static_cast<int>(vecArgs.size()), vecArgv.data());
    cap.Finish();
    return {nRc, cap.Out(), cap.Err()};
}

TEST(OffsetCommand, PrintsTheOffset)
{
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "foo@V1+0x2", sym, strError)) << strError;
    for (const auto& vecArgs : std::vector<std::vector<std::string>>{
             {MOVRA_RV_VERSIONED, "foo@V1+0x2"}, {"--", MOVRA_RV_VERSIONED, "foo@V1+2"}}) {
        CommandResult r = RunOffset(vecArgs);
        EXPECT_EQ(0, r.nRc);
        EXPECT_EQ(Hex(sym.ullOffset) + "\n", r.strOut);
        EXPECT_EQ("", r.strErr);
    }
    const std::string strVerbose = Hex(sym.ullOffset) + "\n" +
                                   "file:     " MOVRA_RV_VERSIONED "\n"
                                   "table:    .dynsym\n"
                                   "symbol:   foo\n"
                                   "version:  V1\n"
                                   "address:  " + Hex(sym.ullAddress) + "\n" +
                                   "size:     " + Hex(sym.ullSize) + "\n" +
                                   "segment:  PT_LOAD vaddr " + Hex(sym.ullSegVaddr) + " offset " +
                                   Hex(sym.ullSegOffset) + "\n" +
                                   "addend:   0x2\n"
                                   "offset:   " + Hex(sym.ullAddress) + " - " + Hex(sym.ullSegVaddr) + " + " +
                                   Hex(sym.ullSegOffset) + " + 0x2 = " + Hex(sym.ullOffset) + "\n";
    for (const auto& vecArgs : std::vector<std::vector<std::string>>{
             {"-v", MOVRA_RV_VERSIONED, "foo@V1+0x2"}, {MOVRA_RV_VERSIONED, "foo@V1+0x2", "--verbose"}}) {
        CommandResult r = RunOffset(vecArgs);
        EXPECT_EQ(0, r.nRc);
        EXPECT_EQ(strVerbose, r.strOut);
        EXPECT_EQ("", r.strErr);
    }
    CommandResult r = RunOffset({MOVRA_TARGET_LIB, "movra_target_b", "-v"});
    EXPECT_EQ(0, r.nRc);
    EXPECT_NE(std::string::npos, r.strOut.find("\nversion:  (none)\n")) << r.strOut;
}

TEST(OffsetCommand, ReportsFailuresAndBadUsage)
{
    const std::string strTry = "Try 'movraebpf offset --help'.\n";
    const struct {
        std::vector<std::string> vecArgs;
        int nRc;
        std::string strErr;
    } cases[] = {
        {{"/nonexistent/lib.so", "foo"}, 1,
         "movraebpf offset: /nonexistent/lib.so: foo: cannot open: No such file or directory\n"},
        {{MOVRA_RV_VERSIONED, "movra_rv_ifunc"}, 1,
         "movraebpf offset: " MOVRA_RV_VERSIONED ": movra_rv_ifunc: is an IFUNC (GNU indirect function): its "
         "resolver runs only at load time; probe the implementation it selects instead\n"},
        {{}, 2, "movraebpf offset: expected FILE and SYMBOL\n" + strTry},
        {{MOVRA_RV_VERSIONED}, 2, "movraebpf offset: expected FILE and SYMBOL\n" + strTry},
        {{MOVRA_RV_VERSIONED, "foo", "bar"}, 2, "movraebpf offset: too many arguments\n" + strTry},
        {{"-x", MOVRA_RV_VERSIONED, "foo"}, 2, "movraebpf offset: unknown option '-x'\n" + strTry},
        {{"--bogus", MOVRA_RV_VERSIONED, "foo"}, 2, "movraebpf offset: unknown option '--bogus'\n" + strTry},
        {{"--verbose=1", MOVRA_RV_VERSIONED, "foo"}, 2, "movraebpf offset: option '--verbose' takes no argument\n" + strTry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strErr);
        CommandResult r = RunOffset(c.vecArgs);
        EXPECT_EQ(c.nRc, r.nRc);
        EXPECT_EQ("", r.strOut);
        EXPECT_EQ(c.strErr, r.strErr);
    }
    CommandResult r = RunOffset({"--help"});
    EXPECT_EQ(0, r.nRc);
    EXPECT_EQ(0u, r.strOut.find("Usage: movraebpf offset [-v] FILE SYMBOL\n")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("--verbose"));
    EXPECT_EQ("", r.strErr);
}

}  // namespace
