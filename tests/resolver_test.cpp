/*
 * Checks the resolver's answers against sources that do not share its code: the dynamic loader,
 * the kernel's mapping of the file, and header fields read through elf.h. The libraries it
 * resolves in are named by MOVRA_ macros, and the damaged ones are edited copies of such a library
 * held in memory or in a temporary directory. The Resolver tests come first and pin down offsets,
 * messages, notes and warnings. The OffsetCommand tests then mostly take the resolver's result as
 * given and compare the command's exit code, standard output and standard error with it.
 */
#include "file_io.h"
#include "numbers.h"
#include "commands/offset_command.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "symbol_resolver.h"
#include "temp_dir.h"

#include <elf.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using movra::Hex;
using movra::ResolvedSymbol;
using movra_test::CommandResult;
using movra_test::KernelFileOffset;
using movra_test::LibcPath;
using movra_test::ReadFile;
using movra_test::RunInProcess;
using movra_test::TempDir;
using movra_test::WriteFile;

namespace {

// One spelling of a symbol with the table, version and addend the resolver must report for it. The
// runtime fields lead to the same function by another way: "foo@V1+0x4" expects version V1 and
// addend 4, while the loader is asked for foo at V1 and the 4 is added to its answer.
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

// Each row is resolved from the path and again from the file's bytes, and both must agree. Where
// the loader can find the function too, its address in this process is turned back into a file
// offset, which is the independent check on the resolver's arithmetic.
TEST(Resolver, FindsFunctionsWhereTheLoaderPutsThem)
{
    const std::string strLibc = LibcPath();
    // A name without a version must give the default one, so "foo" is V2, the "@@" version in
    // versioned.c. The row movra_rv_foo_v1 reaches the code of foo@V1 by its .symtab name, so its
    // version is empty although the loader is asked for V1. The GLIBC_2.2.5 rows hold for x86-64,
    // where that is the C library's base version.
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
        // Seeded with text so that the check for an empty string below proves that success clears
        // the message, not just that nothing was written.
        std::string strError = "unchanged";
        ASSERT_TRUE(movra::ResolveSymbol(c.strFile, c.pszSymbol, sym, strError)) << strError;
        EXPECT_EQ("", strError);
        EXPECT_EQ(c.pszTable, sym.strTable);
        EXPECT_EQ(c.pszVersion, sym.strVersion);
        EXPECT_EQ(c.ullAddend, sym.ullAddend);
        // An addend must stay inside the function: "foo@V1+0x4" passes only if foo@V1 is longer
        // than 4 bytes.
        EXPECT_GT(sym.ullSize, c.ullAddend);
        // The parts reported must add up to the offset reported. For example, address 0x5010 in a
        // segment with virtual address 0x5000 and file offset 0x1000, plus an addend of 4, gives
        // 0x1014.
        EXPECT_EQ(sym.ullAddress - sym.ullSegVaddr + sym.ullSegOffset + sym.ullAddend,
                  sym.ullOffset);
        const std::string strSymbol = c.pszSymbol;
        // The reported name has neither version nor addend: "foo@V1+0x4" is cut at the "@" and
        // leaves "foo". With neither character present find_first_of returns npos, and substr then
        // keeps the whole name.
        EXPECT_EQ(strSymbol.substr(0, strSymbol.find_first_of("@+")), sym.strName);

        // The same image in memory gives the same answer.
        const std::string strImage = ReadFile(c.strFile);
        ResolvedSymbol mem;
        ASSERT_TRUE(movra::ResolveSymbolInMemory(strImage.data(), strImage.size(), "image",
                                                 c.pszSymbol, mem, strError))
            << strError;
        EXPECT_EQ(sym.ullOffset, mem.ullOffset);
        EXPECT_EQ(sym.strVersion, mem.strVersion);

        if (c.pszRuntimeName == nullptr) {
            continue;
        }
        void* pLib = dlopen(c.strFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, pLib) << dlerror();
        // dlsym would return the default foo for the V1 rows as well, so a row that names a
        // version has to go through dlvsym.
        void* pFn = c.pszRuntimeVersion ? dlvsym(pLib, c.pszRuntimeName, c.pszRuntimeVersion)
                                        : dlsym(pLib, c.pszRuntimeName);
        ASSERT_NE(nullptr, pFn) << dlerror();
        uint64_t ullKernelOffset = 0;
        ASSERT_TRUE(KernelFileOffset(pFn, c.strFile, ullKernelOffset));
        // The loader knows where a function starts but nothing of addends, so the addend is put on
        // its side: for "foo+3" the kernel's offset of foo plus 3 must equal the resolved offset.
        EXPECT_EQ(Hex(ullKernelOffset + c.ullAddend), Hex(sym.ullOffset));
        // Closed only after the offset has been worked out, because pFn points into the library's
        // mapping.
        dlclose(pLib);
    }
}

