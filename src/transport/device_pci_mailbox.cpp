// DevicePCI: the card's mailbox. Four outgoing and four incoming registers, the status register
// with a nibble per mailbox and, on board types 1 and 2, the handshake register. Every wait polls
// back to back on the injectable clock and gives up only when both limits are reached: 500 ms
// since it began, and after that 10,000 further polls.
#include "core/log.h"
#include "platform/clock.h"
#include "transport/device_pci.h"
#include "transport/pci_ioctl.h"

namespace qpcam {

namespace {

// Both limits must be reached because time alone can mislead: a thread that was not scheduled for
// half a second would otherwise give up after hardly a look at the card.
constexpr uint64_t kHandshakeWaitUs = 500000;
constexpr uint32_t kPollsAfterWait = 10000;
constexpr uint32_t kHandshakeFlag = 1;

// Mailboxes count from 1. Reads and writes refuse 0, because their index arithmetic would then
// land one register before the first; the two status tests accept 0 as meaning all four.
bool InRange(uint32_t mailbox) { return mailbox >= 1 && mailbox <= 4; }

// Polls `test` until it answers 1 (done) or -1 (an access failed); 0 after the time-out.
template <class Test>
int Poll(Test test) {
  // The test runs before the clock is looked at, so a condition that already holds returns at
  // once. The late count moves only once the 500 ms have passed, since && skips the increment
  // before that; the 10,001st late look returns 0.
  platform::IClock &clock = platform::Clock();
  const uint64_t start = clock.NowMicroseconds();
  uint32_t late = 0;
  for (;;) {
    const int answer = test();
    if (answer != 0) return answer;
    if (clock.NowMicroseconds() - start >= kHandshakeWaitUs && ++late > kPollsAfterWait) return 0;
  }
}

}  // namespace

// Busy means that a value is waiting to be read here, so a caller expecting data waits for
// kPciMailboxBusy and takes RC_SUCCESS as "nothing yet". Mailbox 0 tests the four incoming nibbles
// together.
uint32_t DevicePCI::TestMailboxStatusHigh(uint32_t mailbox) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (mailbox > 4) return kPciMailboxOutOfRange;
  uint32_t status = 0;
  if (ReadRegister(pci::kRegMailboxStatus, &status) != RC_SUCCESS) return kPciRegisterFailed;
  const uint32_t mask = mailbox == 0 ? pci::kAllIncoming : pci::IncomingNibble(mailbox);
  if ((status & mask) == 0) return RC_SUCCESS;
  if (NewerCard()) {
    // The newer cards raise their flag when the value is really there.
    uint32_t flag = 0;
    // Reached only with a nibble set, so both signs are needed: a full nibble with bit 0 of the
    // handshake register still clear counts as empty.
    if (ReadRegister(pci::kRegHandshake, &flag) != RC_SUCCESS) return kPciRegisterFailed;
    if ((flag & kHandshakeFlag) == 0) return RC_SUCCESS;
  }
  return kPciMailboxBusy;
}

// The outgoing counterpart: busy means a written value has not been taken yet. On the newer cards
// the answer is RC_SUCCESS without a register access; there MailboxHandshakeOut does the waiting.
uint32_t DevicePCI::TestMailboxStatusLow(uint32_t mailbox) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (mailbox > 4) return kPciMailboxOutOfRange;
  if (NewerCard()) return RC_SUCCESS;
  uint32_t status = 0;
  if (ReadRegister(pci::kRegMailboxStatus, &status) != RC_SUCCESS) return kPciRegisterFailed;
  const uint32_t mask = mailbox == 0 ? pci::kAllOutgoing : pci::OutgoingNibble(mailbox);
  return (status & mask) ? kPciMailboxBusy : RC_SUCCESS;
}

// Looks at the status once and does not wait. With the outgoing nibble still set nothing is
// written, so the value before it is not overwritten, and the caller decides whether to try again.
uint32_t DevicePCI::WriteMailboxChecked(uint32_t mailbox, uint32_t value) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!InRange(mailbox)) return kPciMailboxOutOfRange;
  uint32_t status = 0;
  if (ReadRegister(pci::kRegMailboxStatus, &status) != RC_SUCCESS) return kPciRegisterFailed;
  if (status & pci::OutgoingNibble(mailbox)) return kPciMailboxBusy;
  return WriteMailbox(mailbox, value);
}

