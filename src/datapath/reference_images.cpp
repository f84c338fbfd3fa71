/*
 * Keeps one background and one reference image for the whole process and converts acquired counts
 * to float against them. A background or reference acquisition passing through the conversion is
 * captured; later normal acquisitions are corrected with what is stored. The background has to
 * come before the reference, because it is subtracted from the reference at capture and a later
 * background does not change a reference already held. An image too short for the current pixel
 * count is treated as absent, and the affected data types then fall back to less corrected values
 * or plain counts.
 */
#include "datapath/reference_images.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace qpcam {

namespace {

// The lock guards all the other fields. The mean belongs to the stored reference, after any
// background subtraction, and must change together with it.
struct TReferenceStore {
  std::mutex lock;
  std::vector<int32_t> background;
  std::vector<int32_t> reference;
  float mean = 0.0f;
};

TReferenceStore &Store() {
  static TReferenceStore *store = new TReferenceStore();  // never destroyed: read at unload
  return *store;
}

// 32-bit subtraction as the counts wrap, without signed overflow.
int32_t Minus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// Also false for NaN, since every comparison with NaN fails.
bool Finite(double v) { return std::fabs(v) < FLT_MAX; }

bool Assign(std::vector<int32_t> &to, const int32_t *from, uint64_t count) {
  try {
    to.assign(from, from + count);
    return true;
  } catch (const std::bad_alloc &) {
    // An empty vector reads as "no image", so a failed capture cannot leave stale data in use.
    to.clear();
    return false;
  }
}

void CaptureBackground(TReferenceStore &s, const int32_t *source, uint64_t take) { Assign(s.background, source, take); }

void CaptureReference(TReferenceStore &s, const int32_t *source, uint64_t take, uint64_t P) {
  if (!Assign(s.reference, source, take)) {
    s.mean = 0.0f;
    return;
  }
  // Without a whole background the reference keeps the plain counts.
  if (P > 0 && s.background.size() >= P) {
    // The index stays inside the background because take is at most P. Counts 110 and 130 over a
    // background of 10 store 100 and 120, with a mean of 110.
    for (uint64_t j = 0; j < take; ++j) s.reference[j] = Minus(source[j], s.background[j]);
  }
  float sum = 0.0f;
  for (int32_t r : s.reference) sum += static_cast<float>(r);
  s.mean = take ? sum / static_cast<float>(take) : 0.0f;
}

// The reference-based data types of a normal acquisition; false for a type that keeps the counts.
bool ReferenceValue(uint32_t type, int64_t v, int32_t r, float mean, float &out) {
  out = 0.0f;
  // A zero reference gives q = 0, so the q > 0 tests below reject it together with negative
  // ratios, and the result stays 0.
  const double q = r != 0 ? static_cast<double>(v) / r : 0.0;
  switch (type) {
    // v = 25 against r = 100 gives 75, the percentage missing from the reference; types 4 and 5
    // give 25.
    case 3:
      if (r != 0) {
        const float quotient = static_cast<float>(v) / static_cast<float>(r);
        out = static_cast<float>((1.0 - quotient) * 100.0);
      }
      return true;
    case 4:
    case 5:
      if (r != 0) out = static_cast<float>(static_cast<double>(v) * 100.0 / r);
      return true;
    // Divides by the pixel's reference and scales by the mean: v = 50, r = 100 and mean 110 give
    // 55.
    case 16:
      if (r != 0) out = static_cast<float>(static_cast<double>(v) * mean / r);
      return true;
    // Types 6 and 7 are the base-10 and natural logarithm of the inverse ratio, type 8 ten times
    // the logarithm of the ratio: q = 0.01 gives 2, about 4.6 and -20.
    case 6:
      if (q > 0 && Finite(q)) out = static_cast<float>(std::log10(1.0 / q));
      return true;
    case 7:
      if (q > 0 && Finite(q)) out = static_cast<float>(std::log(1.0 / q));
      return true;
    case 8:
      if (q > 0 && Finite(q)) out = static_cast<float>(10.0 * std::log10(q));
      return true;
    // Reported as handled with the result 0, so these types overwrite the counts with zeros.
    case 9:
    case 15:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace reference_images {

uint32_t BackgroundSize() {
  std::lock_guard<std::mutex> hold(Store().lock);
  return static_cast<uint32_t>(std::min<size_t>(Store().background.size(), UINT32_MAX));
}

uint32_t ReferenceSize() {
  std::lock_guard<std::mutex> hold(Store().lock);
  return static_cast<uint32_t>(std::min<size_t>(Store().reference.size(), UINT32_MAX));
}

float ReferenceMean() {
  std::lock_guard<std::mutex> hold(Store().lock);
  return Store().mean;
}

bool SetBackground(const int32_t *values, uint32_t count) {
  // The copy is made before locking, so a slow or failed allocation neither blocks other threads
  // nor touches the store. After the swap it holds the old background, which is released once the
  // lock is gone.
  std::vector<int32_t> copy;
  if (!Assign(copy, values, count)) return false;
  std::lock_guard<std::mutex> hold(Store().lock);
  Store().background.swap(copy);
  return true;
}

bool CopyBackground(int32_t *values, uint32_t count) {
  std::lock_guard<std::mutex> hold(Store().lock);
  const auto &b = Store().background;
  if (b.size() != count) return false;
  std::copy(b.begin(), b.end(), values);
  return true;
}

void Free() {
  // Swapping moves the memory out, so it is released after the lock, when these locals go out of
  // scope.
  std::vector<int32_t> background, reference;
  {
    std::lock_guard<std::mutex> hold(Store().lock);
    background.swap(Store().background);
    reference.swap(Store().reference);
    Store().mean = 0.0f;
  }
}

}  // namespace reference_images

void ConvertToFloatData(const int32_t *source, float *destination, uint64_t count, const TFloatConversion &how) {
  // Plain counts go in first, so every early return below, and any values past the covered images,
  // leave valid output. The source is read again later, so the two buffers must not overlap.
  for (uint64_t i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]);
  const uint64_t P = how.Pixels;
  TReferenceStore &s = Store();
  std::lock_guard<std::mutex> hold(s.lock);

  if (how.AcquisitionType == 1) {
    CaptureBackground(s, source, std::min(P, count));
    return;
  }
  if (how.AcquisitionType == 2) {
    CaptureReference(s, source, std::min(P, count), P);
    return;
  }

  const uint32_t type = how.DataType;
  const bool haveBackground = P > 0 && s.background.size() >= P;
  const bool haveReference = P > 0 && s.reference.size() >= P;
  const float E = how.Exposure;
  // Image by image over the n images of P pixels, never beyond count values.
  const uint64_t covered = P == 0 ? 0 : std::min<uint64_t>(count, how.Images > count / P ? count : how.Images * P);
  // Comparing Images with count / P keeps the product from overflowing. With count 1000 and P 300,
  // 5 images cover all 1000 values and 2 images cover 600. P = 0 covers nothing, so i % P is never
  // evaluated.
  auto perPixel = [&](auto &&fn) {
    for (uint64_t i = 0; i < covered; ++i) fn(i, i % P);
  };

  if (type == 2 && haveBackground) {
    perPixel([&](uint64_t i, uint64_t j) {
      destination[i] = static_cast<float>(static_cast<int64_t>(source[i]) - s.background[j]);
    });
    return;
  }
  if (type == 18 && haveBackground) {
    // With v = 200 and E = 0.5 the result is 4e8 in acquisition mode 4 and 4e5 in the others.
    const double K = how.AcquisitionMode == 4 ? 1e6 : 1e3;
    perPixel([&](uint64_t i, uint64_t j) {
      const double v = static_cast<double>(static_cast<int64_t>(source[i]) - s.background[j]);
      destination[i] = E > 0 ? static_cast<float>(K * v / E) : 0.0f;
    });
    return;
  }
  // The scaling of type 18 without a background, applied to all count values whatever P is.
  if (type == 17) {
    for (uint64_t i = 0; i < count; ++i) {
      const float x = static_cast<float>(source[i]);
      float r = E > 0 && x < FLT_MAX ? x * 1000.0f / E : 0.0f;
      if (how.AcquisitionMode == 4) r *= 1000.0f;
      destination[i] = r;
    }
    return;
  }
  if (type == 10) {
    for (uint64_t i = 0; i < count; ++i) {
      const float x = static_cast<float>(source[i]);
      destination[i] = x > 0 && x < FLT_MAX ? std::log10(x) : 0.0f;
    }
    return;
  }
  if (!haveReference) return;
  float probe = 0.0f;
  // A trial call with harmless values asks whether the type is handled at all; without it,
  // unhandled types would have their counts replaced by 0.
  if (!ReferenceValue(type, 0, 1, 0.0f, probe)) return;  // a type that keeps the counts
  perPixel([&](uint64_t i, uint64_t j) {
    // Works in 64 bits, so the difference of two 32-bit counts cannot overflow.
    const int64_t v = static_cast<int64_t>(source[i]) - (haveBackground ? s.background[j] : 0);
    float out = 0.0f;
    ReferenceValue(type, v, s.reference[j], s.mean, out);
    destination[i] = out;
  });
}

}  // namespace qpcam
