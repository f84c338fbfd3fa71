// The register link to the delay generator inside a simulated ProductID 15 head: what a line
// costs on the bus, how the status is read, the reply's limit and the head's faults.
#include <gtest/gtest.h>

#include <string>

#include "controller/analog_head_fixture.h"
#include "intensifier/usb_dravo_ddg_comm_interface.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::SimControl;

// Bus transfers head 0 has traced so far; comparing the count before and after a call shows
// whether that call reached the bus.
size_t Transfers() { return static_cast<size_t>(SimControl::Get().get(0, "TraceCount")); }

TEST(DDGLink, ALineRunsAndItsReplyIsRead) {
  AnalogHead head(15);
  // With false the link reads replies; the test below passes true, and Receive then answers
  // without a transfer.
  TUSBDravoDDGCommInterface link(head.micro(), false);
  std::string line = "AD 1n;AW 2n\r";
  // The length counts the closing carriage return, 12 characters here, and the two commands are
  // the parts split by the semicolon.
  uint32_t length = uint32_t(line.size()), commands = 2;
  ASSERT_EQ(link.Send(line.c_str(), &length, &commands), 0u);
  const auto lines = SimControl::Get().DdgLines(0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, line);
  EXPECT_EQ(lines[0].second, 2u);
  char reply[TDDGSendContext::kReplySize] = {};
  uint32_t size = sizeof reply;
  ASSERT_EQ(link.Receive(reply, &size), 0u);
  EXPECT_STREQ(reply, "OK");
  EXPECT_EQ(size, sizeof reply) << "the length stays as the caller gave it";
  EXPECT_EQ(link.Reset(), 0u);
  EXPECT_EQ(SimControl::Get().get(0, "DdgResets"), 1);
}

TEST(DDGLink, LengthsOutsideOneTo256TouchNoBus) {
  AnalogHead head(15);
  TUSBDravoDDGCommInterface link(head.micro(), true);
  // With its terminator the string spans 257 bytes, so even the length of 257 stays inside the
  // buffer.
  const std::string longest(256, 'x');
  uint32_t commands = 1;
  for (uint32_t length : {0u, 257u}) {
    const size_t before = Transfers();
    EXPECT_EQ(link.Send(longest.c_str(), &length, &commands), 1u) << length;
    EXPECT_EQ(Transfers(), before);
  }
  // With no reply wanted, nothing is read.
  char reply[4] = {'x'};
  uint32_t size = sizeof reply;
  const size_t before = Transfers();
  EXPECT_EQ(link.Receive(reply, &size), 0u);
  EXPECT_EQ(reply[0], 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Transfers(), before);
  // A buffer of no size is an error even on a link that reads no reply.
  size = 0;
  EXPECT_EQ(link.Receive(reply, &size), 1u);
}

TEST(DDGLink, TheHeadsFaultsFailTheLine) {
  // The line that never ends is waited for in virtual time. The clock is declared first so that it
  // outlives the scope that installs it.
  platform::VirtualClock clock;
  platform::ScopedClock virtualTime(&clock);
  const struct {
    const char *name;
    const char *key;
    int64_t value;
    bool sendFails, receiveFails;
  } faults[] = {
      {"a refused line", "DdgFailLine", 1, true, false},
      {"a line that never ends", "DdgHangLine", 1, true, false},
      {"a failed transfer", "FailRegister", 220, true, false},
      {"a reply longer than the buffer", "DdgLongReply", 1, false, true},
  };
  for (const auto &f : faults) {
    SCOPED_TRACE(f.name);
    AnalogHead head(15);
    // The fault is set once the head exists and before the line is sent. DdgFailLine takes a line
    // number counted from 1, so 1 refuses the first line.
    ASSERT_EQ(SimControl::Get().set(0, f.key, f.value), 0);
    TUSBDravoDDGCommInterface link(head.micro(), false);
    const std::string line = "IN\r";
    uint32_t length = uint32_t(line.size()), commands = 1;
    EXPECT_EQ(link.Send(line.c_str(), &length, &commands), f.sendFails ? 1u : 0u);
    char reply[TDDGSendContext::kReplySize];
    uint32_t size = sizeof reply;
    // Receive is tried only after a successful Send, so the overlong reply is the one row that
    // reaches a failing Receive.
    if (!f.sendFails) EXPECT_EQ(link.Receive(reply, &size), f.receiveFails ? 1u : 0u);
    // A refused line leaves an index that can be read afterwards; for this line of one command it
    // is 1.
    if (std::string(f.key) == "DdgFailLine") {
      uint32_t index = 0;
      ASSERT_EQ(link.ReadDDGErrorIndex(&index), 0u);
      EXPECT_EQ(index, 1u);
    }
  }
}

}  // namespace
}  // namespace qpcam
