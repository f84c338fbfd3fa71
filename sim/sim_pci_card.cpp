/*
 * Simulates a PCI camera card at the level of its driver requests, so a library can run without
 * hardware. Ioctl reaches the mailbox registers, where WriteRegister gathers command words,
 * Execute carries them out on the simulated head, and the replies wait in a queue until the host
 * polls for them. A start request turns the setup records and geometry received earlier into a
 * plan, and a thread then writes test frames through the DMA page tables into the mapped memory
 * and signals events. The frame thread and the requests share their state under mutex_. A frame
 * needs geometry, records 7 and 9, and allocated, locked and tabled buffers first.
 */
#include "sim_pci_card.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "card_image_format.h"
#include "datapath/shared_frame_memory.h"
#include "sim_dravo_eeprom.h"
#include "sim_pci_head_eeprom.h"
#include "transport/pci_ioctl.h"
#include "sim_spectrograph.h"

namespace qpsim {

namespace pci = qpcam::pci;
namespace img = qpcam::cardimage;

namespace {

// The first word of the driver's status answers, also stored in one of the progress words by
// WriteFrame.
constexpr uint32_t kStatusOk = 20002;
// Set in the first word of a successful reply together with the opcode: opcode 3 answers
// 0x80000003. Fail leaves the bit clear, which is how a host tells an error from an answer.
constexpr uint32_t kReplyDone = 0x80000000u;
// The micro-controller's own error codes (reply word 1 with bit 31 clear).
constexpr uint32_t kChecksumError = 0xC5;
// Answered to the program load, opcode 1, when its first word is not the expected magic.
constexpr uint32_t kByteOrderError = 0xB0;
// Also the answer to a known opcode whose block would exceed kMaxBlockBytes; see StartCommand.
constexpr uint32_t kUnknownOpcode = 1;
// Used for an address without a device, for the configured nakDevice, and for the register and
// burst read failures that the configuration asks for.
constexpr uint32_t kI2CNoAcknowledge = 20081;
constexpr uint8_t kMcpGainDevice = 0x2B;  // the gate control, whose register 0 is the MCP gain DAC
// How long a paced card waits for the library to fetch a frame's progress before it goes on.
constexpr auto kPacedWaitLimit = std::chrono::seconds(10);
// Hardware states of IOCTL_CAM_GET_STATUS.
constexpr uint32_t kHardwareIdle = 1;
// Reported while acquiring_ is set, unless the configuration forces another hardware state.
constexpr uint32_t kHardwareAcquiring = 3;

// Copies through memcpy because request buffers need not be aligned. The index counts 32-bit
// words, while Quad below takes a byte offset: Word(p, 2) and Quad(p, 8) both start at byte 8.
uint32_t Word(const uint8_t *p, size_t i) {
  uint32_t v;
  std::memcpy(&v, p + 4 * i, 4);
  return v;
}
void PutWord(uint8_t *p, size_t i, uint32_t v) { std::memcpy(p + 4 * i, &v, 4); }
uint64_t Quad(const uint8_t *p, size_t offset) {
  uint64_t v;
  std::memcpy(&v, p + offset, 8);
  return v;
}

// Keys compare without regard to case, so "paced" and "Paced" are the same key.
bool Is(const std::string &key, const char *name) { return strcasecmp(key.c_str(), name) == 0; }

}  // namespace

// The EEPROMs are installed on the member head_, so head_ and config_ have to be built before the
// body runs.
SimPciCard::SimPciCard(const SimPciConfig &config, const SimHeadConfig &head) : config_(config), head_(head) {
  memory_[69] = config_.byte69;
  InstallPciHeadEeprom(head_, static_cast<SimPciEepromKind>(config_.headEeprom), config_.stuckEepromByte);
  InstallDravoEeprom(head_);
}

// The frame thread uses the members, so it must be joined before they go. Destroying a std::thread
// that is still joinable would also end the process.
SimPciCard::~SimPciCard() {
  std::unique_lock<std::mutex> lock(mutex_);
  StopFrames(lock);
}

// One holder at a time: a second Open gets EBUSY until Close. The result is an errno value, 0 for
// success.
int SimPciCard::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config_.busy || held_) return EBUSY;
  held_ = true;
  ++opens_;
  return 0;
}

// Stops the frame thread before anything is forgotten, because that thread writes into the mapped
// memory and signals the registered events.
void SimPciCard::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  StopFrames(lock);
  held_ = false;
  ++closes_;
  // The driver forgets the library's events and memory with the handle.
  std::fill(std::begin(events_), std::end(events_), 0);
  userEvent_ = 0;
  // From here on WriteFrame skips the copy to the library, whose memory may be released after the
  // close.
  mapped_ = nullptr;
  mappedPixels_ = mappedBytes_ = 0;
  // Assigning fresh buffers drops the lock and the page table along with the bytes, so the next
  // holder has to allocate, lock and send tables again.
  for (DmaBuffer &b : dma_) b = DmaBuffer();
  dmaSize_ = 0;
}

// ---- Registers and the micro-controller ----

uint32_t SimPciCard::ReadRegister(uint32_t index) {
  // A passive card is plain storage: no reply is posted and no flag changes on a read.
  if (config_.passive) return regs_[index];
  if (index == pci::kRegMailboxStatus) {
    // Replies are posted on demand: polling the status register is what moves the next queued
    // reply into the mailboxes. A host that never reads this register sees no reply.
    PostReply();
    // The stuck flag is mixed into the returned value alone, so the stored register stays right
    // and clearing the option ends the effect at once.
    return regs_[index] | (config_.mailboxStuck ? pci::OutgoingNibble(1) : 0);
  }
  if (index >= pci::kIncomingMailboxFirst && index < pci::kIncomingMailboxFirst + 4) {
    const uint32_t value = regs_[index];
    // Reading a mailbox marks it empty. The nibbles count mailboxes from 1 and the incoming ones
    // start at register 4, so register 5 clears nibble 2.
    regs_[pci::kRegMailboxStatus] &= ~pci::IncomingNibble(index - 3);
    // The older card has no handshake: a reply is taken once all of its words were read.
    if (config_.boardType != 1 && config_.boardType != 2 && replyVisible_ &&
        (regs_[pci::kRegMailboxStatus] & pci::kAllIncoming) == 0) {
      // A one-word reply raises nibble 2 alone, so reading register 5 finishes it. A three-word
      // reply needs registers 5, 6 and 7 to be read, in whatever order.
      ConsumeReply();
    }
    return value;
  }
  return regs_[index];
}

void SimPciCard::WriteRegister(uint32_t index, uint32_t value) {
  // Board types 1 and 2 pass mailbox words with the handshake register; the other types take them
  // as soon as mailbox 1 is written.
  const bool newer = config_.boardType == 1 || config_.boardType == 2;
  if (config_.passive) {
    regs_[index] = value;
    return;
  }
  switch (index) {
    case pci::kRegInterruptControl:
      // Counts the writes that leave the transfer interrupt masked, including repeated ones.
      if ((value & pci::kInterruptTransferBit) == 0) ++interruptMasks_;
      regs_[index] = value;
      return;
    case pci::kRegMasterControl:
      regs_[index] = value;
      // A reset needs the whole group of bits in one write; a part of them is stored and does
      // nothing else.
      if ((value & pci::kMasterResetBits) == pci::kMasterResetBits) ++resets_;
      if ((value & pci::kMailboxResetBits) == pci::kMailboxResetBits) ResetMailbox();
      return;
    case pci::kRegHandshake:
      if (!newer) return;
      // The host's writes are requests; what it reads back is the card's flag.
      if (value == 3) {
        // A stuck card neither takes the words nor raises its flag, so the host's wait for the
        // flag runs into its timeout.
        if (config_.handshakeStuck) return;
        // The words are taken before the flag goes up, so by the time the host sees 1 the command
        // may already have run and its reply may be queued. handshakePending_ keeps PostReply from
        // showing that reply while the host is still finishing the handshake.
        TakeOutgoing();
        regs_[index] = 1;
        handshakePending_ = true;
      } else if (value == 1) {
        // Writing 1 acknowledges the visible reply. Without a visible reply it just lowers the
        // flag.
        if (replyVisible_) ConsumeReply();
        regs_[index] = 0;
      } else {
        // Other values, such as 0, end the handshake of a word sent to the card; from then on a
        // queued reply can be posted.
        handshakePending_ = false;
        regs_[index] = 0;
      }
      return;
    default:
      regs_[index] = value;
      // A write to mailbox 2, 3 or 4 marks the next transfer as a command. On the older card
      // mailbox 1 has to come last, as its write triggers the transfer.
      if (index > pci::kOutgoingMailboxFirst && index < pci::kOutgoingMailboxFirst + 4) paramsWritten_ = true;
      if (index == pci::kOutgoingMailboxFirst && !newer) TakeOutgoing();
      return;
  }
}

// Gives the number of block words that follow a command, without the checksum word. 0 means that
// the command runs at once, and UINT32_MAX that the block is too large.
uint32_t SimPciCard::BlockElements(const std::array<uint32_t, 4> &command) const {
  // Rounds bytes up to whole words: 5 bytes travel as 2 words. The sum is made in 64 bits, so it
  // cannot wrap.
  auto words = [](uint64_t bytes) { return static_cast<uint32_t>((bytes + 3) / 4); };
  const uint32_t p1 = command[1], p2 = command[2];
  switch (command[0]) {
    // The mode command 37 carries its mode and value as parameters, without a block.
    case 1: case 6: case 7: case 9: case 19: case 25: case 26: case 35:
      // These opcodes give their block length in bytes in the first parameter.
      return p1 > kMaxBlockBytes ? UINT32_MAX : words(p1);
    case 32: case 34:
      return p2 > kMaxBlockBytes ? UINT32_MAX : words(p2);
    case 29:
      // The I2C block write sends one byte per word, so 5 bytes need 5 elements and not 2.
      return p2 > kMaxBlockBytes ? UINT32_MAX : p2;
    default:
      return 0;
  }
}

void SimPciCard::TakeOutgoing() {
  // A command writes its parameters before the opcode; a block element comes through mailbox 1
  // alone.
  const bool command = paramsWritten_;
  // Cleared on each transfer, so the next write of mailbox 1 alone counts as a block element
  // again.
  paramsWritten_ = false;
  // A command is recognised by its parameter writes, not by its opcode: an opcode sent with
  // mailboxes 2 to 4 untouched starts nothing. A new command in the middle of a block abandons
  // that block.
  if (command) {
    StartCommand({regs_[0], regs_[1], regs_[2], regs_[3]});
    return;
  }
  if (phase_ == Phase::kBlock) {
    elements_.push_back(regs_[0]);
    // The block is complete with one word more than expected_, its checksum. That last word stays
    // in elements_, so code that reads a block must stop at expected_.
    if (elements_.size() < size_t(expected_) + 1) return;
    // The checksum is the sum of the elements modulo 2^32: elements 2 and 3 must be followed by 5.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < expected_; ++i) sum += elements_[i];
    if (sum != elements_.back()) {
      ++checksumErrors_;
      // Leaving the block phase before the error makes further stray elements be ignored instead
      // of being added to the failed block.
      phase_ = Phase::kAnswered;
      Fail(kChecksumError);
      return;
    }
    Execute();
    return;
  }
  // Otherwise the rest of a block the card did not expect: ignored.
}

