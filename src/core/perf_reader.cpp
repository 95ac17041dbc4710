#include "core/event_reader.h"

#include <cerrno>

namespace movra::core {
namespace {

class PerfReader final : public EventReader {
public:
    explicit PerfReader(perf_buffer* pBuf) : m_pBuf(pBuf) {}
    ~PerfReader() override { perf_buffer__free(m_pBuf); }
    PerfReader(const PerfReader&) = delete;
    PerfReader& operator=(const PerfReader&) = delete;

    int Poll(int nTimeoutMs) override { return perf_buffer__poll(m_pBuf, nTimeoutMs); }

private:
    perf_buffer* m_pBuf;
};

}  // namespace

std::unique_ptr<EventReader> OpenPerfReader(int nMapFd, std::size_t nPages,
                                            perf_buffer_sample_fn pfnSample,
                                            perf_buffer_lost_fn pfnLost, void* pCtx)
{
    perf_buffer* pBuf = perf_buffer__new(nMapFd, nPages, pfnSample, pfnLost, pCtx, nullptr);
    const int nErr = errno;
    if (pBuf == nullptr || libbpf_get_error(pBuf) != 0) {
        errno = nErr;
        return nullptr;
    }
    try {
        return std::make_unique<PerfReader>(pBuf);
    } catch (...) {
        perf_buffer__free(pBuf);
        throw;
    }
}

}  // namespace movra::core
