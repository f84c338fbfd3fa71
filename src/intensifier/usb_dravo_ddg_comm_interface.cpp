/*
 * Cuts command text into lines and passes each through a register protocol on the I2C bus.
 * SendDDGCommands collects commands split at ';' or newline, TLineSender hands each finished line
 * to the link's Send and then fetches its reply with Receive, and the callback sees the outcome.
 * Within the link a line is loaded, executed and polled to completion before Send returns, so a
 * reply is not asked for while the line is still running.
 */
#include "intensifier/usb_dravo_ddg_comm_interface.h"

#include <cstring>
#include <vector>

#include "controller/micro.h"
#include "core/nivra_observer.h"
#include "core/time_utils.h"
#include "platform/clock.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kDevice = 112;
constexpr uint8_t kLineRegister = 220;
constexpr uint8_t kReplyRegister = 221;
constexpr uint8_t kLengthRegister = 222;
constexpr uint8_t kStatusRegister = 223;
constexpr uint8_t kControlRegister = 224;
constexpr uint8_t kCommandCountRegister = 225;
constexpr uint8_t kErrorIndexRegister = 226;
constexpr uint8_t kReplyLengthRegister = 227;
constexpr uint8_t kControlLoad = 224;
constexpr uint8_t kControlExecute = 3;
constexpr uint8_t kControlReset = 128;
constexpr uint32_t kLongestLine = 256;
constexpr uint32_t kLineSendThreshold = 60;  // a built line goes out at this length whatever L is

}  // namespace