// Starts a command from a clean state: what is left of the previous block and its unread replies
// is discarded, so the next reply the host sees belongs to this command.
void SimPciCard::StartCommand(const std::array<uint32_t, 4> &command) {
  ++commands_;
  ++opcodeCounts_[command[0]];
  // Keeps the latest kCommandLogSize commands by dropping the oldest one first.
  if (commandLog_.size() == kCommandLogSize) commandLog_.pop_front();
  commandLog_.push_back(command);
  command_ = command;
  elements_.clear();
  replies_.clear();
  replyVisible_ = false;
  regs_[pci::kRegMailboxStatus] &= ~pci::kAllIncoming;
  expected_ = BlockElements(command);
  // The block is refused before a single element is stored, and the elements the host still sends
  // are ignored.
  if (expected_ == UINT32_MAX) {
    phase_ = Phase::kAnswered;
    Fail(kUnknownOpcode);
  } else if (expected_ == 0) {
    // Also taken by a block command of length 0, which then gets no checksum word.
    Execute();
  } else {
    phase_ = Phase::kBlock;
  }
}

// Queues a three-word success reply. The host finds the opcode with bit 31 in mailbox 2, word1 in
// mailbox 3 and the low 24 bits of word2 in mailbox 4.
void SimPciCard::Answer(uint32_t word1, uint32_t word2) {
  replies_.push_back({{command_[0] | kReplyDone, word1, word2 & 0x00FFFFFFu}, 3});
}

// Same layout as Answer, but bit 31 of the first word stays clear and the code takes the place of
// word1.
void SimPciCard::Fail(uint32_t code) { replies_.push_back({{command_[0], code, 0}, 3}); }

// Shows the front reply if the mailboxes are free. The reply stays in the queue until ConsumeReply
// removes it, so at most one is visible and the order of the replies is kept.
void SimPciCard::PostReply() {
  if (replies_.empty() || replyVisible_ || handshakePending_) return;
  const Reply &r = replies_.front();
  regs_[pci::kIncomingMailboxFirst + 1] = r.words[0];
  regs_[pci::kRegMailboxStatus] |= pci::IncomingNibble(2);
  // Replies of a burst read after the first carry one data word in mailbox 2, and the nibbles of
  // the other mailboxes stay clear for them.
  if (r.count == 3) {
    regs_[pci::kIncomingMailboxFirst + 2] = r.words[1];
    regs_[pci::kIncomingMailboxFirst + 3] = r.words[2];
    regs_[pci::kRegMailboxStatus] |= pci::IncomingNibble(3) | pci::IncomingNibble(4);
  }
  // On the newer cards the flag tells the host that a reply is waiting; its write of 1 takes the
  // reply.
  if (config_.boardType == 1 || config_.boardType == 2) regs_[pci::kRegHandshake] = 1;
  replyVisible_ = true;
}

// Removes the visible reply and lowers its flags. The next one appears at the host's next poll of
// the status register, not here.
void SimPciCard::ConsumeReply() {
  if (!replies_.empty()) replies_.pop_front();
  replyVisible_ = false;
  regs_[pci::kRegMailboxStatus] &= ~pci::kAllIncoming;
  if (config_.boardType == 1 || config_.boardType == 2) regs_[pci::kRegHandshake] = 0;
}

// Brings the mailbox protocol back to idle from whatever point it was in. The outgoing mailbox
// registers keep their words, but with paramsWritten_ cleared they no longer count as a command.
void SimPciCard::ResetMailbox() {
  phase_ = Phase::kIdle;
  paramsWritten_ = false;
  elements_.clear();
  replies_.clear();
  replyVisible_ = false;
  handshakePending_ = false;
  regs_[pci::kRegMailboxStatus] = 0;
  for (uint32_t i = 0; i < 4; ++i) regs_[pci::kIncomingMailboxFirst + i] = 0;
  regs_[pci::kRegHandshake] = 0;
}

// Callers pass expected_ and so leave the checksum out, then cut the result to the byte count of
// the command: 5 bytes arrive as 2 words, become 8 bytes here and are trimmed to 5. Words that did
// not arrive read as zero.
std::vector<uint8_t> SimPciCard::BlockBytesLE(size_t words) const {
  std::vector<uint8_t> bytes(words * 4);
  for (size_t i = 0; i < words && i < elements_.size(); ++i) PutWord(bytes.data(), i, elements_[i]);
  return bytes;
}

// Accepts an image when its magic fits, its stated length lies inside the data and its byte sum
// matches. name is set on success alone, so a refused image does not disturb it.
bool SimPciCard::CheckImage(const std::vector<uint8_t> &image, std::string &name) const {
  if (image.size() < img::kImageHeaderSize || std::memcmp(image.data(), img::kImageMagic, sizeof img::kImageMagic) != 0)
    return false;
  // Words 10 and 11 of the header, bytes 40 to 47, hold the payload length and its byte sum.
  const uint32_t length = Word(image.data(), 10);
  const uint32_t sum = Word(image.data(), 11);
  // The subtraction cannot wrap because the size was checked against the header above. Bytes after
  // the stated length are tolerated and are not part of the sum.
  if (length > image.size() - img::kImageHeaderSize) return false;
  if (img::ByteSum(image.data() + img::kImageHeaderSize, length) != sum) return false;
  const char *text = reinterpret_cast<const char *>(image.data() + sizeof img::kImageMagic);
  // The name may fill its field without a terminating zero, so the length is bounded by the field.
  name.assign(text, strnlen(text, img::kImageNameSize));
  return true;
}

// Takes the page table from the received block: pairs of bus address and length. WriteFrame relies
// on a valid table lying wholly inside the buffer, because it turns these addresses into offsets
// without a further test.
bool SimPciCard::CheckTable(uint32_t buffer, uint32_t tableBytes) {
  if (buffer > 1) return false;
  DmaBuffer &b = dma_[buffer];
  // The old table is dropped first, so a refused new one leaves the buffer without a table rather
  // than with a stale one.
  b.tableValid = false;
  b.table.clear();
  // A table needs a locked buffer and whole 8-byte entries, two block words each.
  if (b.lockedLength == 0 || tableBytes == 0 || tableBytes % 8 != 0 || elements_.size() < tableBytes / 4) return false;
  const uint32_t entries = tableBytes / 8;
  std::vector<std::pair<uint32_t, uint32_t>> table(entries);
  for (uint32_t k = 0; k < entries; ++k) table[k] = {elements_[2 * k], elements_[2 * k + 1]};
  // Every entry inside the locked chunk, and together they cover it without gap or overlap.
  std::vector<std::pair<uint32_t, uint32_t>> sorted = table;
  // Coverage is checked on a sorted copy, so the entries may come in any order. The received order
  // is what gets stored, because frames are laid out along it.
  std::sort(sorted.begin(), sorted.end());
  // Kept in 64 bits so that a chunk near the top of the 32-bit address range does not wrap.
  uint64_t at = b.lockedAddress;
  const uint64_t end = uint64_t{b.lockedAddress} + b.lockedLength;
  for (const auto &[address, length] : sorted) {
    // For a chunk at A of length 0x3000, the entries (A + 0x1000, 0x2000) and (A, 0x1000) pass:
    // sorted, each begins where the one before ended. A gap, an overlap or an empty entry fails
    // here.
    if (length == 0 || address != at || uint64_t{address} + length > end) return false;
    at += length;
  }
  // Catches a table that stops before the end of the locked chunk.
  if (at != end) return false;
  b.table = std::move(table);
  b.tableValid = true;
  return true;
}

// Runs opcodes 27 to 31 against the devices of the simulated head. A missing device is answered
// with kI2CNoAcknowledge before anything is written.
void SimPciCard::I2CCommand() {
  const uint32_t op = command_[0];
  if (op == 31) {  // the bus reset addresses no device
    busReset_.assign(command_.begin() + 1, command_.end());
    Answer(0);
    return;
  }
  const uint8_t address = static_cast<uint8_t>(command_[1]);
  // The full parameter is compared with 127, since the cast alone would let 0x12B reach device
  // 0x2B.
  SimI2CDevice *device = command_[1] <= 127 ? head_.Device(address) : nullptr;
  if (!device || head_.config().nakDevice == address) {
    Fail(kI2CNoAcknowledge);
    return;
  }
  // The FPGA register whose writes fail (sim_gate_devices.h): no acknowledge, the value is kept.
  const int32_t failing = head_.config().failRegister;
  // The first byte on the bus is the register number: a parameter for opcode 27, the first element
  // for 29. 0x100 stands for "none", as it is larger than a byte can be.
  const uint32_t firstByte = op == 27 ? command_[2] : (op == 29 && !elements_.empty() ? elements_[0] : 0x100);
  if (address == 0x70 && (op == 27 || op == 29) && failing >= 0 && firstByte == static_cast<uint32_t>(failing)) {
    Fail(kI2CNoAcknowledge);
    return;
  }
  switch (op) {
    case 27: {
      const uint8_t payload[2] = {static_cast<uint8_t>(command_[2]), static_cast<uint8_t>(command_[3])};
      device->Write(payload, 2);
      Answer(0);
      return;
    }
    case 28: {
      // Starts at 0, which is what the host reads if the device leaves the value alone.
      uint8_t value = 0;
      device->ReadRegister(static_cast<uint8_t>(command_[2]), &value);
      Answer(value);
      return;
    }
    case 29: {
      std::vector<uint8_t> bytes(command_[2]);
      // Each element carries its byte in the low 8 bits. The block was complete before Execute
      // ran, so elements_ holds at least this many words.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(elements_[i]);
      device->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
      // A block write queues two replies. The second is shown after the first was consumed, so a
      // host that takes one finds the other at its next poll, unless a new command clears the
      // queue.
      Answer(0);
      Answer(0);
      return;
    }
    case 30: {
      if (config_.failBurstReadDevice == int32_t{address}) {
        Fail(kI2CNoAcknowledge);
        return;
      }
      // Opcode 30 has no block and so no size test in BlockElements; the length is bounded here.
      const uint32_t length = std::min(command_[2], kMaxBlockBytes);
      std::vector<uint8_t> bytes(length);
      device->Read(bytes.data(), length);
      Answer(0);
      // A stall of 3 in an 8-byte read gives the header reply and three data bytes, and then
      // silence. A negative setting turns the stall off.
      const uint32_t answered =
          config_.burstReadStall < 0 ? length : std::min(length, static_cast<uint32_t>(config_.burstReadStall));
      // One reply per byte, without opcode or bit 31, each of which the host has to take before
      // the next is shown.
      for (uint32_t i = 0; i < answered; ++i) replies_.push_back({{bytes[i], 0, 0}, 1});
      return;
    }
    default:
      Answer(0);
  }
}

