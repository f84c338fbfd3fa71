// The float conversion against the shared background and reference, checked against a plain
// double-precision computation of each data type for every kind of stored data; the captures;
// and the store shared by threads that replace, free and convert at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "datapath/reference_images.h"

namespace qpcam {
namespace {

using namespace reference_images;

constexpr uint64_t P = 12;

enum class Stored { kNone, kShortBackground, kShortReference, kWhole, kZeroReference };

const char *Name(Stored s) {
  switch (s) {
    case Stored::kNone: return "nothing stored";
    case Stored::kShortBackground: return "a background shorter than P";
    case Stored::kShortReference: return "a reference shorter than P";
    case Stored::kWhole: return "P values of each";
    case Stored::kZeroReference: return "references of 0";
  }
  return "";
}

std::vector<int32_t> Counts(uint64_t n) {
  std::vector<int32_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(i * 37 % 500) - 40;  // zeros and negatives
  return v;
}
std::vector<int32_t> BackgroundValues() {
  std::vector<int32_t> b(P);
  for (uint64_t j = 0; j < P; ++j) b[j] = static_cast<int32_t>(3 * j) - 5;
  return b;
}
// The reference counts of a capture: background + r, with r as the case asks.
std::vector<int32_t> ReferenceCounts(bool zeros) {
  std::vector<int32_t> r(P);
  const auto b = BackgroundValues();
  for (uint64_t j = 0; j < P; ++j) r[j] = b[j] + (zeros && j % 3 == 0 ? 0 : static_cast<int32_t>(50 + 7 * j));
  return r;
}

// Stores what the case asks through the captures and SetBackground.
void Store(Stored s) {
  Free();
  if (s == Stored::kNone) return;
  std::vector<float> out(P);
  TFloatConversion capture;
  capture.Pixels = P;
  const auto b = BackgroundValues();
  capture.AcquisitionType = 1;
  ConvertToFloatData(b.data(), out.data(), P, capture);
  capture.AcquisitionType = 2;
  const auto r = ReferenceCounts(s == Stored::kZeroReference);
  // A short read captures no more than it returned.
  ConvertToFloatData(r.data(), out.data(), s == Stored::kShortReference ? P - 1 : P, capture);
  if (s == Stored::kShortBackground) SetBackground(b.data(), P - 1);
}

// The plain computation of one value.
double Expected(uint32_t type, uint32_t mode, float E, int64_t x, uint64_t j, Stored s) {
  const bool bg = s == Stored::kWhole || s == Stored::kZeroReference || s == Stored::kShortReference;
  const bool ref = s == Stored::kWhole || s == Stored::kZeroReference || s == Stored::kShortBackground;
  const auto b = BackgroundValues();
  const auto rc = ReferenceCounts(s == Stored::kZeroReference);
  // The reference holds counts minus the background it was captured against.
  std::vector<double> r(P);
  double mean = 0;
  for (uint64_t k = 0; k < P; ++k) mean += (r[k] = rc[k] - b[k]);
  mean /= P;
  const double K = mode == 4 ? 1e6 : 1e3;
  if (type == 2) return bg ? double(x - b[j]) : double(x);
  if (type == 18) return bg ? (E > 0 ? K * double(x - b[j]) / E : 0) : double(x);
  if (type == 17) return E > 0 ? double(x) * 1000 / E * (mode == 4 ? 1000 : 1) : 0;
  if (type == 10) return x > 0 ? std::log10(double(x)) : 0;
  if (!ref || type == 1 || (type >= 11 && type <= 14) || type == 2 || type == 18) return double(x);
  const double v = double(x) - (bg ? b[j] : 0), rr = r[j];
  if (rr == 0) return 0;
  const double q = v / rr;
  switch (type) {
    case 3: return (1 - q) * 100;
    case 4:
    case 5: return v * 100 / rr;
    case 16: return v * mean / rr;
    case 6: return q > 0 ? std::log10(1 / q) : 0;
    case 7: return q > 0 ? std::log(1 / q) : 0;
    case 8: return q > 0 ? 10 * std::log10(q) : 0;
    default: return 0;  // 9 and 15
  }
}

TEST(FloatConversion, EveryDataTypeAgainstEveryKindOfStoredData) {
  const uint64_t images = 3, count = images * P + 5;  // values beyond the n images stay counts
  const auto source = Counts(count);
  for (Stored s : {Stored::kNone, Stored::kShortBackground, Stored::kShortReference, Stored::kWhole,
                   Stored::kZeroReference}) {
    for (uint32_t mode : {3u, 4u}) {
      for (float E : {0.0f, 0.02f}) {
        for (uint32_t type = 1; type <= 18; ++type) {
          Store(s);
          SCOPED_TRACE(std::string(Name(s)) + ", data type " + std::to_string(type) + ", mode " +
                       std::to_string(mode) + ", E " + std::to_string(E));
          TFloatConversion how;
          how.AcquisitionType = type % 2 ? 0 : 3;  // 3 is a normal acquisition too
          how.AcquisitionMode = mode;
          how.DataType = type;
          how.Pixels = P;
          how.Images = images;
          how.Exposure = E;
          std::vector<float> out(count, -7.0f);
          ConvertToFloatData(source.data(), out.data(), count, how);
          for (uint64_t i = 0; i < count; ++i) {
            const bool covered = i < images * P || type == 17 || type == 10;
            const double e = covered ? Expected(type, mode, E, source[i], i % P, s) : double(source[i]);
            ASSERT_TRUE(std::isfinite(out[i])) << "value " << i;
            ASSERT_NEAR(out[i], e, 1e-4 * std::max(1.0, std::fabs(e))) << "value " << i;
          }
        }
      }
    }
  }
  Free();
}

TEST(FloatConversion, CapturesKeepTheCountsAndStoreAtMostWhatWasRead) {
  Free();
  const auto b = BackgroundValues();
  std::vector<float> out(P);
  TFloatConversion how;
  how.Pixels = P;
  how.AcquisitionType = 1;
  how.DataType = 2;
  ConvertToFloatData(b.data(), out.data(), P, how);
  for (uint64_t j = 0; j < P; ++j) EXPECT_EQ(out[j], float(b[j]));
  std::vector<int32_t> back(P);
  EXPECT_EQ(BackgroundSize(), P);
  ASSERT_TRUE(CopyBackground(back.data(), P));
  EXPECT_EQ(back, b);
  EXPECT_FALSE(CopyBackground(back.data(), P + 1)) << "a size other than the one held";

  // A reference captured without a whole background holds the plain counts.
  Free();
  const auto r = ReferenceCounts(false);
  how.AcquisitionType = 2;
  ConvertToFloatData(r.data(), out.data(), P, how);
  EXPECT_EQ(ReferenceSize(), P);
  double sum = 0;
  for (int32_t v : r) sum += v;
  EXPECT_NEAR(ReferenceMean(), sum / P, 1e-3);
  EXPECT_EQ(BackgroundSize(), 0u);

  // A capture from a read shorter than one image stores what the read returned.
  how.AcquisitionType = 1;
  ConvertToFloatData(b.data(), out.data(), 4, how);
  EXPECT_EQ(BackgroundSize(), 4u);
  Free();
  EXPECT_EQ(BackgroundSize(), 0u);
  EXPECT_EQ(ReferenceSize(), 0u);
}

// Threads that replace and free the images while others convert against them (TSan and ASan).
TEST(FloatConversion, TheStoreIsSharedRaceFree) {
  std::atomic<bool> stop{false};
  const auto b = BackgroundValues();
  std::thread writer([&] {
    while (!stop) {
      SetBackground(b.data(), P);
      Free();
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&, t] {
      const auto source = Counts(P);
      std::vector<float> out(P);
      TFloatConversion how;
      how.Pixels = P;
      how.DataType = t == 0 ? 2 : 4;
      for (int i = 0; i < 2000; ++i) {
        ConvertToFloatData(source.data(), out.data(), P, how);
        for (uint64_t j = 0; j < P; ++j) {
          // Either with the background or without it, never anything else.
          const bool ok = out[j] == float(source[j]) || out[j] == float(source[j] - b[j]);
          ASSERT_TRUE(ok) << j;
        }
      }
    });
  }
  for (auto &r : readers) r.join();
  stop = true;
  writer.join();
  Free();
}

}  // namespace
}  // namespace qpcam
