#include "controller/micro_mailbox.h"

#include <cstring>
#include <utility>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr uint32_t kControlCommand = 0xFFFF0000u;
constexpr uint32_t kControlBlockElement = 0x000F0000u;

// Polls back to back without sleeping, so a command completes as soon as the card answers. Gives
// up only when the time-out has passed and, after that, more than kPollsAfterTimeout further polls
// failed: a slow host cannot turn a live card into a time-out.
template <class Ready>
bool WaitFor(uint32_t timeoutMs, Ready ready) {
  platform::IClock &clock = platform::Clock();
  const uint64_t start = clock.NowMicroseconds();
  const uint64_t timeoutUs = uint64_t{timeoutMs} * 1000;
  uint32_t latePolls = 0;
  for (;;) {
    if (ready()) return true;
    if (clock.NowMicroseconds() - start >= timeoutUs && ++latePolls > kPollsAfterTimeout) return false;
  }
}

bool OutgoingFree(Device &device, uint32_t mailbox, uint32_t timeoutMs) {
  return WaitFor(timeoutMs, [&] { return device.TestMailboxStatusLow(mailbox) == RC_SUCCESS; });
}

bool NothingIncoming(Device &device, uint32_t timeoutMs) {
  return WaitFor(timeoutMs, [&] { return device.TestMailboxStatusHigh(0) == RC_SUCCESS; });
}

bool ReplyArrived(Device &device, uint32_t timeoutMs) {
  return WaitFor(timeoutMs, [&] { return device.TestMailboxStatusHigh(2) != RC_SUCCESS; });
}

// One element through outgoing register 1: 20013 when the register did not come free, the
// hand-over's failure when the card did not take it (a card whose handshake sticks would otherwise
// hold every further element for the whole hand-over wait).
uint32_t SendElement(const MicroMailboxLink &link, uint32_t value) {
  Device &device = *link.device;
  if (!OutgoingFree(device, 1, link.commandTimeoutMs)) return RC_CAMERA_ERROR_STATE;
  device.WriteMailbox(1, value);
  device.WriteMailboxControl(kControlBlockElement);
  return device.MailboxHandshakeOut();
}

// The status code of a command the card answered with a failure, or of a transfer that failed
// with a code of the device layer: failure codes pass, other codes (the card's own, or a success)
// are the card's failure.
uint32_t StatusOf(uint32_t code, const MicroCommand &command, const char *what) {
  if (code >= RC_ERROR && code <= RC_NOT_AVAILABLE && code != RC_SUCCESS) return code;
  LOG_ERROR("Opcode %u: %s with code %u", command.opcode, what, code);
  return RC_CAMERA_ERROR_STATE;
}

// Reads reply words 0 to 2 and hands the mailbox back; the first failure ends the sequence.
uint32_t ReadReply(Device &device, MicroReply &reply) {
  uint32_t result = device.ReadMailboxChecked(2, &reply.status);
  if (result == RC_SUCCESS) result = device.ReadMailboxChecked(3, &reply.value1);
  if (result == RC_SUCCESS) result = device.ReadMailboxChecked(4, &reply.value2);
  if (result == RC_SUCCESS) result = device.MailboxHandshakeIn();
  reply.word3 = 0;
  return result;
}

uint32_t TimedOut(Device &device, const MicroCommand &command, const char *stage) {
  LOG_WARN("Mailbox time-out %s, opcode %u: resetting the mailbox", stage, command.opcode);
  device.ResetMailbox();
  return RC_CAMERA_ERROR_STATE;
}

// Bytes of the caller's block that the opcode moves (sent, or received for opcode 30).
uint64_t BlockLength(const MicroCommand &command) {
  switch (command.opcode) {
    case kOpI2CBurstWrite:
    case kOpI2CBurstRead:
    case kOpStepperMove:
    case kOpStepperRampMove:
      return command.param2;
    default:
      return command.param1;
  }
}

}  // namespace

uint32_t SendBlockWords(const MicroMailboxLink &link, const uint8_t *data, uint32_t length, uint32_t &status) {
  uint32_t sum = 0;
  status = RC_SUCCESS;
  for (uint32_t offset = 0; offset < length; offset += 4) {
    uint32_t word = 0;
    uint32_t bytes = length - offset < 4 ? length - offset : 4;
    std::memcpy(&word, data + offset, bytes);  // a last partial word is zero-padded, never over-read
    if ((status = SendElement(link, word)) != RC_SUCCESS) break;
    sum += word;
  }
  return sum;
}

uint32_t SendBlockBytes(const MicroMailboxLink &link, const uint8_t *data, uint32_t length, uint32_t &status) {
  uint32_t sum = 0;
  status = RC_SUCCESS;
  for (uint32_t i = 0; i < length; ++i) {
    if ((status = SendElement(link, data[i])) != RC_SUCCESS) break;
    sum += data[i];
  }
  return sum;
}

uint32_t FinishBlockTransfer(const MicroMailboxLink &link, uint32_t checksum) { return SendElement(link, checksum); }

