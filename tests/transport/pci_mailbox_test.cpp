// The PCI card's mailbox primitives against the simulated card's registers (its micro-controller
// off, so the registers hold what the test puts there), with the waits on a clock that moves at
// every reading.
#include <gtest/gtest.h>

#include <functional>

#include "transport/device_pci.h"
#include "transport/pci_ioctl.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::PciSimulator;
using testing::TickingClock;

constexpr uint32_t kOk = RC_SUCCESS;
constexpr uint32_t kNotOpen = RC_DEVICE_NOT_OPEN;
// Doubles as the starting content of a row's output and as the mark for "do not compare", so a row
// cannot use it to demand that a call leave the output untouched.
constexpr uint32_t kNoValue = 0xDEADBEEF;

// Two passive simulated cards, one for each board type, because the two types answer the same
// mailbox calls differently. Card numbers in the tests count from 0 while the ini sections count
// from 1, so section [Camera2] is card 1.
class PciMailbox : public ::testing::Test {
 protected:
  PciMailbox()
      : sim_(testing::CardSection(1, "BoardType = 0\nPassive = 1\n") +
                 testing::CardSection(2, "BoardType = 1\nPassive = 1\n"),
             2) {}
  // The board type checks prove that the ini reached the simulator and that each device opened the
  // card it is meant to; with the two swapped, the expectations below would be tested on the wrong
  // behaviour.
  void SetUp() override {
    ASSERT_EQ(old_.OpenDriver(), kOk);
    ASSERT_EQ(newer_.OpenDriver(), kOk);
    ASSERT_EQ(old_.GetBoardType(), 0u);
    ASSERT_EQ(newer_.GetBoardType(), 1u);
  }
  DevicePCI &Device(int card) { return card == 0 ? old_ : newer_; }
  testing::PciSimControl &sim() { return sim_.control(); }
  // A running total of the simulator's counters for one card. Only a difference between two calls
  // means anything.
  int64_t Accesses(int card) { return sim().get(card, "RegisterReads") + sim().get(card, "RegisterWrites"); }

  // Declaration order matters from here on: the clock must exist before it is installed, and the
  // simulator sets the driver's environment variables before the devices are built. Destruction
  // runs in reverse, so the devices go before the simulator reloads the driver.
  TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
  PciSimulator sim_;
  DevicePCI old_{nullptr, 0, nullptr};
  DevicePCI newer_{nullptr, 1, nullptr};
};

struct Row {
  const char *name;
  int card;  // 0: board type 0, 1: board type 1
  uint32_t status;     // register 13
  uint32_t handshake;  // register 16 (board type 1)
  // The second argument receives what a read delivers; operations that read nothing ignore it.
  std::function<uint32_t(DevicePCI &, uint32_t &)> op;
  uint32_t result;
  uint32_t value;  // kNoValue: not checked
  // False where the answer must come without any register access, as for a mailbox number out of
  // range or a call the board type does not need.
  bool touchesCard;
};

