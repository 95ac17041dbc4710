// The buffer an object's records arrive through, behind one small
// interface: a perf buffer (perf_reader.cpp) or a ring buffer
// (ring_reader.cpp).  Records reach the same callback either way.
#ifndef MOVRAEBPF_CORE_EVENT_READER_H
#define MOVRAEBPF_CORE_EVENT_READER_H

#include <bpf/libbpf.h>

#include <cstddef>
#include <memory>

namespace movra::core {

// The cpu a ring buffer's records are handed over with: all CPUs write
// into its one buffer, which does not say whose a record was.
inline constexpr int kRingBufferCpu = -1;

class EventReader {
public:
    virtual ~EventReader() = default;
    // libbpf's result: records or buffers handled, 0 on time-out, -errno.
    virtual int Poll(int nTimeoutMs) = 0;
};

// Null with errno set when libbpf refuses.
std::unique_ptr<EventReader> OpenPerfReader(int nMapFd, std::size_t nPages,
                                            perf_buffer_sample_fn pfnSample,
                                            perf_buffer_lost_fn pfnLost, void* pCtx);
// pfnSample gets the records with kRingBufferCpu for cpu.  Nothing is ever
// reported lost.  A record whose callback throws has been read: the
// exception leaves Poll(), and the next Poll() goes on after it.
std::unique_ptr<EventReader> OpenRingReader(int nMapFd, perf_buffer_sample_fn pfnSample,
                                            void* pCtx);

}  // namespace movra::core

#endif