// Where a segment's virtual address equals its file offset, a resolver that returned the plain
// address would pass. So the inequalities are checked first, to prove that these two files can
// tell the difference.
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
    // The child prints its function's address and file offset as two 0x numbers, and %llx accepts
    // the prefix. If no line of its maps covers the function it prints nothing and returns 1,
    // which shows both in nRead and in the status from pclose.
    const int nRead = std::fscanf(pChild, "%llx %llx", &ullVaddr, &ullOffset);
    // The child is reaped before nRead is asserted, since a failed ASSERT leaves the test at once
    // and would skip the pclose.
    EXPECT_EQ(0, pclose(pChild));
    ASSERT_EQ(2, nRead);
    // This comparison works because the executable is position-dependent: it runs at the addresses
    // it was linked for, so the address it sees is the one in its symbol table.
    EXPECT_EQ(Hex(ullVaddr), Hex(sym.ullAddress));
    EXPECT_EQ(Hex(ullOffset), Hex(sym.ullOffset));
}

// A refusal and its reason. Most reasons are compared as plain text, so brackets and plus signs
// need no escaping. A regex is for rows whose text varies with the build, such as addresses and
// function sizes, or with whether the C library still has its .symtab.
struct ErrorCase {
    std::string strFile;
    const char* pszSymbol;
    std::string strWhy;  // the message after "FILE: SYMBOL: ", or a regex of it
    bool bRegex;
};

// Files that are not ELF objects, or not regular files at all.
class OddFiles : public TempDir {
public:
    OddFiles()
    {
        WriteFile(Path("empty.so"), "");
        WriteFile(Path("text.so"), "not an object\n");
        Fifo("fifo.so");
        Socket("socket.so");
        // Larger than memory, and costing no disk: a hole.
        WriteFile(Path("hole.so"), "");
        // Extends the empty file to 1 TiB without writing data. The constant is a long long
        // because an int cannot be shifted by 40 bits.
        EXPECT_EQ(0, truncate(Path("hole.so").c_str(), 1ll << 40));
    }
};

