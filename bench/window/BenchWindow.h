// SPDX-License-Identifier: GPL-3.0-or-later
// The real main window on the simulated box, shown off-screen, with both
// recordings filled to capacity: the state the window benchmarks measure.
#pragma once

#include "window/Tervu.h"
#include "link/simulated/SimulatedBox.h"

#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace tervu::bench {

// The simulated box on a clock that can be held and moved ahead, so that a
// twenty-minute recording fills in moments with the times and readings it
// would really have, however slowly the machine runs. Unheld, the clock runs,
// or opening a port would wait for ever.
class BenchBox : public link::SimulatedBox {
public:
    BenchBox();

    // Milliseconds, the box's own and its TimeGetTime.
    struct Clock {
        double Now() const;
        double offsetMs = 0.0;
        bool held = false;
        double heldAt = 0.0;
    };

    void Hold();
    // Runs on from where it was held.
    void Release();
    void Advance(double ms) { clock_->offsetMs += ms; }
    std::uint32_t TimeGetTime() override;

private:
    explicit BenchBox(std::shared_ptr<Clock> clock);

    std::shared_ptr<Clock> clock_;
};

class BenchWindow {
public:
    BenchWindow();
    ~BenchWindow();

    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    TForm1& Form() { return *form_; }
    BenchBox& Box() { return box_; }

    // Makes a page current as a click on its tab would, and lets it paint.
    void ShowPage(int index);
    // Stops the window's own timers so that nothing but the measured work
    // runs; Resume restarts them as the window would.
    void Quiet();
    void Resume();

    // "20 Minuten" at its real 800 ms interval: 1500 records.
    void FillTimeRecording();
    // The demo's sine against cosine at the fastest speed: 8190 points.
    void FillXYRecording();

private:
    QTemporaryDir dir_;
    BenchBox box_;
    link::Platform* previous_ = nullptr;
    std::unique_ptr<TForm1> form_;
};

// Made on first use with both recordings full; one per process.
BenchWindow& Window();
void ReleaseWindow();

// Lets queued paints and update requests run, so what was drawn is on screen.
void FlushPaints();

// Runs the event loop for ms milliseconds: timers fire, a link thread's
// results arrive.
void RunEvents(int ms);

// A one-second time recording started as its button would start it; waits
// (at most five seconds) until it ends by itself and gives the samples it
// stored.
int RecordOneSecond(TForm1& form);

} // namespace tervu::bench
