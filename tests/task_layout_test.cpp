// Where the kernel keeps what the filter's fork and exit programs read, as
// the host finds it piece by piece in the kernel's BTF file: the same
// offsets libbpf's whole parse of that file gives, and a clean refusal of
// a file that is cut short, not BTF, or missing.
#include "file_io.h"
#include "kernel_btf_file.h"
#include "process_filter.h"
#include "temp_dir.h"

#include <bpf/btf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using namespace movra_test;

namespace {

const char kVmlinux[] = "/sys/kernel/btf/vmlinux";

// libbpf's view: the member's byte offset, through anonymous members.
long LibbpfOffset(const btf* pBtf, uint32_t uId, const char* pszName)
{
    const btf_type* t = btf__type_by_id(pBtf, uId);
    while (t != nullptr && (btf_is_mod(t) || btf_is_typedef(t))) {
        t = btf__type_by_id(pBtf, t->type);
    }
    if (t == nullptr || !(btf_is_struct(t) || btf_is_union(t))) {
        return -1;
    }
    const btf_member* m = btf_members(t);
    for (uint32_t i = 0; i < btf_vlen(t); ++i, ++m) {
        const char* pszMember = btf__name_by_offset(pBtf, m->name_off);
        const long lHere = static_cast<long>(btf_member_bit_offset(t, i) / 8);
        if (std::strcmp(pszMember, pszName) == 0) {
            return lHere;
        }
        const long lInner = *pszMember == '\0' ? LibbpfOffset(pBtf, m->type, pszName) : -1;
        if (lInner >= 0) {
            return lHere + lInner;
        }
    }
    return -1;
}

TEST(TaskLayout, MatchesLibbpfsParseOfTheKernelsBtf)
{
    if (access(kVmlinux, R_OK) != 0) {
        GTEST_SKIP() << kVmlinux << " cannot be read: this kernel has no BTF of its own";
    }
    btf* pBtf = btf__parse(kVmlinux, nullptr);
    ASSERT_NE(nullptr, pBtf);
    const int nTask = btf__find_by_name_kind(pBtf, "task_struct", BTF_KIND_STRUCT);
    const int nSignal = btf__find_by_name_kind(pBtf, "signal_struct", BTF_KIND_STRUCT);
    ASSERT_GT(nTask, 0);
    ASSERT_GT(nSignal, 0);
    const long lTgid = LibbpfOffset(pBtf, nTask, "tgid");
    const long lSignal = LibbpfOffset(pBtf, nTask, "signal");
    const long lLive = LibbpfOffset(pBtf, nSignal, "live");
    btf__free(pBtf);

    movra::filter::TaskLayout layout;
    std::string strWhy;
    ASSERT_TRUE(movra::filter::ReadTaskLayout(layout, strWhy)) << strWhy;
    EXPECT_EQ(lTgid, static_cast<long>(layout.ullTgid));
    EXPECT_EQ(lSignal, static_cast<long>(layout.ullSignal));
    EXPECT_EQ(lLive, static_cast<long>(layout.ullLive));
}

TEST(TaskLayout, FileThatIsNotWholeBtfIsRefused)
{
    if (access(kVmlinux, R_OK) != 0) {
        GTEST_SKIP() << kVmlinux << " cannot be read: this kernel has no BTF of its own";
    }
    const std::string strBtf = ReadFile(kVmlinux);
    ASSERT_GT(strBtf.size(), 4096u);
    TempDir dir("movra-btf");
    ASSERT_TRUE(dir.Ok());
    struct Case {
        const char* pszName;
        std::string strPath;
        const char* pszWhy;
    };
    const Case cases[] = {
        {"cut in the types", WriteFile(dir.Path("cut"), strBtf.substr(0, 4096)),
         "ends inside a type"},
        {"cut in the header", WriteFile(dir.Path("short"), strBtf.substr(0, 10)), "is not BTF"},
        {"not BTF", WriteFile(dir.Path("text"), std::string(4096, 'x')), "is not BTF"},
        {"missing", dir.Path("none"), "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        movra::filter::KernelBtfFile file;
        std::string strWhy;
        EXPECT_FALSE(file.Open(c.strPath.c_str(), strWhy));
        EXPECT_NE(std::string::npos, strWhy.find(c.pszWhy)) << strWhy;
    }
}

}  // namespace