// The rows go from files that cannot be used, through names and versions that do not match, to
// symbols found but unfit for a probe and to malformed spellings. Each must give one message of
// the form "FILE: SYMBOL: reason" and leave the caller's result untouched.
TEST(Resolver, RefusesWithALineNamingFileAndSymbol)
{
    OddFiles tmp;
    const std::string strLibc = LibcPath();
    // strText is what follows the first "+" of the spelling, unchanged: "foo+1+1" is reported as
    // "+1+1" and "foo+ 1" keeps its space. The two longest numbers used with it are both 2 to the
    // 64th, one more than a 64-bit offset can hold.
    auto badAddend = [](const std::string& strText) {
        return "malformed offset \"+" + strText + "\" (expected +0xHEX or +DECIMAL)";
    };
    const std::string strIfunc =
        "is an IFUNC (GNU indirect function): its resolver runs only at load time; probe the implementation it "
        "selects instead";
    // The name of a library is appended for puts and free, which are imported with a version from
    // libc.so.6. movra_rv_missing is defined nowhere and has no version, so its row expects the
    // bare text.
    const std::string strImport =
        "is undefined here, an import from another object; probe the shared library that defines it";
    // Near misses matter most among the names. "fo" must not match foo as a prefix, "foo@@V1"
    // fails because V1 exists but is not the default, and "baz" fails because its only version is
    // not a default. In such cases the message lists the versions that would work.
    const std::vector<ErrorCase> cases = {
        {"/nonexistent/movra/lib.so", "foo", "cannot open: No such file or directory", false},
        // Refused before they are opened: opening a FIFO waits for a writer.
        {tmp.Dir(), "foo", "not a regular file (it is a directory)", false},
        {"/dev/null", "foo", "not a regular file (it is a character device)", false},
        {tmp.Path("fifo.so"), "foo", "not a regular file (it is a FIFO)", false},
        {tmp.Path("socket.so"), "foo", "not a regular file (it is a socket)", false},
        {tmp.Path("empty.so"), "foo", "not an ELF file (it is empty)", false},
        {tmp.Path("text.so"), "foo", "not an ELF file", false},
        // Mapped without reserving memory for all of it, so its size is no error.
        {tmp.Path("hole.so"), "foo", "not an ELF file", false},
        {MOVRA_RV_SOURCE, "foo", "not an ELF file", false},
        {MOVRA_RV_ARCHIVE, "movra_rv_twin", "not an ELF file (it is an ar archive)", false},
        {MOVRA_RV_VERSIONED, "nope", "no such symbol", false},
        {MOVRA_RV_VERSIONED, "fo", "no such symbol", false},
        {MOVRA_RV_VERSIONED, "foo@@V1", "no such symbol (versions present: foo@V1, foo@@V2)",
         false},
        {MOVRA_RV_VERSIONED, "foo@V3", "no such symbol (versions present: foo@V1, foo@@V2)", false},
        {MOVRA_RV_VERSIONED, "baz", "no such symbol (versions present: baz@V1)", false},
        {MOVRA_RV_VERSIONED, "bar@V2", "no such symbol (versions present: bar@@V1)", false},
        {MOVRA_RV_VERSIONED, "movra_rv_ifunc", strIfunc, false},
        {MOVRA_RV_VERSIONED, "movra_rv_data", "is not a function (symbol type OBJECT)", false},
        {MOVRA_RV_VERSIONED, "movra_rv_twin",
         "several definitions at different offsets: 0x[0-9a-f]+ \\(\\.symtab movra_rv_twin, address 0x[0-9a-f]+\\), "
         "0x[0-9a-f]+ \\(\\.symtab movra_rv_twin, address 0x[0-9a-f]+\\); probe the one you mean by its offset",
         true},
        {MOVRA_RV_VERSIONED, "foo+0x100",
         "offset \\+0x100 lies beyond the end of the function \\(size 0x[0-9a-f]+\\)", true},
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
        {MOVRA_RV_VERSIONED, "foo@", "malformed version (expected NAME@VERSION or NAME@@VERSION)",
         false},
        {MOVRA_RV_VERSIONED, "foo@@", "malformed version (expected NAME@VERSION or NAME@@VERSION)",
         false},
        {MOVRA_RV_VERSIONED, "foo@V1@V2",
         "malformed version (expected NAME@VERSION or NAME@@VERSION)", false},
        {MOVRA_RV_IMPORT, "puts", strImport + " (libc.so.6)", false},
        {MOVRA_RV_IMPORT, "movra_rv_missing", strImport, false},
        {MOVRA_RV_RELOC, "movra_rv_twin_other",
         "address 0x[0-9a-f]+ is not inside any loadable segment \\(a relocatable object has none: probe the "
         "linked executable or library\\)",
         true},
        {"/bin/true", "movra_nope",
         "no such symbol (no .symtab: the file is stripped, only exported symbols can be found)",
         false},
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
        // An empty symbol leaves no empty part in the line.
        const std::string strPrefix =
            c.strFile + ": " + (*c.pszSymbol ? c.pszSymbol + std::string(": ") : "");
        // This must be an ASSERT: if the message were shorter than the prefix, the substr on the
        // next line would throw. An empty symbol gives the prefix "FILE: " alone, while "@V1"
        // still appears in its line.
        ASSERT_EQ(strPrefix, strError.substr(0, strPrefix.size()));
        const std::string strWhy = strError.substr(strPrefix.size());
        if (c.bRegex) {
            // regex_match has to cover the whole reason, so extra words before or after the
            // expected text fail the row.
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
    // The match results refer to the characters of strError and do not copy them, so the captures
    // have to be read before the string is handed to the resolver again.
    ASSERT_TRUE(
        std::regex_search(strError, m, std::regex("offsets: (0x[0-9a-f]+) .*, (0x[0-9a-f]+) \\(")));
    EXPECT_NE(m[1].str(), m[2].str());
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "bar", sym, strError)) << strError;
}

