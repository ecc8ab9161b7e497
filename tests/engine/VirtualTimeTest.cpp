#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velkor::Millis;
using velkor::TimerSlot;
using velkor::VirtualTime;

TEST(VirtualTime, FiresDueTimersInOrderOfDueTimeThenStart)
{
    VirtualTime vt;
    std::vector<std::string> fired;
    vt.start(30, [&] { fired.push_back("c@" + std::to_string(vt.monotonicMs())); });
    vt.start(10, [&] { fired.push_back("a@" + std::to_string(vt.monotonicMs())); });
    vt.start(10, [&] { fired.push_back("b@" + std::to_string(vt.monotonicMs())); });
    vt.start(31, [&] { fired.push_back("late"); });
    vt.advance(30);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@10", "b@10", "c@30"}));
    EXPECT_EQ(vt.monotonicMs(), 30);
    EXPECT_EQ(vt.pending(), 1u);
}

TEST(VirtualTime, CancelAndRearm)
{
    VirtualTime vt;
    int fired = 0;
    const auto h = vt.start(100, [&] { ++fired; });
    vt.advance(50);
    vt.cancel(h);
    vt.cancel(h); // twice is harmless
    vt.advance(100);
    EXPECT_EQ(fired, 0);

    TimerSlot slot(vt);
    slot.start(100, [&] { ++fired; });
    vt.advance(60);
    slot.start(100, [&] { fired += 10; }); // re-arming replaces the first
    vt.advance(60);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(slot.active());
    vt.advance(40);
    EXPECT_EQ(fired, 10);
    EXPECT_FALSE(slot.active());
}

TEST(VirtualTime, TimerSetFromCallbackFiresAtItsOwnTime)
{
    VirtualTime vt;
    std::vector<Millis> at;
    vt.start(10, [&] {
        at.push_back(vt.monotonicMs());
        vt.start(0, [&] { at.push_back(vt.monotonicMs()); });
        vt.start(25, [&] { at.push_back(vt.monotonicMs()); });
    });
    vt.advance(100);
    EXPECT_EQ(at, (std::vector<Millis>{10, 10, 35}));
}

TEST(VirtualTime, RepeatingTimerCanCancelItself)
{
    VirtualTime vt;
    std::vector<Millis> at;
    velkor::Timers::Handle h = 0;
    h = vt.startRepeating(20, [&] {
        at.push_back(vt.monotonicMs());
        if (at.size() == 3)
            vt.cancel(h);
    });
    vt.advance(200);
    EXPECT_EQ(at, (std::vector<Millis>{20, 40, 60}));
    EXPECT_EQ(vt.pending(), 0u);
}

TEST(VirtualTime, SlotDestructionCancels)
{
    VirtualTime vt;
    int fired = 0;
    {
        TimerSlot slot(vt);
        slot.start(5, [&] { ++fired; });
    }
    vt.advance(10);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(vt.wallMs() - vt.monotonicMs(), 1'767'225'600'000);
}
