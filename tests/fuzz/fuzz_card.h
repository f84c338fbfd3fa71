// A PCI card whose side of the mailbox exchange comes from the fuzz input: every status test, reply
// read and hand-over takes the card's answer from the next input bytes. Once they run out the card
// falls silent (outgoing registers stay full, no reply comes, hand-overs are not taken), so every
// wait of the exchange must end in its time-out.
//
// Answer byte b: b & 3 == 0 success, 1 "mailbox busy" (101; for the incoming test: a value waits),
// 2 one of the transport's failures (picked by b >> 2), 3 any other code (b >> 2). A read that
// succeeds is followed by the register's value, four bytes little-endian (missing bytes are 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qpcam/qpcam.h"
#include "transport/device_pci.h"

namespace qpcam_fuzz {

class FuzzCard : public qpcam::DevicePCI {
 public:
  FuzzCard() : DevicePCI(nullptr, 0, nullptr) {}

  void Answer(const uint8_t *data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
    polls = 0;
    handedOut.assign(1, 0);
    register1.clear();
  }

  size_t polls = 0;                  // status tests made
  std::vector<uint32_t> handedOut;   // 0 and every register value the card gave
  std::vector<uint32_t> register1;   // values written to outgoing register 1: command, block, checksum

  uint32_t TestMailboxStatusLow(uint32_t) override {
    ++polls;
    return More() ? Code(Next()) : qpcam::kPciMailboxBusy;
  }
  uint32_t TestMailboxStatusHigh(uint32_t) override {
    ++polls;
    return More() ? Code(Next()) : RC_SUCCESS;
  }
  uint32_t ReadMailboxChecked(uint32_t, uint32_t *value) override {
    if (!More()) return qpcam::kPciMailboxEmpty;
    const uint32_t code = Code(Next());
    if (code != RC_SUCCESS) return code;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t{Next()} << (8 * i);
    handedOut.push_back(word);
    *value = word;
    return RC_SUCCESS;
  }
  uint32_t ReadMailbox(uint32_t mailbox, uint32_t *value) override { return ReadMailboxChecked(mailbox, value); }
  uint32_t MailboxHandshakeOut() override { return HandOver(); }
  uint32_t MailboxHandshakeIn() override { return HandOver(); }
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    if (mailbox == 1) register1.push_back(value);
    return RC_SUCCESS;
  }
  uint32_t WriteMailboxChecked(uint32_t mailbox, uint32_t value) override { return WriteMailbox(mailbox, value); }
  uint32_t WriteMailboxControl(uint32_t) override { return RC_SUCCESS; }
  uint32_t ResetMailbox() override { return RC_SUCCESS; }

 private:
  uint32_t HandOver() { return More() ? Code(Next()) : qpcam::kPciMailboxBusy; }
  bool More() const { return at_ < size_; }
  uint8_t Next() { return More() ? data_[at_++] : 0; }
  static uint32_t Code(uint8_t b) {
    switch (b & 3) {
      case 0: return RC_SUCCESS;
      case 1: return qpcam::kPciMailboxBusy;
      case 2: {
        static constexpr uint32_t kFailures[] = {RC_DEVICE_NOT_OPEN,    qpcam::kPciRegisterFailed,
                                                 qpcam::kPciMailboxEmpty, qpcam::kPciMailboxOutOfRange,
                                                 qpcam::kPciMailboxReadFailed, qpcam::kPciMailboxWriteFailed};
        return kFailures[(b >> 2) % (sizeof kFailures / sizeof kFailures[0])];
      }
      default: return b >> 2;
    }
  }

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
};

// A status code of the library's (not a device layer's or the card's own).
inline bool IsLibraryStatus(uint32_t status) { return status >= RC_ERROR && status <= RC_NOT_AVAILABLE; }

}  // namespace qpcam_fuzz