// With no path to go by, the messages carry the name the caller passes. A null pointer of size 0
// is accepted and reported as an empty file.
TEST(Resolver, InMemoryNamesTheImageAndSurvivesDamage)
{
    ResolvedSymbol sym;
    std::string strError;
    EXPECT_FALSE(movra::ResolveSymbolInMemory(nullptr, 0, "<none>", "foo", sym, strError));
    EXPECT_EQ("<none>: foo: not an ELF file (it is empty)", strError);
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would read as \x7fE. The four bytes are a valid ELF magic, so the complaint is about length
    // and not about the type of file.
    EXPECT_FALSE(movra::ResolveSymbolInMemory("\x7f"
                                              "ELF",
                                              4, "<short>", "foo", sym, strError));
    EXPECT_EQ(
        "<short>: foo: truncated or malformed ELF file: the file ends inside the ELF identification bytes",
        strError);

    // Truncated and corrupted copies must fail cleanly or give an offset
    // inside the image; the sanitizer build checks the reads.
    const std::string strImage = ReadFile(MOVRA_RV_VERSIONED);
    ASSERT_FALSE(strImage.empty());
    // Chosen to end differently on the undamaged library: a default version, a named version, a
    // name only .symtab has, a conflict and a missing name.
    const char* apszSymbols[] = {"foo", "foo@V1", "movra_rv_local", "movra_rv_twin", "nope"};
    // Either outcome is allowed for a damaged image, but each has a rule. A success must give an
    // offset inside the bytes passed, and a failure must start with the image and symbol names and
    // stay on one line.
    auto check = [&](const std::string& strData) {
        for (const char* pszSymbol : apszSymbols) {
            ResolvedSymbol got;
            std::string strWhy;
            if (movra::ResolveSymbolInMemory(strData.data(), strData.size(), "damaged", pszSymbol,
                                             got, strWhy)) {
                EXPECT_LT(got.ullOffset, strData.size());
            } else {
                EXPECT_EQ(0u, strWhy.find(std::string("damaged: ") + pszSymbol + ": ")) << strWhy;
                EXPECT_EQ(std::string::npos, strWhy.find('\n'));
            }
        }
    };
    // Tries about 200 lengths whatever the size of the library, starting from the empty image. For
    // 20000 bytes the step is 1 + 100 = 101, which gives 199 truncated copies.
    for (size_t n = 0; n < strImage.size(); n += 1 + strImage.size() / 200) {
        check(strImage.substr(0, n));
    }
    // The fixed seed gives the same damage in each run on the same library, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 1500; ++i) {
        std::string strData = strImage;
        // One to four bytes are overwritten in a fresh copy, so damage does not pile up from one
        // round to the next. A random byte may equal the one it replaces, which is why an
        // undamaged result has to be acceptable too.
        for (int nFlips = 1 + static_cast<int>(rng() % 4); nFlips > 0; --nFlips) {
            strData[rng() % strData.size()] = static_cast<char>(rng());
        }
        check(strData);
    }
}

// The header fields of a 64-bit little-endian image, read with <elf.h>
// alone, so that the expectations below do not come from libelf.
Elf64_Ehdr HeaderOf(const std::string& strImage)
{
    // Copied out rather than read through a cast pointer, so the alignment of the string's buffer
    // does not matter. The image must hold at least the 64 bytes of the header.
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, strImage.data(), sizeof ehdr);
    return ehdr;
}

// Returns the first section header of the type, or null. The pointer leads into strImage, so a
// write through it edits that image, and it is valid only until the string is reassigned or
// resized. The header table itself must still be intact.
Elf64_Shdr* SectionOfType(std::string& strImage, uint32_t uType)
{
    const Elf64_Ehdr ehdr = HeaderOf(strImage);
    for (unsigned i = 0; i < ehdr.e_shnum; ++i) {
        auto* pShdr = reinterpret_cast<Elf64_Shdr*>(&strImage[ehdr.e_shoff + i * ehdr.e_shentsize]);
        if (pShdr->sh_type == uType) {
            return pShdr;
        }
    }
    return nullptr;
}

