// A PCI card's mailbox fake for the controller tests, and a controller of an opened card over it.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "controller/micro.h"
#include "platform/clock.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace testing_card {

constexpr uint32_t kOk = RC_SUCCESS;

// A PCI card's mailbox that answers every command at once: each command written queues its reply
// (opcode with bit 31, and the value the test set for the opcode); block commands get a second
// reply. Every command is recorded with its parameters and the block elements that followed it.
class AnsweringCard : public DevicePCI {
 public:
  struct Sent {
    uint32_t opcode, param1, param2, param3;
    std::vector<uint32_t> elements;
  };
  // log: where the commands go (the card's own list unless the test keeps it beyond the card).
  explicit AnsweringCard(std::vector<Sent> *log = nullptr) : DevicePCI(nullptr, 0, nullptr), sent(log ? *log : own_) {}

  std::vector<Sent> own_;
  std::vector<Sent> &sent;
  uint32_t readValue = 0;    // reply word 1 of a command 28
  std::map<uint32_t, uint32_t> replyWord1;  // reply word 1 of other opcodes (0 when not given)
  uint32_t productId = 0;    // what GetProductID answers
  uint32_t errorCode = 0;    // non-zero: every reply clears bit 31 and carries this code
  int accesses = 0;

  platform::VirtualClock *clock = nullptr;  // moved on by every poll, so a missing reply times out

  uint32_t TestMailboxStatusLow(uint32_t) override { return Poll(), kOk; }
  uint32_t TestMailboxStatusHigh(uint32_t) override { return Poll(), replies_.empty() ? kOk : 101u; }
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    ++accesses;
    if (mailbox != 1) {
      if (!pending_ || mailbox == 4) pending_ = Sent{0, 0, 0, 0, {}};
      (mailbox == 4 ? pending_->param3 : mailbox == 3 ? pending_->param2 : pending_->param1) = value;
      return kOk;
    }
    if (pending_) {
      pending_->opcode = value;
      sent.push_back(*pending_);
      pending_.reset();
      const uint32_t status = errorCode ? value : (value | kReplySucceeded);
      const auto given = replyWord1.find(value);
      const uint32_t word1 = errorCode ? errorCode
                             : value == kOpI2CRead ? readValue
                             : given != replyWord1.end() ? given->second
                                                         : 0;
      replies_.push_back({status, word1, 0});
      // A block read answers each byte in a reply of its own.
      for (uint32_t i = 0; !errorCode && value == kOpI2CBurstRead && i < sent.back().param2; ++i) {
        replies_.push_back({readValue + i, 0, 0});
      }
      if (!errorCode && (value == kOpI2CBurstWrite || value == kOpStepperMove || value == kOpStepperRampMove)) {
        replies_.push_back({status, 0, 0});
      }
    } else if (!sent.empty()) {
      sent.back().elements.push_back(value);
    }
    return kOk;
  }
  uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) override {
    ++accesses;
    if (replies_.empty() || mailbox < 2 || mailbox > 4) return 102;
    *value = replies_.front()[mailbox - 2];
    return kOk;
  }
  uint32_t WriteMailboxControl(uint32_t) override { return ++accesses, kOk; }
  uint32_t MailboxHandshakeOut() override { return ++accesses, kOk; }
  uint32_t MailboxHandshakeIn() override {
    ++accesses;
    if (!replies_.empty()) replies_.pop_front();
    return kOk;
  }
  uint32_t ResetMailbox() override { return ++accesses, kOk; }
  uint32_t GetProductID(uint32_t *id) override {
    *id = productId;
    return kOk;
  }

 private:
  void Poll() {
    ++accesses;
    if (clock) clock->Advance(1000);
  }
  std::optional<Sent> pending_;
  std::deque<std::array<uint32_t, 3>> replies_;
};

// A controller of an opened PCI card over the answering card (which it owns).
struct PciController {
  explicit PciController(int32_t demo = 0) : card(new AnsweringCard), micro(0, "", card, false) {
    card->clock = &clock;
    micro.cardInitialised = 1;
    micro.demoMode = demo;
  }
  platform::VirtualClock clock;
  platform::ScopedClock scoped{&clock};
  AnsweringCard *card;
  Micro micro;
};

}  // namespace testing_card
using testing_card::AnsweringCard;
using testing_card::PciController;
}  // namespace qpcam
