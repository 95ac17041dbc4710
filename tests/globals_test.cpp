// The globals a loader sets before load, read and written through the
// object's BTF on an opened object: no kernel, no rights.  Offsets come
// from the object's own symbol table (libelf); values from the fixture's
// source (tests/bpf/wild_filters.bpf.c).
#include "fixtures.h"
#include "globals.h"
#include "object_file.h"
#include "wild_filters.h"

#include <bpf/libbpf.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

const std::string kWild = FixturePath("wild_filters");

// What the symbol table says of one data object, to hold against a GlobalVar. In a relocatable
// file st_value is an offset into the symbol's section, not an address, so ullValue compares
// directly with uOffset.
struct ElfObject {
    std::string strSection;
    uint64_t ullValue = 0;
    uint64_t ullSize = 0;
    bool bGlobal = false;
};

// The data symbols of the file as libelf reads them.
std::map<std::string, ElfObject> ElfObjects(const std::string& strPath)
{
    std::map<std::string, ElfObject> objects;
    // libelf wants its version agreed first; without this call elf_begin fails.
    elf_version(EV_CURRENT);
    const int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    Elf* pElf = nFd >= 0 ? elf_begin(nFd, ELF_C_READ, nullptr) : nullptr;
    size_t nShstr = 0;
    if (pElf == nullptr || elf_getshdrstrndx(pElf, &nShstr) != 0) {
        ADD_FAILURE() << "libelf cannot read " << strPath;
        return objects;
    }
    for (Elf_Scn* pScn = elf_nextscn(pElf, nullptr); pScn != nullptr;
         pScn = elf_nextscn(pElf, pScn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pScn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* pData = elf_getdata(pScn, nullptr);
        // The entry count is the table's size over the size of one entry: ELF64 symbols take 24
        // bytes, so a table of 240 bytes holds 10. If the section's data cannot be had, pData is
        // null and the loop does not start.
        for (size_t i = 0; pData != nullptr && i < shdr.sh_size / shdr.sh_entsize; ++i) {
            GElf_Sym sym;
            GElf_Shdr target;
            // Functions, sections and other non-data symbols are dropped here. So is a symbol
            // whose index names no real section, such as SHN_ABS: elf_getscn gives null for it and
            // gelf_getshdr passes the null on.
            if (gelf_getsym(pData, static_cast<int>(i), &sym) == nullptr ||
                GELF_ST_TYPE(sym.st_info) != STT_OBJECT ||
                gelf_getshdr(elf_getscn(pElf, sym.st_shndx), &target) == nullptr) {
                continue;
            }
            ElfObject obj;
            // Two string tables are in play: section names come from the one elf_getshdrstrndx
            // found, symbol names from the one the symbol table's sh_link points to. Both are
            // copied into std::string, so the map stays valid after elf_end.
            obj.strSection = elf_strptr(pElf, nShstr, target.sh_name);
            obj.ullValue = sym.st_value;
            obj.ullSize = sym.st_size;
            obj.bGlobal = GELF_ST_BIND(sym.st_info) == STB_GLOBAL;
            // The name is the key, so of two symbols with the same name the later one stays.
            objects[elf_strptr(pElf, shdr.sh_link, sym.st_name)] = obj;
        }
    }
    elf_end(pElf);
    close(nFd);
    return objects;
}

// Opens the object anew for each test, without loading it, so values set by one test do not reach
// the next. m_vars starts empty: a test that calls Var() must first fill it from ListGlobals,
// while Values() needs only m_pObj.
class Globals : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string strWhy;
        m_pObj = movra::OpenCheckedBpfObject(kWild, strWhy);
        ASSERT_NE(nullptr, m_pObj) << strWhy;
    }
    // GoogleTest runs this even when the assertion in SetUp failed; m_pObj is null then, which
    // bpf_object__close accepts.
    void TearDown() override { bpf_object__close(m_pObj); }

    // Returns a reference into m_vars, good until m_vars is next assigned. An unknown name records
    // a failure and yields the static empty variable, so the caller still has a valid reference
    // and the test goes on.
    const movra::GlobalVar& Var(const std::string& strName)
    {
        static const movra::GlobalVar kNone;
        for (const movra::GlobalVar& var : m_vars) {
            if (var.strName == strName) {
                return var;
            }
        }
        ADD_FAILURE() << "no global " << strName;
        return kNone;
    }

    // Reads the object again on each call, so a call after SetGlobals shows what was written and
    // not an earlier snapshot.
    std::map<std::string, std::string> Values()
    {
        std::map<std::string, std::string> values;
        for (const movra::GlobalValue& value : movra::ReadGlobals(m_pObj)) {
            values[value.var.strName] = value.strValue;
        }
        return values;
    }

    bpf_object* m_pObj = nullptr;
    std::vector<movra::GlobalVar> m_vars;
};

