// The command exchange with a PCI card's micro-controller: a four-word command written into the
// card's mailbox registers, an optional data block moved word by word (or byte by byte), and a
// reply of three words. The controller (Micro) calls SendCommand with its own state; USB heads and
// demo mode have no mailbox and succeed at once.
//
// Threads: one exchange at a time per camera, held by the camera's command lock for the whole
// exchange (lock order: ApiLock, then the temperature lock, then the command lock).
#pragma once

#include <cstddef>
#include <cstdint>

class TCriticalSection;

namespace qpcam {

class Device;

struct MicroCommand {
  uint32_t opcode = 0;
  uint32_t param1 = 0;  // most block commands: the block length in bytes
  uint32_t param2 = 0;  // the block length for opcodes 29, 30, 32 and 34
  uint32_t param3 = 0;
};

struct MicroReply {
  // Bits 0-30 echo the opcode; bit 31 set means the command succeeded.
  uint32_t status = 0;
  // Bit 31 clear: the controller's error code; set: the first result value.
  uint32_t value1 = 0;
  uint32_t value2 = 0;  // the low 24 bits of incoming register 4
  uint32_t word3 = 0;   // always 0 after an exchange
};

constexpr uint32_t kReplySucceeded = 0x80000000u;
constexpr uint32_t kReplyOpcodeMask = 0x7FFFFFFFu;
constexpr uint32_t kDefaultCommandTimeoutMs = 500;
// After the time-out a wait still makes this many polls before it gives up.
constexpr uint32_t kPollsAfterTimeout = 10000;

// Opcodes whose handling differs (the others only carry parameters or a word block).
enum MicroOpcode : uint32_t {
  kOpLoadProgramText = 1,  // block words arrive big-endian from the program file
  kOpI2CWrite = 27,
  kOpI2CRead = 28,
  kOpI2CBurstWrite = 29,  // block byte by byte; second reply
  kOpI2CBurstRead = 30,   // bytes come back one per reply
  kOpStepperMove = 32,    // second reply
  kOpStepperRampMove = 34,  // second reply
  // A register of an FPGA device written through the card (param1 device, param2 register, param3
  // value); 41 itself is the software trigger. 42 to 45 write the exposure control register 249 of
  // device 112 and announce 1 to 4 exposure-table blocks to follow.
  kOpFpgaRegisterWrite = 41,
  kOpExposureControlFirst = 42,
  kOpExposureControlLast = 45,
};

// What the exchange needs of the controller.
struct MicroMailboxLink {
  Device *device = nullptr;
  TCriticalSection *commandLock = nullptr;  // the camera's CommandLocks entry
  int32_t demoMode = 0;
  bool isUSB = false;
  uint32_t cardInitialised = 0;
  uint32_t commandTimeoutMs = kDefaultCommandTimeoutMs;
};

// The exchange. data, when not null, holds dataSize bytes; a command whose block would not fit
// in it is refused (20013) before the card is touched. The reply is zeroed first, so it always
// holds defined words (those read before a failure, zeros for the rest).
uint32_t SendCommand(const MicroMailboxLink &link, const MicroCommand &command, MicroReply &reply, uint8_t *data,
                     size_t dataSize);

// The block routines: each element waits for outgoing register 1, goes out through it and is
// handed over. A time-out or a failed hand-over ends the block early (status says which); the sum
// of the elements sent is returned. Words are taken little-endian from the block; a last partial
// word is padded with zeros.
uint32_t SendBlockWords(const MicroMailboxLink &link, const uint8_t *data, uint32_t length, uint32_t &status);
uint32_t SendBlockBytes(const MicroMailboxLink &link, const uint8_t *data, uint32_t length, uint32_t &status);
// Sends the checksum that closes a block; 20013 when register 1 does not come free, the hand-over's
// failure when it fails.
uint32_t FinishBlockTransfer(const MicroMailboxLink &link, uint32_t checksum);

}  // namespace qpcam
