// An independent reference of the noise filter for the tests: sorting instead of networks, the
// rules of the kernel written out once, slowly and plainly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace qpcam::testing {

// Ties go to the even neighbour under the default rounding mode, and the result is kept modulo
// 2^32: -2.5 becomes -2, hence 0xFFFFFFFE. NaN and infinities give 0.
inline uint32_t ReferenceRound(float x) {
  const double r = std::nearbyint(static_cast<double>(x));
  if (!std::isfinite(r)) return 0;
  // Converting to int64_t is defined only below 2^63, about 9.22e18; larger magnitudes take their
  // remainder through fmod instead.
  if (std::fabs(r) < 9.0e18) return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r)));
  double m = std::fmod(r, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// InPlace and ToOutput set n through Estimate where the level needs it, then Filter runs
// FilterPixel on each pixel. A caller that uses Filter or FilterPixel directly must supply n
// itself, as the last initializer.
template <class T>
struct Reference {
  using L = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;

  int32_t w, h, mode;
  float t;
  uint32_t b;
  float n = 0.0f;

  // The estimate, with the centred square of whole blocks when the image is small.
  void Estimate(const std::vector<T> &img) {
    const uint32_t W = static_cast<uint32_t>(w), H = static_cast<uint32_t>(h);
    // The region shrinks by 10 until it fits around the centre: 51 x 60 has roomCols 25 - 1 = 24,
    // too little for 25, so 50 becomes 40 and gives 16 blocks.
    uint32_t region = (W >= 901 && H >= 901) ? 600 : (W >= 501 && H >= 501) ? 300 : 50;
    const int64_t roomRows = int64_t(H / 2) - H % 2, roomCols = int64_t(W / 2) - W % 2;
    while (region > 0 && (roomRows - int64_t(region / 2) < 0 || roomCols - int64_t(region / 2) < 0)) region -= 10;
    if (region == 0) return;
    const int64_t r0 = roomRows - region / 2, c0 = roomCols - region / 2;
    std::vector<uint32_t> samples;
    for (uint32_t br = 0; br < region / 10; ++br) {
      for (uint32_t bc = 0; bc < region / 10; ++bc) {
        std::vector<T> block;
        for (uint32_t y = 0; y < 10; ++y)
          for (uint32_t x = 0; x < 10; ++x) block.push_back(img[size_t(r0 + br * 10 + y) * W + size_t(c0 + bc * 10 + x)]);
        // The sum wraps at 32 bits, so a block whose sum is negative gets a huge mean and sorts
        // last.
        uint32_t sum = 0;
        for (T v : block) sum += static_cast<uint32_t>(v);
        const uint32_t mean = sum / 100;
        if (mode == 4) {
          float sq = 0.0f;
          // Squares accumulate in single precision in pixel order; another order could round
          // differently, and the tests compare n exactly.
          for (T v : block) {
            const float d = static_cast<float>(v) - static_cast<float>(mean);
            sq += d * d;
          }
          samples.push_back(static_cast<uint32_t>(sq / 100.0f));
        } else {
          samples.push_back(mean);
        }
      }
    }
    std::sort(samples.begin(), samples.end());
    // Mode 4 averages the lowest tenth of the variances, at least one: 25 samples give k = 2. The
    // other modes average up to five of the lowest means.
    uint32_t k = mode == 4 ? uint32_t(samples.size() / 10) : 5;
    k = std::max<uint32_t>(1, std::min<uint32_t>(k, uint32_t(samples.size())));
    float sum = 0.0f;
    for (uint32_t i = 0; i < k; ++i) sum += static_cast<float>(samples[i]);
    n = mode == 4 ? std::sqrt(sum / float(k)) : sum / float(k);
  }

  L Level(std::vector<L> nb) const {
    std::vector<L> sorted = nb;
    std::sort(sorted.begin(), sorted.end());
    const L m = sorted[(nb.size() - 1) / 2];  // 2nd of 4, 3rd of 6, 5th of 9
    if (t < 2.0f) return m;
    // The spread is taken in unsigned order even for signed pixels, so the subtraction cannot
    // wrap.
    std::vector<uint32_t> u(nb.begin(), nb.end());
    std::sort(u.begin(), u.end());
    const uint32_t q = nb.size() == 9 ? u[6] - u[1] : nb.size() == 6 ? u[3] - u[0] : u[2] - u[0];
    switch (mode) {
      case 1:
        // A median below b wraps for unsigned pixels: 100 - 900 counts as 4294966496. Signed
        // pixels get -800.
        return b > 0 ? L(ReferenceRound(float(L(uint32_t(m) - b)) * t + float(b))) : L(ReferenceRound((float(m) - n) * t + n));
      case 2: return b > 0 ? L(ReferenceRound(float(b) + t)) : L(ReferenceRound(t + n));
      case 3: return L(ReferenceRound(float(q) * 0.5f * t + float(m)));
      default: return L(ReferenceRound(t * n + float(m)));
    }
  }

  // The new value of pixel (r, c) from what its neighbourhood reads in `in`.
  T FilterPixel(const std::vector<T> &in, int32_t r, int32_t c) const {
    // Corners see 4 pixels, edges 6 and inner pixels 9. This needs w and h of at least 2, or row
    // or column 1 would lie outside.
    const int32_t ra = r == 0 ? 0 : (r == h - 1 ? r - 1 : r - 1), rb = r == 0 ? 1 : (r == h - 1 ? r : r + 1);
    const int32_t ca = c == 0 ? 0 : (c == w - 1 ? c - 1 : c - 1), cb = c == 0 ? 1 : (c == w - 1 ? c : c + 1);
    std::vector<L> nb;
    for (int32_t y = ra; y <= rb; ++y)
      for (int32_t x = ca; x <= cb; ++x) nb.push_back(L(in[size_t(y) * w + x]));
    const L level = Level(nb);
    const L value = L(in[size_t(r) * w + c]);
    std::vector<L> sorted = nb;
    std::sort(sorted.begin(), sorted.end());
    const L median = sorted[(nb.size() - 1) / 2];
    bool replace = value > level;
    if (mode != 1) {
      // The corner of a bright 3 x 3 patch has only 5 background neighbours, fewer than 6, so it
      // stays.
      const size_t need = nb.size() == 9 ? 6 : nb.size() == 6 ? 4 : 2;
      size_t below = 0;
      for (L v : nb) below += level > v ? 1 : 0;
      replace = replace && below >= need;
    }
    return replace ? T(median) : in[size_t(r) * w + c];
  }

  // in: what neighbourhoods read; out: where results go (the same vector in place).
  void Filter(const std::vector<T> &in, std::vector<T> &out) const {
    // Row-major order matters in place: the row above and the left neighbour are already filtered
    // when a pixel is read.
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) out[size_t(r) * w + c] = FilterPixel(in, r, c);
  }

  std::vector<T> InPlace(std::vector<T> img) {
    if (mode < 1 || mode > 4 || w < 2 || h < 2) return img;
    // Estimate must precede Filter, which overwrites the pixels it samples. Mode 3 never uses n.
    if (mode == 4 || (b == 0 && mode <= 2)) Estimate(img);
    Filter(img, img);
    return img;
  }
  std::vector<T> ToOutput(const std::vector<T> &img) {
    if (mode < 1 || mode > 4 || w < 2 || h < 2) return img;
    if (mode == 4 || (b == 0 && mode <= 2)) Estimate(img);
    std::vector<T> out(img.size());
    Filter(img, out);
    return out;
  }
};

}  // namespace qpcam::testing
