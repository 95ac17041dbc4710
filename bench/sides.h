// The sides on the same BPF object: the library's two faces and raw libbpf.  The
// figures are templates over them, not virtual calls, and every method is
// inline here, so the raw side pays nothing the library does not.
#ifndef MOVRA_BENCH_SIDES_H
#define MOVRA_BENCH_SIDES_H

#include "bench_event.h"
#include "bench_util.h"
#include "movraebpf.h"

#include <movraebpf/probes.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace movra_bench {

const char kTracepointProg[] = "on_getppid";
const char kUprobeProg[] = "on_bench_uprobe";
const char kEventMap[] = "perf_event_array_map";
const char kRingMap[] = "bench_ring";
const char kFilterMap[] = "bench_filter";

const int kDeliveryPages = 64;
const int kDrainPages = 1024;

extern uint32_t g_uTgid;  // the only process whose records count

// Both sides share the callbacks, so they do the same work per record.
extern std::atomic<uint64_t> g_ullRecords;
extern std::atomic<uint64_t> g_ullLost;
// That work: counting the records of this process.
inline void CountRecord(const void* pData, uint32_t uSize)
{
    if (uSize >= sizeof(movra_bench_event) &&
        static_cast<const movra_bench_event*>(pData)->tgid == g_uTgid) {
        g_ullRecords.fetch_add(1, std::memory_order_relaxed);
    }
}
void OnSample(void* pCtx, int nCpu, void* pData, __u32 uSize);
void OnLost(void* pCtx, int nCpu, __u64 ullCount);
int OnRingSample(void* pCtx, void* pData, size_t nSize);

// n hits of the tracepoint from this thread.
void FireGetppid(int n);

// The filter's value: this process, or one no process matches.
inline uint32_t FilterValue(bool bActive)
{
    return bActive ? g_uTgid : ~0u;
}

class LibSide {
public:
    void Start(int nPages)
    {
        Open(nPages);
        SetActive(true);
    }
    void SetActive(bool bActive)
    {
        const uint32_t uKey = 0;
        const uint32_t uValue = FilterValue(bActive);
        if (!m_pModule->UpdateMapValue(kFilterMap, &uKey, &uValue, BPF_ANY)) {
            Die("UpdateMapValue(%s) failed", kFilterMap);
        }
    }
    void Stop() { m_pModule->StopWork(); }
    void AttachTracepoint()
    {
        if (!m_pModule->SetEventEnableByName(kTracepointProg, true)) {
            Die("SetEventEnableByName(%s) failed", kTracepointProg);
        }
    }
    void DetachTracepoint() { m_pModule->SetEventEnableByName(kTracepointProg, false); }
    int Poll(int nTimeoutMs) { return m_pModule->EbpfEventPoll(nTimeoutMs); }

    void AttachUprobe(const char* pszTarget, uint64_t ullOffset)
    {
        if (!m_pModule->SetUprobeEventV2(kUprobeProg, pszTarget, ullOffset, false, -1, true,
                                         false)) {
            Die("SetUprobeEventV2 on %s+0x%llx failed", pszTarget,
                static_cast<unsigned long long>(ullOffset));
        }
    }
    // One wide off request: no probe sits at offset 0, so every offset goes.
    void DetachUprobes(const char* pszTarget)
    {
        m_pModule->SetUprobeEventV2(kUprobeProg, pszTarget, 0, false, -1, false, true);
    }

    // Only what the raw side's StartStop() does: no filter write.
    void StartStop(int nPages)
    {
        Open(nPages);
        Stop();
    }

private:
    void Open(int nPages)
    {
        m_pModule = EbpfGetModuleBase();
        if (!m_pModule->StartWork(MOVRA_BENCH_OBJECT, OnSample, OnLost, nPages)) {
            Die("StartWork failed on %s", MOVRA_BENCH_OBJECT);
        }
    }

    IEbpfInterfaceBase* m_pModule = nullptr;
};

// The Probes face: records through its std::function callbacks, libbpf's
// messages through its print router around every poll.
class ProbesSide {
public:
    void Start(int nPages) { StartWith(CountingOptions(MOVRA_BENCH_OBJECT, nPages)); }
    void SetActive(bool bActive)
    {
        const uint32_t uKey = 0;
        const uint32_t uValue = FilterValue(bActive);
        Check(m_probes.UpdateMap(kFilterMap, &uKey, sizeof(uKey), &uValue, sizeof(uValue)));
    }
    void Stop() { m_probes.Stop(); }
    void AttachTracepoint() { Check(m_probes.Enable(kTracepointProg)); }
    void DetachTracepoint() { m_probes.Disable(kTracepointProg); }
    int Poll(int nTimeoutMs) { return m_probes.Poll(nTimeoutMs); }