// Compares two independent readings of the same file: the BTF through ListGlobals, and the symbol
// table through libelf. Section, offset and size must agree for each variable, as a wrong offset
// would make a later write land on a neighbour.
TEST_F(Globals, EveryGlobalOfTheDataSectionsWithItsPlaceInTheFile)
{
    m_vars = movra::ListGlobals(bpf_object__btf(m_pObj));
    const std::map<std::string, ElfObject> elf = ElfObjects(kWild);
    std::vector<std::string> names;
    for (const movra::GlobalVar& var : m_vars) {
        names.push_back(var.strName);
        const auto it = elf.find(var.strName);
        // Fatal, unlike the checks after it, because they dereference the iterator.
        ASSERT_NE(elf.end(), it) << var.strName;
        EXPECT_TRUE(it->second.bGlobal) << var.strName;
        EXPECT_EQ(it->second.strSection, var.strSection) << var.strName;
        EXPECT_EQ(it->second.ullValue, var.uOffset) << var.strName;
        EXPECT_EQ(it->second.ullSize, var.uSize) << var.strName;
    }
    // bpf_printk's format is a static of .rodata: the compiler's, no setting.
    EXPECT_NE(elf.end(), elf.find("on_getpgid.____fmt"));
    // Compared as a vector, so the order of ListGlobals is checked too, and an extra name fails
    // just as a missing one does.
    const std::vector<std::string> expected = {
        "seen", "unused_wf_event", "written", "targ_pid", "min_arg", "even_only",
        "mode", "targ_comm",       "bias",    "pair"};
    EXPECT_EQ(expected, names);
}

// The types keep their qualifiers and typedef names, so pid_t is not resolved to the integer
// beneath it. Both maps are compared whole, so a variable added to the fixture must be added to
// each.
TEST_F(Globals, TypesAndValuesInTheFile)
{
    const std::map<std::string, std::string> types = [&] {
        std::map<std::string, std::string> m;
        for (const movra::GlobalValue& value : movra::ReadGlobals(m_pObj)) {
            m[value.var.strName] = value.strType;
        }
        return m;
    }();
    const std::map<std::string, std::string> expectedTypes = {
        {"targ_pid", "const volatile pid_t"},
        {"min_arg", "const volatile wf_u64"},
        {"even_only", "const volatile _Bool"},
        {"mode", "const volatile enum wf_mode"},
        {"targ_comm", "const volatile char[16]"},
        {"bias", "const volatile wf_s16"},
        {"pair", "const volatile struct wf_pair"},
        {"written", "wf_u32"},
        {"seen", "wf_u64"},
        {"unused_wf_event", "const struct wf_event *"}};
    EXPECT_EQ(expectedTypes, types);
    // These are the initial values stored in the file. A struct or a pointer is shown as its bytes
    // in memory order: in pair, 07000000 and 09000000 are the little-endian 32-bit numbers 7 and
    // 9.
    const std::map<std::string, std::string> expectedValues = {
        {"targ_pid", "0"},
        {"min_arg", "0"},
        {"even_only", "false"},
        {"mode", "WF_MODE_ALL"},
        {"targ_comm", ""},
        {"bias", "-300"},
        {"pair", "hex:0700000009000000"},
        {"written", "5"},
        {"seen", "0"},
        {"unused_wf_event", "hex:0000000000000000"}};
    EXPECT_EQ(expectedValues, Values());
}

// One text given to one global, with its outcome. Exactly one of bytes and pszReason is filled; an
// empty bytes can stand for a refusal because an accepted value here has at least one byte.
struct Case {
    const char* pszName;
    const char* pszValue;
    std::vector<uint8_t> bytes;  // what is written, little-endian; empty: refused
    const char* pszReason;       // the refusal, word for word
};

