// Threads start their bodies at the nice value of their priority code, and a body's failure stays
// inside its thread.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "platform/thread.h"

namespace {

// Starts threads through platform::Thread and looks at what their bodies see. This helper runs one
// body with a priority code and returns its nice value; on Linux that value belongs to a single
// thread, hence gettid. The initial 99 lies outside the nice range and would reveal a body that
// never ran.
int NiceInThreadWith(int code) {
  std::atomic<int> nice{99};
  platform::Thread thread;
  EXPECT_TRUE(thread.Start([&] { nice = getpriority(PRIO_PROCESS, id_t(gettid())); }, code));
  thread.Join();
  return nice.load();
}

TEST(Thread, PriorityCodesBecomeNiceValuesOfTheNewThreadOnly) {
  const int creator = getpriority(PRIO_PROCESS, id_t(gettid()));
  const bool privileged = geteuid() == 0;
  for (const platform::PriorityNice &row : platform::kPriorityNiceTable) {
    SCOPED_TRACE(testing::Message() << "code " << row.code);
    const int nice = NiceInThreadWith(row.code);
    // Giving up priority is open to everyone, but going below the creator's nice value needs
    // privilege and may be refused.
    if (row.nice >= creator || privileged) {
      EXPECT_EQ(nice, row.nice);
    } else {
      EXPECT_LE(nice, creator) << "a refused raise leaves the thread no weaker than it was";
    }
  }
  EXPECT_EQ(NiceInThreadWith(7), creator) << "an unknown code leaves the priority as it is";
  EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), creator);
}

TEST(Thread, StartRefusesASecondBodyAndAnEmptyOne) {
  platform::Thread thread;
  EXPECT_FALSE(thread.Start(nullptr));
  std::atomic<bool> release{false};
  // The body spins until released, so the second Start surely meets a running thread.
  ASSERT_TRUE(thread.Start([&] {
    while (!release) std::this_thread::yield();
  }));
  EXPECT_FALSE(thread.Start([] {}));
  release = true;
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_TRUE(thread.Start([] {})) << "a joined object starts again";
}

TEST(Thread, ExceptionFromTheBodyEndsOnlyThatThread) {
  platform::Thread thread;
  ASSERT_TRUE(thread.Start([] { throw std::runtime_error("body failed"); }));
  // An exception leaving a thread's function would terminate the process, so returning from Join
  // is the actual check.
  thread.Join();
  SUCCEED();
}

}  // namespace
