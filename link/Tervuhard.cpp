// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Tervuhard.h"

#include "link/BatchPort.h"
#include "link/CachedStatus.h"
#include "link/SteadyClocks.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

namespace Tervuhard {

std::int32_t PortHandle = 0;
std::int64_t MicroTimerStart = 0;
double SecondsPerTick = 0.0;

namespace {

tervu::link::NoPortPlatform& NoPort()
{
    static tervu::link::NoPortPlatform platform;
    return platform;
}

tervu::link::Platform* Installed = nullptr;

// Atomic only so that a call from the wrong thread is caught rather than
// being a race of its own.
std::atomic<std::thread::id> Owner{std::this_thread::get_id()};

void CheckOwner()
{
    assert(Owner.load(std::memory_order_relaxed) == std::this_thread::get_id()
           && "the converter link is driven from a thread that does not own it");
}

tervu::link::Platform& P()
{
    CheckOwner();
    return Installed != nullptr ? *Installed : NoPort();
}

bool LineFailed = false;
// Why the last conversion failed, when the link itself gave up on it.
std::string FailureWhy;
// Conversions in a row, since the open, whose used samples never saw CTS
// change, and the level it held.
int FrozenRun = 0;
bool FrozenLevel = false;
bool FrozenSaid = false;

// The stop ReadChannels was given, while it runs; Abandoned once it cut a
// conversion short.
const std::atomic<bool>* StopFlag = nullptr;
bool Abandoned = false;

// Asked between line requests, so that a stop ends even a conversion whose
// status reads each wait a second (KIND:1000) within about that.
bool StopNow()
{
    if (StopFlag == nullptr || !StopFlag->load(std::memory_order_relaxed))
        return false;
    Abandoned = true;
    return true;
}

bool HasPort()
{
    return PortHandle > 0;
}

// One failed request is enough to make a conversion worthless.
void Note(bool ok)
{
    CheckOwner();
    if (!ok)
        LineFailed = true;
}

// One platform call per step; sample receives what SampleCts steps read.
void PlayStep(const tervu::link::Step& step, bool& sample)
{
    using tervu::link::Action;
    switch (step.What) {
    case Action::SetData:
        SetDataLine(step.Value != 0);
        break;
    case Action::SetClock:
        SetClockLine(step.Value != 0);
        break;
    case Action::SampleCts:
        sample = ReadDataLine() == 1;
        break;
    case Action::WaitUs:
        DelayUs(step.Value);
        break;
    }
}

// The steps one platform call each, in order, as the line primitives make them.
void PlayOneByOne(std::span<const tervu::link::Step> steps, std::span<bool> samples)
{
    std::size_t sampled = 0;
    for (const tervu::link::Step& step : steps) {
        if (StopNow())
            return;
        bool bit = false;
        PlayStep(step, bit);
        if (step.What == tervu::link::Action::SampleCts && sampled < samples.size())
            samples[sampled++] = bit;
    }
}

using tervu::link::CachedStatus;
using tervu::link::SampleRecord;

CachedStatus* Cache()
{
    return HasPort() ? P().Cached(PortHandle) : nullptr;
}

void WaitUntil(CachedStatus& cache, std::chrono::microseconds until)
{
    const std::chrono::microseconds now = cache.Now();
    if (now < until)
        cache.SleepFor(until - now);
}

// The steps one platform call each, as PlayOneByOne, on a port that answers
// from a cache: the samples that count are read Settle after the clock fell
// and confirmed right before it rises again (or after the last step);
// records gets what each of them found. The others are read at once: the
// decode drops them. Only reads are added, and waits: the line calls are
// the same, in the same order.
template <typename Counts>
void PlayCached(CachedStatus& cache, std::span<const tervu::link::Step> steps, std::span<bool> samples,
                Counts counts, std::span<SampleRecord> records)
{
    using tervu::link::Action;
    const tervu::link::StatusTiming timing = cache.Timing();
    std::chrono::microseconds fell = cache.Now();
    std::size_t sampled = 0;
    std::size_t recorded = 0;
    SampleRecord* pending = nullptr;
    const auto confirm = [&] {
        if (pending == nullptr)
            return;
        WaitUntil(cache, fell + timing.Confirm());
        pending->AtConfirm = cache.CtsChanges();
        const std::optional<bool> cts = cache.Cts();
        Note(cts.has_value());
        pending->Confirmed = cts && *cts == pending->Value;
        pending = nullptr;
    };
    for (const tervu::link::Step& step : steps) {
        if (StopNow())
            return;
        if (step.What == Action::SetClock && step.Value == 1) {
            confirm();
            if (StopNow()) // after the wait, before the request
                return;
        }
        if (step.What == Action::SampleCts) {
            SampleRecord* record = counts(sampled) && recorded < records.size() ? &records[recorded++] : nullptr;
            if (record != nullptr) {
                WaitUntil(cache, fell + timing.Settle);
                if (StopNow())
                    return;
                record->Before = cache.CtsChanges();
            }
            const bool bit = ReadDataLine() == 1;
            if (record != nullptr) {
                record->After = cache.CtsChanges();
                record->Value = bit;
                pending = record;
            }
            if (sampled < samples.size())
                samples[sampled] = bit;
            ++sampled;
            continue;
        }
        bool unused = false;
        PlayStep(step, unused);
        if (step.What == Action::SetClock && step.Value == 0)
            fell = cache.Now();
    }
    confirm();
}

// CTS that never moves on a caching port is what the CH34x quirks no wait
// fixes look like: a break the driver ends by itself (the box loses its
// supply) or a chip that sends no status updates. A box whose inputs are
// all at 0 V looks the same, so it is a suspicion, said once.
void WatchFrozenCts(CachedStatus& cache, std::span<const SampleRecord> records)
{
    bool still = true;
    for (const SampleRecord& r : records)
        still = still && r.Value == records.front().Value;
    if (!still || (FrozenRun > 0 && records.front().Value != FrozenLevel)) {
        FrozenRun = still ? 1 : 0;
        FrozenLevel = records.front().Value;
        if (FrozenSaid)
            cache.Suspect("");
        FrozenSaid = false;
        return;
    }
    FrozenLevel = records.front().Value;
    if (++FrozenRun == tervu::link::FrozenCtsConversions && !FrozenSaid) {
        FrozenSaid = true;
        cache.Suspect(std::string("CTS has not changed in ") + std::to_string(FrozenRun)
                      + " conversions (every reading " + (FrozenLevel ? "4095" : "0")
                      + "): this adapter may end the break by itself, so that the box loses its supply, or send "
                        "no status updates, as some CH340s do; unless every input really is at "
                      + (FrozenLevel ? "4.095" : "0") + " V, use another adapter, one with a real break");
    }
}

// One conversion on a caching port: repeated while its samples are found
// stale, the settle raised each time; after MaxAttempts it fails as a lost
// port does.
std::int32_t ConvertCached(CachedStatus& cache, int channel)
{
    using namespace tervu::link;
    Staleness last = Staleness::Fresh;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        std::array<bool, SamplesPerConversion> samples{};
        std::array<SampleRecord, ReadingBits> records{};
        PlayCached(cache, ConversionSteps(channel), samples, SampleCounts, records);
        if (LineFailed || Abandoned)
            return 0;
        last = CheckSamples(records);
        if (last == Staleness::Fresh) {
            WatchFrozenCts(cache, records);
            return DecodeConversion(samples);
        }
        if (const std::optional<StatusTiming> raised = Raise(cache.Timing()))
            cache.SetTiming(*raised);
    }
    FailureWhy = "the adapter's status kept arriving late (" + std::string(StalenessText(last)) + ") in "
        + std::to_string(MaxAttempts) + " conversions of channel " + std::to_string(channel)
        + " in a row, the last with the status read after "
        + std::to_string(cache.Timing().Settle.count() / 1000) + " ms; no readings";
    cache.Refuse(FailureWhy);
    LineFailed = true;
    return 0;
}

// The port's batch player, when there is a usable port that has one.
tervu::link::BatchPort* Batch()
{
    return HasPort() ? P().Batch() : nullptr;
}

bool ValidChannel(int channel)
{
    return channel >= 1 && channel <= 8;
}

// Plays the conversions of up to MaxBatch channels as one exchange.
constexpr std::size_t MaxBatch = 8;

void ReadBatch(tervu::link::BatchPort& port, std::span<const int> channels, std::span<std::int32_t> readings)
{
    using tervu::link::SamplesPerConversion;
    using tervu::link::StepsPerConversion;
    // On the stack: a conversion allocates no memory.
    std::array<tervu::link::Step, MaxBatch * StepsPerConversion> steps{};
    std::array<bool, MaxBatch * SamplesPerConversion> samples{};
    std::size_t stepCount = 0;
    std::size_t converted = 0;
    for (const int channel : channels) {
        if (!ValidChannel(channel))
            continue;
        const auto conversion = tervu::link::ConversionSteps(channel);
        std::copy(conversion.begin(), conversion.end(), steps.begin() + static_cast<std::ptrdiff_t>(stepCount));
        stepCount += conversion.size();
        ++converted;
    }
    const bool ok = converted == 0
        || port.PlaySteps(PortHandle, std::span(steps).first(stepCount),
                          std::span(samples).first(converted * SamplesPerConversion));
    Note(ok);
    std::size_t at = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (!ValidChannel(channels[i]) || !ok) {
            readings[i] = 0;
            continue;
        }
        readings[i] = tervu::link::DecodeConversion(std::span(samples).subspan(at, SamplesPerConversion));
        at += SamplesPerConversion;
    }
}

} // namespace

