// scripts/extract-bpf-object on what it may be handed: a program carrying
// objects, a plain object, and files made to hold it up (a FIFO with no
// writer, an endless device, thousands of headers claiming 65535 sections
// each).  Each run has a time-out and a memory limit of its own, so that a
// hang or an endless read fails here instead of holding up the machine.
#include "file_io.h"
#include "fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace movra_test;

namespace {

const std::string kExtract = MOVRA_EXTRACT_SCRIPT;

struct Result {
    int nStatus = -1;
    std::string strOut;
    std::string strErr;
};

// The script under `timeout`, with 1 GiB of address space.
Result Extract(const TempDir& tmp, const std::string& strArgs)
{
    const std::string strOut = tmp.Path("stdout");
    const std::string strErr = tmp.Path("stderr");
    const std::string strStatus =
        ShellOutput("(ulimit -v 1048576; exec timeout 20 /usr/bin/python3 '" + kExtract + "' " +
                    strArgs + " >'" + strOut + "' 2>'" + strErr + "' </dev/null); echo $?");
    return Result{std::atoi(strStatus.c_str()), ReadFile(strOut), ReadFile(strErr)};
}

std::string Hex(size_t n)
{
    std::ostringstream out;
    out << std::hex << n;
    return out.str();
}

void Put(std::string& str, size_t nAt, uint64_t ullValue, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; ++i) {
        str[nAt + i] = static_cast<char>(ullValue >> (8 * i));
    }
}