TEST_F(Globals, ValuesAndRefusalsByType)
{
    m_vars = movra::ListGlobals(bpf_object__btf(m_pObj));
    // Limits come in pairs, the last value that fits and the first that does not: for bias, -32768
    // is stored as 00 80 and 32768 is refused; for targ_comm, 15 characters and the NUL fill the
    // 16 bytes and a 16th character is refused. 1234 is 0x04d2, so its low byte d2 comes first. A
    // number too long even for 64 bits must still be called out of range, not malformed. An enum
    // takes a number that no enumerator has, such as 5, if it fits.
    const std::vector<Case> cases = {
        {"targ_pid", "1234", {0xd2, 0x04, 0, 0}, ""},
        {"targ_pid", "-1", {0xff, 0xff, 0xff, 0xff}, ""},
        {"targ_pid", "0x7fffffff", {0xff, 0xff, 0xff, 0x7f}, ""},
        {"targ_pid", "-2147483648", {0, 0, 0, 0x80}, ""},
        {"targ_pid",
         "2147483648",
         {},
         "2147483648 is out of range for targ_pid (const volatile pid_t): -2147483648 to 2147483647"},
        {"targ_pid",
         "12a",
         {},
         "'12a' is not a number for targ_pid (const volatile pid_t): decimal or 0x hex digits, with '-' for a "
         "signed type"},
        {"targ_pid",
         "",
         {},
         "'' is not a number for targ_pid (const volatile pid_t): decimal or 0x hex digits, with '-' for a "
         "signed type"},
        {"min_arg", "18446744073709551615", std::vector<uint8_t>(8, 0xff), ""},
        {"min_arg", "0xFFFFFFFFFFFFFFFF", std::vector<uint8_t>(8, 0xff), ""},
        {"min_arg",
         "18446744073709551616",
         {},
         "18446744073709551616 is out of range for min_arg (const volatile wf_u64): 0 to 18446744073709551615"},
        {"min_arg",
         "-1",
         {},
         "-1 is out of range for min_arg (const volatile wf_u64): 0 to 18446744073709551615"},
        {"min_arg",
         "999999999999999999999999999999999999999999",
         {},
         "999999999999999999999999999999999999999999 is out of range for min_arg (const volatile wf_u64): 0 to "
         "18446744073709551615"},
        {"bias", "-32768", {0x00, 0x80}, ""},
        {"bias",
         "32768",
         {},
         "32768 is out of range for bias (const volatile wf_s16): -32768 to 32767"},
        {"even_only", "true", {1}, ""},
        {"even_only", "false", {0}, ""},
        {"even_only", "1", {}, "'1' for even_only (const volatile _Bool): expected true or false"},
        {"mode", "WF_MODE_DEBUG", {9, 0, 0, 0}, ""},
        {"mode", "5", {5, 0, 0, 0}, ""},
        {"mode",
         "WF_MODE_NOPE",
         {},
         "'WF_MODE_NOPE' is not an enumerator of mode (const volatile enum wf_mode) nor a number in its range; "
         "it has: WF_MODE_ALL, WF_MODE_NONE, WF_MODE_DEBUG"},
        {"mode",
         "4294967296",
         {},
         "4294967296 is out of range for mode (const volatile enum wf_mode): 0 to 4294967295"},
        {"targ_comm", "bash", {'b', 'a', 's', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {"targ_comm",
         "0123456789abcde",
         {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 0},
         ""},
        {"targ_comm",
         "0123456789abcdef",
         {},
         "the string '0123456789abcdef' is 16 bytes, too long for targ_comm (const volatile char[16]): at most 15 "
         "and the NUL"},
        {"pair", "hex:0100000002000000", {1, 0, 0, 0, 2, 0, 0, 0}, ""},
        {"pair",
         "1",
         {},
         "pair (const volatile struct wf_pair) is set as hex:… of exactly 8 bytes, not '1'"},
        {"pair",
         "hex:01",
         {},
         "pair (const volatile struct wf_pair) is 8 bytes; 'hex:01' gives 1 byte"},
        {"pair",
         "hex:0g",
         {},
         "'hex:0g' for pair (const volatile struct wf_pair): hex: takes pairs of hex digits"},
        // hex: is taken for every type, exactly its size.
        {"targ_pid", "hex:01020304", {1, 2, 3, 4}, ""},
        {"written", "4294967295", {0xff, 0xff, 0xff, 0xff}, ""},
        {"seen", "0x10", {0x10, 0, 0, 0, 0, 0, 0, 0}, ""},
    };
    const btf* pBtf = bpf_object__btf(m_pObj);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + "=" + c.pszValue);
        std::vector<uint8_t> bytes;
        movra::GlobalReason why;
        // Var() searches the m_vars filled at the top of this test. EncodeGlobal only fills bytes;
        // the object is not touched, so the cases do not affect each other.
        const bool bOk = movra::EncodeGlobal(pBtf, Var(c.pszName), c.pszValue, bytes, why);
        EXPECT_EQ(!c.bytes.empty(), bOk);
        // Branches on the actual result, not the expected one. A value refused by mistake then
        // reaches the comparison with its empty pszReason, and the failure prints the reason
        // given.
        if (bOk) {
            EXPECT_EQ(c.bytes, bytes);
            // What list shows of those bytes sets them again.
            std::vector<uint8_t> again;
            // FormatGlobal gets a pointer without a length, so bytes must be as long as the
            // variable.
            const std::string strShown = movra::FormatGlobal(pBtf, Var(c.pszName), bytes.data());
            EXPECT_TRUE(movra::EncodeGlobal(pBtf, Var(c.pszName), strShown, again, why))
                << strShown;
            // Bytes are compared, not texts, since one value has several spellings:
            // 18446744073709551615 and 0xFFFFFFFFFFFFFFFF both give eight ff bytes.
            EXPECT_EQ(bytes, again) << strShown;
        } else {
            EXPECT_EQ(c.pszReason, movra::FormatGlobalReason(why));
        }
    }
}