// Each case damages its own copy in one place, so that one message is expected. The numbers in the
// messages come from the undamaged header read above, not from the resolver.
TEST(Resolver, DamagedFilesAreCalledTruncatedOrMalformed)
{
    const std::string strImage = ReadFile(MOVRA_RV_VERSIONED);
    const Elf64_Ehdr ehdr = HeaderOf(strImage);
    ASSERT_EQ(ELFCLASS64, ehdr.e_ident[EI_CLASS]);
    const std::string strMalformed = "truncated or malformed ELF file: ";
    // Stops at the opening bracket because the size of the file differs from case to case and is
    // appended there.
    const std::string strSections = "the section header table (" + std::to_string(ehdr.e_shnum) +
                                    " entries at offset " + std::to_string(ehdr.e_shoff) +
                                    ") lies past the end of the file (";
    struct Case {
        const char* pszWhat;
        std::string strImage;
        std::string strWhy;
    };
    std::vector<Case> cases;
    // Half of the table remains: with 30 entries of 64 bytes the file would end 960 bytes after
    // e_shoff. The table's start is still inside the file, so checking the start alone would not
    // catch this.
    const size_t nCut = ehdr.e_shoff + ehdr.e_shentsize * ehdr.e_shnum / 2;
    cases.push_back({"cut inside the section headers", strImage.substr(0, nCut),
                     strMalformed + strSections + std::to_string(nCut) + " bytes)"});
    cases.push_back({"cut after the program headers", strImage.substr(0, 4096),
                     strMalformed + strSections + "4096 bytes)"});
    // 40 bytes are past the 16 identification bytes but short of the full header, so the message
    // differs from that of the 4-byte image in the test above.
    cases.push_back({"cut inside the ELF header", strImage.substr(0, 40),
                     strMalformed + "the file ends inside the ELF header (40 of 64 bytes)"});
    std::string strBadClass = strImage;
    strBadClass[EI_CLASS] = 7;
    cases.push_back({"bad class", strBadClass,
                     strMalformed + "bad class 7 (expected 1 for 32-bit or 2 for 64-bit)"});
    std::string strBadOrder = strImage;
    strBadOrder[EI_DATA] = 9;
    cases.push_back(
        {"bad byte order", strBadOrder,
         strMalformed + "bad byte order 9 (expected 1 for little or 2 for big endian)"});
    std::string strFarSections = strImage;
    reinterpret_cast<Elf64_Ehdr*>(&strFarSections[0])->e_shoff = strImage.size() + 64;
    cases.push_back({"section headers past the end", strFarSections,
                     strMalformed + "the section header table (" + std::to_string(ehdr.e_shnum) +
                         " entries at offset " + std::to_string(strImage.size() + 64) +
                         ") lies past the end of the file (" + std::to_string(strImage.size()) +
                         " bytes)"});
    std::string strFarDynsym = strImage;
    Elf64_Shdr* pDynsym = SectionOfType(strFarDynsym, SHT_DYNSYM);
    ASSERT_NE(nullptr, pDynsym);
    // The section starts 8 bytes before the end, inside the file, but a single 64-bit symbol entry
    // takes 24 bytes. Its end has to be checked, not just its offset.
    pDynsym->sh_offset = strImage.size() - 8;
    // libelf's own words for it, then ours.
    cases.push_back(
        {".dynsym past the end", strFarDynsym,
         strMalformed +
             "section .dynsym: invalid section header (its contents would lie past the end of "
             "the file)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ResolvedSymbol sym;
        std::string strError;
        EXPECT_FALSE(movra::ResolveSymbolInMemory(c.strImage.data(), c.strImage.size(), "lib.so",
                                                  "foo", sym, strError));
        EXPECT_EQ("lib.so: foo: " + c.strWhy, strError);
    }
    // A file with no tables at all still says so.
    std::string strNoTables = strImage;
    // Changing only the type is enough to make the tables vanish, although the sections keep their
    // names and contents. This needs a library that has both tables, that is, one that was not
    // stripped.
    for (uint32_t uType : {SHT_DYNSYM, SHT_SYMTAB}) {
        SectionOfType(strNoTables, uType)->sh_type = SHT_PROGBITS;
    }
    ResolvedSymbol sym;
    std::string strError;
    EXPECT_FALSE(movra::ResolveSymbolInMemory(strNoTables.data(), strNoTables.size(), "lib.so",
                                              "foo", sym, strError));
    EXPECT_EQ("lib.so: foo: no such symbol (the file has no symbol table)", strError);
}

// The library has an exported movra_rv_namesake and a static one at another address. Unlike two
// static functions of one name, this is no conflict: the exported one is the answer, as it is for
// the loader, and the other is mentioned in a note.
TEST(Resolver, ExportedDefinitionWinsOverStaticNamesake)
{
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_NAMESAKE, "movra_rv_namesake", sym, strError))
        << strError;
    EXPECT_EQ(".dynsym", sym.strTable);
    void* pLib = dlopen(MOVRA_RV_NAMESAKE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, pLib) << dlerror();
    uint64_t ullKernelOffset = 0;
    ASSERT_TRUE(
        KernelFileOffset(dlsym(pLib, "movra_rv_namesake"), MOVRA_RV_NAMESAKE, ullKernelOffset));
    dlclose(pLib);
    EXPECT_EQ(Hex(ullKernelOffset), Hex(sym.ullOffset));
    ASSERT_EQ(1u, sym.vecNotes.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        sym.vecNotes[0], m,
        std::regex("a local namesake in \\.symtab at offset (0x[0-9a-f]+) \\(address "
                   "0x[0-9a-f]+\\) was passed over: the exported definition wins")))
        << sym.vecNotes[0];
    // The note must give the offset of the function passed over, not repeat the one chosen.
    EXPECT_NE(Hex(sym.ullOffset), m[1].str());
    EXPECT_TRUE(sym.vecWarnings.empty());
}

