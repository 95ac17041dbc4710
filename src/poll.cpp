/*
 * Polls the perf buffer once; without one it returns -1.
 */
#include "movra_ebpf.h"

#include <bpf/libbpf.h>

int32_t CMovraEbpf::EbpfEventPoll(int32_t nTimeoutMs)
{
    if (m_pPerfBuffer == nullptr) {
        return -1;
    }
    return perf_buffer__poll(m_pPerfBuffer, nTimeoutMs);
}
