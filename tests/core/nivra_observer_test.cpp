// Observer and progress objects forward to the host's callback with its context first.
#include <gtest/gtest.h>

#include <string>

#include "core/nivra_observer.h"

namespace {

// Record that the callbacks fill through their untyped context pointer: they capture nothing, so a
// changed record proves that the context arrived. The percent starts at -1, which no report here
// uses, so a callback that never ran cannot pass for one given 0.
struct Calls {
  int count = 0;
  int percent = -1;
  std::string text;
};

TEST(NivraObserver, NotifyForwardsTheContextAndTheCallbacksAnswer) {
  Calls calls;
  NivraUtility::TNivraObserverCallBack callback(
      [](void *context) {
        ++static_cast<Calls *>(context)->count;
        return 17;
      },
      &calls);
  // The calls go through the base reference, so the answer 17 also shows that Notify reaches the
  // derived object's callback.
  NivraUtility::TNivraObserver &observer = callback;
  EXPECT_EQ(observer.Notify(), 17);
  EXPECT_EQ(observer.Notify(), 17);
  EXPECT_EQ(calls.count, 2);
  EXPECT_EQ(callback.context(), &calls);

  NivraUtility::TNivraObserverCallBack none(nullptr, &calls);
  EXPECT_EQ(none.Notify(), 0) << "no callback: nothing called";
}

TEST(NivraObserver, ProgressForwardsPercentAndText) {
  Calls calls;
  NivraUtility::TSDKNivraProgress progress(
      [](void *context, int percent, const char *text) {
        Calls &c = *static_cast<Calls *>(context);
        ++c.count;
        c.percent = percent;
        c.text = text;
        return percent;
      },
      &calls);
  NivraUtility::TNivraProgress &reporter = progress;
  EXPECT_EQ(reporter.Notify(40, "Programming FPGA ..."), 40);
  EXPECT_EQ(calls.percent, 40);
  EXPECT_EQ(calls.text, "Programming FPGA ...");
  // Zero and an empty text are forwarded like other values: the count reaches 2 and the earlier
  // text is replaced.
  EXPECT_EQ(reporter.Notify(0, ""), 0);
  EXPECT_EQ(calls.count, 2);
  EXPECT_EQ(calls.text, "");
}

}  // namespace
