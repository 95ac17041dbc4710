// The producer threads of the command's figures and where each side runs:
// the consumer first, then the producers, then a pipe's reader, each on a
// CPU of its own while there are enough.
#ifndef MOVRA_BENCH_PRODUCERS_H
#define MOVRA_BENCH_PRODUCERS_H

#include "cli_bench.h"
#include "cpu_pin.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace movra_cli_bench {

using Clock = std::chrono::steady_clock;

// The CPU of the side at nIndex; -1 (anywhere) on a machine of fewer than 3.
int CpuFor(int nIndex);
const int kConsumer = 0;
inline int ProducerCpu(int i)
{
    return CpuFor(1 + i);
}
inline int ReaderCpu()
{
    return CpuFor(1 + g_opt.nProducers);
}

// Producer threads that call getppid as fast as they can for the load's
// time, once Start() is called.
class Producers {
public:
    explicit Producers(const Load& load) : m_load(load)
    {
        for (int i = 0; i < load.nProducers; ++i) {
            m_threads.emplace_back([this, i] {
                movra_bench::PinTo(ProducerCpu(i));
                while (m_nPhase.load(std::memory_order_acquire) == 0) {
                }
                uint64_t ullCalls = 0;
                while (m_nPhase.load(std::memory_order_relaxed) == 1) {
                    syscall(SYS_getppid);
                    ++ullCalls;
                }
                m_ullCalls.fetch_add(ullCalls);
            });
        }
    }
    ~Producers() { Stop(); }

    void Start() { m_start = Clock::now(), m_nPhase.store(1, std::memory_order_release); }
    bool Due() const
    {
        return Clock::now() - m_start >= std::chrono::duration<double>(m_load.dSeconds);
    }
    // The producers' time in seconds.
    double Stop()
    {
        if (m_nPhase.exchange(2) == 1) {
            m_dSeconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        }
        for (std::thread& t : m_threads) {
            if (t.joinable()) {
                t.join();
            }
        }
        return m_dSeconds;
    }
    // Calls made, each of which writes one record; once stopped.
    uint64_t Calls() const { return m_ullCalls.load(); }
    void RunFor()
    {
        Start();
        while (!Due()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
    }

private:
    Load m_load;
    std::atomic<int> m_nPhase{0};
    std::atomic<uint64_t> m_ullCalls{0};
    std::vector<std::thread> m_threads;
    Clock::time_point m_start;
    double m_dSeconds = 0;
};

}  // namespace movra_cli_bench

#endif