TEST_F(PciMailbox, PrimitivesAnswerByTheStatusNibblesAndTheHandshakeFlag) {
  // Each helper binds a mailbox number now and takes the device later, so that a row can name its
  // card separately.
  auto high = [](uint32_t n) { return [n](DevicePCI &d, uint32_t &) { return d.TestMailboxStatusHigh(n); }; };
  auto low = [](uint32_t n) { return [n](DevicePCI &d, uint32_t &) { return d.TestMailboxStatusLow(n); }; };
  auto readChecked = [](uint32_t n) { return [n](DevicePCI &d, uint32_t &v) { return d.ReadMailboxChecked(n, &v); }; };
  auto writeChecked = [](uint32_t n) {
    return [n](DevicePCI &d, uint32_t &) { return d.WriteMailboxChecked(n, 0x5A5A0001u); };
  };
  const uint32_t bit16 = 1u << 16;
  // Mailbox 0 asks the status tests about any mailbox, but is out of range for a checked write.
  // Register 0xAB123456 shows the two reads apart: the checked one yields 0x00123456, the plain
  // one all 32 bits. An empty checked read must store 0 over the starting value. The row with both
  // handshakes subtracts one kOk from the sum, so two successes come out as kOk.
  const Row rows[] = {
      {"high(0), only bit 16", 0, bit16, 0, high(0), kPciMailboxBusy, kNoValue, true},
      {"high(0), only outgoing bits", 0, 0xFFFF, 0, high(0), kOk, kNoValue, true},
      {"high(2), its nibble", 0, pci::IncomingNibble(2), 0, high(2), kPciMailboxBusy, kNoValue, true},
      {"high(3), another nibble", 0, pci::IncomingNibble(2), 0, high(3), kOk, kNoValue, true},
      {"newer card: high(2) without the flag", 1, pci::IncomingNibble(2), 0, high(2), kOk, kNoValue, true},
      {"newer card: high(2) with the flag", 1, pci::IncomingNibble(2), 1, high(2), kPciMailboxBusy, kNoValue, true},
      {"high(5)", 0, 0, 0, high(5), kPciMailboxOutOfRange, kNoValue, false},
      {"low(0), one outgoing bit", 0, 0x8, 0, low(0), kPciMailboxBusy, kNoValue, true},
      {"low(2), mailbox 1 full", 0, pci::OutgoingNibble(1), 0, low(2), kOk, kNoValue, true},
      {"newer card: low(0) at once", 1, 0xFFFF, 0, low(0), kOk, kNoValue, false},
      {"read checked 4 keeps 24 bits", 0, pci::IncomingNibble(4), 0, readChecked(4), kOk, 0x00123456u, true},
      {"read 4 keeps all 32", 0, 0, 0, [](DevicePCI &d, uint32_t &v) { return d.ReadMailbox(4, &v); }, kOk,
       0xAB123456u, true},
      {"read checked 3, empty", 0, pci::IncomingNibble(4), 0, readChecked(3), kPciMailboxEmpty, 0, true},
      {"write checked 0", 0, 0, 0, writeChecked(0), kPciMailboxOutOfRange, kNoValue, false},
      {"write checked 5", 0, 0, 0, writeChecked(5), kPciMailboxOutOfRange, kNoValue, false},
      {"write checked 2, still full", 0, pci::OutgoingNibble(2), 0, writeChecked(2), kPciMailboxBusy, kNoValue, true},
      {"old card: control does nothing", 0, 0, 0, [](DevicePCI &d, uint32_t &) { return d.WriteMailboxControl(7); },
       kOk, kNoValue, false},
      {"old card: handshakes do nothing", 0, 0, 0,
       [](DevicePCI &d, uint32_t &) { return d.MailboxHandshakeOut() + d.MailboxHandshakeIn() - kOk; }, kOk,
       kNoValue, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Everything a row depends on is set anew, so no row relies on what an earlier one left in the
    // registers.
    sim().SetRegister(row.card, pci::kRegMailboxStatus, row.status);
    sim().SetRegister(row.card, pci::kRegHandshake, row.handshake);
    sim().SetRegister(row.card, pci::kIncomingMailboxFirst + 3, 0xAB123456u);
    sim().SetRegister(row.card, pci::kOutgoingMailboxFirst + 1, 0);
    // Taken after the setup above, so that the test's own register writes cannot count as the
    // operation's.
    const int64_t before = Accesses(row.card);
    uint32_t value = kNoValue;
    EXPECT_EQ(row.op(Device(row.card), value), row.result);
    if (row.value != kNoValue) {
      EXPECT_EQ(value, row.value);
    }
    // Checked in both directions: a needless access fails a row just as a missing one does.
    EXPECT_EQ(Accesses(row.card) > before, row.touchesCard);
  }
}

TEST_F(PciMailbox, WritesGoToTheirRegistersOnlyOnceTheStatusAllows) {
  sim().SetRegister(0, pci::kRegMailboxStatus, 0);
  ASSERT_EQ(old_.WriteMailboxChecked(2, 0x11223344u), kOk);
  EXPECT_EQ(sim().Register(0, pci::kOutgoingMailboxFirst + 1), 0x11223344u) << "mailbox 2 is register 1";
  // Marks mailbox 2 full by hand. The refused value 0x55 differs from the one already there, so a
  // write that slipped through would show.
  sim().SetRegister(0, pci::kRegMailboxStatus, pci::OutgoingNibble(2));
  EXPECT_EQ(old_.WriteMailboxChecked(2, 0x55u), kPciMailboxBusy);
  EXPECT_EQ(sim().Register(0, pci::kOutgoingMailboxFirst + 1), 0x11223344u) << "nothing written past a full mailbox";

  // On board type 1 the control word lands in the status register and the call leaves 3 in the
  // handshake register; the table above has the same call on board type 0 touching nothing.
  ASSERT_EQ(newer_.WriteMailboxControl(0xFFFF0000u), kOk);
  EXPECT_EQ(sim().Register(1, pci::kRegMailboxStatus), 0xFFFF0000u);
  EXPECT_EQ(sim().Register(1, pci::kRegHandshake), 3u);
}

TEST_F(PciMailbox, EveryPrimitiveOfAClosedDeviceAnswersNotOpen) {
  // Never opened. The calls below use mailbox 1, a valid number, so the answer comes from the
  // closed device and not from the range check.
  DevicePCI closed(nullptr, 5, nullptr);
  uint32_t v = 0;
  EXPECT_EQ(closed.TestMailboxStatusHigh(1), kNotOpen);
  EXPECT_EQ(closed.TestMailboxStatusLow(1), kNotOpen);
  EXPECT_EQ(closed.WriteMailboxChecked(1, 1), kNotOpen);
  EXPECT_EQ(closed.ReadMailboxChecked(1, &v), kNotOpen);
  EXPECT_EQ(closed.WriteMailbox(1, 1), kNotOpen);
  EXPECT_EQ(closed.ReadMailbox(1, &v), kNotOpen);
  EXPECT_EQ(closed.WriteMailboxControl(1), kNotOpen);
  EXPECT_EQ(closed.MailboxHandshakeOut(), kNotOpen);
  EXPECT_EQ(closed.MailboxHandshakeIn(), kNotOpen);
  EXPECT_EQ(closed.ResetMailbox(), kNotOpen);
}

// A wait gives up only when 500 ms have passed and 10,000 more polls failed; one that succeeds
// after that is still a success. Each reading of the clock here is 1 ms.
TEST_F(PciMailbox, HandshakesTimeOutOnlyAfterTheTimeAndTheExtraPolls) {
  struct Case {
    const char *name;
    uint32_t flag;        // register 16 before the handshake
    uint32_t delayReads;  // the card answers late for this many reads
    bool out;             // MailboxHandshakeOut, else In
    uint32_t result;
    // Exact counts. A wait that fails takes 500 polls to use up 500 ms, then 10,000 more, and Out
    // never reaches its second wait. With 7,000 late reads, read 7,001 sees the flag, well past
    // 500 ms but short of 10,500 polls, and the second wait adds one.
    int64_t reads;  // register 16 reads of the handshake
  } cases[] = {
      {"out: the flag never comes", 0, 0, true, kPciRegisterFailed, 500 + 10000},
      {"in: the flag never goes", 1, 0, false, kPciRegisterFailed, 500 + 10000},
      {"out: the flag comes after 7,000 polls", 1, 7000, true, kOk, 7001 + 1},
      {"out: the flag comes at once", 1, 0, true, kOk, 1 + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are renewed for each case, since Out changes the register and a delay could
    // otherwise carry over.
    sim().SetRegister(1, pci::kRegHandshake, c.flag);
    sim().set(1, "FlagDelayReads", c.delayReads);
    // Out clears register 16 once the flag came; the second wait reads it once.
    const int64_t before = sim().get(1, "RegisterReads");
    // Uses the board type 1 card, because on board type 0 the handshakes succeed without reading
    // anything.
    EXPECT_EQ(c.out ? newer_.MailboxHandshakeOut() : newer_.MailboxHandshakeIn(), c.result);
    EXPECT_EQ(sim().get(1, "RegisterReads") - before, c.reads);
  }
}

}  // namespace
}  // namespace qpcam
