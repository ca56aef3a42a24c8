// Timer task: lateness of 20 ms timers, from arming to the expiry reaching
// ProcessMsgL, beyond the 20 ms asked for.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "bench_stats.h"
#include "horlo/horlo.h"
#include "tardel/scheduler.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int KPeriodMs = 20;
constexpr int KTimers = 8;
constexpr int KSamples = 400;

// Keeps eight timers going: ArmL notes the time and starts one, and its expiry comes back through
// ProcessMsgL, which records the lateness and arms the same timer again until enough samples are
// in.
class CLatenessProbe : public CQelAsyncHandler
{
public:
    CLatenessProbe() : CQelAsyncHandler(0, FourCC("PT00"), nullptr) {}

    void ArmL(std::size_t aIndex)
    {
        // Noted before the timer starts, so the cost of starting it counts as lateness and the
        // entry is in place before the expiry can be handled.
        iArmed[aIndex] = TClock::now();
        iHorlo->StartTimerL(aIndex, this, KPeriodMs, iTimers[aIndex]);
    }

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>();
        if (expiry == nullptr)
            return 0;
        const std::size_t index = std::size_t(expiry->iTimerId);
        // An expiry handled 21.3 ms after arming gives 1300 microseconds.
        const auto late = TClock::now() - iArmed[index] - std::chrono::milliseconds(KPeriodMs);
        iLateness.push_back(std::chrono::duration<double, std::micro>(late).count());
        // Re-arming ends at sample 392, since 392 + 8 = 400. The eight timers then still running
        // bring samples 393 to 400, and the last one ends the wait with no timer left armed.
        if (int(iLateness.size()) + KTimers <= KSamples)
            ArmL(index);
        else if (int(iLateness.size()) == KSamples)
            iWait.AsyncStop();
        return 0;
    }

    MHorlo* iHorlo = nullptr;
    std::array<TUserTimer, KTimers> iTimers;
    std::array<TClock::time_point, KTimers> iArmed;
    std::vector<double> iLateness;
    CActiveSchedulerWait iWait;
};

void BM_TimerLateness20ms(benchmark::State& aState)
{
    CLatenessProbe probe;
    CHorlo* task = StartHorloL(&probe, nullptr);
    void* horlo = nullptr;
    task->QueryInterface(KHorloInterfaceId, &horlo);
    probe.iHorlo = static_cast<MHorlo*>(horlo);
    for (auto _ : aState) {
        probe.iLateness.clear();
        // Starts lie 20 * 1000 / 8 = 2500 microseconds apart, so the expiries do not arrive in one
        // burst.
        for (std::size_t i = 0; i < KTimers; ++i) {
            probe.ArmL(i);
            // Spread the timers over the period.
            std::this_thread::sleep_for(std::chrono::microseconds(KPeriodMs * 1000 / KTimers));
        }
        // Returns once ProcessMsgL has called AsyncStop on the 400th sample.
        probe.iWait.Start();
    }
    // The task holds a pointer to the probe, so it goes first, while the probe still exists.
    // probe.iHorlo must not be used after this.
    DeleteHorlo(task);
    aState.counters["median_us"] = benchutil::Quantile(probe.iLateness, 0.5);
    aState.counters["p99_us"] = benchutil::Quantile(probe.iLateness, 0.99);
    // Shown beside p99_us for the reader; nothing here compares the two.
    aState.counters["goal_p99_us"] = 2000;
}
// One iteration already gathers all 400 samples, and a further one would clear them.
BENCHMARK(BM_TimerLateness20ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
