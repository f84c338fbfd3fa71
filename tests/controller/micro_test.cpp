/*
 * Checks how the controller turns bus calls, stepper moves, paced strings and its own destruction
 * into commands, and what it hands back from the replies. Most tests build a PciController, set
 * the card's reply or error, call a method and then compare the card's list of sent commands with
 * the expected opcodes and parameters. That list keeps growing within a test, so later counts
 * include the earlier calls. Two tests build the controller directly, one to watch its destructor
 * and one to let the ini file choose demo mode.
 */
#include "controller/micro.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "controller/answering_card.h"
#include "controller/camera_i2c.h"
#include "controller/micro_i2c.h"
#include "core/config_file.h"
#include "platform/paths.h"
#include "platform/clock.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

constexpr uint32_t kOk = RC_SUCCESS;

// A block call of length 0 succeeds even at address 0, so the length is judged before the address.
// Refused addresses must leave the card's list empty, not merely return the error.
TEST(Micro, PciBusOperationsTravelAsMailboxCommands) {
  struct Case {
    const char *name;
    std::function<uint32_t(Micro &)> call;
    uint32_t expected;
    std::vector<std::array<uint32_t, 4>> commands;  // opcode and three parameters
  };
  // Static, so that the captureless lambdas below can name these arrays.
  static const uint8_t kBlock[3] = {7, 8, 9};
  static uint8_t readBack[2];
  const Case cases[] = {
      {"single write", [](Micro &m) { return m.I2CWrite(112, 41, 5); }, kOk, {{27, 112, 41, 5}}},
      {"single read", [](Micro &m) { uint8_t v = 0; return m.I2CRead(20, 3, &v); }, kOk, {{28, 20, 3, 0}}},
      {"block write", [](Micro &m) { return m.I2CBurstWrite(13, 3, kBlock); }, kOk, {{29, 13, 3, 0}}},
      {"block read", [](Micro &m) { return m.I2CBurstRead(81, 2, readBack); }, kOk, {{30, 81, 2, 0}}},
      {"external write is the internal one", [](Micro &m) { return m.ExternalI2CWrite(43, 2, 1); }, kOk,
       {{27, 43, 2, 1}}},
      {"address 0", [](Micro &m) { return m.I2CWrite(0, 1, 1); }, RC_P1_INVALID, {}},
      {"address 128", [](Micro &m) { uint8_t v = 9; return m.I2CRead(128, 1, &v); }, RC_P1_INVALID, {}},
      {"block address 200", [](Micro &m) { return m.I2CBurstWrite(200, 3, kBlock); }, RC_P1_INVALID, {}},
      {"empty block", [](Micro &m) { return m.I2CBurstWrite(0, 0, nullptr); }, kOk, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciController pc;
    EXPECT_EQ(c.call(pc.micro), c.expected);
    // The count has to match before the loop, which indexes the sent list by the expected
    // commands.
    ASSERT_EQ(pc.card->sent.size(), c.commands.size());
    for (size_t i = 0; i < c.commands.size(); ++i) {
      const AnsweringCard::Sent &s = pc.card->sent[i];
      EXPECT_EQ((std::array<uint32_t, 4>{s.opcode, s.param1, s.param2, s.param3}), c.commands[i]);
    }
  }
}

TEST(Micro, ReadsGiveTheLowByteOfTheReplyAndZeroAfterAFailure) {
  struct Case {
    const char *name;
    uint32_t replyWord;
    uint32_t errorCode;
    int32_t demo;
    uint32_t expectedStatus;
    uint8_t expectedValue;
  };
  const Case cases[] = {
      {"low byte of reply word 1", 0x12345678, 0, 0, kOk, 0x78},
      // The card's own code is logged; the read answers the card's failure.
      {"controller error", 0x99, 55, 0, RC_CAMERA_ERROR_STATE, 0},
      // Demo mode touches nothing and still gives a defined value.
      {"demo mode", 0x99, 0, 1, kOk, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciController pc(c.demo);
    pc.card->readValue = c.replyWord;
    pc.card->errorCode = c.errorCode;
    // Starts at a value that no case expects, so a read that leaves its output untouched fails the
    // test.
    uint8_t value = 0xEE;
    EXPECT_EQ(pc.micro.I2CRead(112, 0, &value), c.expectedStatus);
    EXPECT_EQ(value, c.expectedValue);
    if (c.demo) {
      EXPECT_EQ(pc.card->accesses, 0);
    }
  }
}

TEST(Micro, DestroyingAnFpgaHeadStopsTheSequencerAndSkipsTheLinkRegistersOnProduct15) {
  struct Case {
    uint32_t productId;
    std::vector<std::array<uint32_t, 2>> writes;  // (opcode, first block byte or register)
  };
  // The cooler goes off first: its 8-bit DAC (device 76, register 64, or 200 from ProductID 13 on)
  // takes the warmest code.
  const Case cases[] = {
      {5, {{27, 64}, {27, 41}, {27, 42}, {27, 41}, {27, 42}, {29, 35}, {29, 36}}},
      {15, {{27, 200}, {29, 35}, {29, 36}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    // The virtual clock is in place before the controller exists and stays until after its
    // destructor has run, and the card is given the same clock.
    platform::VirtualClock clock;
    platform::ScopedClock scoped(&clock);
    std::vector<AnsweringCard::Sent> sent;  // outlives the card, which goes with the controller
    auto *card = new AnsweringCard(&sent);
    card->productId = c.productId;
    card->clock = &clock;
    {
      // The inner scope ends the controller's life, so its destructor's writes are in the list
      // before the checks start.
      Micro micro(0, "", card, false);
      micro.cardInitialised = 1;
      micro.fpgaHead = 1;
    }
    ASSERT_EQ(sent.size(), c.writes.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].opcode, c.writes[i][0]);
      // A single write carries its register in param2, a block write as its first element. An
      // empty block gives 0, which matches no expected register and so fails.
      const uint32_t reg = sent[i].opcode == 27 ? sent[i].param2 : (sent[i].elements.empty() ? 0 : sent[i].elements[0]);
      EXPECT_EQ(reg, c.writes[i][1]);
    }
  }
}

// In the first ramp the speed rises from 10 to 50 by 1, giving 40 stages. The row with increment 0
// must give the same 3660 as the row with increment 1.
TEST(Micro, StepperTimeOutsFollowTheMoveLength) {
  EXPECT_EQ(Micro::StepperMoveTimeoutMs(205, 1000), 858u);
  EXPECT_EQ(Micro::StepperMoveTimeoutMs(100, 1000), 858u);  // slower than 205 counts as 205
  struct Ramp {
    uint32_t steps, a, b, increment, expected;
  };
  const Ramp ramps[] = {
      {1000, 10, 50, 1, 3660},  // full ramp: 40 stages
      {10, 1, 50, 1, 510},      // too short to reach the speed: limited to 5
      {1000, 50, 10, 1, 13250}, // B below A: no stages
      {1000, 10, 50, 0, 3660},  // an increment of 0 counts as 1, never divides by zero
  };
  for (const Ramp &r : ramps) {
    SCOPED_TRACE(r.steps);
    EXPECT_EQ(Micro::RampStepperMoveTimeoutMs(r.steps, r.a, r.b, r.increment), r.expected);
  }
}

// The five words are 2000, the last argument 77, the data count 2 and the data 3 and 4; the 20 in
// param2 equals five words of four bytes. The time-out must be back at its default afterwards, or
// later commands would inherit the move's.
TEST(Micro, StepperMoveSendsItsWordsAndRestoresTheTimeOut) {
  PciController pc;
  const uint8_t data[2] = {3, 4};
  EXPECT_EQ(pc.micro.I2CStepperMove(50, 305, 2, data, 77), kOk);
  ASSERT_EQ(pc.card->sent.size(), 1u);
  const AnsweringCard::Sent &s = pc.card->sent[0];
  EXPECT_EQ((std::array<uint32_t, 4>{s.opcode, s.param1, s.param2, s.param3}), (std::array<uint32_t, 4>{32, 50, 20, 0}));
  ASSERT_GE(s.elements.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(s.elements.begin(), s.elements.begin() + 5), (std::vector<uint32_t>{2000, 77, 2, 3, 4}));
  EXPECT_EQ(pc.micro.commandTimeoutMs, kDefaultCommandTimeoutMs);
}

TEST(Micro, InterfacesReachTheController) {
  PciController pc;
  pc.card->readValue = 0x42;
  uint8_t value = 0;
  EXPECT_EQ(pc.micro.microI2C()->Read(112, 255, &value), kOk);
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(pc.micro.microExternalI2C()->Write(43, 1, 2), kOk);
  TCameraI2c block(&pc.micro);
  const uint8_t bytes[2] = {1, 2};
  EXPECT_EQ(block.WriteBlock(0, bytes, 2), 2);   // refused address: 2
  EXPECT_EQ(block.WriteBlock(13, bytes, 2), 0);
  // The read, the single write and the accepted block make three; the block refused at address 0
  // sent nothing.
  EXPECT_EQ(pc.card->sent.size(), 3u);
}

TEST(Micro, PacedStringsStopAtTheTerminator) {
  PciController pc;
  EXPECT_EQ(pc.micro.I2CWriteStringPaced("AB", 4, 80, 10), 0);
  ASSERT_EQ(pc.card->sent.size(), 4u);
  // Length 4 fills registers 10 to 13, and the places after the text's end are written as zeros.
  const uint32_t expected[4][2] = {{10, 'A'}, {11, 'B'}, {12, 0}, {13, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pc.card->sent[i].param2, expected[i][0]);
    EXPECT_EQ(pc.card->sent[i].param3, expected[i][1]);
  }
  EXPECT_EQ(pc.micro.I2CWriteStringPaced("AB", 0, 80, 10), 0);
  EXPECT_EQ(pc.card->sent.size(), 4u);
  char text[8];
  pc.card->readValue = 0;  // reads a zero at once
  // The zero reply ends the read after one command, taking the count from 4 to 5. With a nonzero
  // reply, the length of 99 could run past the 8 characters of text.
  EXPECT_EQ(pc.micro.I2CReadStringPaced(text, 99, 80, 10), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(pc.card->sent.size(), 5u);
}

TEST(Micro, DemoControllerTakesThePciTransportAndAsksTheIniForItsProductEveryTime) {
  const std::string folder = platform::TempFolder();
  const std::string ini = folder + "detector.ini";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before anything reads it; each call replaces the earlier content.
  auto write = [&](const char *productId) {
    std::ofstream(ini, std::ios::binary) << "[System]\nDemoMode=1\nDebug=2\nProductID=" << productId << "\n";
  };
  write("22");
  GetDetectorIniPath(folder.c_str());
  Micro micro;
  EXPECT_EQ(micro.demoMode, 1);
  EXPECT_EQ(micro.debugKeepHardware, 1u);
  EXPECT_EQ(micro.isUSB, 0);
  EXPECT_NE(micro.pciDevice(), nullptr);
  EXPECT_EQ(micro.device(), static_cast<Device *>(micro.pciDevice()));
  EXPECT_EQ(micro.GetProductID(), 22u);
  write("17");
  EXPECT_EQ(micro.GetProductID(), 17u) << "never cached";
  // Filled with nonzero values so that the zeros checked below must come from SendCommand.
  MicroReply reply{1, 2, 3, 4};
  EXPECT_EQ(micro.SendCommand(MicroCommand{3, 0, 0, 0}, reply), kOk);
  EXPECT_EQ(reply.status, 0u) << "a demo reply is defined: all zero";
  EXPECT_EQ(reply.value1, 0u);
}

}  // namespace
}  // namespace qpcam
