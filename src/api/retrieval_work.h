// Reading an acquisition back: the whole acquisition with the acquired-data filter, the newest data
// of a running one, ranges of images, the oldest unread image, and the counters, in 32-bit or
// saturated 16-bit values. Sizes are counted in values and every product of the host's numbers is
// formed in 64 bits, so a size never wraps past the host's array. Called by the exports of the
// "Data retrieval, DMA and FIFO" and "Image retrieval" sections after their leading checks; each
// function takes ApiLock around its controller and device calls.
#pragma once

#include <cstdint>

namespace qpcam::retrieval {

// The pixels of one image from the current region list; false when the camera has none (20075).
bool ImagePixels(uint32_t cameraIndex, int64_t &pixels);

// GetAcquiredData and its 16-bit twin after their state checks and the null-array check.
uint32_t ReadAcquisition(uint32_t cameraIndex, int32_t *array, uint32_t size);
uint32_t ReadAcquisition16(uint32_t cameraIndex, uint16_t *array, uint32_t size);
// GetNewData and its 16-bit twin after their state checks and the null-array check.
uint32_t ReadNewData(uint32_t cameraIndex, int32_t *array, uint32_t size);
uint32_t ReadNewData16(uint32_t cameraIndex, uint16_t *array, uint32_t size);
uint32_t ReadAllDMAData(uint32_t cameraIndex, int32_t *array, uint32_t size);

// The store's available range (first and last written only when the controller gives them).
uint32_t AvailableRange(uint32_t cameraIndex, int32_t &first, int32_t &last);
// The available range narrowed to the images not retrieved yet.
uint32_t NewImageRange(uint32_t cameraIndex, int32_t &first, int32_t &last);
// GetImages and GetImages16 after their checks up to the region list and the null range outputs.
// Copies the requested images that are there and marks each as retrieved; 20024 when one is not.
uint32_t ReadImages(uint32_t cameraIndex, int32_t first, int32_t last, int32_t *array, uint32_t size,
                    int32_t &validFirst, int32_t &validLast);
uint32_t ReadImages16(uint32_t cameraIndex, int32_t first, int32_t last, uint16_t *array, uint32_t size,
                      int32_t &validFirst, int32_t &validLast);
// GetMostRecentImage and its 16-bit twin after their checks up to the region list.
uint32_t ReadMostRecent(uint32_t cameraIndex, int32_t *array, uint32_t size);
uint32_t ReadMostRecent16(uint32_t cameraIndex, uint16_t *array, uint32_t size);

// Whether size is what ReadAcquisition and ReadNewData would accept for the camera now (false
// without a state record or regions): the float reads check it before they allocate.
bool AcquisitionSizeMatches(uint32_t cameraIndex, uint32_t size);
bool NewDataSizeMatches(uint32_t cameraIndex, uint32_t size);

// A value as the 16-bit outputs store it: saturated at 0 and 65535.
inline uint16_t Saturate16(int64_t v) { return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<uint16_t>(v); }

}  // namespace qpcam::retrieval
