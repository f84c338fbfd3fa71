/*
 * Turns a mosaic frame into red, green and blue planes with one of two kernels, and scales red and
 * blue to balance the colours. The shared settings are copied whole under a mutex, while the
 * kernels work from the settings passed to them. Output pixels whose neighbourhood would leave the
 * frame are set to zero. The white balance runs on finished planes and can derive its gains from a
 * region, apply them, or do both.
 */
#include "datapath/colour_processing.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

std::mutex &SettingsLock() {
  static std::mutex *lock = new std::mutex();  // never destroyed
  return *lock;
}
// Callers hold SettingsLock for as long as they use the reference.
TDemosaicSettings &Settings() {
  static TDemosaicSettings *settings = new TDemosaicSettings();
  return *settings;
}

void ClearRow(uint16_t *red, uint16_t *green, uint16_t *blue, size_t at, size_t count) {
  std::memset(red + at, 0, count * sizeof(uint16_t));
  std::memset(green + at, 0, count * sizeof(uint16_t));
  std::memset(blue + at, 0, count * sizeof(uint16_t));
}

// A gain applied to a plane: the product truncated toward zero, saturated; NaN gives 0.
void ApplyGain(uint16_t *plane, size_t count, float gain) {
  for (size_t i = 0; i < count; ++i) {
    const float v = static_cast<float>(plane[i]) * gain;
    // Written as !(v > 0) so that NaN takes the zero branch. The upper bound is tested before the
    // cast, since converting an out-of-range float is undefined: 50000 * 1.5 stores 65535.
    plane[i] = !(v > 0) ? 0 : v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
  }
}

}  // namespace

TDemosaicSettings CurrentDemosaicSettings() {
  std::lock_guard<std::mutex> hold(SettingsLock());
  // The copy is made under the lock, so a caller can keep one consistent set for a whole frame.
  return Settings();
}

void SetDemosaicSettings(const TDemosaicSettings &settings) {
  std::lock_guard<std::mutex> hold(SettingsLock());
  Settings() = settings;
}

// Each output pixel comes from the 2 x 2 block of which it is the upper left corner. The last
// column and the last row have no such block and become zero.
void DemosaicCYMG2x2(const uint16_t *in, uint16_t *red, uint16_t *green, uint16_t *blue, uint32_t width,
                     uint32_t height, const TDemosaicSettings &s) {
  const size_t W = width;
  const int32_t bg = s.Background;
  if (width == 0 || height == 0) return;
  for (uint32_t y = 0; y + 1 < height; ++y) {
    const uint32_t py = (y + static_cast<uint32_t>(s.YPhase)) & 3;
    // The A row is the one of even phase; its first colour sits at px 0 in phase 0, px 1 in phase 2.
    const bool aFirst = (py & 1) == 0;
    // With YPhase 0, y = 0 takes row 0 as the A row and row 1 as the B row; y = 1 has phase 1, so
    // its A row is row 2, in phase 2.
    const uint16_t *aRow = in + (aFirst ? y : y + 1) * W;
    const uint16_t *bRow = in + (aFirst ? y + 1 : y) * W;
    const uint32_t aPhase = aFirst ? py : (py + 1) & 3;
    const uint32_t aColumnPx = aPhase == 0 ? 0 : 1;
    uint16_t *r = red + y * W, *g = green + y * W, *b = blue + y * W;
    for (uint32_t x = 0; x + 1 < width; ++x) {
      const uint32_t px = (x + static_cast<uint32_t>(s.XPhase)) & 1;
      // Column offset (0 or 1) of the pixel whose px is 0.
      const uint32_t zero = px == 0 ? 0 : 1;
      const int32_t a = aRow[x + (aColumnPx == 0 ? zero : 1 - zero)];
      const int32_t a2 = aRow[x + (aColumnPx == 0 ? 1 - zero : zero)];
      const int32_t bb = bRow[x + zero];
      const int32_t b2 = bRow[x + 1 - zero];
      // Red and blue each add two samples and subtract one, leaving one background to remove;
      // green is left with two. For a = 1500, a2 = 1800, bb = 1300, b2 = 1200 and a background of
      // 512 this gives red 888, green 1776 and blue 1088.
      r[x] = Saturate16(a - bb + b2 - bg);
      g[x] = Saturate16(a2 - a + bb + b2 - 2 * bg);
      b[x] = Saturate16(a + bb - b2 - bg);
    }
    r[width - 1] = g[width - 1] = b[width - 1] = 0;
  }
  ClearRow(red, green, blue, (height - 1) * W, W);
}

