// Counts to electrons or detected photons, in place, for every pixel type of the data path:
//   electrons: floor((float(v) - float(B * A)) * S / float(G) + 0.5)
//   photons:   floor((float(v) - float(B * A)) * S / (float(G) * Q) + 0.5)
// B baseline, A accumulations summed in the frame (B * A an unsigned 32-bit product), S
// sensitivity, G gain, Q quantum efficiency; single-precision steps in that order, the rounding in
// double precision. Nothing is done for a gain of 0 or less, nor for photons with Q not above 0.
// Results are stored saturated: signed 32-bit pixels at their bounds; unsigned 32-bit pixels hold
// the saturated signed value's bit pattern (hosts read them as signed); 16-bit pixels at 0 and
// 65,535. NaN stores 0. Pure functions, no allocation.
#pragma once

#include <cstdint>

void CountsToElectrons(int32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count,
                       uint32_t accumulations);
void CountsToElectrons(uint32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count,
                       uint32_t accumulations);
void CountsToElectrons(uint16_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, uint32_t count,
                       uint32_t accumulations);

void CountsToPhotons(int32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
                     uint32_t accumulations);
void CountsToPhotons(uint32_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
                     uint32_t accumulations);
void CountsToPhotons(uint16_t *pixels, float sensitivity, uint32_t baseline, int32_t gain, float qe, uint32_t count,
                     uint32_t accumulations);