// A warning is not a failure: the symbol still resolves, to the same offset as in the unedited
// image, because the edits touch header fields and move no code. The unedited library has to give
// no warning, or the exact comparisons below would mean nothing.
TEST(Resolver, WarnsWhereAProbeCannotFire)
{
    const std::string strImage = ReadFile(MOVRA_RV_VERSIONED);
    ResolvedSymbol plain;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbolInMemory(strImage.data(), strImage.size(), "lib.so", "foo",
                                             plain, strError));
    EXPECT_TRUE(plain.vecWarnings.empty());

    std::string strArm = strImage;
    reinterpret_cast<Elf64_Ehdr*>(&strArm[0])->e_machine = EM_AARCH64;
    std::string strNoExec = strImage;
    const Elf64_Ehdr ehdr = HeaderOf(strImage);
    // Clears the executable flag in each program header, so it does not matter which segment holds
    // foo.
    for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
        reinterpret_cast<Elf64_Phdr*>(&strNoExec[ehdr.e_phoff + i * ehdr.e_phentsize])->p_flags &=
            ~PF_X;
    }
    const struct {
        const std::string* pImage;
        std::string strWarning;
    } cases[] = {
        {&strArm,
         "the file holds code for AArch64, not for this machine (x86-64): a probe there cannot fire here"},
        {&strNoExec, "address " + Hex(plain.ullAddress) +
                         " lies in a segment that is not executable: a probe there cannot fire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strWarning);
        ResolvedSymbol sym;
        ASSERT_TRUE(movra::ResolveSymbolInMemory(c.pImage->data(), c.pImage->size(), "lib.so",
                                                 "foo", sym, strError))
            << strError;
        EXPECT_EQ(Hex(plain.ullOffset), Hex(sym.ullOffset));
        // Comparing the whole list also proves that each edit causes its own warning and no second
        // one.
        EXPECT_EQ(std::vector<std::string>{c.strWarning}, sym.vecWarnings);
    }
}

// The arguments are those after the command's name, so an empty list stands for a call without
// FILE and SYMBOL.
CommandResult RunOffset(const std::vector<std::string>& vecArgs)
{
    return RunInProcess(movra_cli::OffsetCommand, "offset", vecArgs);
}

TEST(OffsetCommand, PrintsTheOffset)
{
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "foo@V1+0x2", sym, strError)) << strError;
    // Two spellings of one request: 0x2 and 2 are the same addend, and "--" ends the options
    // without being taken for FILE.
    for (const auto& vecArgs : std::vector<std::vector<std::string>>{
             {MOVRA_RV_VERSIONED, "foo@V1+0x2"}, {"--", MOVRA_RV_VERSIONED, "foo@V1+2"}}) {
        CommandResult r = RunOffset(vecArgs);
        EXPECT_EQ(0, r.nRc);
        EXPECT_EQ(Hex(sym.ullOffset) + "\n", r.strOut);
        EXPECT_EQ("", r.strErr);
    }
    // Built from the resolver's fields, so it checks layout and wording rather than the numbers
    // themselves. The file macro is joined to its neighbours by the compiler and so must be a
    // string literal. The last line spells out the sum: address - segment address + segment offset
    // + 0x2.
    const std::string strVerbose = Hex(sym.ullOffset) + "\n" +
                                   "file:     " MOVRA_RV_VERSIONED "\n"
                                   "table:    .dynsym\n"
                                   "symbol:   foo\n"
                                   "version:  V1\n"
                                   "address:  " +
                                   Hex(sym.ullAddress) + "\n" + "size:     " + Hex(sym.ullSize) +
                                   "\n" + "segment:  PT_LOAD vaddr " + Hex(sym.ullSegVaddr) +
                                   " offset " + Hex(sym.ullSegOffset) + "\n" +
                                   "addend:   0x2\n"
                                   "offset:   " +
                                   Hex(sym.ullAddress) + " - " + Hex(sym.ullSegVaddr) + " + " +
                                   Hex(sym.ullSegOffset) + " + 0x2 = " + Hex(sym.ullOffset) + "\n";
    // The option must work in its short form before the arguments and in its long form after them.
    for (const auto& vecArgs :
         std::vector<std::vector<std::string>>{{"-v", MOVRA_RV_VERSIONED, "foo@V1+0x2"},
                                               {MOVRA_RV_VERSIONED, "foo@V1+0x2", "--verbose"}}) {
        CommandResult r = RunOffset(vecArgs);
        EXPECT_EQ(0, r.nRc);
        EXPECT_EQ(strVerbose, r.strOut);
        EXPECT_EQ("", r.strErr);
    }
    CommandResult r = RunOffset({MOVRA_TARGET_LIB, "movra_target_b", "-v"});
    EXPECT_EQ(0, r.nRc);
    EXPECT_NE(std::string::npos, r.strOut.find("\nversion:  (none)\n")) << r.strOut;

    // The static namesake is passed over, and -v says so.
    r = RunOffset({"-v", MOVRA_RV_NAMESAKE, "movra_rv_namesake"});
    EXPECT_EQ(0, r.nRc) << r.strErr;
    EXPECT_TRUE(std::regex_search(
        r.strOut, std::regex("\nnote:     a local namesake in \\.symtab at offset 0x[0-9a-f]+ "
                             "\\(address 0x[0-9a-f]+\\) was passed over: the exported "
                             "definition wins\n$")))
        << r.strOut;
}

