/*
 * Writes a gate delay and width, given in picoseconds, to a delay generator on the GPIB bus. The
 * board and the address come from the event record, and the interface is cleared and the
 * instrument put in remote mode before any text goes out. The kind in the record then picks the
 * command set, with its own unit and its own way of stating the width.
 */
#include "intensifier/external_ddg_times.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "accessories/gpib_library.h"
#include "transport/driver_event_record.h"

namespace qpcam {

namespace {

constexpr int32_t kEndMode = 1;
constexpr int32_t kReplyTermination = 0x100;
constexpr int32_t kTimeoutOption = 3;
constexpr int32_t kOneSecond = 11;
constexpr int32_t kReplySize = 10;

// Whole nanoseconds, the fraction cut (a time beyond the 64-bit range is held at its end).
long long WholeNanoseconds(double ps) {
  const double ns = std::trunc(ps / 1000.0);
  // Only NaN differs from itself, so this is the NaN test.
  if (!(ns == ns)) return 0;
  // The bounds lie just inside the 64-bit range of about 9.22e18, which keeps the cast below from
  // overflowing. An ordinary value such as 1500 ps is cut to 1 ns.
  if (ns >= 9.2e18) return INT64_MAX;
  if (ns <= -9.2e18) return INT64_MIN;
  return static_cast<long long>(ns);
}

}  // namespace

std::string ExternalDDGSeconds(double ps) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", ps * 1e-12);
  return text;
}

void SendExternalDDGTimes(TDriverEventRecord &record, double delay, double width, uint8_t delayOnly) {
  const int32_t board = record.GPIBBoard.load();
  const int16_t address = record.GPIBAddress.load();
  if (board < 0 || address < 1) return;
  const std::shared_ptr<TGpibLibrary> gpib = TGpibLibrary::Current();
  if (!gpib || !gpib->usable()) return;
  const TGpibLibrary::Functions &f = gpib->functions();
  const uint16_t instrument = static_cast<uint16_t>(address);
  const auto send = [&](const std::string &text) {
    f.kv_Send(board, instrument, text.data(), static_cast<int32_t>(text.size()), kEndMode);
  };
  char reply[kReplySize] = {};

  f.kv_SendIFC(board);
  f.kv_ibconfig(board, kTimeoutOption, kOneSecond);
  // EnableRemote takes a list of addresses that kNoAddress ends.
  const uint16_t addresses[2] = {instrument, TGpibLibrary::kNoAddress};
  f.kv_EnableRemote(board, addresses);

  switch (record.ExternalDDGKind.load()) {
    case 0: {
      send("dt 5,1," + ExternalDDGSeconds(delay));
      if (!delayOnly) send("dt 6,5," + ExternalDDGSeconds(width));
      send("ES");
      int16_t status = 0;
      f.kv_ReadStatusByte(board, instrument, &status);
      f.kv_Receive(board, instrument, reply, kReplySize, kReplyTermination);
      // When the library's status word has its error bit set after the first receive, the reply is
      // read a second time. Its text is not used.
      if (f.kv_getibsta() & TGpibLibrary::kErrorBit) f.kv_Receive(board, instrument, reply, kReplySize, kReplyTermination);
      break;
    }
    case 1: {
      char text[64];
      std::snprintf(text, sizeof text, "C\nC%.10lld\n", WholeNanoseconds(delay));
      send(text);
      // The D text carries the end of the gate, not its width, so it moves with the delay and is
      // sent even when delayOnly is set. A delay of 1000000 ps and a width of 500000 ps give
      // C0000001000 and D0000001500.
      std::snprintf(text, sizeof text, "D\nD%.10lld\n", WholeNanoseconds(delay + width));
      send(text);
      send("ES");
      f.kv_Receive(board, instrument, reply, kReplySize, kReplyTermination);
      break;
    }
    case 2:
      send(":pulse1:delay " + ExternalDDGSeconds(delay));
      if (!delayOnly) send(":pulse1:width " + ExternalDDGSeconds(width));
      break;
    default:
      break;
  }
}

}  // namespace qpcam