void SimPciCard::Execute() {
  phase_ = Phase::kAnswered;
  // The command has no effect at all in this case: it is counted and logged, but neither carried
  // out nor answered.
  if (config_.noReply) return;
  const uint32_t op = command_[0], p1 = command_[1], p2 = command_[2], p3 = command_[3];
  // A forced error likewise comes before the command itself, so no state changes.
  if (config_.errorOpcode >= 0 && op == uint32_t(config_.errorOpcode)) {
    Fail(config_.errorCode);
    return;
  }
  switch (op) {
    case 1: {
      // The program's words arrive as the DSP reads them: the first one is the magic only when the
      // host put the big-endian file words into host order.
      if (expected_ == 0 || elements_[0] != img::kProgramMagic) {
        Fail(kByteOrderError);
        return;
      }
      // Unpacks each word with its most significant byte first, which restores the bytes of the
      // file: 0x11223344 becomes 11 22 33 44. The resize after the loop removes the padding of the
      // last word.
      programText_.resize(size_t(expected_) * 4);
      for (uint32_t i = 0; i < expected_; ++i) {
        for (int k = 0; k < 4; ++k) programText_[4 * i + k] = static_cast<uint8_t>(elements_[i] >> (24 - 8 * k));
      }
      programText_.resize(p1);
      programAddress_ = p2;
      programEntry_ = p3;
      Answer(0);
      return;
    }
    case 2:
      // Two 16-bit values share each reply word. Answer keeps 24 bits of the second one, so the
      // low byte of firmware1 is what arrives.
      Answer(uint32_t{config_.pcbVersion} << 16 | config_.decodeVersion,
             uint32_t{config_.firmware1} << 16 | config_.firmware2);
      return;
    case 3:
      Answer(uint32_t{config_.firmwareMajor} << 16 | config_.firmwareMinor);
      return;
    case 6: {
      programData_ = BlockBytesLE(expected_);
      programData_.resize(p1);
      // The data block begins with the program's name, read up to its first zero byte or the end
      // of the block.
      const char *text = reinterpret_cast<const char *>(programData_.data());
      programName_.assign(text, strnlen(text, programData_.size()));
      dataAddress_ = p2;
      Answer(0);
      return;
    }
    case 7: case 9: case 25:
      // The records are kept by opcode and not interpreted here. MakePlan reads 7 and 9 at the
      // next start, so sending them during a run does not change that run.
      setupRecords_[op].assign(elements_.begin(), elements_.begin() + expected_);
      Answer(0);
      return;
    case 8:
      transferStart_[0] = p1;
      transferStart_[1] = p2;
      Answer(0);
      return;
    case 11:
      // Looks before it reads, so an input that was never set answers 0 without creating an entry.
      Answer(auxIn_.count(p1) ? auxIn_[p1] : 0);
      return;
    case 12:
      auxOut_[p1] = p2;
      Answer(0);
      return;
    case 17:
      Answer(100);
      return;
    case 19:
      // A shorter block is acknowledged but leaves the earlier geometry in force.
      if (expected_ >= 6) geometry_.assign(elements_.begin(), elements_.begin() + 6);
      Answer(0);
      return;
    case 22:
      shutter_[0] = p1;
      shutter_[1] = p2;
      shutter_[2] = p3;
      Answer(0);
      return;
    case 24:
      headValue_ = p1;
      Answer(0);
      return;
    case 26: {
      image_ = BlockBytesLE(expected_);
      image_.resize(p1);
      std::string name;
      // imageName_ keeps the name of the last accepted image when a later one is refused;
      // imageAccepted_ describes the latest attempt.
      imageAccepted_ = !config_.refuseImage && CheckImage(image_, name);
      if (imageAccepted_) imageName_ = name;
      Answer(imageAccepted_ ? 0 : 1);
      return;
    }
    case 27: case 28: case 29: case 30: case 31:
      I2CCommand();
      return;
    case 32: case 34:
      // Passes the block without its checksum word. As with the I2C block write, two replies are
      // queued.
      CarryOutStepperCommand(head_, op, p1, std::vector<uint32_t>(elements_.begin(), elements_.begin() + expected_));
      Answer(0);
      Answer(0);
      return;
    case 35: {
      // CheckTable runs first even when the option refuses the table, so the table is still
      // recorded and can be inspected. The next line then marks it invalid, and no frame is
      // written through it.
      const bool valid = CheckTable(p2, p1) && !config_.refuseTable;
      if (!valid && p2 <= 1) dma_[p2].tableValid = false;
      Answer(valid ? 0 : 1);
      return;
    }
    case 46:
      // Parameter 2 asks for the power state; 0 switches off and other values switch on.
      if (p1 == 2) {
        Answer(power_);
        return;
      }
      power_ = p1 ? 1 : 0;
      // The time-out option withholds the reply after the state has changed, so a host that gives
      // up can still read back the new state.
      if (!config_.powerTimeout) Answer(0);
      return;
    case 41: {  // a register of an FPGA device: [register, value]
      SimI2CDevice *device = p1 <= 127 ? head_.Device(static_cast<uint8_t>(p1)) : nullptr;
      const uint8_t payload[2] = {static_cast<uint8_t>(p2), static_cast<uint8_t>(p3)};
      // Unlike the I2C opcodes, a missing device is answered with success.
      if (device) device->Write(payload, 2);
      Answer(0);
      return;
    }
    case 37:
      pciMode_.assign(command_.begin() + 1, command_.end());
      Answer(0);
      return;
    case 36:
      baselineClamp_ = p1;
      Answer(0);
      return;
    case 38:
      baselineOffset_ = p1;
      Answer(0);
      return;
    // Acknowledged without effect, so that a host's start-up sequence can go on.
    case 16: case 21: case 33: case 39:
      Answer(0);
      return;
    default:
      Fail(kUnknownOpcode);
  }
}

// ---- The frame source ----

void SimPciCard::Signal(uint32_t event) {
  // Handles are file descriptors here. 0 means that nothing is registered, so descriptor 0 is
  // never written.
  const uint64_t handle = event < 10 ? events_[event] : 0;
  const uint64_t one = 1;
  // Writes an 8-byte count of 1, as an eventfd takes it. The result is dropped: a failed write
  // must not stop the frame source.
  if (handle > 0 && handle <= uint64_t(INT32_MAX)) (void)!::write(static_cast<int>(handle), &one, sizeof one);
  // Events 1 and 2, the ones for a written frame and for the last frame, also go to the separate
  // user event.
  if ((event == 1 || event == 2) && userEvent_ > 0 && userEvent_ <= uint64_t(INT32_MAX))
    (void)!::write(static_cast<int>(userEvent_), &one, sizeof one);
}

// The track list: the rows below the image first, then groups from the bottom. A group of skipped
// rows is one count; a group of read rows is [binned rows, vertical binning, then per region of the
// row: pixels skipped before it, binned pixels, horizontal binning, and the rest of the row with
// bit 15]; the list ends with the dummy rows above the image with bits 14 and 15. A count of skipped
// rows and a group of read rows are told apart by the distance to the next word with bit 15.
bool SimPciCard::DecodeTrackList(Plan &plan, std::string &why) const {
  // Caller's duty: geometry_ must have its six words. An empty record counts as missing, because
  // Received can create one just by looking it up.
  const auto it = setupRecords_.find(9);
  if (it == setupRecords_.end() || it->second.empty()) {
    why = "no track list";
    return false;
  }
  const std::vector<uint32_t> &w = it->second;
  const uint64_t below = geometry_[0], rows = geometry_[1], above = geometry_[2];
  const uint64_t lead = geometry_[3], columns = geometry_[4], trail = geometry_[5];
  // The chip and the register both include their dummy parts; rows and columns before the image
  // get numbers below 1 in the plan.
  const uint64_t chipRows = below + rows + above, register_ = lead + columns + trail;
  // The low 14 bits hold a count, bit 15 closes a row group, and bits 14 and 15 together close the
  // list.
  constexpr uint32_t kRowEnd = 0x8000u, kListEnd = 0xC000u, kCount = 0x3FFFu;
  auto malformed = [&](const char *what, size_t at) {
    why = std::string("track list: ") + what + " at word " + std::to_string(at);
    return false;
  };
  if ((w[0] & kListEnd) == kListEnd) return malformed("no row is read", 0);
  if (w[0] & ~kCount) return malformed("a count out of range", 0);
  // Worked example, with geometry 2, 10, 1 rows and 3, 8, 1 columns: the list 2, 5, 2, 3, 4, 2,
  // 0x8001, 0xC001 skips 2 rows and reads 5 rows of 2 chip rows each. Each has 4 pixels of 2
  // columns starting at column 1, which makes 20 pixels.
  uint64_t shifted = w[0];  // rows moved out of the chip so far
  size_t i = 1, j = 0;      // j: the first word from i on with bit 15, kept while it is ahead
  while (true) {
    if (i >= w.size()) return malformed("no end", i);
    const uint32_t v = w[i];
    if ((v & kListEnd) == kListEnd) {
      // The end word must be the last one, so a list with a wrong length is reported instead of
      // being cut silently.
      if (i + 1 != w.size()) return malformed("words after the end", i + 1);
      break;
    }
    if (v & ~kCount) return malformed("a count out of range", i);
    // The scan is repeated only after i has passed the last mark, which keeps the decoding linear
    // in the length of the list.
    if (j < i) {
      j = i;
      while (j < w.size() && (w[j] & kRowEnd) == 0) ++j;
    }
    if (j == w.size()) return malformed("no end", j);
    const bool listEnd = (w[j] & kListEnd) == kListEnd;
    const size_t distance = j - i;
    // A group with n regions ends 2 + 3n words after its start: 5, 8, 11. A skip count in front
    // adds one word and gives 6, 9, 12, a multiple of 3. Two skip counts in a row give a remainder
    // of 1 and are refused below.
    if (listEnd || distance % 3 == 0) {  // rows skipped
      // Before the end of the list a single skip count may stand; a longer distance means that a
      // group lost its row end.
      if (listEnd && distance != 1) return malformed("a group without its row end", i);
      shifted += v;
      ++i;
      if (shifted > chipRows) return malformed("more rows than the chip has", i - 1);
      continue;
    }
    // A distance of 2 would be a group with a row count and binning but no region.
    if (distance % 3 != 2 || distance < 5) return malformed("a group without a region", i);
    const uint32_t count = v, vbin = w[i + 1];
    if (count == 0 || vbin == 0 || vbin > kCount) return malformed("an empty group", i);
    const uint32_t first = static_cast<uint32_t>(plan.segments.size());
    uint64_t at = 0, perRow = 0;  // register pixels clocked, binned pixels per row
    for (size_t k = i + 2; k + 2 < j; k += 3) {
      const uint32_t skip = w[k], pixels = w[k + 1], hbin = w[k + 2];
      if (skip > kCount || pixels == 0 || pixels > kCount || hbin == 0 || hbin > kCount)
        return malformed("a region out of range", k);
      at += skip;
      // Columns count from 1 at the first image column. With 3 leading columns, a region that
      // skips 3 register pixels starts at 3 + 1 - 3 = 1, and one that skips none starts at -2.
      plan.segments.push_back({int64_t(at) + 1 - int64_t(lead), pixels, hbin});
      at += uint64_t{pixels} * hbin;
      perRow += pixels;
    }
    // The regions and the rest of the row together must fit the register.
    if (at + (w[j] & ~kRowEnd) > register_) return malformed("more pixels than the register has", j);
    for (uint32_t r = 0; r < count; ++r) {
      if (shifted + vbin > chipRows) return malformed("more rows than the chip has", i);
      // The rows of a group share one set of segments, stored once above, and differ in their
      // first row.
      plan.rows.push_back({int64_t(shifted) + 1 - int64_t(below), vbin, first,
                           static_cast<uint32_t>(plan.segments.size()) - first});
      shifted += vbin;
      plan.pixels += perRow;
      // Tested inside the loop, so an oversized frame is refused before the row list grows to the
      // full count.
      if (plan.pixels * 4 > kMaxDmaBytes) return malformed("a frame larger than the card's DMA", i);
    }
    i = j + 1;
  }
  if (plan.rows.empty()) return malformed("no row is read", 0);
  return true;
}

