// What StopWork() takes down, and in which order, seen where libbpf is
// called: this binary's bpf_program__attach, bpf_program__attach_uprobe_opts,
// bpf_link__destroy and bpf_map_delete_elem come before libbpf's, for the
// library and for libbpf itself.  Each notes what it was given, then does
// what libbpf's does.
#include "event_sink.h"
#include "fixtures.h"
#include "kernel_env.h"
#include "kernel_objects.h"
#include "key_lines.h"
#include "output_capture.h"
#include "symbol_offset.h"
#include "temp_dir.h"
#include "working_module.h"

#include "movraebpf/probes.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Where each link came from: "PROG" for one attached at its own section,
// "PROG PATH OFFSET" for a uprobe.
std::map<const bpf_link*, std::string> g_attached;
// Where each destroyed link came from, in the order of destruction.
std::vector<std::string> g_destroyed;

// What perf_buffer__free() found behind the descriptor it deletes a CPU's
// entry through: the event map's name while the map is still open.
std::vector<std::string> g_deletedThrough;
bool g_bWatchDeletes = false;

std::string Origin(const bpf_program* pProg, const char* pszPath, size_t nOffset)
{
    std::string s = bpf_program__name(pProg);
    if (pszPath != nullptr) {
        s += std::string(" ") + pszPath + " " + std::to_string(nOffset);
    }
    return s;
}

template <class Fn>
Fn Libbpfs(const char* pszName)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

bpf_link* Noted(bpf_link* pLink, const std::string& strOrigin)
{
    if (pLink != nullptr && libbpf_get_error(pLink) == 0) {
        g_attached[pLink] = strOrigin;
    }
    return pLink;
}

}  // namespace

extern "C" bpf_link* bpf_program__attach(const bpf_program* pProg)
{
    static const auto pfn = Libbpfs<bpf_link* (*)(const bpf_program*)>("bpf_program__attach");
    return Noted(pfn(pProg), Origin(pProg, nullptr, 0));
}

extern "C" bpf_link* bpf_program__attach_uprobe_opts(const bpf_program* pProg, pid_t nPid,
                                                     const char* pszPath, size_t nOffset,
                                                     const bpf_uprobe_opts* pOpts)
{
    static const auto pfn =
        Libbpfs<bpf_link* (*)(const bpf_program*, pid_t, const char*, size_t,
                              const bpf_uprobe_opts*)>("bpf_program__attach_uprobe_opts");
    return Noted(pfn(pProg, nPid, pszPath, nOffset, pOpts), Origin(pProg, pszPath, nOffset));
}

extern "C" int bpf_link__destroy(bpf_link* pLink)
{
    static const auto pfn = Libbpfs<int (*)(bpf_link*)>("bpf_link__destroy");
    const auto it = g_attached.find(pLink);
    g_destroyed.push_back(it != g_attached.end() ? it->second : "(a link of unknown origin)");
    if (it != g_attached.end()) {
        g_attached.erase(it);
    }
    return pfn(pLink);
}

extern "C" int bpf_map_delete_elem(int nFd, const void* pKey)
{
    static const auto pfn = Libbpfs<int (*)(int, const void*)>("bpf_map_delete_elem");
    if (g_bWatchDeletes) {
        bpf_map_info info = {};
        uint32_t uLen = sizeof(info);
        if (bpf_obj_get_info_by_fd(nFd, &info, &uLen) != 0) {
            g_deletedThrough.push_back(std::string("no map: ") + std::strerror(errno));
        } else {
            g_deletedThrough.push_back(info.type == BPF_MAP_TYPE_PERF_EVENT_ARRAY
                                           ? info.name
                                           : std::string("a map of type ") +
                                                 std::to_string(info.type));
        }
    }
    return pfn(nFd, pKey);
}

using namespace movra_test;

