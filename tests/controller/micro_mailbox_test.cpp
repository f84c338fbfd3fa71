/*
 * Sends commands through SendCommand to a fake card and checks the result, the reply and what
 * reached the registers. A test queues replies on the fake, runs one or more commands, then reads
 * the counters and the write log that the overrides filled. The sender waits for free outgoing
 * registers, writes the parameters and then the opcode, and polls for a reply, which the fake
 * shows only after register 1 has been written. Time is virtual and moves with the polls, so
 * time-outs can be counted exactly.
 */
#include "controller/micro_mailbox.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

constexpr uint32_t kBusy = 101;  // the card's "mailbox busy or full"
constexpr uint32_t kOk = RC_SUCCESS;
constexpr uint32_t kDone = kReplySucceeded;

// The card's mailbox as the host sees it: outgoing registers that take every value (unless stuck)
// and a queue of replies that the card puts into incoming registers 2 to 4 once a command has
// been written. Every poll moves the virtual clock by 1 ms, so a dead card times out quickly.
class FakeMailboxCard : public DevicePCI {
 public:
  explicit FakeMailboxCard(platform::VirtualClock &clock) : DevicePCI(nullptr, 0, nullptr), clock_(clock) {}

  std::deque<std::array<uint32_t, 3>> replies;
  bool outgoingStuck = false;
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // (register, value)
  std::vector<uint32_t> controls;
  // Counts calls of all the overrides, polls included, so 0 proves that a command was turned away
  // before it reached the card.
  int accesses = 0;
  int resets = 0;
  int lowPolls = 0;

  uint32_t TestMailboxStatusLow(uint32_t) override {
    Poll();
    ++lowPolls;
    return outgoingStuck ? kBusy : kOk;
  }
  // The busy code has the opposite sense here: it means that a reply waits in the incoming
  // registers. kOk means that nothing has come yet, so the sender goes on polling until its
  // time-out.
  uint32_t TestMailboxStatusHigh(uint32_t) override {
    Poll();
    return (commandWritten_ && !replies.empty()) ? kBusy : kOk;
  }
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    ++accesses;
    writes.emplace_back(mailbox, value);
    // The opcode goes to register 1 last, so this write completes the command. The flag stays set,
    // which lets a burst read collect the later replies without writing again.
    if (mailbox == 1) commandWritten_ = true;
    return kOk;
  }
  uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) override {
    ++accesses;
    if (replies.empty() || mailbox < 2 || mailbox > 4) return 102;
    // Register 2 maps to word 0 and register 4 to word 2, of which only the low 24 bits come
    // through: 0x12345678 reads as 0x345678.
    uint32_t word = replies.front()[mailbox - 2];
    *value = mailbox == 4 ? (word & 0xFFFFFF) : word;
    return kOk;
  }
  uint32_t WriteMailboxControl(uint32_t value) override {
    ++accesses;
    controls.push_back(value);
    return kOk;
  }
  uint32_t MailboxHandshakeOut() override {
    ++accesses;
    return kOk;
  }
  uint32_t MailboxHandshakeIn() override {
    ++accesses;
    // Only this handshake moves the queue on. Until then repeated reads return the same reply, so
    // a test can tell from an empty queue that the replies were handed back.
    if (!replies.empty()) replies.pop_front();
    return kOk;
  }
  uint32_t ResetMailbox() override {
    ++accesses;
    ++resets;
    return kOk;
  }

  // Values written to outgoing register 1 after the command: the block elements and the checksum.
  std::vector<uint32_t> BlockElements() const {
    std::vector<uint32_t> out;
    // The first four writes are registers 4, 3, 2 and 1 of the command itself, so the block starts
    // at index 4. With no block the result is empty.
    for (size_t i = 4; i < writes.size(); ++i) out.push_back(writes[i].second);
    return out;
  }

 private:
  void Poll() {
    ++accesses;
    // The clock counts microseconds, so 1000 is the 1 ms of one poll.
    clock_.Advance(1000);
  }
  platform::VirtualClock &clock_;
  bool commandWritten_ = false;
};

class MicroMailboxTest : public ::testing::Test {
 protected:
  MicroMailboxLink Link(int32_t demoMode = 0, bool isUSB = false, uint32_t cardInitialised = 1) {
    return MicroMailboxLink{&card, &lock, demoMode, isUSB, cardInitialised, kDefaultCommandTimeoutMs};
  }
  // Filling the reply beforehand shows that SendCommand clears it even on paths that return before
  // the card answers.
  static MicroReply Garbage() { return MicroReply{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF}; }

  platform::VirtualClock clock;
  // Declared after the clock it points to, so it is destroyed first.
  platform::ScopedClock scopedClock{&clock};
  FakeMailboxCard card{clock};
  TCriticalSection lock;
};

