/*
 * Carries the host's trigger-board calls to the board at the current trigger index. A call that
 * reaches a device takes TriggerDeviceMutex(), turns the index into an open DeviceTrigger and
 * gives RC_NOT_INITIALIZED when there is none; its control transfers then go through
 * TheTriggerBoard() under the device's own handle id. The handle functions take no lock and work
 * on atomics in the camera table. A handle must be given by GiveTriggerHandle before SelectTrigger
 * can match it, and the selection sets the index that the device calls use.
 */
#include "accessories/trigger_board_work.h"

#include <cstring>
#include <mutex>

#include "accessories/trigger_board.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "core/system_selection.h"
#include "qpcam/qpcam.h"
#include "transport/device_trigger.h"
#include "transport/usb_device_list.h"
#include "transport/usb_settings.h"

namespace qpcam {

namespace {

constexpr uint8_t kRequestParameterBlock = 178;
constexpr uint16_t kParameterBlockIndex = 81;
constexpr uint8_t kRequestUnlock = 193;
constexpr uint8_t kRequestLock = 194;
constexpr uint32_t kParameterBlockBytes = 32;
// Index 0 gives 1001, so a given handle is not 0, the value that marks an index without one.
constexpr int32_t kFirstHostHandle = 1001;

// The current index's device, or null; the caller holds TriggerDeviceMutex().
DeviceTrigger *CurrentDevice() {
  // The index is read once, so the range check, the open flag and the pointer concern the same
  // board even when SelectTrigger stores another index meanwhile.
  const uint32_t index = CameraTable().CurrentTriggerIndex.load();
  if (index >= kMaxTriggerBoards || !CameraTable().TriggerOpen[index].load()) return nullptr;
  return CameraTable().TriggerDevices[index];
}

uint32_t Transfer(const DeviceTrigger &device, uint8_t direction, uint8_t request, uint16_t value, uint16_t index,
                  uint32_t length, uint8_t *buffer) {
  // The type and recipient keep their defaults, 2 and 0. The board is addressed by the device's
  // handle id, which is a different number from the host's handle.
  TVendorSetup setup;
  setup.direction = direction;
  setup.request = request;
  setup.value = value;
  setup.index = index;
  return TheTriggerBoard().VendorRequest(device.handleId(), length, buffer, setup);
}

}  // namespace

// Takes no lock, so the answer can be out of date when the caller acts on it; the device calls
// check again under the mutex.
uint32_t CheckTriggerInitialised() {
  const uint32_t index = CameraTable().CurrentTriggerIndex.load();
  return index < kMaxTriggerBoards && CameraTable().TriggerOpen[index].load() ? RC_SUCCESS : RC_NOT_INITIALIZED;
}

uint32_t ForceTriggers(int32_t count, int32_t interval, int32_t width) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  return device ? device->StartForcedTriggers(count, interval, width) : RC_NOT_INITIALIZED;
}

uint32_t GiveAllTriggersFired(uint8_t *fired) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  if (!device) return RC_NOT_INITIALIZED;
  *fired = device->done();
  return RC_SUCCESS;
}

uint32_t GiveTriggersFired(int32_t *number) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  if (!device) return RC_NOT_INITIALIZED;
  *number = device->pulsesMade();
  return RC_SUCCESS;
}

uint32_t TriggerVendorRequest(uint8_t request, uint16_t value, uint16_t index, uint32_t length, uint8_t direction,
                              uint8_t *buffer) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  if (!device) return RC_NOT_INITIALIZED;
  return Transfer(*device, direction, request, value, index, length, buffer);
}

