// Pixel types of the acquired-data path: 32-bit (K) and 16-bit (G) pixels for rings, stores and
// spoolers; 8-bit elements (E) only for compressed spool records.
#pragma once

#include <cstdint>

using PixelK = uint32_t;
using PixelG = uint16_t;
using PixelE = uint8_t;
