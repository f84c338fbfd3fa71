// The work of the raw device access service exports: the card's ports and byte memory, the head's
// internal I2C bus, vendor requests, the auxiliary ports, the raw frame metadata, the cooler's
// automatic configuration and the Camera Link registers. Called by the exports of the "Service
// exports: raw device access" section after their checks, with ApiLock held.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The card's I/O ports (a USB head has none: reads give 0, writes succeed). 20002.
uint32_t Inport(const TSettingCamera &camera, uint32_t port, uint16_t &value);
uint32_t Inportb(const TSettingCamera &camera, uint32_t port, uint8_t &value);
uint32_t Outport(const TSettingCamera &camera, uint32_t port, uint16_t value);
uint32_t Outportb(const TSettingCamera &camera, uint32_t port, uint8_t value);
// The card's byte memory (a USB head reads 0); the device's status.
uint32_t NvramRead(const TSettingCamera &camera, int32_t address, uint8_t &value);
uint32_t NvramWrite(const TSettingCamera &camera, int32_t address, uint8_t value);
// The internal bus, whatever the external-bus flag says; the controller's status.
uint32_t InternalI2CBurstWrite(const TSettingCamera &camera, uint8_t device, uint32_t length, const uint8_t *data);
uint32_t InternalI2CBurstRead(const TSettingCamera &camera, uint8_t device, uint32_t length, uint8_t *data);
// The camera's external-bus flag. 20002.
uint32_t EnableExternalI2CBus(const TSettingCamera &camera, uint32_t enable);
uint32_t GetExternalI2CBusStatus(const TSettingCamera &camera, uint32_t &enabled);
// One vendor request, its fields already bounded to the wire's widths; the device's status (0 on
// a PCI camera, which has none).
uint32_t VendorRequest(const TSettingCamera &camera, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                       uint32_t direction, uint8_t *buffer);
// Command 12 (port, state) to the card's micro-controller (a USB head succeeds without one).
uint32_t OutAuxPort(const TSettingCamera &camera, uint32_t port, uint32_t state);
// The running count of images with metadata and the absolute tick of image index; the device's
// answer as a status code (20992 metadata off or a PCI camera, 20001 no history, 20156 outside
// the window).
uint32_t GetRawMetaDataInfo(const TSettingCamera &camera, uint32_t &count, uint64_t &tick, uint32_t index);
// The cooler's automatic configuration: written from enabled and value, or read into them.
uint32_t AutoCoolingConfig(const TSettingCamera &camera, bool write, uint32_t &enabled, float &value);
// Registers 188 (mode) and 189 (setting) of the head's FPGA, then the block [191, count - 1 low,
// high]; the first failing write ends it. The status of the last transfer made.
uint32_t SetCameraLinkSettings(const TSettingCamera &camera, uint32_t mode, uint32_t setting, int32_t count);

}  // namespace qpcam::service