uint32_t SendCommand(const MicroMailboxLink &link, const MicroCommand &command, MicroReply &reply, uint8_t *data,
                     size_t dataSize) {
  // Every caller reads the reply, also after a no-op or a refusal.
  reply = MicroReply{};
  if (link.demoMode || link.isUSB) return RC_SUCCESS;
  if (!link.cardInitialised || !link.device || !link.commandLock) return RC_CAMERA_ERROR_STATE;

  const uint64_t blockLength = BlockLength(command);
  if (data && blockLength > dataSize) {
    LOG_ERROR("Opcode %u refused: block of %llu bytes in a buffer of %zu", command.opcode,
              static_cast<unsigned long long>(blockLength), dataSize);
    return RC_CAMERA_ERROR_STATE;
  }
  const uint32_t length = static_cast<uint32_t>(blockLength);

  Device &device = *link.device;
  const uint32_t timeoutMs = link.commandTimeoutMs;
  NivraUtility::TAutoNivraCriticalSection lock(*link.commandLock);

  if (!OutgoingFree(device, 0, timeoutMs)) return TimedOut(device, command, "waiting for the outgoing registers");
  if (!NothingIncoming(device, timeoutMs)) return TimedOut(device, command, "waiting for the incoming registers");

  uint32_t status = device.WriteMailbox(4, command.param3);
  if (status == RC_SUCCESS) status = device.WriteMailbox(3, command.param2);
  if (status == RC_SUCCESS) status = device.WriteMailbox(2, command.param1);
  if (status == RC_SUCCESS) status = device.WriteMailbox(1, command.opcode);
  if (status == RC_SUCCESS) status = device.WriteMailboxControl(kControlCommand);
  if (status == RC_SUCCESS) status = device.MailboxHandshakeOut();
  // A command the card did not take answers why, whatever its reply words say.
  const uint32_t taken = status;

  // A command the card did not take gets no block.
  if (status == RC_SUCCESS && data && command.opcode != kOpI2CBurstRead) {
    if (command.opcode == kOpLoadProgramText) {
      // The program file is big-endian: reverse each whole word in place.
      for (uint32_t offset = 0; offset + 4 <= length; offset += 4) {
        std::swap(data[offset], data[offset + 3]);
        std::swap(data[offset + 1], data[offset + 2]);
      }
    }
    uint32_t blockStatus = RC_SUCCESS;
    uint32_t sent = command.opcode == kOpI2CBurstWrite ? SendBlockBytes(link, data, length, blockStatus)
                                                        : SendBlockWords(link, data, length, blockStatus);
    // Whether the block went out is the block status's to say: the sum of its words may be 0 (it
    // wraps) for a block sent whole, which the card still waits to have closed by that checksum.
    if (blockStatus == RC_SUCCESS) blockStatus = FinishBlockTransfer(link, sent);
    if (blockStatus != RC_SUCCESS) return StatusOf(blockStatus, command, "block transfer failed");
  }

  if (status == RC_SUCCESS && !ReplyArrived(device, timeoutMs))
    return TimedOut(device, command, "waiting for the reply");
  // Also after a failed write: the card may still have answered.
  uint32_t readStatus = ReadReply(device, reply);
  if (readStatus != RC_SUCCESS) status = readStatus;

  if (command.opcode == kOpI2CBurstRead && data && status == RC_SUCCESS &&
      reply.status == (kOpI2CBurstRead | kReplySucceeded)) {
    for (uint32_t i = 0; i < length; ++i) {
      // A byte that does not come ends the read: waiting out every missing byte of a long block
      // would hold the card (and the caller's locks) for hours.
      if (!ReplyArrived(device, timeoutMs)) return TimedOut(device, command, "waiting for a burst-read byte");
      uint32_t value = 0;
      device.ReadMailboxChecked(2, &value);
      device.MailboxHandshakeIn();
      data[i] = static_cast<uint8_t>(value);
    }
  }

  if ((command.opcode == kOpI2CBurstWrite || command.opcode == kOpStepperMove ||
       command.opcode == kOpStepperRampMove) &&
      status == RC_SUCCESS) {
    // The block is acknowledged by a second reply, which is the one returned.
    if (!ReplyArrived(device, timeoutMs)) return TimedOut(device, command, "waiting for the second reply");
    readStatus = ReadReply(device, reply);
    if (readStatus != RC_SUCCESS) status = readStatus;
  }

  if (command.opcode == kOpI2CWrite && status == RC_SUCCESS && (reply.status & kReplyOpcodeMask) != kOpI2CWrite)
    return RC_CAMERA_ERROR_STATE;

  if (taken != RC_SUCCESS) return StatusOf(taken, command, "the card did not take the command");
  if (command.opcode == kOpLoadProgramText || status == RC_SUCCESS) {
    if ((reply.status & kReplyOpcodeMask) != command.opcode) return RC_COMMAND_REPLY_WRONG_OPCODE;
    return (reply.status & kReplySucceeded) ? RC_SUCCESS : StatusOf(reply.value1, command, "the card answered a failure");
  }
  return status == RC_SUCCESS ? status : StatusOf(status, command, "the mailbox transfer failed");
}

}  // namespace qpcam
