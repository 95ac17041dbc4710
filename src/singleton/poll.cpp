#include "singleton/movra_ebpf.h"

int32_t CMovraEbpf::EbpfEventPoll(int32_t nTimeoutMs)
{
    return m_session.Poll(nTimeoutMs);
}