tervu::link::Platform* InstallPlatform(tervu::link::Platform* platform)
{
    tervu::link::Platform* previous = Installed;
    Installed = platform;
    ClaimOwner();
    return previous;
}

void ClaimOwner()
{
    Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

tervu::link::Platform& CurrentPlatform()
{
    return P();
}

std::int32_t OpenPort(const std::string& settings)
{
    ClosePort();
    FailureWhy.clear();
    FrozenRun = 0;
    FrozenSaid = false;
    const std::string device = settings.substr(0, 4);
    PortHandle = P().CreateFile(device);
    if (PortHandle <= 0)
        return 0;

    P().ClearCommError(PortHandle);
    tervu::link::Dcb dcb;
    P().GetCommState(PortHandle, dcb);
    dcb.Flags = 1;
    // A port we could not configure is closed again rather than kept locked
    // away from other programs while we report failure; one that would keep
    // the driver's old speed and framing is of no use either.
    if (!P().BuildCommDcb(settings, dcb) || !P().SetCommState(PortHandle, dcb)
        || !P().SetCommTimeouts(PortHandle, PortTimeouts)) {
        ClosePort();
        return 0;
    }

    SetBreakLine();
    DelayMs(100);
    SetClockLine(false);
    SetDataLine(false);
    return PortHandle;
}

void ClosePort()
{
    CheckOwner();
    if (PortHandle > 0)
        P().CloseHandle(PortHandle);
    PortHandle = 0;
}

std::int32_t ReadChannel(int channel)
{
    if (!ValidChannel(channel))
        return 0;
    if (tervu::link::BatchPort* batch = Batch()) {
        std::int32_t reading = 0;
        ReadBatch(*batch, std::span(&channel, 1), std::span(&reading, 1));
        return reading;
    }
    if (CachedStatus* cache = Cache())
        return ConvertCached(*cache, channel);
    std::array<bool, tervu::link::SamplesPerConversion> samples{};
    PlayOneByOne(tervu::link::ConversionSteps(channel), samples);
    return Abandoned ? 0 : tervu::link::DecodeConversion(samples);
}

void ReadChannels(std::span<const int> channels, std::span<std::int32_t> readings,
                  const std::atomic<bool>* stop)
{
    // A failed request makes the whole batch worthless: on a lost adapter
    // the rest would only pile up more failing requests.
    const auto stopped = [stop] { return LineFailed || (stop != nullptr && stop->load(std::memory_order_relaxed)); };
    const std::size_t count = std::min(channels.size(), readings.size());
    tervu::link::BatchPort* batch = Batch();
    if (batch == nullptr) {
        // A conversion cut short by the stop leaves its reading as it was.
        StopFlag = stop;
        Abandoned = false;
        for (std::size_t i = 0; i < count && !stopped(); ++i) {
            const std::int32_t reading = ReadChannel(channels[i]);
            if (Abandoned)
                break;
            readings[i] = reading;
        }
        StopFlag = nullptr;
        Abandoned = false;
        return;
    }
    // A batch is one exchange: a stop is noticed between batches.
    for (std::size_t at = 0; at < count; at += MaxBatch) {
        if (stopped())
            return;
        const std::size_t n = std::min(MaxBatch, count - at);
        ReadBatch(*batch, channels.subspan(at, n), readings.subspan(at, n));
    }
}

int TransferByte(int out)
{
    const tervu::link::ByteSteps steps = tervu::link::TransferSteps(out);
    std::array<bool, tervu::link::SamplesPerByte> samples{};
    if (tervu::link::BatchPort* batch = Batch()) {
        const bool ok = batch->PlaySteps(PortHandle, steps, samples);
        Note(ok);
        return ok ? tervu::link::SampledByte(samples) : 0;
    }
    if (CachedStatus* cache = Cache()) {
        // Every sample counts here; a stale one is a failed request.
        std::array<SampleRecord, tervu::link::SamplesPerByte> records{};
        PlayCached(*cache, steps, samples, [](std::size_t) { return true; }, records);
        Note(tervu::link::CheckSamples(records) == tervu::link::Staleness::Fresh);
        return tervu::link::SampledByte(samples);
    }
    PlayOneByOne(steps, samples);
    return tervu::link::SampledByte(samples);
}

const std::string& FailureReason()
{
    CheckOwner();
    return FailureWhy;
}

bool LineFailure()
{
    CheckOwner();
    const bool failed = LineFailed;
    LineFailed = false;
    return failed;
}

void SetDataLine(bool on)
{
    Note(HasPort()
         && P().EscapeCommFunction(PortHandle, on ? tervu::link::EscapeFunction::SetRts
                                                  : tervu::link::EscapeFunction::ClrRts));
}

void SetClockLine(bool on)
{
    Note(HasPort()
         && P().EscapeCommFunction(PortHandle, on ? tervu::link::EscapeFunction::SetDtr
                                                  : tervu::link::EscapeFunction::ClrDtr));
}

void SetBreakLine()
{
    Note(HasPort() && P().SetCommBreak(PortHandle));
}

int ReadDataLine()
{
    std::uint32_t status = 0;
    Note(HasPort() && P().GetCommModemStatus(PortHandle, status));
    return (status & tervu::link::MsCtsOn) != 0 ? 1 : 0;
}

void DelayMs(std::uint32_t ms)
{
    // On the performance counter: the millisecond clock of a window that is
    // hidden or minimised may step by 15.6 ms on Windows 11, and a wait read
    // on it ends that much early.
    const std::int64_t frequency = P().QueryPerformanceFrequency();
    const std::int64_t ticks = (frequency * static_cast<std::int64_t>(ms) + 999) / 1000;
    const std::int64_t start = P().QueryPerformanceCounter();
    while (P().QueryPerformanceCounter() - start < ticks) {
    }
}

void DelayUs(std::int32_t us)
{
    StartMicroTimer();
    while (MicroSecondsElapsed() < static_cast<double>(us)) {
    }
}

void StartMicroTimer()
{
    SecondsPerTick = 1.0 / static_cast<double>(P().QueryPerformanceFrequency());
    MicroTimerStart = P().QueryPerformanceCounter();
}

double MicroSecondsElapsed()
{
    const std::int64_t ticks = P().QueryPerformanceCounter() - MicroTimerStart;
    // nearbyint rounds halves to even in the default rounding mode.
    return std::nearbyint(static_cast<double>(ticks) * SecondsPerTick * 1000000.0);
}

} // namespace Tervuhard
