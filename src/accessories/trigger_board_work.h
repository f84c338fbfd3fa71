// The work of the trigger-board exports on the current trigger index: its DeviceTrigger, the
// board behind it and the handles given to the host.
//
// Threads: the calls that reach a device hold TriggerDeviceMutex(), so a shut-down on another
// thread cannot free the device under them.
#pragma once

#include <cstdint>

namespace qpcam {

// The guard of the board exports: 20075 while the current trigger index is not initialised.
uint32_t CheckTriggerInitialised();

uint32_t ForceTriggers(int32_t count, int32_t interval, int32_t width);
uint32_t GiveAllTriggersFired(uint8_t *fired);
uint32_t GiveTriggersFired(int32_t *number);
// A vendor-type, device-recipient transfer; direction 0 out, 1 in.
uint32_t TriggerVendorRequest(uint8_t request, uint16_t value, uint16_t index, uint32_t length, uint8_t direction,
                              uint8_t *buffer);
// Reads the parameter block, puts the number into bytes 5 and 6 and writes it back between the
// unlock and lock requests; the first failed transfer ends it with 20003.
uint32_t WriteTriggerSerialNumber(uint16_t number);
uint32_t ReadTriggerSerialNumber(int32_t *number);
uint32_t TriggerI2CWrite(uint8_t address, uint8_t byte1, uint8_t byte2);

// The host's handles: index + 1001, made on the first request.
uint32_t CountAvailableTriggers(int32_t *count);
uint32_t GiveTriggerHandle(uint32_t index, int32_t *handle);
uint32_t SelectTrigger(int32_t handle);
uint32_t GiveCurrentTriggerHandle(int32_t *handle);

}  // namespace qpcam
