/*
 * Puts the process-wide 1-Wire context behind its lock and checks its state before use.
 * InitOneWire has to succeed first; until then the count, index, id and mode functions answer
 * RC_ONEWIRE_NOT_INITIALIZED. An answer about the context holds only until the lock is released,
 * since another Init or a camera shut-down can clear the list.
 */
#include "accessories/one_wire_work.h"

#include <algorithm>

#include "core/camera_table.h"

namespace qpcam {

uint32_t InitOneWire(uint8_t address) {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  // The lookup is made under the lock, so DropOneWireController runs either before it or after
  // Init has finished, not in between.
  Micro *controller = CameraTable().Controllers[CurrentCamera()];
  if (!controller) return RC_NOT_INITIALIZED;
  return context.Init(controller, address);
}

uint32_t OneWireDeviceCount() {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  return context.initialised() ? context.count() : RC_ONEWIRE_NOT_INITIALIZED;
}

uint32_t CheckOneWireIndex(int32_t device) {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  if (!context.initialised()) return RC_ONEWIRE_NOT_INITIALIZED;
  if (device < 0 || static_cast<uint32_t>(device) >= context.count()) return RC_ONEWIRE_NO_DEVICE;
  return RC_SUCCESS;
}

uint32_t CheckOneWireSlave(int32_t device) {
  return WithOneWireSlave(device, [](OWSlave &) { return RC_SUCCESS; });
}

uint32_t GiveOneWireDeviceId(int32_t device, uint8_t *id) {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  if (!context.initialised()) return RC_ONEWIRE_NOT_INITIALIZED;
  if (device < 0 || static_cast<uint32_t>(device) >= context.count()) return RC_ONEWIRE_NO_DEVICE;
  const OWRomId &rom = context.rom(static_cast<uint32_t>(device));
  // Copies eight bytes, family code first, so id needs room for them; a chip of an unknown family
  // is served too.
  std::copy(rom.begin(), rom.end(), id);
  return RC_SUCCESS;
}

uint32_t SetOneWireTransmissionMode(uint16_t mode) {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  if (!context.initialised()) return RC_ONEWIRE_NOT_INITIALIZED;
  context.SetTransmissionMode(mode);
  return RC_SUCCESS;
}

}  // namespace qpcam