// Turns the geometry and the records 7 and 9 into the rows, segments and times of a run. It
// changes no card state, and on failure why says which input was missing or wrong.
bool SimPciCard::MakePlan(Plan &plan, std::string &why) const {
  plan = Plan();
  if (geometry_.size() < 6) {
    why = "no head geometry";
    return false;
  }
  const auto record = setupRecords_.find(7);
  if (record == setupRecords_.end() || record->second.size() < 30) {
    why = "no acquisition record";
    return false;
  }
  // A bound on the geometry words keeps the row and column sums small before the track list is
  // decoded.
  constexpr uint32_t kMaxSide = 0x3FFF;
  for (uint32_t v : geometry_)
    if (v > kMaxSide) {
      why = "head geometry out of range";
      return false;
    }
  if (geometry_[1] == 0 || geometry_[4] == 0) {
    why = "a sensor without pixels";
    return false;
  }
  plan.columns = geometry_[4];
  plan.sensorRows = geometry_[1];
  if (!DecodeTrackList(plan, why)) return false;

  const std::vector<uint32_t> &a = record->second;
  // Word 0 selects the exposure unit: mode 4 counts microseconds and other modes milliseconds,
  // while modes 6 and 7 take no exposure time from the record.
  const uint32_t mode = a[0];
  plan.triggerMode = a[3];
  if (mode == 4) plan.exposureNs = uint64_t{a[5]} * 1000;
  else if (mode != 6 && mode != 7) plan.exposureNs = uint64_t{a[5]} * 1000000;
  // A zero in either count means one. From 0x7FFFFFFF images on the run has no end and lasts until
  // it is stopped; below that the product fits in 64 bits.
  const uint64_t perImage = std::max<uint32_t>(a[9], 1), images = std::max<uint32_t>(a[10], 1);
  plan.exposures = images >= 0x7FFFFFFFu ? UINT64_MAX : perImage * images;
  // The read-out from the shift times (whole microseconds): skipped rows at the skip-row time,
  // read rows at the vertical shift time, read pixels at the pixel time and skipped ones at the
  // skip-pixel time; a keep-clean cycle shifts every row of the chip once.
  const uint64_t skipRowNs = uint64_t{a[11]} * 1000, shiftNs = uint64_t{a[12]} * 1000;
  const uint64_t skipPixelNs = uint64_t{a[14]} * 1000, pixelNs = uint64_t{a[15]} * 1000;
  const uint64_t chipRows = uint64_t{geometry_[0]} + geometry_[1] + geometry_[2];
  const uint64_t registerPixels = uint64_t{geometry_[3]} + geometry_[4] + geometry_[5];
  uint64_t readRows = 0;
  for (const BinnedRow &row : plan.rows) {
    readRows += row.vbin;
    uint64_t read = 0, binned = 0;  // register pixels that reach a read pixel, read pixels
    for (uint32_t s = 0; s < row.segments; ++s) {
      const Segment &segment = plan.segments[row.firstSegment + s];
      read += uint64_t{segment.pixels} * segment.hbin;
      binned += segment.pixels;
    }
    // A binned pixel costs one pixel time whatever its binning. Two chip rows at 10 us, 4 pixels
    // binned by 2 at 2 us and a register of 12 with skipped pixels at 1 us take 20 + 8 + 4 = 32
    // us. The min keeps the subtraction from wrapping.
    plan.readNs += row.vbin * shiftNs + binned * pixelNs + (registerPixels - std::min(read, registerPixels)) * skipPixelNs;
  }
  // Chip rows outside the read groups are added once at the skip-row time.
  plan.readNs += (chipRows - std::min(readRows, chipRows)) * skipRowNs;
  const uint64_t keepClean = chipRows * skipRowNs;
  // Words 7 and 8 of the record give the number of keep-clean cycles between the exposures of one
  // image and between images.
  plan.accumulateGapNs = uint64_t{a[7]} * keepClean;
  plan.kineticGapNs = uint64_t{a[8]} * keepClean;
  return true;
}

// Starts a run from the records held now. A plan that fails does not fail the request: the frame
// thread starts anyway and reports the error as an event.
void SimPciCard::StartFrames() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A run still going is ended and joined before the fields it uses are reset.
  StopFrames(lock);
  framesWritten_ = 0;
  std::fill(std::begin(progress_), std::end(progress_), 0);
  lastError_ = 0;
  cameraEvent_ = 0;
  accumulator_.clear();
  // Nothing is waiting to be fetched yet, so a paced card writes its first frame without waiting.
  fetched_ = true;
  acquiring_ = true;
  // StopFrames left this set, and the new thread would end at once if it stayed so.
  stop_ = false;
  triggers_ = 0;  // a trigger before the start request arms nothing
  triggerWaits_ = 0;
  startedAt_ = std::chrono::steady_clock::now();
  planError_.clear();
  // The order matters: the head program is compared with the pixel count of the plan.
  planned_ = MakePlan(plan_, planError_) && LoadHeadProgram(planError_);
  framesTotal_ = planned_ ? plan_.exposures : 0;
  if (planned_) {
    const SimFrameConfig &defects = head_.config().frames;
    // One more entry than there are columns, because columns count from 1; entry 0 stays unused.
    plan_.deadColumn.assign(size_t{plan_.columns} + 1, 0);
    for (uint32_t column : defects.deadColumns)
      if (column >= 1 && column <= plan_.columns) plan_.deadColumn[column] = 1;
    plan_.hotPixels = defects.hotPixels;
  }
  if (planned_) {
    try {
      // Reserves the accumulator before the run, so a lack of memory becomes a refused plan
      // instead of an exception in the frame thread.
      accumulator_.assign(size_t(plan_.pixels), 0);
    } catch (const std::bad_alloc &) {
      planned_ = false;
      planError_ = "no memory for a frame";
    }
  }
  // The thread starts while the mutex is held and waits on it until this method returns, so it
  // sees a complete state. In manual mode frames come from WriteFrames alone.
  if (!config_.manual) frames_ = std::thread([this] { FrameLoop(); });
}

// Loads the head's sequencer memory and checks it against the plan. It returns true without a
// sequencer when there is no program, and FrameLoop then uses the card's own timing.
bool SimPciCard::LoadHeadProgram(std::string &why) {
  sequencer_.reset();
  firstFrameNs_ = cycleNs_ = 0;
  const std::vector<uint8_t> &program = head_.fpga().sequencer();
  // A memory of zeros counts as no program.
  if (std::all_of(program.begin(), program.end(), [](uint8_t b) { return b == 0; })) return true;
  SimSensorModel sensor = head_.SequencerSensor(false);
  const SimFrameConfig &defects = head_.config().frames;
  sensor.deadColumns = defects.deadColumns;
  sensor.hotPixels = defects.hotPixels;
  auto sequencer = std::make_unique<SimSequencer>(sensor);
  if (!sequencer->Load(program.data(), program.size())) {
    why = "the head's program does not run: " + sequencer->Error();
    std::fprintf(stderr, "qpcam simulator: %s\n", why.c_str());
    return false;
  }
  // The card writes the frame the track list describes; a head that converts another number of
  // pixels would fill its pages with something else.
  if (sequencer->FramePixels() != plan_.pixels) {
    why = "the head's program converts " + std::to_string(sequencer->FramePixels()) +
          " pixels a frame, the track list reads " + std::to_string(plan_.pixels);
    std::fprintf(stderr, "qpcam simulator: %s\n", why.c_str());
    return false;
  }
  firstFrameNs_ = sequencer->FirstFrameNs();
  cycleNs_ = sequencer->CycleNs();
  // Stored after the checks, so after a failure sequencer_ stays empty.
  sequencer_ = std::move(sequencer);
  return true;
}

// Ends the run and returns with the lock held again, but releases it in between, so callers must
// not rely on state they read before the call. It must not run on the frame thread, which would
// join itself; NextFrame just clears acquiring_ instead.
void SimPciCard::StopFrames(std::unique_lock<std::mutex> &lock) {
  stop_ = true;
  wake_.notify_all();
  if (frames_.joinable()) {
    // Moving the thread out before unlocking means that a second caller arriving during the join
    // finds nothing to join.
    std::thread t = std::move(frames_);
    // The frame thread needs the mutex to see stop_ and leave its wait; joining with the lock held
    // would never finish.
    lock.unlock();
    t.join();
    lock.lock();
  }
  acquiring_ = false;
}

// Exposures summed into one image, from the driver's acquisition parameters; 0 counts as 1.
uint32_t SimPciCard::DriverAccumulations() const { return std::max<uint32_t>(parameters_[0], 1); }

// Writes one frame and raises its events. The caller holds the mutex. False means that the run is
// over, or was just ended by an error.
bool SimPciCard::NextFrame() {
  if (!acquiring_ || (planned_ && framesWritten_ >= framesTotal_)) return false;
  const uint32_t frame = framesWritten_;
  // Records that make no acquisition, or a frame the pages cannot hold: the card ends the
  // acquisition as its firmware would, with an error event and no frame.
  if (!planned_ || !WriteFrame(frame)) {
    lastError_ = config_.acquisitionError;
    Signal(0);
    acquiring_ = false;
    return false;
  }
  // An endless run has a total of UINT64_MAX, so no frame of it is the last one.
  const bool last = uint64_t{frame} + 1 == framesTotal_;
  fetched_ = false;
  // The error is signalled in addition to the frame, and the run goes on.
  if (config_.errorAfterFrame && frame + 1 == config_.errorAfterFrame) {
    lastError_ = config_.acquisitionError;
    Signal(0);
  }
  if (config_.cameraEventAfterFrame && frame + 1 == config_.cameraEventAfterFrame) {
    cameraEvent_ = 1;
    Signal(4);
  }
  // With a setting of 3 the frames 3, 6 and 9 are written without an event. The last frame keeps
  // its event, as the host could not learn of the end otherwise.
  if (config_.dropEvents && (frame + 1) % config_.dropEvents == 0 && !last) {
    ++eventsDropped_;
    fetched_ = true;  // nobody will fetch it
  } else {
    // Event 2 announces the last frame and event 1 the ones before it.
    Signal(last ? 2 : 1);
  }
  if (last) acquiring_ = false;
  return true;
}

// Body of the frame thread. It holds the mutex except where it waits or where the head program
// runs, and requests are served in those gaps.
void SimPciCard::FrameLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!planned_) NextFrame();  // the error event
  else if (sequencer_) HeadTimedFrames(lock);
  else CardTimedFrames(lock);
  acquiring_ = false;
}

