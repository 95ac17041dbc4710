#include "core/event_reader.h"

#include <cerrno>
#include <cstdint>

namespace movra::core {
namespace {

class RingReader final : public EventReader {
public:
    RingReader(perf_buffer_sample_fn pfnSample, void* pCtx) : m_pfnSample(pfnSample), m_pCtx(pCtx) {}
    ~RingReader() override { ring_buffer__free(m_pRing); }
    RingReader(const RingReader&) = delete;
    RingReader& operator=(const RingReader&) = delete;

    // Opened once the reader has its address, which libbpf keeps as the
    // context unless pfnRing takes the records itself.
    bool Open(int nMapFd, ring_buffer_sample_fn pfnRing)
    {
        m_pRing = pfnRing != nullptr ? ring_buffer__new(nMapFd, pfnRing, m_pCtx, nullptr)
                                     : ring_buffer__new(nMapFd, OnRecord, this, nullptr);
        return m_pRing != nullptr && libbpf_get_error(m_pRing) == 0;
    }

    int Poll(int nTimeoutMs) override { return ring_buffer__poll(m_pRing, nTimeoutMs); }

private:
    // A ring buffer record is at most the map's size, well under 4 GiB.
    static int OnRecord(void* pCtx, void* pData, size_t nSize)
    {
        const RingReader* pSelf = static_cast<const RingReader*>(pCtx);
        pSelf->m_pfnSample(pSelf->m_pCtx, kRingBufferCpu, pData, static_cast<uint32_t>(nSize));
        return 0;
    }

    perf_buffer_sample_fn m_pfnSample;
    void* m_pCtx;
    ring_buffer* m_pRing = nullptr;
};

}  // namespace

std::unique_ptr<EventReader> OpenRingReader(int nMapFd, ring_buffer_sample_fn pfnRing,
                                            perf_buffer_sample_fn pfnSample, void* pCtx)
{
    auto pReader = std::make_unique<RingReader>(pfnSample, pCtx);
    if (!pReader->Open(nMapFd, pfnRing)) {
        const int nErr = errno;
        pReader.reset();
        errno = nErr;
        return nullptr;
    }
    return pReader;
}

}  // namespace movra::core
