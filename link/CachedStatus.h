// SPDX-License-Identifier: GPL-3.0-or-later
// A port whose driver answers status reads from a cache that the adapter
// refreshes on its own (a CH340 or PL2303 on Linux, most USB adapters on
// Windows): how long the link waits before it believes a sample, how it
// confirms it, and what it can check.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace tervu::link {

// How late a cached status can be. A change on CTS reaches the driver's
// cache with the adapter's next interrupt packet: typically one 1 ms
// interrupt interval, the packet's completion and the request in flight
// behind it, about 2.5 ms. Now and then a packet comes several times later
// (the host controller moderates interrupts, the CPU is busy, a
// transaction-translator hub, VM passthrough or USB/IP in between), and
// packets arrive in order, so a late one holds up every one behind it.
struct LagModel {
    std::chrono::microseconds Typical;
    int TailFactor;                   // the tail: this many times the typical lag
    std::chrono::microseconds Margin; // on top of the tail
};

inline constexpr LagModel UsbStatusLag{std::chrono::microseconds(2500), 3, std::chrono::microseconds(500)};

// From the clock's fall to the read that must find the cache settled: the
// tail and its margin (8 ms).
constexpr std::chrono::microseconds TailCover(const LagModel& model = UsbStatusLag)
{
    return model.Typical * model.TailFactor + model.Margin;
}

// A used sample is read Settle after the clock fell, and confirmed
// ConfirmAfter later, right before the clock rises again. On a USB adapter
// the next data-line request takes about that long anyway (a control
// transfer, 1 ms), so the confirmation costs nothing there; where requests
// are quicker the link waits the rest.
inline constexpr std::chrono::microseconds ConfirmAfter{1000};
// Each conversion found stale raises the settle by this much, up to
// MaxSettle; a conversion is tried MaxAttempts times before it fails.
inline constexpr std::chrono::microseconds SettleStep{2000};
inline constexpr std::chrono::microseconds MaxSettle{40000};
inline constexpr int MaxAttempts = 4;
// Conversions in a row whose samples never saw CTS change before a caching
// port is suspected of one of the CH34x quirks that no wait fixes.
inline constexpr int FrozenCtsConversions = 4;

// What the link does on a caching port now.
struct StatusTiming {
    std::chrono::microseconds Settle{0};
    bool Raised = false; // by the link, after late status

    std::chrono::microseconds Confirm() const { return Settle + ConfirmAfter; }
    friend bool operator==(const StatusTiming&, const StatusTiming&) = default;
};

// The settle after one more conversion found stale; nullopt at the bound.
constexpr std::optional<StatusTiming> Raise(const StatusTiming& timing)
{
    if (timing.Settle >= MaxSettle)
        return std::nullopt;
    const auto next = timing.Settle + SettleStep;
    return StatusTiming{next < MaxSettle ? next : MaxSettle, true};
}

class CachedStatus {
public:
    virtual ~CachedStatus() = default;

    virtual StatusTiming Timing() const = 0;
    virtual void SetTiming(const StatusTiming& timing) = 0;
    // How many CTS changes the driver has taken into its cache, where it
    // says (TIOCGICOUNT); nullopt where it keeps no count or keeps it to
    // itself.
    virtual std::optional<std::uint32_t> CtsChanges() = 0;
    // The cached CTS, read without a wait.
    virtual std::optional<bool> Cts() = 0;
    // The link's clock for these waits, and a sleep on it: the steady clock
    // and a real sleep (not a busy wait: milliseconds on the link's own
    // thread; on Windows to the millisecond with the fine system timer),
    // unless a model keeps time of its own.
    virtual std::chrono::microseconds Now()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    virtual void SleepFor(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }
    // The link gave up on a conversion, or suspects a quirk: the port's
    // messages say so ("" clears the suspicion).
    virtual void Refuse(const std::string& why) = 0;
    virtual void Suspect(const std::string& quirk) = 0;
};

// What one used sample found. Counts are nullopt where the driver keeps none.
struct SampleRecord {
    bool Value = false;                  // the sample
    bool Confirmed = false;              // the confirming read gave the same
    std::optional<std::uint32_t> Before; // count right before the sample
    std::optional<std::uint32_t> After;  // right after it
    std::optional<std::uint32_t> AtConfirm;
};

enum class Staleness {
    Fresh,
    ChangedAfterSample,   // the confirming read differs: a change came after its sample
    CountedAfterSample,   // the driver took a change after the sample, before the clock rose
    RacedSample,          // a change arrived while the sample was read
    TwoChangesInOnePeriod, // one clock edge changes CTS once: the other change was an older one
    CountDisagrees,       // the count from first to last differs from the changes the samples show
};

// Checks the used samples of one conversion, in order. The box changes CTS
// only when the clock falls, so between a sample and the next rise nothing
// new can reach the cache: a change seen there was late. With a count,
// every clock period may hold at most the one change of its own edge, and
// the changes counted from the first sample's confirmation to the last one's
// must be those the samples show. What escapes: a change later than its
// confirmation that arrives alone in a period whose own edge changed
// nothing looks like that edge's change; the settle and its confirmation
// cover the lag model's tail so that this takes a packet later still.
constexpr Staleness CheckSamples(std::span<const SampleRecord> samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const SampleRecord& s = samples[i];
        if (!s.Confirmed)
            return Staleness::ChangedAfterSample;
        if (s.Before && s.After && *s.Before != *s.After)
            return Staleness::RacedSample;
        if (s.After && s.AtConfirm && *s.After != *s.AtConfirm)
            return Staleness::CountedAfterSample;
        if (i > 0 && s.Before && samples[i - 1].AtConfirm) {
            const std::uint32_t arrived = *s.Before - *samples[i - 1].AtConfirm;
            if (arrived > 1)
                return Staleness::TwoChangesInOnePeriod;
        }
    }
    if (samples.size() > 1 && samples.front().AtConfirm && samples.back().AtConfirm) {
        std::uint32_t shown = 0;
        for (std::size_t i = 1; i < samples.size(); ++i)
            shown += samples[i].Value != samples[i - 1].Value ? 1 : 0;
        if (*samples.back().AtConfirm - *samples.front().AtConfirm != shown)
            return Staleness::CountDisagrees;
    }
    return Staleness::Fresh;
}

// "the status changed after its sample", for the messages.
constexpr const char* StalenessText(Staleness s)
{
    switch (s) {
    case Staleness::Fresh: return "fresh";
    case Staleness::ChangedAfterSample: return "CTS changed after its sample";
    case Staleness::CountedAfterSample: return "the driver counted a CTS change after its sample";
    case Staleness::RacedSample: return "a CTS change arrived while it was read";
    case Staleness::TwoChangesInOnePeriod: return "two CTS changes arrived in one clock period";
    case Staleness::CountDisagrees: return "the driver's count of CTS changes differs from the samples'";
    }
    return "?";
}

} // namespace tervu::link