// One call sets variables of several types, constants and writable ones alike, before any load.
// targ_pid is given twice, 4321 and then -7, to fix which of the two is kept.
TEST_F(Globals, SetBeforeLoadAndReadBack)
{
    movra::GlobalReason why;
    ASSERT_TRUE(movra::SetGlobals(m_pObj,
                                  {{"targ_pid", "4321"},
                                   {"mode", "WF_MODE_DEBUG"},
                                   {"targ_comm", "sh"},
                                   {"even_only", "true"},
                                   {"written", "9"},
                                   {"seen", "3"},
                                   {"targ_pid", "-7"}},  // a later one wins
                                  why))
        << movra::FormatGlobalReason(why);
    // The four variables not named in the call, min_arg, bias, pair and unused_wf_event, must keep
    // the values they have in the file. A write that ran past its variable could show up here.
    const std::map<std::string, std::string> expected = {
        {"targ_pid", "-7"},
        {"min_arg", "0"},
        {"even_only", "true"},
        {"mode", "WF_MODE_DEBUG"},
        {"targ_comm", "sh"},
        {"bias", "-300"},
        {"pair", "hex:0700000009000000"},
        {"written", "9"},
        {"seen", "3"},
        {"unused_wf_event", "hex:0000000000000000"}};
    EXPECT_EQ(expected, Values());
}

// In both calls a valid targ_pid=1 stands before the entry that is refused. An implementation that
// wrote each value as soon as it was checked would leave that 1 behind, so all entries must be
// checked before the first write.
TEST_F(Globals, ARefusalWritesNothingAndNamesWhatThereIs)
{
    movra::GlobalReason why;
    EXPECT_FALSE(movra::SetGlobals(m_pObj, {{"targ_pid", "1"}, {"targ_pd", "1"}}, why));
    // The message lists the variables in the order ListGlobals gives them, each with its type, so
    // a change to the fixture's globals changes this text as well.
    EXPECT_EQ(
        "no global variable 'targ_pd' in .rodata, .data or .bss; it has: seen (wf_u64), unused_wf_event (const struct "
        "wf_event *), written (wf_u32), "
        "targ_pid (const volatile pid_t), min_arg (const volatile wf_u64), even_only (const volatile _Bool), "
        "mode (const volatile enum wf_mode), targ_comm (const volatile char[16]), bias (const volatile "
        "wf_s16), pair (const volatile struct wf_pair)",
        movra::FormatGlobalReason(why));
    // The name is right this time but the value is not: 40000 is above 32767, the most that bias
    // can hold.
    EXPECT_FALSE(movra::SetGlobals(m_pObj, {{"targ_pid", "1"}, {"bias", "40000"}}, why));
    // One read covers both refusals, as they were made on the same object: targ_pid still has the
    // 0 from the file.
    EXPECT_EQ("0", Values()["targ_pid"]);
}

// A char array that holds no C string reads as its bytes.
TEST_F(Globals, AnArrayWithoutItsNulReadsAsHex)
{
    // Sixteen bytes, none of them zero, fill the array and leave no room for a NUL. As text they
    // could not be set again, since a string may have at most 15 bytes here.
    movra::GlobalReason why;
    ASSERT_TRUE(
        movra::SetGlobals(m_pObj, {{"targ_comm", "hex:41424344454647484950515253545556"}}, why));
    EXPECT_EQ("hex:41424344454647484950515253545556", Values()["targ_comm"]);
    // Here there is a NUL, at index 1, but a 1f follows it. Shown as the string A, the value would
    // lose that byte, and setting it again would store zeros after the 41; hex keeps all sixteen
    // bytes.
    ASSERT_TRUE(
        movra::SetGlobals(m_pObj, {{"targ_comm", "hex:41001f00000000000000000000000000"}}, why));
    EXPECT_EQ("hex:41001f00000000000000000000000000", Values()["targ_comm"]);
}

}  // namespace