uint32_t WriteTriggerSerialNumber(uint16_t number) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  if (!device) return RC_NOT_INITIALIZED;
  uint8_t block[kParameterBlockBytes] = {};
  uint8_t unlock[kUnlockTextLength];
  // A copy, because the transfer takes a writable buffer.
  std::memcpy(unlock, kTriggerBoardUnlockText, kUnlockTextLength);
  // A block that was not read is never written back.
  if (Transfer(*device, 1, kRequestParameterBlock, 0, kParameterBlockIndex, sizeof block, block) != RC_SUCCESS) {
    return RC_DEVICE_NOT_OPEN;
  }
  // High byte first: 4660 (0x1234) is stored as 18 and 52, and ReadTriggerSerialNumber gets 18 *
  // 256 + 52 = 4660 back. The other 30 bytes go back as they were read.
  block[5] = static_cast<uint8_t>(number >> 8);
  block[6] = static_cast<uint8_t>(number & 0xFF);
  // The unlock comes after the read, so a failed read ends the call before the board is unlocked.
  if (Transfer(*device, 0, kRequestUnlock, 0, 0, sizeof unlock, unlock) != RC_SUCCESS) return RC_DEVICE_NOT_OPEN;
  if (Transfer(*device, 0, kRequestParameterBlock, 0, kParameterBlockIndex, sizeof block, block) != RC_SUCCESS) {
    return RC_DEVICE_NOT_OPEN;
  }
  if (Transfer(*device, 0, kRequestLock, 0, 0, sizeof unlock, unlock) != RC_SUCCESS) return RC_DEVICE_NOT_OPEN;
  return RC_SUCCESS;
}

uint32_t ReadTriggerSerialNumber(int32_t *number) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  if (!device) return RC_NOT_INITIALIZED;
  uint8_t block[kParameterBlockBytes] = {};
  if (Transfer(*device, 1, kRequestParameterBlock, 0, kParameterBlockIndex, sizeof block, block) != RC_SUCCESS) {
    return RC_DEVICE_NOT_OPEN;
  }
  *number = block[5] * 256 + block[6];
  return RC_SUCCESS;
}

uint32_t TriggerI2CWrite(uint8_t address, uint8_t byte1, uint8_t byte2) {
  std::lock_guard<std::mutex> lock(TriggerDeviceMutex());
  DeviceTrigger *device = CurrentDevice();
  if (!device) return RC_NOT_INITIALIZED;
  return TheTriggerBoard().I2CWrite(device->handleId(), address, byte1, byte2);
}

uint32_t CountAvailableTriggers(int32_t *count) {
  *count = static_cast<int32_t>(CountTriggerBoards());
  return RC_SUCCESS;
}

uint32_t GiveTriggerHandle(uint32_t index, int32_t *handle) {
  std::atomic<int32_t> &slot = CameraTable().TriggerHandles[index];
  int32_t expected = 0;
  // Only a 0 is replaced, so repeated or simultaneous requests for one index all get the same
  // handle. The index is used as a subscript as it comes and must be in range before the call.
  slot.compare_exchange_strong(expected, static_cast<int32_t>(index) + kFirstHostHandle);
  *handle = slot.load();
  return RC_SUCCESS;
}

uint32_t SelectTrigger(int32_t handle) {
  LOG_DEBUG("Max Systems = %d\n", static_cast<int>(kMaxTriggerBoards));
  bool found = false;
  for (uint32_t i = 0; i < kMaxTriggerBoards; ++i) {
    const int32_t given = CameraTable().TriggerHandles[i].load();
    LOG_DEBUG("SystemHandle[%d] = %ld\n", static_cast<int>(i), static_cast<long>(given));
    // The test for 0 keeps a handle of 0 from matching an index that has none yet. Whether the
    // board is open plays no part here; the device calls find that out.
    if (given != 0 && given == handle) {
      CameraTable().CurrentTriggerIndex.store(i);
      found = true;
    }
  }
  return found ? RC_SUCCESS : RC_P1_INVALID;
}

uint32_t GiveCurrentTriggerHandle(int32_t *handle) {
  // The host gets 0 both for an index out of range and for one whose handle was not requested yet.
  const uint32_t index = CameraTable().CurrentTriggerIndex.load();
  *handle = index < kMaxTriggerBoards ? CameraTable().TriggerHandles[index].load() : 0;
  return RC_SUCCESS;
}

}  // namespace qpcam