// A 64-bit little-endian EM_BPF relocatable header whose section header
// table, at ullShoff from it, has uShnum entries of 64 bytes.
std::string BpfHeader(uint64_t ullShoff, uint16_t uShnum)
{
    std::string str(64, '\0');
    std::memcpy(&str[0],
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    Put(str, 16, 1, 2);    // ET_REL
    Put(str, 18, 247, 2);  // EM_BPF
    Put(str, 20, 1, 4);    // EV_CURRENT
    Put(str, 40, ullShoff, 8);
    Put(str, 52, 64, 2);  // e_ehsize
    Put(str, 58, 64, 2);  // e_shentsize
    Put(str, 60, uShnum, 2);
    Put(str, 62, 1, 2);  // e_shstrndx
    return str;
}

// nHeaders headers, each claiming 65535 sections of one shared table whose
// last section lies far past the end of the file: each is read to its end
// before it can be refused.
std::string ManyClaimingHeaders(size_t nHeaders)
{
    constexpr uint16_t kShnum = 65535;
    std::string str;
    for (size_t i = 0; i < nHeaders; ++i) {
        str += BpfHeader((nHeaders - i) * 64, kShnum);
    }
    std::string strTable(size_t{kShnum} * 64, '\0');
    const size_t nLast = strTable.size() - 64;
    Put(strTable, nLast + 4, 1, 4);            // SHT_PROGBITS
    Put(strTable, nLast + 24, 1ull << 40, 8);  // sh_offset
    Put(strTable, nLast + 32, 1, 8);           // sh_size
    return str + strTable;
}

TEST(ExtractBpfObject, FindsWhatThereIsAndRefusesWhatItCannotRead)
{
    const TempDir tmp("movra-extract");
    ASSERT_TRUE(tmp.Ok());
    const std::string strObject = ReadFile(FixturePath("record_kinds"));
    ASSERT_GT(strObject.size(), 64u);
    const std::string strSize = std::to_string(strObject.size());
    const std::string strJunk(1001, 'j');
    const std::string strPlain = WriteFile(tmp.Path("plain.bpf.o"), strObject);
    const std::string strCarrier =
        WriteFile(tmp.Path("carrier"), strJunk + strObject + std::string(77, 'k'));
    const std::string strTwo =
        WriteFile(tmp.Path("two"), strJunk + strObject + strJunk + strObject);
    const std::string strShort =
        WriteFile(tmp.Path("short"), strJunk + strObject.substr(0, strObject.size() - 1));
    const std::string strHostile = WriteFile(tmp.Path("hostile"), ManyClaimingHeaders(4000));
    const std::string strAfterReal =
        WriteFile(tmp.Path("real-then-hostile"), strObject + ManyClaimingHeaders(4000));
    const std::string strFifo = tmp.Fifo("fifo");
    const std::string strSecond = Hex(strJunk.size() * 2 + strObject.size());

    const struct Case {
        const char* pszName;
        std::string strArgs;
        int nStatus;
        std::string strOut;
        std::string strErr;  // whole, or its start when strErrRest is set
        const char* pszErrRest = nullptr;
    } cases[] = {
        {"a plain object is its own image", "--list " + strPlain, 0, "0 0x0 " + strSize + "\n", ""},
        {"carried inside a program", "--list " + strCarrier, 0, "0 0x3e9 " + strSize + "\n", ""},
        {"two carried", "--list " + strTwo, 0,
         "0 0x3e9 " + strSize + "\n1 0x" + strSecond + " " + strSize + "\n", ""},
        {"cut short", "--list " + strShort, 1, "", ""},
        {"cut short, extracted", strShort + " " + tmp.Path("out.o"), 1, "",
         "extract-bpf-object: " + strShort + " holds 0 BPF objects, so none has index 0\n"},
        {"a FIFO with no writer", "--list " + strFifo, 1, "",
         "extract-bpf-object: " + strFifo + ": not a regular file\n"},
        {"an endless device", "--list /dev/zero", 1, "",
         "extract-bpf-object: /dev/zero: not a regular file\n"},
        {"a directory", "--list " + tmp.Dir(), 1, "",
         "extract-bpf-object: " + tmp.Dir() + ": not a regular file\n"},
        {"headers claiming 65535 sections each", "--list " + strHostile, 1, "",
         "extract-bpf-object: " + strHostile + ": ",
         " ELF headers not examined: together the headers claim more "
         "than "},
        {"a real image before them", "--list " + strAfterReal, 0, "0 0x0 " + strSize + "\n",
         "extract-bpf-object: " + strAfterReal + ": ", " ELF headers not examined: "},
        {"an index that is not a number", strPlain + " " + tmp.Path("out.o") + " ²", 2, "",
         "extract-bpf-object: INDEX '²' is not a number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Result r = Extract(tmp, c.strArgs);
        EXPECT_EQ(c.nStatus, r.nStatus) << r.strErr;
        EXPECT_EQ(c.strOut, r.strOut);
        if (c.pszErrRest == nullptr) {
            EXPECT_EQ(c.strErr, r.strErr);
        } else {
            EXPECT_EQ(0u, r.strErr.find(c.strErr)) << r.strErr;
            EXPECT_NE(std::string::npos, r.strErr.find(c.pszErrRest)) << r.strErr;
        }
    }
}

// What is written is the image's bytes, whole: the plain object as it is,
// and each carried one by its index.
TEST(ExtractBpfObject, WritesTheImageByteForByte)
{
    const TempDir tmp("movra-extract");
    ASSERT_TRUE(tmp.Ok());
    const std::string strObject = ReadFile(FixturePath("record_kinds"));
    const std::string strOther = ReadFile(FixturePath("probes"));
    ASSERT_FALSE(strObject.empty());
    ASSERT_FALSE(strOther.empty());
    const std::string strPlain = WriteFile(tmp.Path("plain.bpf.o"), strObject);
    const std::string strTwo =
        WriteFile(tmp.Path("two"), std::string(333, 'j') + strObject + "tail" + strOther);
    const struct Case {
        std::string strArgs;
        const std::string& strExpected;
    } cases[] = {
        {strPlain + " " + tmp.Path("out.o"), strObject},
        {strTwo + " " + tmp.Path("out.o"), strObject},
        {strTwo + " " + tmp.Path("out.o") + " 1", strOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strArgs);
        std::remove(tmp.Path("out.o").c_str());
        const Result r = Extract(tmp, c.strArgs);
        EXPECT_EQ(0, r.nStatus) << r.strErr;
        EXPECT_EQ("", r.strErr);
        EXPECT_TRUE(ReadFile(tmp.Path("out.o")) == c.strExpected);
    }
}

}  // namespace
