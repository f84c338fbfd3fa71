/*
 * Checks the signals sent to the host by receiving them on real descriptors. A posted message
 * travels from the record's window, the pipe's write end, to the read end, where the test picks it
 * up; an event adds to an eventfd counter that the test reads back. The fixture sets the window
 * and registers the messages before each test body, and each test has its own record and
 * descriptors.
 */
#include "transport/host_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/event.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

// The host's side: a pipe whose write end is the window, an eventfd that is the event.
class HostSide : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking, so looking for a message that was never posted returns at once instead of
    // hanging the test.
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(event_, 0);
    record_.MessageWindow = Handle(fds_[1]);
    RegisterHostMessages(record_);
  }
  // Runs even when SetUp stopped at a failed assertion; descriptors not yet opened are still -1,
  // which close merely rejects.
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
    close(event_);
  }
  // Host handles are descriptor numbers carried in a pointer. Descriptor 0 would therefore become
  // null, the value that stands for no handle.
  static void *Handle(int fd) { return reinterpret_cast<void *>(static_cast<intptr_t>(fd)); }
  // The next posted message, or a record with message 0 when none is waiting.
  qpcam_window_message Next() {
    qpcam_window_message message{};
    // An empty pipe gives -1 and a partial record a smaller count; both clear the whole message,
    // so no half-filled record is returned.
    if (read(fds_[0], &message, sizeof message) != static_cast<ssize_t>(sizeof message)) message = {};
    return message;
  }
  uint64_t EventCount() {
    uint64_t count = 0;
    // Reading an eventfd returns the sum of the signals and sets it back to 0. With nothing
    // pending the read fails, which is reported as 0.
    return read(event_, &count, sizeof count) == sizeof count ? count : 0;
  }

  int fds_[2] = {-1, -1};
  int event_ = -1;
  TDriverEventRecord record_;
};

TEST_F(HostSide, StatusCodesAndAlarmsArePostedAsTheirMessages) {
  // The lambdas capture nothing, so they convert to plain function pointers. Only the status
  // message carries a value, its code in wParam; the alarms are told apart by the message alone.
  const struct {
    const char *name;
    bool (*post)(const TDriverEventRecord &);
    uint32_t message;
    uint64_t wParam;
  } posts[] = {
      {"status code", [](const TDriverEventRecord &r) { return PostStatusMessage(r, RC_DRIVER_IO_ERROR); },
       QPCAM_MSG_POSTMICROMESSAGE, RC_DRIVER_IO_ERROR},
      {"phosphor", [](const TDriverEventRecord &r) { return PostAlarmMessage(r, HostAlarm::kPhosphor); },
       QPCAM_MSG_PHOSPHORFLAG, 0},
      {"TEC", [](const TDriverEventRecord &r) { return PostAlarmMessage(r, HostAlarm::kTecOver); },
       QPCAM_MSG_TECOVERFLAG, 0},
      {"front end", [](const TDriverEventRecord &r) { return PostAlarmMessage(r, HostAlarm::kFrontEndOver); },
       QPCAM_MSG_FRONTENDOVERFLAG, 0},
  };
  for (const auto &p : posts) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.post(record_));
    qpcam_window_message message = Next();
    EXPECT_EQ(message.message, p.message);
    EXPECT_EQ(message.wParam, p.wParam);
    EXPECT_EQ(message.lParam, 0);
  }
}

TEST_F(HostSide, NothingIsPostedForCodeZeroOrWithoutAWindow) {
  EXPECT_FALSE(PostStatusMessage(record_, 0));
  record_.MessageWindow = nullptr;
  EXPECT_FALSE(PostStatusMessage(record_, RC_DRIVER_IO_ERROR));
  EXPECT_FALSE(PostAlarmMessage(record_, HostAlarm::kPhosphor));
  // The pipe is still open although the record no longer names it, so a message sent in spite of a
  // false result would be found here.
  EXPECT_EQ(Next().message, 0u);
}

TEST_F(HostSide, EventsAreSetAndClearedButANullHandleIsNoEvent) {
  EXPECT_TRUE(SignalHostEvent(Handle(event_)));
  EXPECT_TRUE(SignalHostEvent(Handle(event_)));
  // Two signals before one read add up to 2, and this read also empties the counter for the
  // clearing check that follows.
  EXPECT_EQ(EventCount(), 2u);
  SignalHostEvent(Handle(event_));
  // Clearing must use up the pending signal itself, which is why the count afterwards is 0 and not
  // 1.
  EXPECT_TRUE(ClearHostEvent(Handle(event_)));
  EXPECT_EQ(EventCount(), 0u);
  EXPECT_FALSE(SignalHostEvent(nullptr));
  EXPECT_FALSE(ClearHostEvent(nullptr));
}

TEST_F(HostSide, DeviceThreadsForgetTheEventsTheirTransportServes) {
  using Field = std::atomic<void *> TDriverEventRecord::*;
  // The driver and acquisition-status events are dropped by both transports, saturation by PCI
  // only and the remaining five by USB only.
  const struct {
    const char *name;
    Field field;
    bool pciForgets;
    bool usbForgets;
  } fields[] = {
      {"driver", &TDriverEventRecord::driverEvent, true, true},
      {"acquisition status", &TDriverEventRecord::acqStatusEvent, true, true},
      {"saturation", &TDriverEventRecord::saturationEvent, true, false},
      {"ESD", &TDriverEventRecord::esdEvent, false, true},
      {"over-temperature", &TDriverEventRecord::overTempEvent, false, true},
      {"phosphor", &TDriverEventRecord::phosphorEvent, false, true},
      {"TEC", &TDriverEventRecord::tecEvent, false, true},
      {"front end", &TDriverEventRecord::frontEndEvent, false, true},
  };
  void *const host = Handle(event_);
  for (HostEventTransport transport : {HostEventTransport::kPci, HostEventTransport::kUsb}) {
    // All fields are filled again for each transport; otherwise those emptied in the PCI round
    // would still be null in the USB round and hide a wrong answer.
    for (const auto &f : fields) record_.*f.field = host;
    ForgetHostEvents(record_, transport);
    for (const auto &f : fields) {
      bool forgets = transport == HostEventTransport::kPci ? f.pciForgets : f.usbForgets;
      // Checked in both directions: a served event must be null, and one the transport does not
      // serve must still hold the host's handle.
      EXPECT_EQ((record_.*f.field).load(), forgets ? nullptr : host) << f.name;
    }
  }
  EXPECT_EQ(record_.MessageWindow.load(), Handle(fds_[1]));  // the window stays
}

TEST_F(HostSide, InternalEventIsSetOnlyWhenRegistered) {
  SignalInternalEvent(record_);  // none registered: nothing happens
  platform::Event event(true, false);
  // The record takes the address of this cell, not of the event, so signalling goes through two
  // pointers. Cell and event must both be alive whenever the record is signalled.
  platform::Event *cell = &event;
  record_.InternalEvent = &cell;
  SignalInternalEvent(record_);
  EXPECT_TRUE(event.IsSignaled());
}

}  // namespace
}  // namespace qpcam
