// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/LinkRunner.h"

#include <QThread>

#include <utility>

namespace tervu::window {

const std::atomic<bool>& LinkRunner::Stopping() const
{
    static const std::atomic<bool> never{false};
    return never;
}

void InlineLinkRunner::Post(LinkJob job)
{
    if (Completion done = job())
        done();
}

// A QThread rather than a bare thread, so that the port objects created on
// it find an event dispatcher.
class LinkThread::Worker final : public QThread {
public:
    explicit Worker(LinkThread& owner) : owner_(owner) { setObjectName(QStringLiteral("link")); }

protected:
    void run() override { owner_.Serve(); }

private:
    LinkThread& owner_;
};

LinkThread::LinkThread(std::function<void()> finish)
    : finish_(std::move(finish)), worker_(std::make_unique<Worker>(*this))
{
    worker_->start();
}

LinkThread::~LinkThread()
{
    // The job in hand sees it between two of its conversions; the jobs still
    // queued run with it raised.
    cancel_.store(true);
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The handshake, not only QThread::wait, orders everything the thread did
    // before what follows here, in a way the race detector can see.
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return finished_; });
        done_.clear();
    }
    worker_->wait();
}

void LinkThread::Post(LinkJob job)
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void LinkThread::Serve()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            if (finish_) {
                lock.unlock();
                finish_();
                lock.lock();
            }
            break;
        }
        LinkJob job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Completion completion = job();
        job = nullptr; // what it captured goes here, on the link thread
        lock.lock();
        if (completion && !stopping_) {
            const bool wasEmpty = done_.empty();
            done_.push_back(std::move(completion));
            // The data travels under our mutex; the event only wakes the
            // window's thread, and carries nothing.
            if (wasEmpty)
                QMetaObject::invokeMethod(this, &LinkThread::Deliver, Qt::QueuedConnection);
        }
    }
    // Under the lock: once it is released the destructor may go on, and
    // nothing of ours may be touched after that.
    finished_ = true;
    wake_.notify_all();
}

void LinkThread::Deliver()
{
    for (;;) {
        Completion next;
        {
            const std::lock_guard lock(mutex_);
            if (done_.empty() || stopping_)
                return;
            next = std::move(done_.front());
            done_.pop_front();
        }
        next();
    }
}

} // namespace tervu::window