TEST(OffsetCommand, FindsBareNamesLikeRun)
{
    // Each spelling names the C library this test runs on.
    const std::string strLibc = LibcPath();
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(strLibc, "getpid", sym, strError)) << strError;
    char szReal[PATH_MAX];
    // The search may reach the C library by another path than LibcPath gives, for example through
    // a symbolic link, so both sides are reduced to their real paths before they are compared.
    ASSERT_NE(nullptr, realpath(strLibc.c_str(), szReal));
    for (const char* pszName : {"c", "libc", "libc.so.6"}) {
        SCOPED_TRACE(pszName);
        CommandResult r = RunOffset({"-v", pszName, "getpid"});
        ASSERT_EQ(0, r.nRc) << r.strErr;
        EXPECT_EQ(0u, r.strOut.find(Hex(sym.ullOffset) + "\nfile:     /")) << r.strOut;
        std::smatch m;
        // The dot does not match a newline, so the first group is the rest of the "file:" line.
        // The second group ends at the first comma and must repeat the name as it was typed.
        ASSERT_TRUE(std::regex_search(r.strOut, m,
                                      std::regex("\nfile:     (.*)\nfound:    ([^,]*), (.*)\n")));
        char szFound[PATH_MAX];
        ASSERT_NE(nullptr, realpath(m[1].str().c_str(), szFound));
        EXPECT_STREQ(szReal, szFound);
        EXPECT_EQ(pszName, m[2].str());
    }
    // An unknown library is a failure with code 1, not bad usage, and the message names the places
    // that were searched.
    CommandResult r = RunOffset({"movra-no-such-library", "foo"});
    EXPECT_EQ(1, r.nRc);
    EXPECT_EQ(
        "movraebpf offset: movra-no-such-library: foo: no file named 'movra-no-such-library' here, no "
        "libmovra-no-such-library.so* in the loader's cache or the library directories, and no "
        "'movra-no-such-library' on PATH\n",
        r.strErr);
}

// Offsets and addresses are strings in the resolver's hexadecimal form, whereas size and addend
// are JSON numbers. The symbol field keeps the full spelling, and name holds only "foo".
TEST(OffsetCommand, JsonDocumentCarriesTheSameFacts)
{
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "foo@V1+0x2", sym, strError)) << strError;
    CommandResult r = RunOffset({"--format", "json", MOVRA_RV_VERSIONED, "foo@V1+0x2"});
    ASSERT_EQ(0, r.nRc) << r.strErr;
    EXPECT_EQ("", r.strErr);
    ASSERT_EQ('\n', r.strOut.back());
    // The first newline must also be the last character, so the document is a single line.
    EXPECT_EQ(r.strOut.size() - 1, r.strOut.find('\n')) << "one line";
    const nlohmann::json j = nlohmann::json::parse(r.strOut);
    EXPECT_EQ(MOVRA_RV_VERSIONED, j["file"]);
    EXPECT_EQ("foo@V1+0x2", j["symbol"]);
    EXPECT_EQ(Hex(sym.ullOffset), j["offset"]);
    EXPECT_EQ("foo", j["name"]);
    EXPECT_EQ("V1", j["version"]);
    EXPECT_EQ(".dynsym", j["table"]);
    EXPECT_EQ(Hex(sym.ullAddress), j["address"]);
    EXPECT_EQ(sym.ullSize, j["size"]);
    EXPECT_EQ(2u, j["addend"]);
    // Without warnings the list is still there, as an empty array.
    EXPECT_EQ(nlohmann::json::array(), j["warnings"]);
    // The text form's first line is the same offset.
    EXPECT_EQ(Hex(sym.ullOffset) + "\n", RunOffset({MOVRA_RV_VERSIONED, "foo@V1+0x2"}).strOut);
    // An unknown format is bad usage: code 2 and a pointer to the help.
    r = RunOffset({"--format", "yaml", MOVRA_RV_VERSIONED, "foo"});
    EXPECT_EQ(2, r.nRc);
    EXPECT_EQ(
        "movraebpf offset: --format 'yaml': expected text, json or csv\nTry 'movraebpf offset --help'.\n",
        r.strErr);
}

