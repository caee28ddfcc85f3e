// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Tervuhard.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The link is module state; in debug builds it asserts that only the thread
// owning it drives it.
TEST(LinkOwner, OnlyTheThreadThatOwnsTheLinkMayDriveIt)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is made in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(nullptr); // this thread owns it

    Tervuhard::ReadChannel(1);
    EXPECT_DEATH(std::thread([] { Tervuhard::ReadChannel(1); }).join(), "does not own");
    EXPECT_DEATH(std::thread([] { Tervuhard::ClosePort(); }).join(), "does not own");
    EXPECT_DEATH(std::thread([] { Tervuhard::LineFailure(); }).join(), "does not own");

    // A thread that claims it may, and then this one may not until it claims
    // it back.
    std::thread([] {
        Tervuhard::ClaimOwner();
        Tervuhard::ReadChannel(1);
        Tervuhard::LineFailure();
    }).join();
    EXPECT_DEATH(Tervuhard::ReadChannel(1), "does not own");
    Tervuhard::ClaimOwner();
    Tervuhard::LineFailure();

    Tervuhard::InstallPlatform(previous);
#endif
}

} // namespace