void DemosaicCYMG3x3(const uint16_t *in, uint16_t *red, uint16_t *green, uint16_t *blue, uint32_t width,
                     uint32_t height, const TDemosaicSettings &s) {
  const size_t W = width;
  const int32_t bg = s.Background;
  if (width == 0 || height == 0) return;
  ClearRow(red, green, blue, 0, W);
  ClearRow(red, green, blue, (height - 1) * W, W);
  for (uint32_t y = 1; y + 1 < height; ++y) {
    const uint32_t py = (y + static_cast<uint32_t>(s.YPhase)) & 3;
    const uint16_t *up = in + (y - 1) * W, *row = in + y * W, *down = in + (y + 1) * W;
    uint16_t *r = red + y * W, *g = green + y * W, *b = blue + y * W;
    r[0] = g[0] = b[0] = 0;
    r[width - 1] = g[width - 1] = b[width - 1] = 0;
    for (uint32_t x = 1; x + 1 < width; ++x) {
      const uint32_t px = (x + static_cast<uint32_t>(s.XPhase)) & 1;
      const int32_t c = row[x];
      const int32_t h2 = (row[x - 1] + row[x + 1]) >> 1;
      const int32_t v2 = (up[x] + down[x]) >> 1;
      const int32_t d4 = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
      // On a B row the A rows above and below have opposite column order, so the pixel straight
      // above has the colour of the two lower diagonals. t1 averages those three, and t2 the
      // mirrored three.
      const int32_t t1 = (down[x - 1] + down[x + 1] + up[x]) / 3;
      const int32_t t2 = (up[x - 1] + up[x + 1] + down[x]) / 3;
      int32_t R = 0, G = 0, B = 0;
      // One case for each of the eight mosaic positions: py 2 with px 1 is case 5. In each case
      // the weights add up to 1 for red and blue and 2 for green, which the background terms below
      // rely on.
      switch (py * 2 + px) {
        case 0: R = c + d4 - v2; G = h2 + v2 + d4 - c; B = c + v2 - d4; break;
        case 1: R = h2 + v2 - d4; G = c + v2 + d4 - h2; B = h2 + d4 - v2; break;
        case 2: R = h2 + t1 - c; G = c + h2 + t2 - t1; B = c + t1 - h2; break;
        case 3: R = c + t2 - h2; G = c + h2 + t1 - t2; B = h2 + t2 - c; break;
        case 4: R = h2 + d4 - v2; G = c + v2 + d4 - h2; B = h2 + v2 - d4; break;
        case 5: R = c + v2 - d4; G = h2 + v2 + d4 - c; B = c + d4 - v2; break;
        case 6: R = h2 + t2 - c; G = c + h2 + t1 - t2; B = c + t2 - h2; break;
        default: R = c + t1 - h2; G = c + h2 + t2 - t1; B = h2 + t1 - c; break;
      }
      r[x] = Saturate16(R - bg);
      g[x] = Saturate16(G - 2 * bg);
      b[x] = Saturate16(B - bg);
    }
  }
  // Frames of fewer than 3 rows have only border rows: all zeros.
}

uint32_t ApplyWhiteBalance(uint16_t *red, const uint16_t *green, uint16_t *blue, float &redGain, float &blueGain,
                           const TWhiteBalance &wb) {
  const size_t W = wb.Width;
  if (wb.Operation != 0) {
    // 64-bit sums: a bright region of more than 65,537 pixels would wrap 32 bits.
    uint64_t SR = 0, SG = 0, SB = 0;
    for (uint32_t y = wb.Bottom; y <= wb.Top; ++y) {
      const size_t row = y * W;
      for (uint32_t x = wb.Left; x <= wb.Right; ++x) {
        SR += red[row + x];
        SG += green[row + x];
        SB += blue[row + x];
      }
    }
    // Either sum is a divisor below. A green sum of 0 is no error and gives gains of 0.
    if (SR == 0 || SB == 0) {
      redGain = blueGain = 1.0f;
      return RC_WHITEBALANCE_ERROR;
    }
    // For sums SR 1000, SG 3000 and SB 1500, algorithm 0 gives gains 3 and 2; the other gives 2
    // and about 1.33.
    if (wb.Algorithm == 0) {
      redGain = static_cast<float>(SG) / static_cast<float>(SR);
      blueGain = static_cast<float>(SG) / static_cast<float>(SB);
    } else {
      const double twice = 2.0 * static_cast<double>(SG);
      redGain = static_cast<float>(twice / (3.0 * static_cast<double>(SR)));
      blueGain = static_cast<float>(twice / (3.0 * static_cast<double>(SB)));
    }
    if (wb.Operation == 1) return RC_SUCCESS;
  }
  // The gains go over the whole planes, not just the measured region; green is the reference and
  // stays as it is.
  const size_t count = W * wb.Height;
  ApplyGain(red, count, redGain);
  ApplyGain(blue, count, blueGain);
  return RC_SUCCESS;
}

}  // namespace qpcam
