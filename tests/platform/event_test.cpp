// Events: reset modes, timed waits, waits on several events, and wake-ups across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/event.h"

namespace {

using platform::Event;
using platform::WaitForEvents;
using platform::WaitResult;

TEST(Event, ResetModesDecideWhetherAWaitConsumesTheSignal) {
  struct Row {
    bool manual;
    bool initial;
    WaitResult first, second;
  } rows[] = {
      {true, true, WaitResult::Signaled, WaitResult::Signaled},   // manual: stays set
      {false, true, WaitResult::Signaled, WaitResult::Timeout},   // auto: one wait takes it
      {true, false, WaitResult::Timeout, WaitResult::Timeout},
      {false, false, WaitResult::Timeout, WaitResult::Timeout},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "manual " << row.manual << " initial " << row.initial);
    Event event(row.manual, row.initial);
    // A zero timeout polls, so the order of the two waits tells the kinds apart: an auto-reset
    // event that starts set gives Signaled, then Timeout.
    EXPECT_EQ(event.Wait(0), row.first);
    EXPECT_EQ(event.Wait(0), row.second);
    event.Set();
    // IsSignaled looks without consuming, which leaves the signal for Reset to clear.
    EXPECT_TRUE(event.IsSignaled());
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout) << "Reset clears either kind";
  }
}

TEST(Event, TimedWaitRunsItsFullTimeWhenNothingComes) {
  Event event(false, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(30), WaitResult::Timeout);
  // Only a lower bound is checked, because the scheduler may wake the thread later than asked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Event, WaitForEventsAnyTakesTheLowestAndConsumesOnlyIt) {
  Event first(false, true), second(false, true), manual(true, true);
  Event *events[] = {&first, &second, &manual};
  // The result is the index of the event taken. Each auto-reset event drops out once it is
  // returned, so the polls give 0, 1, then 2 for as long as the manual event stays set.
  EXPECT_EQ(WaitForEvents(events, 3, false, 0), 0);
  EXPECT_FALSE(first.IsSignaled());
  EXPECT_TRUE(second.IsSignaled());
  EXPECT_EQ(WaitForEvents(events, 3, false, 0), 1);
  EXPECT_EQ(WaitForEvents(events, 3, false, 0), 2);
  EXPECT_EQ(WaitForEvents(events, 3, false, 0), 2) << "the manual one stays set";
  manual.Reset();
  EXPECT_EQ(WaitForEvents(events, 3, false, 0), -1);
}

TEST(Event, WaitForEventsAllConsumesNothingUntilAllAreSet) {
  Event manual(true, true), automatic(false, false);
  Event *events[] = {&manual, &automatic};
  EXPECT_EQ(WaitForEvents(events, 2, true, 0), -1);
  EXPECT_TRUE(manual.IsSignaled());
  automatic.Set();
  // A satisfied wait for all returns 0 rather than an index. It resets the auto-reset event, so
  // the same wait times out again afterwards.
  EXPECT_EQ(WaitForEvents(events, 2, true, 0), 0);
  EXPECT_TRUE(manual.IsSignaled());
  EXPECT_FALSE(automatic.IsSignaled());
  EXPECT_EQ(WaitForEvents(events, 2, true, 0), -1);
}

// Refusals return -2, which keeps them apart from the -1 of a timeout.
TEST(Event, WaitForEventsRefusesBadArguments) {
  Event a(true, true), b(true, true);
  Event *pair[] = {&a, &b};
  Event *withNull[] = {&a, nullptr};
  Event *twice[] = {&a, &a};
  Event *tooMany[platform::kMaxWaitEvents + 1];
  for (Event *&entry : tooMany) entry = &a;
  EXPECT_EQ(WaitForEvents(nullptr, 1, false, 0), -2);
  EXPECT_EQ(WaitForEvents(pair, 0, false, 0), -2);
  EXPECT_EQ(WaitForEvents(withNull, 2, false, 0), -2);
  EXPECT_EQ(WaitForEvents(twice, 2, true, 0), -2);
  EXPECT_EQ(WaitForEvents(twice, 2, false, 0), 0) << "a repeated event is fine for any";
  // Repeats are allowed when waiting for any, so the count alone, one above the limit, causes this
  // refusal. The next call is within the limit and is refused for its repeats.
  EXPECT_EQ(WaitForEvents(tooMany, platform::kMaxWaitEvents + 1, false, 0), -2);
  EXPECT_EQ(WaitForEvents(tooMany, platform::kMaxWaitEvents, true, 0), -2);
}

// A waiter blocked on several events wakes when the last one it needs comes from another thread.
TEST(Event, BlockedWaitsWakeOnSetsFromOtherThreads) {
  Event a(false, false), b(false, false), c(true, false);
  Event *events[] = {&a, &b, &c};
  // The start value -3 matches no result expected in these tests, so a thread that never stored
  // its result would fail the check.
  std::atomic<int> all{-3}, any{-3};
  std::thread waitAll([&] { all = WaitForEvents(events, 3, true, 10000); });
  // The waiter may not be blocked yet when these run. Events stay set until consumed, so the
  // outcome is the same either way.
  c.Set();
  a.Set();
  b.Set();
  waitAll.join();
  EXPECT_EQ(all.load(), 0);
  EXPECT_FALSE(a.IsSignaled());
  EXPECT_FALSE(b.IsSignaled());

  // The count of 2 leaves out c, which is manual and still set and would end the wait at once. The
  // first wait consumed a and b, so only the new Set on b can satisfy this one, giving index 1.
  std::thread waitAny([&] { any = WaitForEvents(events, 2, false, 10000); });
  b.Set();
  waitAny.join();
  EXPECT_EQ(any.load(), 1);
}

// Two threads hand a turn back and forth through auto-reset events: a lost wake-up or a signal
// consumed twice stalls the exchange, which the bounded waits turn into a failure.
TEST(Event, AutoResetHandOffLosesNoWakeUp) {
  constexpr int kRounds = 20000;
  Event ping(false, false), pong(false, false);
  std::atomic<int> missed{0};
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      // A miss is counted and the loop goes on, so both sides run the same number of rounds and
      // the join can finish.
      if (ping.Wait(10000) != WaitResult::Signaled) ++missed;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    // The next ping is set only after pong's wait returns, so in a run without misses no signal is
    // set on top of an unconsumed one.
    ping.Set();
    if (pong.Wait(10000) != WaitResult::Signaled) ++missed;
  }
  partner.join();
  EXPECT_EQ(missed.load(), 0);
  EXPECT_FALSE(ping.IsSignaled());
  EXPECT_FALSE(pong.IsSignaled());
}

}  // namespace
