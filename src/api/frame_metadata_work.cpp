/*
 * Fetches what the current camera's device has recorded beside its frames and turns the device's
 * small result numbers into status codes. Each call looks the camera up anew in the camera table,
 * and an index outside the table counts as no camera. The range reads go frame by frame and stop
 * at the first failure. The IRIG and metadata reads pass through a zeroed local buffer, so a
 * failed read cannot hand the host half a record.
 */
#include "api/frame_metadata_work.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "transport/device.h"

namespace qpcam::frame_metadata {

namespace {

Device *CurrentDevice() {
  const uint32_t index = CurrentCamera();
  Micro *controller = index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
  return controller ? controller->device() : nullptr;
}

const TCameraTypeRecord *CurrentType() {
  const uint32_t index = CurrentCamera();
  return index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
}

}  // namespace

uint32_t Translate(uint32_t result) {
  // Result 2 has no case of its own and becomes RC_ERROR together with numbers not known here.
  switch (result) {
    case 0: return RC_SUCCESS;
    case 1: return RC_NOT_AVAILABLE;
    case 3: return RC_METADATA_UNAVAILABLE;
    default: return RC_ERROR;
  }
}

int32_t MSTimingsEnabled() {
  const uint32_t index = CurrentCamera();
  Micro *controller = index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
  // The state can hold more than 0 and 1; the host sees only whether it is zero.
  return controller && controller->metadataState.load() != 0 ? 1 : 0;
}

bool OnPciCard() {
  const uint32_t index = CurrentCamera();
  Micro *controller = index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
  // A PCI controller whose device is absent also gives false.
  return controller && !controller->isUSB && controller->device();
}

bool MetadataCapable() {
  const TCameraTypeRecord *type = CurrentType();
  return type && type->MetadataCapable;
}

bool IrigCapable() {
  const TCameraTypeRecord *type = CurrentType();
  return type && type->IRIGCapable;
}

uint32_t MSTimingsData(SYSTEMTIME *start, float *differences, int32_t images) {
  Device *device = CurrentDevice();
  if (!device) return RC_ERROR;
  // A negative count never matches the frames recorded.
  if (images < 0) return RC_METADATA_UNAVAILABLE;
  return Translate(device->GetMSTimingsData(start, differences, static_cast<uint32_t>(images)));
}

uint32_t MetaDataInfo(SYSTEMTIME *start, float *timeFromStart, uint32_t index) {
  Device *device = CurrentDevice();
  *timeFromStart = 0.0f;
  if (!device) return RC_ERROR;
  return Translate(device->GetMetaDataInfo(start, timeFromStart, index));
}

uint32_t RelativeImageTimes(uint32_t first, uint32_t last, uint64_t *array) {
  Device *device = CurrentDevice();
  if (!device) return RC_ERROR;
  // k has 64 bits because last may be the largest 32-bit value: a 32-bit counter would wrap to 0
  // after it and the loop would not end. The device counts from 0, so frames 3 to 5 ask for 2, 3
  // and 4.
  for (uint64_t k = first; k <= last; ++k) {
    const uint32_t result = device->GetRelativeImageTimes(array++, static_cast<uint32_t>(k - 1));
    // Elements filled before the failing frame keep their values.
    if (result != 0) return Translate(result);
  }
  return RC_SUCCESS;
}

uint32_t MissedExternalTriggers(uint32_t first, uint32_t last, uint16_t *array) {
  Device *device = CurrentDevice();
  if (!device) return RC_ERROR;
  // The same walk as for the image times, with the same shift by one. If the third frame fails,
  // the first two counts are already in the array.
  for (uint64_t k = first; k <= last; ++k) {
    const uint32_t result = device->GetNumberMissedExternalTriggers(array++, static_cast<uint32_t>(k - 1));
    if (result != 0) return Translate(result);
  }
  return RC_SUCCESS;
}

uint32_t IrigData(uint8_t *record, uint32_t index) {
  std::array<uint8_t, 16> buffer{};
  Device *device = CurrentDevice();
  const uint32_t result = device ? Translate(device->GetIRIGData(buffer, index)) : RC_ERROR;
  // The device may have filled part of the buffer before it failed, so it is cleared before the
  // copy below, which runs in both cases.
  if (result != RC_SUCCESS) buffer.fill(0);
  std::memcpy(record, buffer.data(), buffer.size());
  return result;
}

uint32_t MetaData(uint8_t *data, uint32_t index) {
  std::array<uint8_t, 128> buffer{};
  Device *device = CurrentDevice();
  const uint32_t result = device ? Translate(device->GetMetaData(buffer, index)) : RC_ERROR;
  if (result != RC_SUCCESS) buffer.fill(0);
  // The cap is the size of the local buffer: an extra size of 40 copies 40 bytes, and one of 200
  // copies 128. Without a device n is 0 and the host's data is not touched.
  const uint32_t n = device ? std::min<uint32_t>(device->GetFrameExtraSize(), 128) : 0;
  std::memcpy(data, buffer.data(), n);
  return result;
}

}  // namespace qpcam::frame_metadata
