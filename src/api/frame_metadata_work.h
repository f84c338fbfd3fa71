// The records a camera's device keeps beside the frames: time stamps, missed triggers, IRIG codes
// and metadata blocks (USB), and the millisecond timings of a PCI card. What the exports of the
// "Frame time stamps and metadata" section call after their checks. No ApiLock: the device's
// history has its own lock, and the device threads append while these read.
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam::frame_metadata {

// The device's answers as status codes: 0 success, 1 not recorded (20992), 2 no records (20001),
// 3 outside the recorded range (20156).
uint32_t Translate(uint32_t deviceResult);

// The current camera's controller flag (0 without a controller).
int32_t MSTimingsEnabled();
// Whether the current camera sits behind a PCI card, and the type record's facts.
bool OnPciCard();
bool MetadataCapable();
bool IrigCapable();

uint32_t MSTimingsData(SYSTEMTIME *start, float *differences, int32_t images);
uint32_t MetaDataInfo(SYSTEMTIME *start, float *timeFromStart, uint32_t index);
// Frames first .. last (from 1), one element each.
uint32_t RelativeImageTimes(uint32_t first, uint32_t last, uint64_t *array);
uint32_t MissedExternalTriggers(uint32_t first, uint32_t last, uint16_t *array);
// 16 bytes, zeros when the device has none for the index.
uint32_t IrigData(uint8_t *record, uint32_t index);
// The device's frame extra size (at most 128) bytes of the frame's record.
uint32_t MetaData(uint8_t *data, uint32_t index);

}  // namespace qpcam::frame_metadata