// The head's program runs on the head's clock from the start request; each frame is written when
// the clock reaches its last conversion. The program runs outside the lock, so the library's
// requests go on while the head works out its next frame.
void SimPciCard::HeadTimedFrames(std::unique_lock<std::mutex> &lock) {
  using Clock = std::chrono::steady_clock;
  // Head time is divided by the scale: with 10, an event at 50 ms of head time happens 5 ms after
  // the start.
  const double scale = std::max<uint32_t>(config_.timeScale, 1);
  const Clock::time_point start = startedAt_;
  auto realTime = [&](uint64_t headNs) {
    return start + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(headNs) / scale));
  };
  SimSequencer &head = *sequencer_;
  while (!stop_ && acquiring_ && framesWritten_ < framesTotal_) {
    uint64_t count = 0, timeNs = 0;
    // Nothing else uses the sequencer object here: StartFrames replaces it only after StopFrames
    // has joined this thread.
    lock.unlock();
    const SimSequencer::Event event = head.Run(nullptr, 0, &count, &timeNs);
    lock.lock();
    // The stop may have come while the lock was free, so it is tested before the result is used.
    if (stop_) return;
    if (event == SimSequencer::Event::kEnd) {
      // The program ended before the exposures the record asked for: the card reports it rather
      // than leave the library waiting for frames that never come.
      planError_ = head.Error().empty() ? "the head's program ended after " + std::to_string(framesWritten_) + " frames"
                                        : "the head's program stopped: " + head.Error();
      lastError_ = config_.acquisitionError;
      Signal(0);
      return;
    }
    if (event == SimSequencer::Event::kTrigger) {
      ++triggerWaits_;
      // Triggers are counted, not latched: one that arrives while the head is busy is still there
      // when the next wait begins.
      wake_.wait(lock, [&] { return stop_ || triggers_ > 0; });
      if (stop_) return;
      --triggers_;
      // The trigger comes now on the head's clock, and never before its wait began.
      const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      // Real time is turned back into head time by the scale: 5 ms after the start with a scale of
      // 10 is head time 50 ms.
      const auto now = static_cast<uint64_t>(static_cast<double>(std::max<int64_t>(since, 0)) * scale);
      head.Trigger(std::max(now, timeNs));
      continue;
    }
    // Waits for a moment counted from the start, not for a duration, so the time spent writing
    // frames does not add up over a run.
    if (wake_.wait_until(lock, realTime(timeNs), [&] { return stop_; })) return;
    // A host that never asks for progress delays each frame by at most the limit instead of
    // hanging the run.
    if (config_.paced) wake_.wait_for(lock, kPacedWaitLimit, [&] { return stop_ || fetched_; });
    if (stop_ || !NextFrame()) return;
  }
}

// A head without a program: exposure f starts when the trigger it waits for has come and the cycle
// after exposure f - 1 is over; its frame is written when its exposure and read-out are over.
void SimPciCard::CardTimedFrames(std::unique_lock<std::mutex> &lock) {
  using Clock = std::chrono::steady_clock;
  // Times come from the plan here, divided by the scale in whole nanoseconds.
  const uint64_t scale = std::max<uint32_t>(config_.timeScale, 1);
  auto later = [&](Clock::time_point t, uint64_t ns) { return t + std::chrono::nanoseconds(ns / scale); };
  Clock::time_point start = startedAt_;
  while (!stop_ && acquiring_ && framesWritten_ < framesTotal_) {
    const uint64_t f = framesWritten_;
    const uint32_t t = plan_.triggerMode;
    // Modes 1, 7 and 10 need a trigger for each exposure, and mode 6 only for the first one.
    if (t == 1 || t == 7 || t == 10 || (t == 6 && f == 0)) {
      ++triggerWaits_;
      wake_.wait(lock, [&] { return stop_ || triggers_ > 0; });
      if (stop_) break;
      --triggers_;
      // A trigger that was already waiting does not start the exposure before the previous cycle
      // is over, and a late one moves the start to now.
      start = std::max(start, Clock::now());
    }
    if (wake_.wait_until(lock, later(start, plan_.exposureNs + plan_.readNs), [&] { return stop_; })) break;
    if (config_.paced) wake_.wait_for(lock, kPacedWaitLimit, [&] { return stop_ || fetched_; });
    if (stop_ || !NextFrame()) break;
    // NextFrame has already counted this frame. With 4 accumulations the frames 1 to 3 are
    // followed by the accumulate gap and frame 4 by the kinetic gap.
    const bool imageEnds = framesWritten_ % DriverAccumulations() == 0;
    // The next start follows from the planned one and not from the clock, so a slow write does not
    // shift the later frames.
    start = later(start, plan_.exposureNs + plan_.readNs + (imageEnds ? plan_.kineticGapNs : plan_.accumulateGapNs));
  }
}

// Writes up to count frames at once on the caller's thread, without exposure times. The result is
// smaller than count when the run ends early, and 0 when none is running.
uint32_t SimPciCard::WriteFrames(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t written = 0;
  while (written < count && NextFrame()) ++written;
  return written;
}

// Adds exposure n of the test image into the accumulator: the sensor pixel in column x and row y
// (from 1) reads (x + 2y + 5n) mod 1000 + 100; a binned pixel sums the sensor pixels it covers.
uint64_t SimPciCard::LightCounts() {
  // Gives the light that one sensor pixel receives from the pulse, scaled by the gate overlap and
  // the gain. The caller must make sure that the pulse width is not 0, as it is a divisor below.
  const SimFpga::GateTiming &g = head_.fpga().gate_timing();
  if (!g.programmed) return 0;
  // The gate relative to the start offset, in ps.
  constexpr double kUnitPs = 25.0;
  // The subtraction is made in double because a gate may open before t0, which would wrap as an
  // unsigned number.
  const double open = (double(g.start) - double(g.t0)) * kUnitPs, close = (double(g.end) - double(g.t0)) * kUnitPs;
  const double first = double(config_.lightPulseDelay), last = first + double(config_.lightPulseWidth);
  // Overlap of gate and pulse: a gate open from 1000 to 3000 ps and a pulse from 2000 to 4000 ps
  // share 1000 ps. The outer max turns a gate that misses the pulse into 0.
  const double inside = std::max(0.0, std::min(close, last) - std::max(open, first));
  SimI2CDevice *gate = head_.Device(kMcpGainDevice);
  uint8_t gain = 0;
  if (!gate || !gate->ReadRegister(0, &gain)) return 0;
  highestLightGain_ = std::max<int32_t>(highestLightGain_, gain);
  // With the overlap above, 1000 counts and a gain of 51, this gives 1000 * 0.5 * 0.2 = 100.
  return uint64_t(double(config_.lightPulseCounts) * (inside / double(config_.lightPulseWidth)) * (gain / 255.0));
}

// Walks the plan in output order, rows first and then the segments of each row, with out advancing
// one binned pixel at a time. PixelOf must follow the same order.
void SimPciCard::Expose(uint64_t n) {
  uint32_t *out = accumulator_.data();
  // A head in the dark sees only the light pulse the gate lets through.
  const bool dark = config_.lightPulseWidth > 0;
  const uint64_t light = dark ? LightCounts() : 0;
  const int64_t columns = plan_.columns, rows = plan_.sensorRows;
  // Equals 5n modulo 1000, reduced before the multiplication so that long runs do not overflow:
  // exposure 201 gives 5, like exposure 1.
  const uint32_t phase = uint32_t(5 * (n % 200));
  for (const BinnedRow &row : plan_.rows) {
    // Clips the binned row to the sensor. Dummy rows add nothing, as their range comes out empty.
    const int64_t y0 = std::max<int64_t>(row.firstRow, 1), y1 = std::min<int64_t>(row.firstRow + row.vbin - 1, rows);
    for (uint32_t s = 0; s < row.segments; ++s) {
      const Segment &seg = plan_.segments[row.firstSegment + s];
      for (uint32_t p = 0; p < seg.pixels; ++p, ++out) {
        const int64_t first = seg.firstColumn + int64_t{p} * seg.hbin;
        const int64_t x0 = std::max<int64_t>(first, 1), x1 = std::min<int64_t>(first + seg.hbin - 1, columns);
        uint64_t sum = 0;
        for (int64_t y = y0; y <= y1; ++y) {
          // At exposure 1, a 2 x 2 pixel over columns 1 and 2 and rows 1 and 2 sums 108 + 109 +
          // 110 + 111 = 438.
          uint32_t v = uint32_t((x0 + 2 * y + phase) % 1000);
          for (int64_t x = x0; x <= x1; ++x) {
            if (!plan_.deadColumn[size_t(x)]) sum += dark ? light : v + 100;
            // Follows the modulo along the row by counting up, instead of dividing for each sensor
            // pixel. It must advance over dead columns too.
            if (++v == 1000) v = 0;
          }
        }
        *out = uint32_t(std::min<uint64_t>(uint64_t{*out} + sum, UINT32_MAX));
      }
    }
  }
  // A hot pixel of a live column reads its value instead of the test image in its exposures.
  for (const SimHotPixel &h : plan_.hotPixels) {
    // In the dark the loop above did not add the test image, so there is no normal value to
    // replace.
    if (dark) break;
    size_t index = 0;
    // A last exposure of 0 leaves the range open. The column is compared with the sensor before it
    // is used as an index into deadColumn.
    if (n < h.first || (h.last != 0 && n > h.last) || h.x > plan_.columns || plan_.deadColumn[h.x] ||
        !PixelOf(h.x, h.y, &index))
      continue;
    const uint64_t normal = (uint64_t{h.x} + 2 * uint64_t{h.y} + 5 * n) % 1000 + 100;
    // The binned pixel already contains the normal value of this sensor pixel, so that part is
    // taken out and the hot value put in, while its neighbours in the bin keep their share.
    const uint64_t v = uint64_t{accumulator_[index]} - normal + h.value;
    accumulator_[index] = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
  }
}

// Finds the output pixel that covers a sensor pixel, or returns false when no group reads it.
// index is written on success alone.
bool SimPciCard::PixelOf(int64_t x, int64_t y, size_t *index) const {
  if (x < 1 || y < 1 || y > int64_t{plan_.sensorRows}) return false;
  size_t at = 0;
  for (const BinnedRow &row : plan_.rows) {
    const bool here = y >= row.firstRow && y < row.firstRow + row.vbin;
    for (uint32_t s = 0; s < row.segments; ++s) {
      const Segment &seg = plan_.segments[row.firstSegment + s];
      // For rows binned by 2 with 4 pixels binned by 2 from column 1, sensor pixel (3, 4) lies in
      // the second row after 4 pixels, at (3 - 1) / 2 = 1, so its index is 5.
      if (here && x >= seg.firstColumn && x < seg.firstColumn + int64_t{seg.pixels} * seg.hbin) {
        *index = at + size_t((x - seg.firstColumn) / seg.hbin);
        return true;
      }
      // Counts the pixels of each segment passed, including those in rows that do not contain y.
      at += seg.pixels;
    }
  }
  return false;
}

