// A ring buffer read in place, as libbpf's ring_buffer__poll() reads it,
// but calling the host's function itself: libbpf's callback returns int,
// the host's returns nothing, and an adapter between them cost a second
// indirect call a record.  Owning the loop also lets a record whose
// callback throws count as read.
#include "core/event_reader.h"

#include <bpf/bpf.h>

#include <linux/bpf.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace movra::core {
namespace {

// The kernel's record header: the length with two flags on top, then 4
// bytes of page offset; records are 8-byte aligned.
constexpr uint32_t kBusy = BPF_RINGBUF_BUSY_BIT;
constexpr uint32_t kDiscard = BPF_RINGBUF_DISCARD_BIT;
constexpr uint32_t kHeader = BPF_RINGBUF_HDR_SZ;

uint64_t Footprint(uint32_t uLen)
{
    const uint64_t ullLen = (uLen & ~(kBusy | kDiscard)) + kHeader;
    return (ullLen + 7) / 8 * 8;
}

class RingReader final : public EventReader {
public:
    RingReader(perf_buffer_sample_fn pfnSample, void* pCtx) : m_pfnSample(pfnSample), m_pCtx(pCtx)
    {}
    ~RingReader() override
    {
        if (m_pConsumer != MAP_FAILED) {
            munmap(m_pConsumer, m_nPage);
        }
        if (m_pProducer != MAP_FAILED) {
            munmap(m_pProducer, m_nProducerSize);
        }
        if (m_nEpoll >= 0) {
            close(m_nEpoll);
        }
    }
    RingReader(const RingReader&) = delete;
    RingReader& operator=(const RingReader&) = delete;

    // errno set when false.
    bool Open(int nMapFd)
    {
        bpf_map_info info{};
        uint32_t uLen = sizeof(info);
        if (bpf_obj_get_info_by_fd(nMapFd, &info, &uLen) != 0) {
            return false;
        }
        if (info.type != BPF_MAP_TYPE_RINGBUF || info.max_entries == 0 ||
            (info.max_entries & (info.max_entries - 1)) != 0) {
            errno = EINVAL;
            return false;
        }
        m_nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_ullMask = info.max_entries - 1;
        m_pConsumer = mmap(nullptr, m_nPage, PROT_READ | PROT_WRITE, MAP_SHARED, nMapFd, 0);
        if (m_pConsumer == MAP_FAILED) {
            return false;
        }
        // The data twice over, so that a record wrapping round the end
        // reads as one piece.
        m_nProducerSize = m_nPage + 2 * static_cast<size_t>(info.max_entries);
        m_pProducer = mmap(nullptr, m_nProducerSize, PROT_READ, MAP_SHARED, nMapFd,
                           static_cast<off_t>(m_nPage));
        if (m_pProducer == MAP_FAILED) {
            return false;
        }
        m_pData = static_cast<const unsigned char*>(m_pProducer) + m_nPage;
        m_nEpoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_nEpoll < 0) {
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        return epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, nMapFd, &ev) == 0;
    }

    int Poll(int nTimeoutMs) override
    {
        epoll_event ev{};
        const int n = epoll_wait(m_nEpoll, &ev, 1, nTimeoutMs);
        if (n < 0) {
            return -errno;
        }
        if (n == 0) {
            return 0;
        }
        const int64_t llCount = Consume();
        return llCount > INT_MAX ? INT_MAX : static_cast<int>(llCount);
    }

private:
    uint64_t* ConsumerPos() const { return static_cast<uint64_t*>(m_pConsumer); }
    const uint64_t* ProducerPos() const { return static_cast<const uint64_t*>(m_pProducer); }

    // Until the ring holds nothing committed.  The consumer position
    // moves past a record once its callback returns, or throws: one that
    // throws has been read, and is not handed over again.
    int64_t Consume()
    {
        int64_t llCount = 0;
        uint64_t ullCons = __atomic_load_n(ConsumerPos(), __ATOMIC_ACQUIRE);
        bool bMore = true;
        while (bMore) {
            bMore = false;
            const uint64_t ullProd = __atomic_load_n(ProducerPos(), __ATOMIC_ACQUIRE);
            while (ullCons < ullProd) {
                const unsigned char* pRecord = m_pData + (ullCons & m_ullMask);
                const uint32_t uLen =
                    __atomic_load_n(reinterpret_cast<const uint32_t*>(pRecord), __ATOMIC_ACQUIRE);
                if ((uLen & kBusy) != 0) {
                    return llCount;  // not committed yet: the next poll's
                }
                bMore = true;
                ullCons += Footprint(uLen);
                if ((uLen & kDiscard) == 0) {
                    Deliver(ullCons, pRecord, uLen);
                    ++llCount;
                } else {
                    __atomic_store_n(ConsumerPos(), ullCons, __ATOMIC_RELEASE);
                }
            }
        }
        return llCount;
    }

    void Deliver(uint64_t ullCons, const unsigned char* pRecord, uint32_t uLen)
    {
        // Stored after the call, as libbpf does: until then the producer
        // may not reuse the record's space.
        struct Advance {
            uint64_t* pPos;
            uint64_t ullTo;
            ~Advance() { __atomic_store_n(pPos, ullTo, __ATOMIC_RELEASE); }
        } advance{ConsumerPos(), ullCons};
        m_pfnSample(m_pCtx, kRingBufferCpu, const_cast<unsigned char*>(pRecord) + kHeader, uLen);
    }

    perf_buffer_sample_fn m_pfnSample;
    void* m_pCtx;
    size_t m_nPage = 0;
    uint64_t m_ullMask = 0;
    void* m_pConsumer = MAP_FAILED;
    void* m_pProducer = MAP_FAILED;
    size_t m_nProducerSize = 0;
    const unsigned char* m_pData = nullptr;
    int m_nEpoll = -1;
};

}  // namespace

std::unique_ptr<EventReader> OpenRingReader(int nMapFd, perf_buffer_sample_fn pfnSample, void* pCtx)
{
    auto pReader = std::make_unique<RingReader>(pfnSample, pCtx);
    if (!pReader->Open(nMapFd)) {
        const int nErr = errno;
        pReader.reset();
        errno = nErr;
        return nullptr;
    }
    return pReader;
}

}  // namespace movra::core