struct ReplyCase {
  const char *name;
  int32_t demoMode;
  bool isUSB;
  uint32_t cardInitialised;
  uint32_t opcode;
  std::vector<std::array<uint32_t, 3>> replies;
  uint32_t expected;
  MicroReply expectedReply;
  int expectedResets;
  bool cardTouched;
};

TEST_F(MicroMailboxTest, RepliesGiveTheirResults) {
  const ReplyCase cases[] = {
      {"echo with bit 31", 0, false, 1, 27, {{27 | kDone, 5, 0x12345678}}, kOk, {27 | kDone, 5, 0x345678, 0}, 0, true},
      // The card's own code is no status code: its failure is the camera's error state.
      {"controller error code", 0, false, 1, 27, {{27, 7, 0}}, RC_CAMERA_ERROR_STATE, {27, 7, 0, 0}, 0, true},
      {"controller error that is a status code", 0, false, 1, 27, {{27, RC_P2_INVALID, 0}}, RC_P2_INVALID,
       {27, RC_P2_INVALID, 0, 0}, 0, true},
      {"controller error reading as success", 0, false, 1, 27, {{27, kOk, 0}}, RC_CAMERA_ERROR_STATE, {27, kOk, 0, 0},
       0, true},
      {"I2C write answered by another opcode", 0, false, 1, 27, {{28 | kDone, 0, 0}}, RC_CAMERA_ERROR_STATE,
       {28 | kDone, 0, 0, 0}, 0, true},
      {"another opcode", 0, false, 1, 3, {{4 | kDone, 1, 2}}, RC_COMMAND_REPLY_WRONG_OPCODE, {4 | kDone, 1, 2, 0}, 0,
       true},
      {"no reply: time-out", 0, false, 1, 3, {}, RC_CAMERA_ERROR_STATE, {}, 1, true},
      {"demo mode", 1, false, 1, 3, {{3 | kDone, 9, 9}}, kOk, {}, 0, false},
      {"USB camera", 0, true, 1, 3, {{3 | kDone, 9, 9}}, kOk, {}, 0, false},
      {"card not initialised", 0, false, 0, 3, {{3 | kDone, 9, 9}}, RC_CAMERA_ERROR_STATE, {}, 0, false},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row starts with zero counters and no command written. The virtual clock
    // is shared and runs on from row to row.
    FakeMailboxCard fake(clock);
    fake.replies.assign(c.replies.begin(), c.replies.end());
    MicroMailboxLink link{&fake, &lock, c.demoMode, c.isUSB, c.cardInitialised, kDefaultCommandTimeoutMs};
    MicroReply reply = Garbage();
    EXPECT_EQ(SendCommand(link, MicroCommand{c.opcode, 11, 22, 33}, reply, nullptr, 0), c.expected);
    EXPECT_EQ(reply.status, c.expectedReply.status);
    EXPECT_EQ(reply.value1, c.expectedReply.value1);
    EXPECT_EQ(reply.value2, c.expectedReply.value2);
    // A reply carries three words, so the fourth field has to be cleared from its 0xDEADBEEF in
    // all rows.
    EXPECT_EQ(reply.word3, 0u);
    EXPECT_EQ(fake.resets, c.expectedResets);
    EXPECT_EQ(fake.accesses > 0, c.cardTouched);
  }
}

TEST_F(MicroMailboxTest, CommandGoesOutParametersFirstThenHandsOver) {
  card.replies = {{9 | kDone, 0, 0}};
  MicroReply reply;
  ASSERT_EQ(SendCommand(Link(), MicroCommand{9, 11, 22, 33}, reply, nullptr, 0), kOk);
  // The third parameter goes to register 4 first and the opcode to register 1 last, because the
  // opcode's write is what makes the card act.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{4, 33}, {3, 22}, {2, 11}, {1, 9}};
  EXPECT_EQ(card.writes, expected);
  EXPECT_EQ(card.controls, std::vector<uint32_t>{0xFFFF0000u});
  EXPECT_TRUE(card.replies.empty());  // the reply was handed back
}

TEST_F(MicroMailboxTest, CardThatNeverFreesItsRegistersTimesOutAfterTheExtraPolls) {
  card.outgoingStuck = true;
  MicroReply reply;
  EXPECT_EQ(SendCommand(Link(), MicroCommand{3, 0, 0, 0}, reply, nullptr, 0), RC_CAMERA_ERROR_STATE);
  // One poll per virtual millisecond: the 500th reaches the time-out, then 10,000 more fail.
  EXPECT_EQ(card.lowPolls, 500 + 10000);
  EXPECT_EQ(card.resets, 1);
  // The wait comes before the first register write, so a command that times out here leaves
  // nothing half written.
  EXPECT_TRUE(card.writes.empty());
}

