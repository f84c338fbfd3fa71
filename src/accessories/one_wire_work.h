// The work of the OW exports on the process-wide 1-Wire context.
#pragma once

#include <cstdint>
#include <mutex>

#include "accessories/one_wire.h"
#include "qpcam/qpcam.h"

namespace qpcam {

// A search through the bridge at this address on the current camera's controller.
uint32_t InitOneWire(uint8_t address);
// The device count, or 20154 before a completed OWInit.
uint32_t OneWireDeviceCount();
// 20154 before a completed OWInit, 20155 for an index not below the count.
uint32_t CheckOneWireIndex(int32_t device);
// CheckOneWireIndex, then 20152 for a chip of an unknown family (it has no slave).
uint32_t CheckOneWireSlave(int32_t device);
uint32_t GiveOneWireDeviceId(int32_t device, uint8_t *id);
uint32_t SetOneWireTransmissionMode(uint16_t mode);

// Runs one operation on a device's slave under the context's lock (checked again there: a camera
// shut-down may have dropped the context since the export's guard).
template <class Operation>
uint32_t WithOneWireSlave(int32_t device, Operation &&operation) {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  if (!context.initialised()) return RC_ONEWIRE_NOT_INITIALIZED;
  if (device < 0 || static_cast<uint32_t>(device) >= context.count()) return RC_ONEWIRE_NO_DEVICE;
  OWSlave *slave = context.slave(static_cast<uint32_t>(device));
  if (!slave) return RC_ONEWIRE_INDEX_ERROR;
  return operation(*slave);
}

}  // namespace qpcam