// The register number leads the block and the value follows low byte first: 300 goes out as reg,
// 44, 1.
bool TUSBDravoDDGCommInterface::WriteWord(uint8_t reg, uint32_t value) {
  const uint8_t block[3] = {reg, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return controller_.I2CBurstWrite(kDevice, sizeof block, block) == RC_SUCCESS;
}

// A one-byte write selects the register, then two bytes are read from it, low byte first. On
// failure value keeps what it had.
bool TUSBDravoDDGCommInterface::ReadWord(uint8_t reg, uint32_t &value) {
  uint8_t bytes[2] = {};
  if (controller_.I2CBurstWrite(kDevice, 1, &reg) != RC_SUCCESS) return false;
  if (controller_.HostI2CBurstRead(kDevice, sizeof bytes, bytes, false) != RC_SUCCESS) return false;
  value = bytes[0] | (uint32_t{bytes[1]} << 8);
  return true;
}

// The order is fixed by the protocol: load mode, length, text, command count, then execute. Any
// failed step returns 1 at once, without executing.
uint32_t TUSBDravoDDGCommInterface::Send(const char *line, uint32_t *length, uint32_t *commandCount) {
  if (!line || !length || !commandCount || *length < 1 || *length > kLongestLine) return 1;
  if (controller_.I2CWrite(kDevice, kControlRegister, kControlLoad) != RC_SUCCESS) return 1;
  // The register takes the length less one, so the accepted lengths 1 to 256 become 0 to 255.
  if (!WriteWord(kLengthRegister, *length - 1)) return 1;
  std::vector<uint8_t> block(*length + 1);
  block[0] = kLineRegister;
  std::memcpy(block.data() + 1, line, *length);
  if (controller_.I2CBurstWrite(kDevice, static_cast<uint32_t>(block.size()), block.data()) != RC_SUCCESS) return 1;
  if (!WriteWord(kCommandCountRegister, *commandCount)) return 1;
  if (controller_.I2CWrite(kDevice, kControlRegister, kControlExecute) != RC_SUCCESS) return 1;
  return WaitForCompletion();
}

// Polls the status register. Bit 0 means failure, bit 1 done and bit 2 still busy; a status with
// neither done nor busy also counts as failure.
uint32_t TUSBDravoDDGCommInterface::WaitForCompletion() {
  uint64_t start = 0;
  GetTimeMicroseconds(start);
  for (;;) {
    uint8_t status = 0;
    if (controller_.I2CRead(kDevice, kStatusRegister, &status) != RC_SUCCESS) return 1;
    if (status & 0x01) return 1;
    const bool done = (status & 0x02) != 0;
    if (!done && (status & 0x04) == 0) return 1;
    uint64_t now = 0;
    GetTimeMicroseconds(now);
    // The time is tested before done is acted on, so a completion seen after the timeout still
    // returns 1. Widening to 64 bits first keeps the product from overflowing.
    if (now - start > uint64_t(timeoutMs_) * 1000) return 1;
    platform::Clock().SleepMilliseconds(pollIntervalMs_);
    if (done) return 0;
  }
}

uint32_t TUSBDravoDDGCommInterface::Receive(char *buffer, uint32_t *length) {
  if (!buffer || !length || *length == 0) return 1;
  // A link built without replies hands back an empty string and length 0 and leaves the bus alone.
  if (noReply_) {
    buffer[0] = 0;
    *length = 0;
    return 0;
  }
  uint32_t replyLength = 0;
  // A reply longer than the caller's buffer is refused before any of its bytes are read.
  if (!ReadWord(kReplyLengthRegister, replyLength) || replyLength > *length) return 1;
  const uint8_t reg = kReplyRegister;
  if (controller_.I2CBurstWrite(kDevice, 1, &reg) != RC_SUCCESS) return 1;
  if (controller_.HostI2CBurstRead(kDevice, *length, reinterpret_cast<uint8_t *>(buffer), false) != RC_SUCCESS) return 1;
  return 0;
}

uint32_t TUSBDravoDDGCommInterface::Reset() {
  return controller_.I2CWrite(kDevice, kControlRegister, kControlReset) == RC_SUCCESS ? 0 : 1;
}

uint32_t TUSBDravoDDGCommInterface::ReadDDGErrorIndex(uint32_t *index) {
  uint32_t value = 0;
  if (!index || !ReadWord(kErrorIndexRegister, value)) return 1;
  *index = value;
  return 0;
}

namespace {

// The text's lines as they go out, with the progress reported after each.
class TLineSender {
 public:
  TLineSender(TDDGSendContext &context, NivraUtility::TNivraProgress *progress, size_t total)
      : c_(context), progress_(progress), total_(total) {}

  void Report(size_t sent) {
    if (!progress_) return;
    // An empty text has nothing left to send.
    const int percent = total_ == 0 ? 100 : static_cast<int>(static_cast<double>(sent) / double(total_) * 100.0);
    progress_->Notify(percent, "Hello");
  }

  // 0 sent (or nothing to send), 1 failed.
  uint32_t Send(std::string &line, uint32_t commands) {
    // Counted before the carriage return is added and whether or not the transfer works, so
    // progress follows the text consumed.
    sent_ += line.size();
    Report(sent_);
    // Cleared for each line so that the callback cannot see the previous line's reply.
    std::memset(c_.Reply, 0, sizeof c_.Reply);
    bool failed = false;
    // An empty or one-character line makes no transfer and no callback, and counts as success.
    if (line.size() > 1) {
      line += '\r';
      uint32_t length = static_cast<uint32_t>(line.size());
      uint32_t count = commands;
      failed = c_.Comm->Send(line.c_str(), &length, &count) != 0;
      if (!failed) {
        // Set afresh for each line, because Receive may overwrite it.
        uint32_t replyLength = TDDGSendContext::kReplySize;
        failed = c_.Comm->Receive(c_.Reply, &replyLength) != 0;
      }
      if (c_.LineCallback) c_.LineCallback(c_.CallbackContext, line.c_str(), c_, failed);
    }
    // The caller goes on building in the same string, so it must be empty again; the command count
    // is a copy, which the caller resets itself.
    line.clear();
    return failed ? 1 : 0;
  }

  size_t sent() const { return sent_; }

 private:
  TDDGSendContext &c_;
  NivraUtility::TNivraProgress *progress_;
  size_t total_;
  size_t sent_ = 0;
};

}  // namespace

uint32_t SendDDGCommands(TDDGSendContext &context, const char *text, NivraUtility::TNivraProgress *progress) {
  if (!context.Comm || !text) return 1;
  // A command may hold limit - 1 characters, which leaves room for the carriage return; the floor
  // of 2 keeps that at one character or more.
  const uint32_t limit = context.MaxLineLength < 2 ? 2 : context.MaxLineLength;
  const size_t total = std::strlen(text);
  TLineSender sender(context, progress, total);
  if (total == 0) {
    // Nothing to send (a gate mode without commands): all of it went.
    sender.Report(0);
    return 0;
  }
  std::string line, segment;
  uint32_t commands = 0;
  uint32_t result = 0;
  size_t i = 0;
  while (i < total) {
    segment.clear();
    bool terminated = false;
    char terminator = 0;
    for (;;) {
      if (i >= total) {  // the end of the text ends the last segment
        terminated = true;
        break;
      }
      const unsigned char ch = static_cast<unsigned char>(text[i]);
      // Tested before the length check, so a command of exactly limit - 1 characters followed by a
      // terminator is still accepted.
      if (ch == '\n' || ch == ';') {
        terminated = true;
        terminator = static_cast<char>(ch);
        break;
      }
      if (segment.size() >= limit - 1) break;
      segment += (context.ReplaceControlChars && (ch < 32 || ch >= 128)) ? ' ' : static_cast<char>(ch);
      ++i;
    }
    if (terminated) {
      // With limit 60 and 50 characters built, a command of 9 is joined (50 + 1 + 9 = 60), while
      // one of 10 sends the line and starts the next.
      const size_t room = line.empty() ? limit : limit - line.size();
      if (segment.empty()) {
        // Nothing between two terminators: the ';' that ends a line's last command is not sent.
      } else if (segment.size() >= room) {
        if (sender.Send(line, commands) != 0) result = 1;
        line = segment;
        commands = 1;
      } else {
        if (!line.empty()) line += ';';
        line += segment;
        ++commands;
      }
      if (terminator == '\n' || line.size() >= kLineSendThreshold) {
        if (sender.Send(line, commands) != 0) result = 1;
        commands = 0;
      }
      // At the end of the text there is no terminator to step over.
      if (terminator != 0) ++i;
    } else {
      // A command longer than a line: what was built goes, the command is dropped.
      result = 2;
      if (sender.Send(line, commands) != 0 && result == 0) result = 1;
      commands = 0;
    }
    if (result != 0 && context.StopOnError) break;
  }
  // A last line without a newline is still unsent here, and goes out only if nothing before it
  // failed.
  if (result != 0) return result;
  sender.Report(sender.sent() + line.size());
  return sender.Send(line, commands);
}

}  // namespace qpcam
