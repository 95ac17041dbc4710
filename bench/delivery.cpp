// Delivery: records per second received while a producer thread fires the
// tracepoint as fast as it can.  Both sides stay attached for the whole
// figure; only the active one writes records, so rounds can be short and
// many.
#include "figures.h"
#include "options.h"
#include "process.h"
#include "sides.h"
#include "table.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace movra_bench {

namespace {

template <class Side>
double Delivery(Side& side)
{
    std::atomic<int> nPhase{0};  // 0 wait, 1 fire, 2 done
    std::thread producer([&] {
        PinTo(g_cpus.nProducer);
        while (nPhase.load(std::memory_order_acquire) == 0) {
        }
        while (nPhase.load(std::memory_order_relaxed) == 1) {
            syscall(SYS_getppid);
        }
    });
    side.SetActive(true);
    g_ullRecords = 0;
    const auto t0 = Clock::now();
    const auto tEnd = t0 + std::chrono::duration<double>(g_opt.dSeconds);
    nPhase.store(1, std::memory_order_release);
    auto t1 = t0;
    while ((t1 = Clock::now()) < tEnd) {
        side.Poll(100);
    }
    const uint64_t ullGot = g_ullRecords.load();
    nPhase.store(2);
    producer.join();
    side.SetActive(false);
    PollUntilEmpty(side);
    return static_cast<double>(ullGot) / Seconds(t0, t1);
}

// beside(lib) runs over and over on a second thread for the whole row.
template <class Lib, class Raw = RawSide, class Beside>
void DeliveryRow(const char* pszName, Beside beside)
{
    Row delivery(pszName, true, 1e-6, "M/s");
    WithBothSidesTracing<Lib, Raw>(kDeliveryPages, [&](Lib& lib, Raw& raw) {
        std::atomic<bool> bDone{false};
        std::thread other([&] {
            while (!bDone.load()) {
                beside(lib);
            }
        });
        AlternateRounds(
            g_opt.nRounds, delivery, [&] { return Delivery(lib); }, [&] { return Delivery(raw); });
        bDone = true;
        other.join();
    });
    PrintRow(delivery);
}

template <class Lib, class Raw = RawSide>
void DeliveryRow(const char* pszName)
{
    DeliveryRow<Lib, Raw>(pszName,
                          [](Lib&) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

}  // namespace

void DeliveryFigure()
{
    DeliveryRow<LibSide>("delivery (records/s)");
    DeliveryRow<ProbesSide>("delivery, Probes face (records/s)");
    DeliveryRow<ProbesFnSide>("delivery, Probes, on_record_fn");
    // Against raw ring_buffer__poll on a ring buffer object.
    DeliveryRow<ProbesRingSide, RawRingSide>("delivery, ring buffer, Probes");
    // Poll takes no lock, so a thread switching probes costs it nothing
    // beyond what the kernel's attach and detach cost the machine.
    DeliveryRow<ProbesSide>("delivery, Probes, switching beside",
                            [](ProbesSide& probes) { probes.ToggleUprobe(); });
}

}  // namespace movra_bench