// Exposes one frame, stores it through the page table and copies it on to the library. False, with
// no progress reported, means that the DMA buffer cannot take the frame; NextFrame then ends the
// run.
bool SimPciCard::WriteFrame(uint32_t frame) {
  const auto started = std::chrono::steady_clock::now();
  const uint32_t accumulations = DriverAccumulations();
  const uint64_t pixels64 = plan_.pixels;
  const uint32_t count = frame + 1;
  // The first exposure of an image clears the sum, and the later ones add to it.
  if (frame % accumulations == 0) std::fill(accumulator_.begin(), accumulator_.end(), 0u);
  Expose(uint64_t{frame} + 1);
  uint32_t peak = 0;
  for (uint32_t v : accumulator_) peak = std::max(peak, v);
  const uint64_t bytes = pixels64 * 4;
  // The card writes the frame through the page table of the buffer in use; the driver copies it
  // from there into the memory the library mapped. A frame the pages cannot hold is refused.
  activeHalf_ = frame % 2;
  // Frames alternate between the two buffers, so both need a valid table for a run of more than
  // one frame.
  DmaBuffer &b = dma_[activeHalf_];
  uint64_t pages = 0;
  for (const auto &entry : b.table) pages += entry.second;
  if (!b.tableValid || b.bytes.empty() || pages < bytes) return false;
  const uint8_t *source = reinterpret_cast<const uint8_t *>(accumulator_.data());
  uint64_t done = 0;
  for (const auto &[address, length] : b.table) {
    if (done >= bytes) break;
    // The last entry may be longer than what is left of the frame.
    const uint64_t part = std::min<uint64_t>(length, bytes - done);
    // Turns the made-up bus address into an offset in the buffer. CheckTable has made sure that it
    // lies inside the locked chunk.
    std::memcpy(b.bytes.data() + (address - b.address), source + done, size_t(part));
    done += part;
  }
  if (mapped_ && mappedPixels_) {
    // 2 or 4, as the mapping request accepts no other ratio.
    const uint32_t bytesPerPixel = mappedBytes_ / mappedPixels_;
    // Frames of 16-bit pixels take an even number of pixels, so that each slot starts on a 4-byte
    // step: 101 pixels occupy 102.
    const uint64_t stride = bytesPerPixel == 2 ? (pixels64 + 1) & ~uint64_t{1} : pixels64;
    const uint64_t slots = mappedPixels_ / stride;
    if (slots > 0) {
      // The exposures of one image overwrite the same slot, and the slots are used as a ring. With
      // 2 accumulations and 3 slots, frame index 7 belongs to image 3 and goes to slot 0.
      const uint64_t slot = (frame / accumulations) % slots;
      uint8_t *dest = mapped_ + slot * stride * bytesPerPixel;
      // Gathered from the DMA buffer in table order, as the card wrote it.
      uint64_t at = 0;
      for (const auto &[address, length] : b.table) {
        if (at >= bytes) break;
        const uint64_t part = std::min<uint64_t>(length, bytes - at);
        const uint8_t *from = b.bytes.data() + (address - b.address);
        const size_t words = size_t(part / 4);
        if (bytesPerPixel == 4) {
          TSharedFrameMemory::Store(reinterpret_cast<uint32_t *>(dest) + at / 4,
                                    reinterpret_cast<const uint32_t *>(from), words);
        } else {
          auto *out = reinterpret_cast<uint16_t *>(dest) + at / 4;
          for (size_t i = 0; i < words; ++i) {
            uint32_t v;
            std::memcpy(&v, from + 4 * i, 4);
            // Sums above 65535 are clipped, not wrapped, when the library mapped 16-bit pixels.
            TSharedFrameMemory::StorePixel(out + i, static_cast<uint16_t>(std::min<uint32_t>(v, 65535)));
          }
        }
        at += part;
      }
      ++framesDelivered_;
    }
  }
  progress_[pci::kProgressUnused] = kStatusOk;
  // After 5 frames with 2 accumulations the words read 2 finished images, 1 exposure of the next
  // one and 5 frames. They change under the mutex, so a progress request sees one consistent set.
  progress_[pci::kProgressImage] = count / accumulations;
  progress_[pci::kProgressAccumulation] = count % accumulations;
  progress_[pci::kProgressFrames] = count;
  progress_[pci::kProgressLevel] = peak & pci::kProgressLevelMask;
  ++framesWritten_;
  // Measures the real time spent exposing and copying, untouched by the time scale.
  busNs_ += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
  return true;
}

// ---- The driver ----

