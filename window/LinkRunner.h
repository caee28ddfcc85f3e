// SPDX-License-Identifier: GPL-3.0-or-later
// Where the window's calls of the converter link run. On a slow serial
// adapter one conversion takes about 0.1 s, so the window hands them to a
// thread that owns the port and finishes each tick when the answer is back.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tervu::window {

// Runs on the window's thread with what a job found.
using Completion = std::function<void()>;
// Runs where the link lives; may return an empty completion.
using LinkJob = std::function<Completion()>;

class LinkRunner {
public:
    virtual ~LinkRunner() = default;
    // Jobs run strictly one after another, in the order posted.
    virtual void Post(LinkJob job) = 0;
    // Raised once no completion will run any more: a job that sees it gives
    // up between conversions and does only what must not be left undone.
    // Read it where the job runs; it lives as long as the runner. Runners
    // that never go away under their jobs never raise it.
    virtual const std::atomic<bool>& Stopping() const;
};

// Runs the job and then its completion at once, on the caller's thread:
// for tests and tools that want every step to have happened on return.
class InlineLinkRunner final : public LinkRunner {
public:
    void Post(LinkJob job) override;
};

// One thread that owns the port. Completions come back through the event
// loop of the thread that created the runner, in the order posted.
// Destruction raises Stopping(), lets the job in hand and those still queued
// run with it raised, runs finish on the thread (the port objects were made
// there and go there), and runs no completion, then or after it returns.
class LinkThread final : public QObject, public LinkRunner {
    Q_OBJECT

public:
    explicit LinkThread(std::function<void()> finish = nullptr);
    ~LinkThread() override;

    LinkThread(const LinkThread&) = delete;
    LinkThread& operator=(const LinkThread&) = delete;

    void Post(LinkJob job) override;
    const std::atomic<bool>& Stopping() const override { return cancel_; }

private:
    class Worker;
    void Deliver();
    void Serve();

    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<LinkJob> jobs_;
    std::deque<Completion> done_;
    bool stopping_ = false;
    bool finished_ = false;
    std::function<void()> finish_;
    std::unique_ptr<Worker> worker_;
};

} // namespace tervu::window
