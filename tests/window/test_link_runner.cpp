// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/LinkRunner.h"

#include "support/RunUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using tervu::window::Completion;
using tervu::window::LinkThread;

// Lets whatever was posted to this thread run.
void Settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(LinkThread, CompletionsComeBackInPostingOrderOnTheThreadThatMadeIt)
{
    constexpr int Jobs = 200;
    LinkThread link;
    const std::thread::id here = std::this_thread::get_id();
    std::vector<int> answered;
    std::vector<std::thread::id> jobThreads(Jobs);
    bool allHere = true;
    for (int i = 0; i < Jobs; ++i) {
        link.Post([&, i] {
            jobThreads[static_cast<std::size_t>(i)] = std::this_thread::get_id();
            // Some jobs have nothing to say; the others' order stays.
            if (i % 7 == 3)
                return Completion();
            return Completion([&, i] {
                allHere = allHere && std::this_thread::get_id() == here;
                answered.push_back(i);
            });
        });
        if (i % 50 == 0)
            QCoreApplication::processEvents(); // some answers arrive while others are posted
    }
    std::vector<int> expected;
    for (int i = 0; i < Jobs; ++i)
        if (i % 7 != 3)
            expected.push_back(i);
    ASSERT_TRUE(RunUntil([&] { return answered.size() == expected.size(); }));
    EXPECT_EQ(answered, expected);
    EXPECT_TRUE(allHere) << "every completion on the thread that made the runner";
    for (const std::thread::id id : jobThreads) {
        EXPECT_EQ(id, jobThreads.front()) << "one link thread";
        EXPECT_NE(id, here);
    }
}

TEST(LinkThread, DestructionLetsTheJobsRunWithStoppingRaisedAndRunsNoCompletion)
{
    int completions = 0;
    std::atomic<bool> firstDone{false};
    std::vector<bool> sawStopping;
    std::thread::id jobThread;
    std::thread::id finishThread;
    std::vector<const char*> order; // the link thread's own until it is gone
    auto link = std::make_unique<LinkThread>([&] {
        finishThread = std::this_thread::get_id();
        order.push_back("finish");
    });
    const std::atomic<bool>& stopping = link->Stopping();
    EXPECT_FALSE(stopping.load());
    // Done before the destruction; its answer still waits in the event queue.
    link->Post([&] {
        jobThread = std::this_thread::get_id();
        order.push_back("done");
        firstDone = true;
        return Completion([&] { ++completions; });
    });
    ASSERT_TRUE([&] {
        QElapsedTimer clock;
        clock.start();
        while (!firstDone && clock.elapsed() < 20000)
            std::this_thread::yield();
        return firstDone.load();
    }());
    // In hand when the destruction begins: it ends once told to stop.
    link->Post([&] {
        while (!stopping.load())
            std::this_thread::yield();
        order.push_back("in hand");
        return Completion([&] { ++completions; });
    });
    // Queued: runs all the same, and sees the flag.
    link->Post([&] {
        sawStopping.push_back(stopping.load());
        order.push_back("queued");
        return Completion([&] { ++completions; });
    });
    link.reset();
    Settle();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(sawStopping, std::vector<bool>{true});
    EXPECT_EQ(order, (std::vector<const char*>{"done", "in hand", "queued", "finish"}));
    EXPECT_EQ(finishThread, jobThread) << "finish runs on the link thread";
    EXPECT_NE(finishThread, std::this_thread::get_id());
}

} // namespace