bool SimPciCard::Ioctl(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                       int *error) {
  // Start and stop are handled before the general lock because they take the mutex themselves and
  // release it while joining the frame thread. A lock_guard around them would block for good.
  if (code == pci::IOCTL_CAM_START_ACQUISITION) {
    if (outLen < 4) {
      *error = EINVAL;
      return false;
    }
    StartFrames();
    PutWord(static_cast<uint8_t *>(out), 0, kStatusOk);
    *returned = 4;
    return true;
  }
  if (code == pci::IOCTL_CAM_STOP_ACQUISITION) {
    if (outLen < 4) {
      *error = EINVAL;
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    StopFrames(lock);
    ++stops_;
    PutWord(static_cast<uint8_t *>(out), 0, kStatusOk);
    *returned = 4;
    return true;
  }
  // The remaining requests run under the mutex from start to end, which also covers what they
  // change for the frame thread.
  std::lock_guard<std::mutex> lock(mutex_);
  return DriverRequest(code, static_cast<const uint8_t *>(in), inLen, static_cast<uint8_t *>(out), outLen, returned,
                       error);
}

// Serves one driver request; the caller holds the mutex. Short buffers give EINVAL, refused
// requests EIO and unknown codes ENOSYS.
bool SimPciCard::DriverRequest(uint32_t code, const uint8_t *in, uint32_t inLen, uint8_t *out, uint32_t outLen,
                               uint32_t *returned, int *error) {
  // Checks both buffers and sets the returned length to outBytes. A null pointer is accepted where
  // no bytes are needed.
  auto need = [&](uint32_t inBytes, uint32_t outBytes) {
    if ((inBytes && (!in || inLen < inBytes)) || (outBytes && (!out || outLen < outBytes))) {
      *error = EINVAL;
      return false;
    }
    *returned = outBytes;
    return true;
  };
  // The common answer of two words: the status and a value. It needs 8 output bytes, also for
  // requests that return nothing else.
  auto status = [&](uint32_t value) {
    if (!need(0, 8)) return false;
    PutWord(out, 0, kStatusOk);
    PutWord(out, 1, value);
    return true;
  };
  auto refuse = [&] {
    *error = EIO;
    *returned = 0;
    return false;
  };
  const bool newer = config_.boardType == 1 || config_.boardType == 2;
  switch (code) {
    case pci::IOCTL_CAM_READ_MAILBOX: {
      if (!need(4, 4)) return false;
      const uint32_t index = Word(in, 0);
      // This request reaches the four incoming mailboxes and its counterpart the four outgoing
      // ones; other registers need the register requests.
      if (index < pci::kIncomingMailboxFirst || index >= pci::kIncomingMailboxFirst + 4) return refuse();
      ++registerReads_;
      PutWord(out, 0, ReadRegister(index));
      return true;
    }
    case pci::IOCTL_CAM_WRITE_MAILBOX: {
      if (!need(8, 0)) return false;
      const uint32_t index = Word(in, 0);
      if (index >= 4) return refuse();
      ++registerWrites_;
      WriteRegister(index, Word(in, 1));
      return true;
    }
    case pci::IOCTL_CAM_READ_REGISTER: {
      if (!need(4, 4)) return false;
      const uint32_t index = Word(in, 0);
      // The older card has no handshake register, so asking for it is refused instead of reading
      // as 0.
      if (index >= pci::kRegisterCount || (index == pci::kRegHandshake && !newer)) return refuse();
      ++registerReads_;
      uint32_t value = ReadRegister(index);
      // For the next flagDelayReads reads the host sees the opposite of the flag, as if it changed
      // late. The register itself is not touched.
      if (index == pci::kRegHandshake && config_.flagDelayReads > 0) {
        --config_.flagDelayReads;
        value ^= 1;
      }
      PutWord(out, 0, value);
      return true;
    }
    case pci::IOCTL_CAM_WRITE_REGISTER: {
      if (!need(8, 0)) return false;
      const uint32_t index = Word(in, 0);
      if (index >= pci::kRegisterCount || (index == pci::kRegHandshake && !newer)) return refuse();
      ++registerWrites_;
      WriteRegister(index, Word(in, 1));
      return true;
    }
    case pci::IOCTL_CAM_READ_BYTE:
      if (!need(4, 4)) return false;
      // The address is masked, so it wraps after 256 bytes: 256 reads byte 0.
      PutWord(out, 0, memory_[Word(in, 0) & 0xFF]);
      return true;
    case pci::IOCTL_CAM_WRITE_BYTE:
      if (!need(8, 0)) return false;
      memory_[Word(in, 0) & 0xFF] = static_cast<uint8_t>(Word(in, 1));
      return true;
    case pci::IOCTL_CAM_READ_BLOCK: {
      if (!need(8, 0)) return false;
      const uint64_t count = Word(in, 1);
      // count is held in 64 bits, so that count * 4 cannot wrap and pass a small buffer.
      if (count * 4 > outLen || !out) return refuse();
      // Words beyond what was last written read as 0 instead of failing.
      for (uint64_t i = 0; i < count; ++i) PutWord(out, size_t(i), i < blockMemory_.size() ? blockMemory_[i] : 0);
      *returned = uint32_t(count * 4);
      return true;
    }
    case pci::IOCTL_CAM_WRITE_BLOCK: {
      if (!need(8, 0)) return false;
      const uint64_t count = Word(in, 1);
      // The input has two header words before the data, hence the 8.
      if (8 + count * 4 > inLen || count * 4 > kMaxBlockBytes) return refuse();
      blockMemory_.assign(count, 0);
      for (uint64_t i = 0; i < count; ++i) blockMemory_[i] = Word(in, size_t(2 + i));
      return true;
    }
    case pci::IOCTL_CAM_ALLOCATE_DMA: {
      if (!need(4, 8)) return false;
      const uint32_t size = Word(in, 0);
      if (config_.refuseDma || size == 0 || size > kMaxDmaBytes) return refuse();
      // A new allocation replaces both buffers, and with them the locks and tables, even if it
      // fails afterwards.
      for (DmaBuffer &b : dma_) b = DmaBuffer();
      try {
        for (DmaBuffer &b : dma_) b.bytes.assign(size, 0);
      } catch (const std::bad_alloc &) {
        // If the second buffer cannot be had, the first one is given back, so either both exist or
        // neither does.
        for (DmaBuffer &b : dma_) b = DmaBuffer();
        return refuse();
      }
      // Made-up bus addresses, a free page between the buffers.
      const uint32_t pages = (size + pci::kDmaPageBytes - 1) / pci::kDmaPageBytes;
      dma_[0].address = kBusBase;
      // For a size of one and a half pages, pages is 2 and the second buffer starts three pages
      // after the first.
      dma_[1].address = kBusBase + (pages + 1) * pci::kDmaPageBytes;
      dmaSize_ = size;
      PutWord(out, 0, dma_[0].address);
      PutWord(out, 1, dma_[1].address);
      return true;
    }
    case pci::IOCTL_CAM_FREE_DMA:
      if (!need(4, 0)) return false;
      for (DmaBuffer &b : dma_) b = DmaBuffer();
      dmaSize_ = 0;
      return status(0);
    case pci::IOCTL_CAM_GET_CARD_WORD:
      return status(config_.cardWord);
    case pci::IOCTL_CAM_RESET_COUNTERS:
      ++counterResets_;
      return status(0);
    case pci::IOCTL_CAM_GET_DRIVER_VERSION:
      return status((config_.driverMinor << 16) | (config_.driverVersion & 0xFFFF));
    case pci::IOCTL_CAM_GET_STATUS:
      if (config_.failStatus) return refuse();
      // A configured state of 0 or more overrides the real one; a negative value lets the
      // acquisition decide.
      if (config_.hardwareState >= 0) return status(uint32_t(config_.hardwareState));
      return status(acquiring_ ? kHardwareAcquiring : kHardwareIdle);
    case pci::IOCTL_CAM_OUTPORT:
    case pci::IOCTL_CAM_OUTPORTB:
      if (!need(8, 4)) return false;
      // The byte variant keeps the low 8 bits, and the matching read below masks in the same way.
      ports_[Word(in, 0)] = code == pci::IOCTL_CAM_OUTPORTB ? (Word(in, 1) & 0xFF) : Word(in, 1);
      PutWord(out, 0, kStatusOk);
      return true;
    case pci::IOCTL_CAM_INPORT:
    case pci::IOCTL_CAM_INPORTB: {
      if (!need(4, 8)) return false;
      // A port that was never written reads as 0, and the lookup creates its entry.
      const uint32_t v = ports_[Word(in, 0)];
      PutWord(out, 0, kStatusOk);
      PutWord(out, 1, code == pci::IOCTL_CAM_INPORTB ? (v & 0xFF) : v);
      return true;
    }
    case pci::IOCTL_CAM_MAP_BUFFER: {
      if (!need(pci::kMapBufferSize, 8)) return false;
      const uint64_t address = Quad(in, 0);
      const uint32_t pixels = Word(in, 2), bytes = Word(in, 3);
      // The byte count must be exactly 2 or 4 times the pixel count, which WriteFrame uses to
      // choose the pixel format.
      if (config_.refuseMapping || !address || !pixels || (uint64_t{pixels} * 4 != bytes && uint64_t{pixels} * 2 != bytes))
        return refuse();
      // The address is used directly as a pointer in this process. The memory must stay valid
      // until it is unmapped or the card is closed, since the frame thread writes to it.
      mapped_ = reinterpret_cast<uint8_t *>(address);
      mappedPixels_ = pixels;
      mappedBytes_ = bytes;
      return status(0);
    }
    case pci::IOCTL_CAM_UNMAP_PHYSICAL:
      // The mapping is removed before the output buffer is checked, so it is gone even when the
      // request returns EINVAL.
      mapped_ = nullptr;
      mappedPixels_ = mappedBytes_ = 0;
      if (!need(0, 4)) return false;
      PutWord(out, 0, kStatusOk);
      return true;
    case pci::IOCTL_CAM_RESET_DRIVER:
      ++driverResets_;
      if (!need(0, 4)) return false;
      PutWord(out, 0, kStatusOk);
      return true;
    case pci::IOCTL_CAM_SET_ACQUISITION_PARAMETERS:
      if (!need(pci::kAcquisitionParameterWords * 4, 0)) return false;
      // Word 0 is the number of accumulations, read by DriverAccumulations for each frame.
      for (size_t i = 0; i < pci::kAcquisitionParameterWords; ++i) parameters_[i] = Word(in, i);
      return status(0);
    case pci::IOCTL_CAM_SET_HEAD_TYPE:
      if (!need(4, 0)) return false;
      headType_ = Word(in, 0);
      return status(0);
    case pci::IOCTL_CAM_SET_TRIGGER_MODE:
      if (!need(4, 0)) return false;
      triggerMode_ = Word(in, 0);
      return status(0);
    case pci::IOCTL_CAM_SET_CARD_VALUES:
      if (!need(12, 0)) return false;
      for (size_t i = 0; i < 3; ++i) cardValues_[i] = Word(in, i);
      return status(0);
    case pci::IOCTL_CAM_CONFIGURE:
      ++configured_;
      return status(0);
    case pci::IOCTL_CAM_REGISTER_EVENTS: {
      if (!need(pci::kRegisterEventsSize, 0)) return false;
      const uint32_t count = std::min<uint32_t>(Word(in, pci::kRegisterEventsCount / 4), pci::kDriverEventCount);
      // A registration replaces the whole set: events beyond the new count end up without a
      // handle.
      std::fill(std::begin(events_), std::end(events_), 0);
      for (uint32_t i = 0; i < count; ++i) events_[i] = Quad(in, pci::kRegisterEventsAll + 8 * i);
      return status(0);
    }
    case pci::IOCTL_CAM_GET_PROGRESS:
      // Fails the next failProgress requests and then recovers. A failed request does not count as
      // a fetch for a paced card.
      if (config_.failProgress > 0) {
        --config_.failProgress;
        return refuse();
      }
      if (!need(0, pci::kProgressWords * 4)) return false;
      for (size_t i = 0; i < pci::kProgressWords; ++i) PutWord(out, i, progress_[i]);
      // Fetching the progress is what lets a paced card write its next frame, so the frame thread
      // is woken.
      fetched_ = true;
      wake_.notify_all();
      return true;
    case pci::IOCTL_CAM_GET_ERROR:
      return status(lastError_);
    case pci::IOCTL_CAM_NEXT_GATE_STEP:
      ++gateSteps_;
      return status(0);
    case pci::IOCTL_CAM_LOCK_IMAGE_BUFFER: {
      if (!need(pci::kLockInputWords * 4, pci::kLockOutputSize)) return false;
      const uint32_t buffer = Word(in, 0), bytes = Word(in, 1);
      if (config_.refuseLock || buffer > 1 || dma_[buffer].bytes.empty() || bytes == 0) return refuse();
      DmaBuffer &b = dma_[buffer];
      // The lock can cover less than was asked for. The host has to build its page table for the
      // length returned here.
      uint32_t length = std::min<uint32_t>(bytes, dmaSize_);
      length = length > config_.lockShort ? length - config_.lockShort : 0;
      if (length == 0) return refuse();
      b.lockedAddress = b.address;
      b.lockedLength = length;
      // A table describes exactly one locked chunk, so a new lock makes the old table invalid
      // until opcode 35 sends another.
      b.tableValid = false;
      PutWord(out, 0, b.lockedAddress);
      PutWord(out, 1, b.lockedLength);
      return true;
    }
    case pci::IOCTL_CAM_SET_NEXT_ADDRESS:
      if (!need(pci::kNextAddressSize, 4)) return false;
      std::memcpy(nextAddress_, in, sizeof nextAddress_);
      PutWord(out, 0, kStatusOk);
      return true;
    case pci::IOCTL_CAM_SET_USER_EVENT:
      if (!need(8, 4)) return false;
      userEvent_ = Quad(in, 0);
      PutWord(out, 0, kStatusOk);
      return true;
    case pci::IOCTL_CAM_SET_STORAGE_MODE:
      if (!need(4, 4)) return false;
      storageMode_ = Word(in, 0);
      PutWord(out, 0, kStatusOk);
      return true;
    case pci::IOCTL_CAM_GET_ACTIVE_DMA_HALF:
      return status(activeHalf_);
    case pci::IOCTL_CAM_GET_LOCATION:
      if (config_.noLocation) return refuse();
      if (!need(0, pci::kLocationSize)) return false;
      PutWord(out, 0, config_.bus);
      PutWord(out, 1, config_.slot);
      PutWord(out, 2, (config_.device & 0xFFFF) << 16 | (config_.function & 0xFFFF));
      return true;
    case pci::IOCTL_CAM_GET_BOARD_TYPE:
      return status(config_.boardType);
    case pci::IOCTL_CAM_GET_CAMERA_EVENT:
      return status(cameraEvent_);
    case pci::IOCTL_CAM_SET_CAMERA_STATUS_ENABLE:
      if (!need(4, 0)) return false;
      statusEnable_ = Word(in, 0);
      return status(0);
    default:
      *error = ENOSYS;
      return false;
  }
}

// ---- Control ----

bool SimPciCard::Register(uint32_t index, uint32_t *value, bool write) {
  // Reads or sets a register directly, without the effects of ReadRegister and WriteRegister: no
  // command starts and no reply is consumed.
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= pci::kRegisterCount || !value) return false;
  if (write) regs_[index] = *value; else *value = regs_[index];
  return true;
}

// Puts made-up progress words in place and raises the frame event. The frame counters do not
// change, and the next real frame overwrites the words.
bool SimPciCard::InjectProgress(const uint32_t words[5], uint32_t event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!words || (event != 1 && event != 2)) return false;
  std::copy(words, words + 5, progress_);
  Signal(event);
  return true;
}

bool SimPciCard::SetEvent(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= 10) return false;
  Signal(index);
  return true;
}

// Changes an option or a fault while the card is in use, and returns false for an unknown key.
// Most values act at their next use, but TimeScale is read when the frame loop starts and Manual
// at the start request.
bool SimPciCard::Set(const std::string &key, int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimPciConfig &c = config_;
  // Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF for the unsigned options. The signed ones are
  // cast from the original value and keep -1.
  const auto u = static_cast<uint32_t>(value);
  if (Is(key, "BoardType")) c.boardType = u;
  else if (Is(key, "DriverVersion")) c.driverVersion = u;
  else if (Is(key, "DriverMinor")) c.driverMinor = u;
  else if (Is(key, "PcbVersion")) c.pcbVersion = uint16_t(u);
  else if (Is(key, "DecodeVersion")) c.decodeVersion = uint16_t(u);
  else if (Is(key, "FirmwareMajor")) c.firmwareMajor = uint16_t(u);
  else if (Is(key, "FirmwareMinor")) c.firmwareMinor = uint16_t(u);
  else if (Is(key, "Byte69")) memory_[69] = c.byte69 = uint8_t(u);
  else if (Is(key, "CardWord")) c.cardWord = u;
  else if (Is(key, "TimeScale")) c.timeScale = std::max<uint32_t>(u, 1);
  else if (Is(key, "Paced")) c.paced = value != 0;
  else if (Is(key, "Manual")) c.manual = value != 0;
  else if (Is(key, "LightPulseDelay")) c.lightPulseDelay = uint64_t(std::max<int64_t>(value, 0));
  else if (Is(key, "LightPulseWidth")) c.lightPulseWidth = uint64_t(std::max<int64_t>(value, 0));
  else if (Is(key, "LightPulseCounts")) c.lightPulseCounts = uint64_t(std::max<int64_t>(value, 0));
  else if (Is(key, "MailboxStuck")) c.mailboxStuck = value != 0;
  else if (Is(key, "HandshakeStuck")) c.handshakeStuck = value != 0;
  else if (Is(key, "NoReply")) c.noReply = value != 0;
  else if (Is(key, "ErrorOpcode")) c.errorOpcode = int32_t(value);
  else if (Is(key, "ErrorCode")) c.errorCode = u;
  else if (Is(key, "RefuseDma")) c.refuseDma = value != 0;
  else if (Is(key, "RefuseLock")) c.refuseLock = value != 0;
  else if (Is(key, "RefuseMapping")) c.refuseMapping = value != 0;
  else if (Is(key, "RefuseImage")) c.refuseImage = value != 0;
  else if (Is(key, "RefuseTable")) c.refuseTable = value != 0;
  else if (Is(key, "LockShort")) c.lockShort = u;
  else if (Is(key, "NoLocation")) c.noLocation = value != 0;
  else if (Is(key, "ErrorAfterFrame")) c.errorAfterFrame = u;
  else if (Is(key, "AcquisitionError")) c.acquisitionError = u;
  else if (Is(key, "FailProgress")) c.failProgress = u;
  else if (Is(key, "DropEvents")) c.dropEvents = u;
  else if (Is(key, "CameraEventAfterFrame")) c.cameraEventAfterFrame = u;
  else if (Is(key, "Busy")) c.busy = value != 0;
  else if (Is(key, "Passive")) c.passive = value != 0;
  else if (Is(key, "FlagDelayReads")) c.flagDelayReads = u;
  else if (Is(key, "BurstReadStall")) c.burstReadStall = int32_t(value);
  else if (Is(key, "FailBurstReadDevice")) c.failBurstReadDevice = int32_t(value);
  else if (Is(key, "PowerTimeout")) c.powerTimeout = value != 0;
  else if (Is(key, "HardwareState")) c.hardwareState = int32_t(value);
  else if (Is(key, "FailStatus")) c.failStatus = value != 0;
  else if (Is(key, "LastError")) lastError_ = u;
  else if (Is(key, "CameraEvent")) cameraEvent_ = u;
  else if (Is(key, "Trigger")) {
    // The value is a number of triggers, so 3 releases three waits. They add up until the next
    // start request clears them.
    triggers_ += u;
    wake_.notify_all();
  }
  else if (key.size() > 5 && strncasecmp(key.c_str(), "AuxIn", 5) == 0) auxIn_[uint32_t(std::atoi(key.c_str() + 5))] = u;
  else return false;
  return true;
}