TEST_F(MicroMailboxTest, ProgramTextIsByteReversedPaddedAndChecksummed) {
  card.replies = {{1 | kDone, 0, 0}};
  std::array<uint8_t, 10> block = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  MicroReply reply;
  ASSERT_EQ(SendCommand(Link(), MicroCommand{1, 10, 0x100, 0x200}, reply, block.data(), block.size()), kOk);
  // The reversal happens in the caller's own buffer, and only in whole words: the last two bytes,
  // 0x09 and 0x0A, keep their order.
  const std::array<uint8_t, 10> reversed = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x09, 0x0A};
  EXPECT_EQ(block, reversed);
  // Three words (the length rounded up, the tail zero-padded), then their sum as the checksum.
  const std::vector<uint32_t> elements = {0x01020304u, 0x05060708u, 0x00000A09u,
                                          0x01020304u + 0x05060708u + 0x00000A09u};
  EXPECT_EQ(card.BlockElements(), elements);
}

TEST_F(MicroMailboxTest, BurstReadStoresOneByteForEachReplyOnlyAfterSuccess) {
  struct Case {
    const char *name;
    uint32_t firstReply;
    std::array<uint8_t, 4> expected;
  };
  const Case cases[] = {
      {"accepted", 30 | kDone, {0x11, 0x22, 0x33, 0x44}},
      {"refused", 30, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeMailboxCard fake(clock);
    // The first reply accepts or refuses the command. After an acceptance each further reply gives
    // its low byte, so 0x111 stores 0x11; after a refusal the block keeps its 0xEE filling.
    fake.replies = {{c.firstReply, 0, 0}, {0x111, 0, 0}, {0x222, 0, 0}, {0x333, 0, 0}, {0x444, 0, 0}};
    std::array<uint8_t, 4> block;
    block.fill(0xEE);
    MicroMailboxLink link{&fake, &lock, 0, false, 1, kDefaultCommandTimeoutMs};
    MicroReply reply;
    SendCommand(link, MicroCommand{30, 80, 4, 0}, reply, block.data(), block.size());
    EXPECT_EQ(block, c.expected);
    EXPECT_EQ(fake.writes.size(), 4u);  // nothing but the command goes out
  }
}

TEST_F(MicroMailboxTest, BurstWriteReturnsTheSecondReply) {
  // The first reply accepts the command and the second judges the data. The second lacks kDone, so
  // it decides the result and replaces the first one's values.
  card.replies = {{29 | kDone, 1, 1}, {29, 42, 0}};
  std::array<uint8_t, 3> block = {7, 8, 9};
  MicroReply reply;
  EXPECT_EQ(SendCommand(Link(), MicroCommand{29, 80, 3, 0}, reply, block.data(), block.size()), RC_CAMERA_ERROR_STATE)
      << "the second reply's failure, the card's code 42 logged";
  EXPECT_EQ(reply.status, 29u);
  EXPECT_EQ(reply.value1, 42u);
  // One byte per element, then the byte sum.
  EXPECT_EQ(card.BlockElements(), (std::vector<uint32_t>{7, 8, 9, 24}));
}

TEST_F(MicroMailboxTest, BlockWhoseWordsSumToZeroIsSentWholeAndClosed) {
  // 0x80000000 twice: the checksum wraps to 0, yet every word went out and the card waits for it.
  card.replies = {{26 | kDone, 0, 0}};
  // Command 26 sends its words without the byte reversal of command 1: 00 00 00 80 reads
  // little-endian as 0x80000000. Reversed, each word would be 0x80 and the sum would not wrap.
  std::array<uint8_t, 8> block = {0, 0, 0, 0x80, 0, 0, 0, 0x80};
  MicroReply reply;
  EXPECT_EQ(SendCommand(Link(), MicroCommand{26, 8, 0, 0}, reply, block.data(), block.size()), kOk);
  EXPECT_EQ(card.BlockElements(), (std::vector<uint32_t>{0x80000000u, 0x80000000u, 0}));
  EXPECT_TRUE(card.replies.empty());
}

TEST_F(MicroMailboxTest, BlockLargerThanTheBufferIsRefusedBeforeTheCardIsTouched) {
  std::array<uint8_t, 4> block = {1, 2, 3, 4};
  // Command 6 has its block length in the first parameter (8), the other three in the second (5, 5
  // and 0xFFFFFFFF); all exceed the 4 bytes given. The last is the largest 32-bit length, where
  // adding even 1 wraps to 0.
  const MicroCommand commands[] = {{6, 8, 0, 0}, {29, 80, 5, 0}, {30, 80, 5, 0}, {32, 80, 0xFFFFFFFF, 0}};
  for (const MicroCommand &command : commands) {
    SCOPED_TRACE(command.opcode);
    MicroReply reply = Garbage();
    EXPECT_EQ(SendCommand(Link(), command, reply, block.data(), block.size()), RC_CAMERA_ERROR_STATE);
    EXPECT_EQ(reply.status, 0u);
    // The card is shared by the four commands and its count is not cleared, so it has to be 0
    // still after the last.
    EXPECT_EQ(card.accesses, 0);
  }
}

}  // namespace
}  // namespace qpcam
