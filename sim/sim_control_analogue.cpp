// The control interface's view of the analogue devices (sim_analogue.h).
#include <algorithm>
#include <mutex>

#include "sim_analogue.h"
#include "sim_bus.h"
#include "sim_control.h"
#include "sim_fpga.h"
#include "sim_usb_head.h"

using qpsim::SimBus;
using qpsim::SimUsbHead;

namespace {

// A negative index stops here, because the cast would turn -1 into a huge unsigned one. Callers
// take the bus mutex first and keep it while they use the pointer, and they handle null as an
// unknown head.
SimUsbHead *Head(int head) { return head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head)); }

}  // namespace

extern "C" {

int32_t qpcam_sim_dac(int head, uint8_t device, uint8_t command) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = Head(head);
  // The cast gives null for a device of another kind as well as for a null pointer, so both end in
  // -1, as does an unknown head.
  auto *dac = h ? dynamic_cast<qpsim::SimDac *>(h->Device(device)) : nullptr;
  return dac ? dac->word(command) : -1;
}

int32_t qpcam_sim_front_end(int head, uint32_t frontEnd, uint32_t r) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = Head(head);
  return h ? h->fpga().front_end(frontEnd, r) : -1;
}

uint32_t qpcam_sim_fpga_block(int head, uint8_t first, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = Head(head);
  if (!h) return 0;
  const std::vector<uint8_t> &values = h->fpga().block(first);
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(values.size(), capacity));
  for (uint32_t i = 0; out && i < n; ++i) out[i] = values[i];
  // This is the full size, not the number copied: a block of 10 values with capacity 4 copies four
  // and returns 10. A null out therefore just asks for the size.
  return static_cast<uint32_t>(values.size());
}

int32_t qpcam_sim_ddg_line(int head, uint32_t index, char *out, uint32_t capacity, uint32_t *commands) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = Head(head);
  if (!h) return -1;
  const auto &lines = h->fpga().ddg_link().lines();
  if (index >= lines.size()) return -1;
  const std::string &text = lines[index].text;
  if (out && capacity > 0) {
    // One byte is kept for the terminator: a 12-character line with capacity 8 gives 7 characters
    // and a zero, and still returns 12. The test above keeps capacity - 1 from wrapping at 0.
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = '\0';
  }
  if (commands) *commands = lines[index].commands;
  return static_cast<int32_t>(text.size());
}

int qpcam_sim_timing_row(int head, uint8_t row, uint8_t *out4) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = Head(head);
  auto *chip = h ? dynamic_cast<qpsim::SimTimingChip *>(h->Device(0x71)) : nullptr;
  if (!chip || !out4) return -1;
  const auto &bytes = chip->row(row);
  for (int i = 0; i < 4; ++i) out4[i] = bytes[i];
  return 0;
}

}  // extern "C"
