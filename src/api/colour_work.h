// The colour exports' work on the current camera: its newest frame demosaiced through its colour
// work buffer, and its CYMG shift. Called by the exports of the "Colour processing" section after
// their checks.
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam::colour {

// The image area's binned width x height of the current camera (false without a state record).
bool ImageAreaPixels(uint64_t &pixels);
// GetMostRecentImage16 into the work buffer, then the kernel over it into the planes.
uint32_t MostRecentColourImage(uint32_t size, uint32_t algorithm, uint16_t *red, uint16_t *green, uint16_t *blue);
uint32_t CYMGShift(int32_t &x, int32_t &y);
// The demosaic info's settings become current, then the kernel runs.
uint32_t Demosaic(const uint16_t *input, uint16_t *red, uint16_t *green, uint16_t *blue,
                  const qpcam_demosaic_info &info);
uint32_t WhiteBalance(uint16_t *red, const uint16_t *green, uint16_t *blue, float &redGain, float &blueGain,
                      const qpcam_white_balance_info &info);

}  // namespace qpcam::colour