// Reads a counter or state by name. value is written on success alone; an unknown key returns
// false.
bool SimPciCard::Get(const std::string &key, int64_t *value) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t v = 0;
  if (Is(key, "Held")) v = held_;
  else if (Is(key, "GateT0") || Is(key, "GateStart") || Is(key, "GateEnd")) {
    const SimFpga::GateTiming &g = head_.fpga().gate_timing();
    // -1 tells a gate that was never programmed from one programmed to 0.
    v = !g.programmed ? -1 : int64_t(Is(key, "GateT0") ? g.t0 : Is(key, "GateStart") ? g.start : g.end);
  } else if (Is(key, "HighestLightGain")) {
    v = highestLightGain_;
  } else if (Is(key, "McpGain")) {
    SimI2CDevice *gate = head_.Device(kMcpGainDevice);
    uint8_t gain = 0;
    // -1 also covers a head without the gate device.
    v = gate && gate->ReadRegister(0, &gain) ? gain : -1;
  }
  else if (Is(key, "RegisterReads")) v = int64_t(registerReads_);
  else if (Is(key, "RegisterWrites")) v = int64_t(registerWrites_);
  else if (Is(key, "Opens")) v = opens_;
  else if (Is(key, "Closes")) v = closes_;
  else if (Is(key, "Configured")) v = configured_;
  else if (Is(key, "Resets")) v = resets_;
  else if (Is(key, "DriverResets")) v = driverResets_;
  else if (Is(key, "CounterResets")) v = counterResets_;
  else if (Is(key, "Commands")) v = commands_;
  else if (Is(key, "ChecksumErrors")) v = checksumErrors_;
  else if (Is(key, "ProgramAddress")) v = programAddress_;
  else if (Is(key, "ProgramEntry")) v = programEntry_;
  else if (Is(key, "DataAddress")) v = dataAddress_;
  else if (Is(key, "ImageAccepted")) v = imageAccepted_;
  else if (Is(key, "HeadValue")) v = headValue_;
  else if (Is(key, "Power")) v = power_;
  else if (Is(key, "DmaSize")) v = dmaSize_;
  else if (Is(key, "DmaAddress0")) v = dma_[0].address;
  else if (Is(key, "DmaAddress1")) v = dma_[1].address;
  else if (Is(key, "Locked0")) v = dma_[0].lockedLength;
  else if (Is(key, "Locked1")) v = dma_[1].lockedLength;
  else if (Is(key, "TableValid0")) v = dma_[0].tableValid;
  else if (Is(key, "TableValid1")) v = dma_[1].tableValid;
  else if (Is(key, "TableEntries0")) v = int64_t(dma_[0].table.size());
  else if (Is(key, "TableEntries1")) v = int64_t(dma_[1].table.size());
  else if (Is(key, "MappedBytes")) v = mapped_ ? mappedBytes_ : 0;
  else if (Is(key, "Acquiring")) v = acquiring_;
  else if (Is(key, "FramesWritten")) v = framesWritten_;
  else if (Is(key, "FramesDelivered")) v = framesDelivered_;
  else if (Is(key, "EventsDropped")) v = eventsDropped_;
  else if (Is(key, "Stops")) v = stops_;
  else if (Is(key, "GateSteps")) v = gateSteps_;
  else if (Is(key, "InterruptsMasked")) v = (regs_[pci::kRegInterruptControl] & pci::kInterruptTransferBit) == 0;
  else if (Is(key, "InterruptMasks")) v = interruptMasks_;
  else if (Is(key, "BusNs")) v = int64_t(busNs_);
  else if (Is(key, "HeadType")) v = headType_;
  else if (Is(key, "StorageMode")) v = storageMode_;
  else if (Is(key, "TriggerMode")) v = triggerMode_;
  else if (Is(key, "StatusEnable")) v = statusEnable_;
  else if (Is(key, "UserEvent")) v = int64_t(userEvent_);
  else if (Is(key, "EventsRegistered")) v = std::count_if(std::begin(events_), std::end(events_), [](uint64_t h) { return h != 0; });
  else if (Is(key, "TransferStart0")) v = transferStart_[0];
  else if (Is(key, "TransferStart1")) v = transferStart_[1];
  else if (Is(key, "ShutterMode")) v = shutter_[0];
  else if (Is(key, "Shutter0")) v = shutter_[0];
  else if (Is(key, "Shutter1")) v = shutter_[1];
  else if (Is(key, "Shutter2")) v = shutter_[2];
  else if (Is(key, "BaselineClamp")) v = baselineClamp_;
  else if (Is(key, "BaselineOffset")) v = baselineOffset_;
  else if (key.size() > 6 && strncasecmp(key.c_str(), "AuxOut", 6) == 0) {
    // Uses find so that asking does not create an entry, and -1 means that the output was never
    // written.
    const auto it = auxOut_.find(uint32_t(std::atoi(key.c_str() + 6)));
    v = it == auxOut_.end() ? -1 : int64_t(it->second);
  }
  else if (key.size() > 6 && strncasecmp(key.c_str(), "Opcode", 6) == 0) v = opcodeCounts_[uint32_t(std::atoi(key.c_str() + 6))];
  else if (key.size() > 6 && strncasecmp(key.c_str(), "IoPort", 6) == 0) {
    // Parsed with atoll because port numbers may exceed the range of int.
    const auto it = ports_.find(uint32_t(std::atoll(key.c_str() + 6)));
    v = it == ports_.end() ? -1 : int64_t(it->second);
  }
  else if (key.size() > 6 && strncasecmp(key.c_str(), "Memory", 6) == 0) v = memory_[std::atoi(key.c_str() + 6) & 0xFF];
  else if (key.size() > 9 && strncasecmp(key.c_str(), "Parameter", 9) == 0) {
    const int i = std::atoi(key.c_str() + 9);
    // The seven acquisition parameters are numbered from 0.
    if (i < 0 || i >= 7) return false;
    v = parameters_[i];
  } else if (key.size() == 10 && strncasecmp(key.c_str(), "CardValue", 9) == 0) {
    // The length test leaves room for exactly one digit after the name.
    const int i = key[9] - '0';
    if (i < 0 || i >= 3) return false;
    v = cardValues_[i];
  } else if (Is(key, "LastError")) v = lastError_;
  else if (Is(key, "FramePixels")) v = planned_ ? int64_t(plan_.pixels) : 0;
  else if (Is(key, "HeadTimed")) v = planned_ && sequencer_ != nullptr;
  else if (Is(key, "FirstFrameNs")) v = int64_t(firstFrameNs_);
  else if (Is(key, "CycleNs")) v = int64_t(cycleNs_);
  else if (Is(key, "TriggerWaits")) v = int64_t(triggerWaits_);
  else if (Is(key, "BoardType")) v = config_.boardType;
  else if (Is(key, "FailProgress")) v = config_.failProgress;
  else return false;
  *value = v;
  return true;
}

// Copies out a block the card received or produced. The result is the full size even when capacity
// is smaller, so a call with a null out asks for the size first. -1 means an unknown name.
int64_t SimPciCard::Received(const std::string &what, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> bytes;
  // Flattens words into bytes in the host's byte order, as PutWord stores them.
  auto words = [&](const std::vector<uint32_t> &w) {
    bytes.resize(w.size() * 4);
    for (size_t i = 0; i < w.size(); ++i) PutWord(bytes.data(), i, w[i]);
  };
  // Page tables come out as address and length in turn, in the order received.
  auto pairs = [&](const std::vector<std::pair<uint32_t, uint32_t>> &t) {
    std::vector<uint32_t> w;
    for (const auto &[a, l] : t) {
      w.push_back(a);
      w.push_back(l);
    }
    words(w);
  };
  if (Is(what, "ProgramText")) bytes = programText_;
  else if (Is(what, "ProgramData")) bytes = programData_;
  else if (Is(what, "ProgramName")) bytes.assign(programName_.begin(), programName_.end());
  else if (Is(what, "Image")) bytes = image_;
  else if (Is(what, "ImageName")) bytes.assign(imageName_.begin(), imageName_.end());
  else if (Is(what, "HeadEeprom")) bytes = PciHeadEepromImage(head_, static_cast<SimPciEepromKind>(config_.headEeprom));
  else if (Is(what, "PageTable0")) pairs(dma_[0].table);
  else if (Is(what, "PageTable1")) pairs(dma_[1].table);
  else if (Is(what, "Geometry")) words(geometry_);
  else if (Is(what, "Setup7")) words(setupRecords_[7]);
  else if (Is(what, "Setup9")) words(setupRecords_[9]);
  else if (Is(what, "Setup25")) words(setupRecords_[25]);
  else if (Is(what, "Frame")) words(accumulator_);
  else if (Is(what, "Refusal")) bytes.assign(planError_.begin(), planError_.end());
  else if (Is(what, "NextAddress")) bytes.assign(std::begin(nextAddress_), std::end(nextAddress_));
  else if (Is(what, "PCIMode")) words(pciMode_);
  else if (Is(what, "BusReset")) words(busReset_);
  else if (Is(what, "CommandLog")) {
    // Four words per command, the opcode first, starting with the oldest command still in the log.
    std::vector<uint32_t> log;
    log.reserve(commandLog_.size() * 4);
    for (const auto &c : commandLog_) log.insert(log.end(), c.begin(), c.end());
    words(log);
  }
  else return -1;
  if (out) std::memcpy(out, bytes.data(), std::min<size_t>(capacity, bytes.size()));
  return int64_t(bytes.size());
}

}  // namespace qpsim