// The warning goes to standard error and the exit code stays 0, so a script that reads standard
// output still gets the bare offset. The edited copy is compared with the original library's
// offset, which a change of e_machine does not move.
TEST(OffsetCommand, WarnsOnStderrAndStillPrints)
{
    TempDir tmp;
    std::string strArm = ReadFile(MOVRA_RV_VERSIONED);
    reinterpret_cast<Elf64_Ehdr*>(&strArm[0])->e_machine = EM_AARCH64;
    const std::string strPath = WriteFile(tmp.Path("arm.so"), strArm);
    ResolvedSymbol sym;
    std::string strError;
    ASSERT_TRUE(movra::ResolveSymbol(MOVRA_RV_VERSIONED, "foo", sym, strError)) << strError;
    CommandResult r = RunOffset({strPath, "foo"});
    EXPECT_EQ(0, r.nRc);
    EXPECT_EQ(Hex(sym.ullOffset) + "\n", r.strOut);
    EXPECT_EQ(
        "movraebpf offset: warning: " + strPath +
            ": foo: the file holds code for AArch64, not for this machine (x86-64): a probe there cannot fire "
            "here\n",
        r.strErr);
}

TEST(OffsetCommand, ReportsFailuresAndBadUsage)
{
    const std::string strTry = "Try 'movraebpf offset --help'.\n";
    // Code 1 means that the request was well formed but the file or symbol could not be used, and
    // the line gives the resolver's reason. Code 2 means that the arguments were wrong, and the
    // hint about --help follows.
    const struct {
        std::vector<std::string> vecArgs;
        int nRc;
        std::string strErr;
    } cases[] = {
        {{"/nonexistent/lib.so", "foo"},
         1,
         "movraebpf offset: /nonexistent/lib.so: foo: cannot open: No such file or directory\n"},
        {{MOVRA_RV_VERSIONED, "movra_rv_ifunc"},
         1,
         "movraebpf offset: " MOVRA_RV_VERSIONED
         ": movra_rv_ifunc: is an IFUNC (GNU indirect function): its "
         "resolver runs only at load time; probe the implementation it selects instead\n"},
        {{}, 2, "movraebpf offset: expected FILE and SYMBOL\n" + strTry},
        {{MOVRA_RV_VERSIONED}, 2, "movraebpf offset: expected FILE and SYMBOL\n" + strTry},
        {{MOVRA_RV_VERSIONED, "foo", "bar"}, 2, "movraebpf offset: too many arguments\n" + strTry},
        {{"-x", MOVRA_RV_VERSIONED, "foo"}, 2, "movraebpf offset: unknown option '-x'\n" + strTry},
        {{"--bogus", MOVRA_RV_VERSIONED, "foo"},
         2,
         "movraebpf offset: unknown option '--bogus'\n" + strTry},
        {{"--verbose=1", MOVRA_RV_VERSIONED, "foo"},
         2,
         "movraebpf offset: option '--verbose' takes no argument\n" + strTry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strErr);
        CommandResult r = RunOffset(c.vecArgs);
        EXPECT_EQ(c.nRc, r.nRc);
        // Nothing may reach standard output on a failure, or a script could take it for an offset.
        EXPECT_EQ("", r.strOut);
        EXPECT_EQ(c.strErr, r.strErr);
    }
    // Help that was asked for is a success: it goes to standard output and the code is 0, unlike
    // the usage errors above.
    CommandResult r = RunOffset({"--help"});
    EXPECT_EQ(0, r.nRc);
    EXPECT_EQ(0u,
              r.strOut.find("Usage: movraebpf offset [-v] [--format text|json|csv] FILE SYMBOL\n"))
        << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("--verbose"));
    EXPECT_EQ("", r.strErr);
}

}  // namespace