    // A uprobe on, then off: what a second thread does while this one polls.
    void ToggleUprobe()
    {
        const std::string strTarget = std::string(MOVRA_BENCH_TARGET_LIB) + ":movra_bench_fn_0";
        Check(m_probes.EnableUprobe(kUprobeProg, strTarget));
        Check(m_probes.DisableUprobe(kUprobeProg, strTarget));
    }

protected:
    void StartWith(const movra::Options& opts)
    {
        Check(m_probes.Start(opts));
        SetActive(true);
    }
    static movra::Options CountingOptions(const char* pszObject, int nPages)
    {
        movra::Options opts;
        opts.object = pszObject;
        opts.pages = nPages;
        // The callbacks' work written into the lambda, as a host writes it.
        opts.on_record = [](int, const void* pData, uint32_t uSize) { CountRecord(pData, uSize); };
        opts.on_lost = [](int nCpu, uint64_t ullCount) { OnLost(nullptr, nCpu, ullCount); };
        return opts;
    }
    // The raw side's own callback, straight to libbpf.
    static movra::Options FnOptions(const char* pszObject, int nPages)
    {
        movra::Options opts = CountingOptions(pszObject, nPages);
        opts.on_record = nullptr;
        opts.on_record_fn = [](void*, int, const void* pData, uint32_t uSize) {
            CountRecord(pData, uSize);
        };
        return opts;
    }

private:
    static void Check(const movra::Status& st)
    {
        if (!st) {
            Die("Probes: %s", st.message().c_str());
        }
    }

    movra::Probes m_probes;
};

// The Probes face with its records through on_record_fn, the raw side's
// own callback, straight to libbpf.
class ProbesFnSide : public ProbesSide {
public:
    void Start(int nPages) { StartWith(FnOptions(MOVRA_BENCH_OBJECT, nPages)); }
};

// The Probes face on the ring buffer object: it picks the only ring buffer.
class ProbesRingSide : public ProbesSide {
public:
    void Start(int nPages) { StartWith(CountingOptions(MOVRA_BENCH_RING_OBJECT, nPages)); }
};
class ProbesRingFnSide : public ProbesSide {
public:
    void Start(int nPages) { StartWith(FnOptions(MOVRA_BENCH_RING_OBJECT, nPages)); }
};

// What raw libbpf reads each kind of event map with.
class PerfBuffer {
public:
    static constexpr const char* kObject = MOVRA_BENCH_OBJECT;
    static constexpr const char* kMap = kEventMap;
    bool Open(int nFd, int nPages)
    {
        m_pBuf =
            perf_buffer__new(nFd, static_cast<size_t>(nPages), OnSample, OnLost, nullptr, nullptr);
        return m_pBuf != nullptr;
    }
    int Poll(int nTimeoutMs) { return perf_buffer__poll(m_pBuf, nTimeoutMs); }
    void Free()
    {
        perf_buffer__free(m_pBuf);
        m_pBuf = nullptr;
    }

private:
    perf_buffer* m_pBuf = nullptr;
};

// The map's own size; pages do not apply.
class RingBuffer {
public:
    static constexpr const char* kObject = MOVRA_BENCH_RING_OBJECT;
    static constexpr const char* kMap = kRingMap;
    bool Open(int nFd, int)
    {
        m_pRing = ring_buffer__new(nFd, OnRingSample, nullptr, nullptr);
        return m_pRing != nullptr;
    }
    int Poll(int nTimeoutMs) { return ring_buffer__poll(m_pRing, nTimeoutMs); }
    void Free()
    {
        ring_buffer__free(m_pRing);
        m_pRing = nullptr;
    }

private:
    ring_buffer* m_pRing = nullptr;
};

