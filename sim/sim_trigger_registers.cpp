/*
 * Keeps a count and the last value for two trigger registers, and lets tests switch the ready
 * bits. Record takes the FPGA's register writes and ignores the other registers; GetTriggerKey
 * reads the result through writes() and last(). The ready flag is separate state that Record does
 * not touch.
 */
#include "sim_trigger_registers.h"

#include <strings.h>

#include "sim_fpga.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

}  // namespace

void SimTriggerRegisters::Record(uint8_t reg, uint8_t value) {
  // Both registers share the code below through this pointer, which stays null for the others.
  Entry *entry = reg == kInvertRegister ? &invert_ : reg == kSoftwareTriggerRegister ? &softwareTrigger_ : nullptr;
  if (!entry) return;
  ++entry->writes;
  entry->last = value;
}

uint32_t SimTriggerRegisters::writes(uint8_t reg) const {
  return reg == kInvertRegister ? invert_.writes : reg == kSoftwareTriggerRegister ? softwareTrigger_.writes : 0;
}

// The result is wider than a register, so -1 (nothing written yet) stays distinct from a written
// 255.
int32_t SimTriggerRegisters::last(uint8_t reg) const {
  return reg == kInvertRegister ? invert_.last : reg == kSoftwareTriggerRegister ? softwareTrigger_.last : -1;
}

bool SetTriggerKey(SimUsbHead &head, const char *key, int64_t value) {
  if (!Is(key, "TriggerReady")) return false;
  head.fpga().trigger().set_ready(value != 0);
  return true;
}

bool GetTriggerKey(SimUsbHead &head, const char *key, int64_t &value) {
  const SimTriggerRegisters &t = head.fpga().trigger();
  if (Is(key, "Register50Writes")) value = t.writes(SimTriggerRegisters::kInvertRegister);
  else if (Is(key, "Register50Last")) value = t.last(SimTriggerRegisters::kInvertRegister);
  else if (Is(key, "Register127Writes")) value = t.writes(SimTriggerRegisters::kSoftwareTriggerRegister);
  else if (Is(key, "Register127Last")) value = t.last(SimTriggerRegisters::kSoftwareTriggerRegister);
  else return false;
  return true;
}

}  // namespace qpsim