// The output is zeroed first, so it reads 0 after every failure. A null pointer is accepted and
// the mailbox is still read. From mailbox 4 a word of 0xAB123456 comes back as 0x00123456.
uint32_t DevicePCI::ReadMailboxChecked(uint32_t mailbox, uint32_t *value) {
  if (value) *value = 0;
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!InRange(mailbox)) return kPciMailboxOutOfRange;
  uint32_t status = 0;
  if (ReadRegister(pci::kRegMailboxStatus, &status) != RC_SUCCESS) return kPciRegisterFailed;
  if ((status & pci::IncomingNibble(mailbox)) == 0) return kPciMailboxEmpty;
  uint32_t word = 0;
  const uint32_t result = ReadMailbox(mailbox, &word);
  if (result != RC_SUCCESS) return result;
  // Incoming mailbox 4 carries 24 significant bits.
  if (value) *value = mailbox == 4 ? (word & 0x00FFFFFFu) : word;
  return RC_SUCCESS;
}

uint32_t DevicePCI::WriteMailbox(uint32_t mailbox, uint32_t value) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!InRange(mailbox)) return kPciMailboxOutOfRange;
  // The driver takes the register index and the value as one pair. Mailbox 1 maps to
  // kOutgoingMailboxFirst and mailbox 4 to that plus 3.
  const uint32_t in[2] = {pci::kOutgoingMailboxFirst + mailbox - 1, value};
  return Request(pci::IOCTL_CAM_WRITE_MAILBOX, in, sizeof in, nullptr, 0) ? RC_SUCCESS : kPciMailboxWriteFailed;
}

// Reads without asking whether a value is there; ReadMailboxChecked makes that test first and adds
// the 24-bit mask, which is not applied here.
uint32_t DevicePCI::ReadMailbox(uint32_t mailbox, uint32_t *value) {
  if (value) *value = 0;
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!InRange(mailbox)) return kPciMailboxOutOfRange;
  const uint32_t index = pci::kIncomingMailboxFirst + mailbox - 1;
  uint32_t word = 0;
  if (!Request(pci::IOCTL_CAM_READ_MAILBOX, &index, sizeof index, &word, sizeof word)) return kPciMailboxReadFailed;
  if (value) *value = word;
  return RC_SUCCESS;
}

uint32_t DevicePCI::WriteMailboxControl(uint32_t value) {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!NewerCard()) return RC_SUCCESS;
  // The status register is written before the handshake register, so the control value is in place
  // when bit 0 of the handshake goes up.
  if (WriteRegister(pci::kRegMailboxStatus, value) != RC_SUCCESS) return kPciRegisterFailed;
  if (WriteRegister(pci::kRegHandshake, 3) != RC_SUCCESS) return kPciRegisterFailed;
  return RC_SUCCESS;
}

// Runs in two phases: wait for bit 0 to rise, clear both registers, then wait for the card to let
// go. Each phase has its own time-out, so a call can last twice the limit.
uint32_t DevicePCI::MailboxHandshakeOut() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!NewerCard()) return RC_SUCCESS;
  uint32_t flag = 0;
  auto raised = [&] {
    if (ReadRegister(pci::kRegHandshake, &flag) != RC_SUCCESS) return -1;
    return (flag & kHandshakeFlag) ? 1 : 0;
  };
  // A time-out (0) and a failed access (-1) give the caller the same code.
  if (Poll(raised) != 1) return kPciRegisterFailed;
  if (WriteRegister(pci::kRegHandshake, 0) != RC_SUCCESS || WriteRegister(pci::kRegMailboxStatus, 0) != RC_SUCCESS)
    return kPciRegisterFailed;
  auto released = [&] {
    if (ReadRegister(pci::kRegHandshake, &flag) != RC_SUCCESS) return -1;
    // The whole register is compared here, not bit 0 alone: exactly 1 keeps the wait going, while
    // 0 or 3 ends it.
    return flag == 1 ? 0 : 1;
  };
  return Poll(released) == 1 ? RC_SUCCESS : kPciRegisterFailed;
}

// The mirror of MailboxHandshakeOut: the host raises bit 0 itself, waits until it reads back
// clear, and then writes 0 to the whole register.
uint32_t DevicePCI::MailboxHandshakeIn() {
  if (!open_) return RC_DEVICE_NOT_OPEN;
  if (!NewerCard()) return RC_SUCCESS;
  if (WriteRegister(pci::kRegHandshake, 1) != RC_SUCCESS) return kPciRegisterFailed;
  uint32_t flag = 0;
  auto cleared = [&] {
    if (ReadRegister(pci::kRegHandshake, &flag) != RC_SUCCESS) return -1;
    return (flag & kHandshakeFlag) ? 0 : 1;
  };
  if (Poll(cleared) != 1) return kPciRegisterFailed;
  return WriteRegister(pci::kRegHandshake, 0) == RC_SUCCESS ? RC_SUCCESS : kPciRegisterFailed;
}

}  // namespace qpcam