template <class Buffer>
class RawSideOf {
public:
    void Start(int nPages)
    {
        Open(nPages);
        m_pTpProg = bpf_object__find_program_by_name(m_pObj, kTracepointProg);
        if (m_pTpProg == nullptr) {
            Die("program %s missing in %s", kTracepointProg, Buffer::kObject);
        }
        m_pFilter = bpf_object__find_map_by_name(m_pObj, kFilterMap);
        if (m_pFilter == nullptr) {
            Die("map %s missing in %s", kFilterMap, Buffer::kObject);
        }
        SetActive(true);
    }
    void SetActive(bool bActive)
    {
        const uint32_t uKey = 0;
        const uint32_t uValue = FilterValue(bActive);
        if (bpf_map_update_elem(bpf_map__fd(m_pFilter), &uKey, &uValue, BPF_ANY) != 0) {
            Die("cannot write %s", kFilterMap);
        }
    }
    void Stop()
    {
        if (m_pTpLink != nullptr) {
            DetachTracepoint();
        }
        Close();
    }
    void AttachTracepoint()
    {
        m_pTpLink = bpf_program__attach(m_pTpProg);
        if (m_pTpLink == nullptr) {
            Die("bpf_program__attach(%s) failed", kTracepointProg);
        }
    }
    void DetachTracepoint()
    {
        bpf_link__destroy(m_pTpLink);
        m_pTpLink = nullptr;
    }
    int Poll(int nTimeoutMs) { return m_buffer.Poll(nTimeoutMs); }

    void AttachUprobe(const char* pszTarget, uint64_t ullOffset)
    {
        if (m_pUprobeProg == nullptr &&
            (m_pUprobeProg = bpf_object__find_program_by_name(m_pObj, kUprobeProg)) == nullptr) {
            Die("program %s missing in %s", kUprobeProg, Buffer::kObject);
        }
        bpf_link* pLink = bpf_program__attach_uprobe(m_pUprobeProg, false, -1, pszTarget,
                                                     static_cast<size_t>(ullOffset));
        if (pLink == nullptr) {
            Die("bpf_program__attach_uprobe on %s+0x%llx failed", pszTarget,
                static_cast<unsigned long long>(ullOffset));
        }
        m_vecLinks.push_back(pLink);
    }
    void DetachUprobes(const char*)
    {
        for (bpf_link* pLink : m_vecLinks) {
            bpf_link__destroy(pLink);
        }
        m_vecLinks.clear();
    }

    void StartStop(int nPages)
    {
        Open(nPages);
        Close();
    }

private:
    void Open(int nPages)
    {
        if (!TryOpen(nPages)) {
            Die("raw open/load/buffer failed on %s", Buffer::kObject);
        }
    }
    // Open, load and a buffer on the event map.
    bool TryOpen(int nPages)
    {
        m_pObj = bpf_object__open_file(Buffer::kObject, nullptr);
        if (m_pObj == nullptr || bpf_object__load(m_pObj) != 0) {
            return false;
        }
        const int nFd = bpf_object__find_map_fd_by_name(m_pObj, Buffer::kMap);
        return nFd >= 0 && m_buffer.Open(nFd, nPages);
    }
    void Close()
    {
        m_buffer.Free();
        bpf_object__close(m_pObj);
        m_pObj = nullptr;
    }

    bpf_object* m_pObj = nullptr;
    Buffer m_buffer;
    bpf_program* m_pTpProg = nullptr;
    bpf_program* m_pUprobeProg = nullptr;
    bpf_map* m_pFilter = nullptr;
    bpf_link* m_pTpLink = nullptr;
    std::vector<bpf_link*> m_vecLinks;
};

using RawSide = RawSideOf<PerfBuffer>;
using RawRingSide = RawSideOf<RingBuffer>;

// Non-blocking polls until nothing is left.
template <class Side>
void PollUntilEmpty(Side& side)
{
    while (side.Poll(0) > 0) {
    }
}

// Both sides (a face of the library, LibSide or ProbesSide, and raw
// libbpf) started on the same buffer size with the tracepoint attached;
// neither writes records until the body makes it active.
template <class Lib = LibSide, class Raw = RawSide, class Body>
void WithBothSidesTracing(int nPages, Body body)
{
    Lib lib;
    Raw raw;
    lib.Start(nPages);
    raw.Start(nPages);
    lib.SetActive(false);
    raw.SetActive(false);
    lib.AttachTracepoint();
    raw.AttachTracepoint();
    body(lib, raw);
    lib.DetachTracepoint();
    raw.DetachTracepoint();
    lib.Stop();
    raw.Stop();
}

}  // namespace movra_bench

#endif
