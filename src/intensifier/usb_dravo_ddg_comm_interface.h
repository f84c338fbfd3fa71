// The register link that carries the T564 command text to the delay generator inside the USB
// intensified head (I2C device 112, registers 220 to 227), one line at a time, and the sender that
// cuts a text into lines.
//
// Threads: no shared state; callers serialise a camera's transfers (the camera's CameraLocks entry
// or the preparation's ApiLock) and build one link object per text.
#pragma once

#include <cstdint>
#include <string>

namespace NivraUtility {
class TNivraProgress;
}

namespace qpcam {

class Micro;

class ICommunicationInterface {
 public:
  virtual ~ICommunicationInterface() = default;
  // 0 success, 1 failure.
  virtual uint32_t Send(const char *line, uint32_t *length, uint32_t *commandCount) = 0;
  virtual uint32_t Receive(char *buffer, uint32_t *length) = 0;
};

class TUSBDravoDDGCommInterface final : public ICommunicationInterface {
 public:
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr uint32_t kPollIntervalMs = 2;
  TUSBDravoDDGCommInterface(Micro &controller, bool noReply, uint32_t timeoutMs = kTimeoutMs,
                            uint32_t pollIntervalMs = kPollIntervalMs)
      : controller_(controller), noReply_(noReply), timeoutMs_(timeoutMs), pollIntervalMs_(pollIntervalMs) {}

  uint32_t Send(const char *line, uint32_t *length, uint32_t *commandCount) override;
  uint32_t Receive(char *buffer, uint32_t *length) override;
  // Ends a transfer; 0 success, 1 failure.
  uint32_t Reset();
  // The 1-based index of the command of the last line that failed (0: none); 0 success, 1 failure.
  uint32_t ReadDDGErrorIndex(uint32_t *index);

 private:
  uint32_t WaitForCompletion();
  bool WriteWord(uint8_t reg, uint32_t value);
  bool ReadWord(uint8_t reg, uint32_t &value);

  Micro &controller_;
  bool noReply_;
  uint32_t timeoutMs_;
  uint32_t pollIntervalMs_;
};

struct TDDGSendContext;
using TDDGLineCallback = void (*)(void *context, const char *line, TDDGSendContext &send, bool failed);

struct TDDGSendContext {
  static constexpr uint32_t kReplySize = 62;
  char Reply[kReplySize] = {};
  ICommunicationInterface *Comm = nullptr;
  uint8_t StopOnError = 0;
  TDDGLineCallback LineCallback = nullptr;
  void *CallbackContext = nullptr;
  uint32_t MaxLineLength = 60;
  uint8_t ReplaceControlChars = 1;
};

// 0 every line went, 1 a line failed (or no link or text), 2 a command was longer than a line.
uint32_t SendDDGCommands(TDDGSendContext &context, const char *text, NivraUtility::TNivraProgress *progress);

}  // namespace qpcam