namespace {

// The event map's name as the kernel keeps it, cut to BPF_OBJ_NAME_LEN.
const std::string kEventMap = std::string("perf_event_array_map").substr(0, BPF_OBJ_NAME_LEN - 1);

// The target library under two names, one the other's prefix: "|" sorts
// after ".", so the longer name's keys come first.
class TwoNames {
public:
    TwoNames()
    {
        for (const std::string& strPath : {Short(), Long()}) {
            std::ifstream in(MOVRA_TARGET_LIB, std::ios::binary);
            std::ofstream out(strPath, std::ios::binary);
            out << in.rdbuf();
        }
    }
    std::string Short() const { return m_dir.Path("libt.so"); }
    std::string Long() const { return m_dir.Path("libt.so.1"); }

private:
    TempDir m_dir{"movra-order"};
};

// One loaded copy: calls a function of it, by name.
class Loaded {
public:
    explicit Loaded(const std::string& strPath)
        : m_pLib(dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        EXPECT_NE(nullptr, m_pLib) << dlerror();
    }
    ~Loaded()
    {
        if (m_pLib != nullptr) {
            dlclose(m_pLib);
        }
    }
    void Call(const char* pszFn, long tag) const
    {
        auto pfn =
            m_pLib != nullptr ? reinterpret_cast<long (*)(long)>(dlsym(m_pLib, pszFn)) : nullptr;
        ASSERT_NE(nullptr, pfn) << pszFn;
        pfn(tag);
    }

private:
    void* m_pLib;
};

class TeardownOrder : public WorkingModule {};

// Whatever their kind, program, target and offset, the links go in the
// byte order of their keys, as they would listed in the registry.
TEST_F(TeardownOrder, StopWorkDestroysTheLinksInTheByteOrderOfTheirKeys)
{
    LeakOracle oracle;
    const TwoNames files;
    const uint64_t ullA = OffsetOf(files.Short(), "movra_target_a");
    const uint64_t ullB = OffsetOf(files.Short(), "movra_target_b");
    ASSERT_NE(ullA, ullB);
    enum class Op { kByName, kUprobe, kUprobeV2 };
    const struct Request {
        Op op;
        const char* pszProg;
        std::string strPath;
        uint64_t ullOffset;
        std::string strKey;
    } requests[] = {
        {Op::kUprobeV2, "on_uprobe", files.Short(), ullB,
         UprobeKey("on_uprobe", files.Short(), ullB)},
        {Op::kUprobe, "on_uretprobe", files.Short(), ullA,
         UprobeKey("on_uretprobe", files.Short())},
        {Op::kByName, "on_getpgid", "", 0, "on_getpgid"},
        {Op::kUprobeV2, "on_uprobe", files.Long(), ullB,
         UprobeKey("on_uprobe", files.Long(), ullB)},
        {Op::kUprobeV2, "on_uprobe", files.Short(), ullA,
         UprobeKey("on_uprobe", files.Short(), ullA)},
        {Op::kUprobe, "on_uprobe", files.Long(), ullA, UprobeKey("on_uprobe", files.Long())},
    };
    Start();
    std::map<std::string, std::string> keyOf;  // origin -> key
    std::vector<std::string> want;
    {
        OutputCapture quiet;
        for (const Request& r : requests) {
            SCOPED_TRACE(r.strKey);
            bool bOn = false;
            switch (r.op) {
            case Op::kByName:
                bOn = m_pModule->SetEventEnableByName(r.pszProg, true);
                keyOf[r.pszProg] = r.strKey;
                break;
            case Op::kUprobe:
                bOn = m_pModule->SetUprobeEvent(r.pszProg, r.strPath, r.ullOffset, false, -1, true);
                break;
            case Op::kUprobeV2:
                bOn = m_pModule->SetUprobeEventV2(r.pszProg, r.strPath, r.ullOffset, false, -1,
                                                  true, false);
                break;
            }
            ASSERT_TRUE(bOn);
            if (r.op != Op::kByName) {
                keyOf[std::string(r.pszProg) + " " + r.strPath + " " +
                      std::to_string(r.ullOffset)] = r.strKey;
            }
            want.push_back(r.strKey);
        }
    }
    ASSERT_EQ(std::size(requests), g_attached.size());
    // Every link is live: each probe fires once for this process.
    {
        const Loaded shortName(files.Short());
        const Loaded longName(files.Long());
        const uint64_t ullTag = UniqueTag();
        FireGetpgid(1, ullTag);
        shortName.Call("movra_target_a", 0x7a);
        shortName.Call("movra_target_b", 0x7b);
        longName.Call("movra_target_a", 0x17a);
        longName.Call("movra_target_b", 0x17b);
        Drain(m_pModule);
        EXPECT_EQ(1u, Sink().Count(MOVRA_KIND_TRACEPOINT, ullTag));
        EXPECT_EQ(1u, Sink().Count(MOVRA_KIND_UPROBE, 0x7a));
        EXPECT_EQ(1u, Sink().Count(MOVRA_KIND_UPROBE, 0x7b));
        EXPECT_EQ(1u, Sink().Count(MOVRA_KIND_UPROBE, 0x17a));
        EXPECT_EQ(1u, Sink().Count(MOVRA_KIND_UPROBE, 0x17b));
        EXPECT_EQ(1u, Sink().Count(MOVRA_KIND_URETPROBE));
    }

    g_destroyed.clear();
    OutputCapture cap;
    m_pModule->StopWork();
    cap.Finish();
    std::vector<std::string> destroyed;
    for (const std::string& strOrigin : g_destroyed) {
        destroyed.push_back(keyOf.count(strOrigin) != 0 ? keyOf[strOrigin] : strOrigin);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, destroyed);
    EXPECT_EQ("on stop work.\n", cap.Out());
    EXPECT_NO_KERNEL_LEAKS(oracle);
}

// The perf buffer deletes each CPU's entry from the event map as it goes:
// the map must still be open then, or the deletes go through a closed
// descriptor, or through one that since names something else.
TEST_F(TeardownOrder, TheBufferGoesWhileTheMapItReadsIsOpen)
{
    const long nOnline = sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GT(nOnline, 0);
    const struct {
        const char* pszWho;
        void (*stop)(IEbpfInterfaceBase*, movra::Probes&);
    } cases[] = {
        {"StopWork", [](IEbpfInterfaceBase* p, movra::Probes&) { p->StopWork(); }},
        {"Probes::Stop", [](IEbpfInterfaceBase*, movra::Probes& probes) { probes.Stop(); }},
        {"Probes destroyed",
         [](IEbpfInterfaceBase*, movra::Probes& probes) { probes = movra::Probes(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWho);
        LeakOracle oracle;
        movra::Probes probes;
        OutputCapture quiet;
        if (c.pszWho == std::string("StopWork")) {
            ASSERT_TRUE(m_pModule->StartWork(FixturePath("probes"), OnSample, OnLost, 8));
        } else {
            movra::Options opts;
            opts.object = FixturePath("probes");
            opts.on_record = [](int, const void*, uint32_t) {};
            opts.on_lost = [](int, uint64_t) {};
            const movra::Status st = probes.Start(opts);
            ASSERT_TRUE(st) << st.message();
        }
        g_deletedThrough.clear();
        g_bWatchDeletes = true;
        c.stop(m_pModule, probes);
        g_bWatchDeletes = false;
        // One entry for each online CPU, whose buffers were opened, all in the open map.
        EXPECT_EQ(std::vector<std::string>(static_cast<size_t>(nOnline), kEventMap),
                  g_deletedThrough);
        EXPECT_NO_KERNEL_LEAKS(oracle);
    }
}

}  // namespace
