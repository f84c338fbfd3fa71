// Counts converted to electrons and photons in acquired images, through the C interface on a
// simulated USB head initialised as a host would. The head's EEPROM allows conversion and holds a
// sensitivity table; its one output is a high-responsivity amplifier (no EM register, so no gain
// to divide out), and its baseline clamp holds the dark level at the test image's floor. Every
// pixel is checked against the test image and the conversion formula, with the QE read from the
// shipped curve by the test itself.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/guards.h"
#include "transport/usb_sim_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BY_FEATURE 1
#endif
#endif
#ifndef SANITIZED_BY_FEATURE
#define SANITIZED_BY_FEATURE 0
#endif

namespace qpcam {
namespace {

using testing::Libraries;
using testing::SimSwitch;

using testing::HostUsbHead;
using testing::TestPixel;
using testing::WaitFor;
constexpr int32_t kWidth = HostUsbHead::kWidth, kHeight = HostUsbHead::kHeight;
constexpr int32_t kPixels = HostUsbHead::kPixels;
constexpr uint32_t kClampLevel = 100;  // the head's baseline clamp level

// The head's sensitivity table entry for speed s, pre-amp gain g and amplifier a (from 1): every
// entry differs, so a pixel shows which one converted it, and each is a multiple of 1/16, which
// the head ini's text holds exactly.
float Sensitivity(int s, int g, int a) { return static_cast<float>(8 * s + 2 * g + a) / 16.0f; }

// The head's description: conversion allowed, the table above, AD channel 1 on a pattern file whose
// speed code reads the high-responsivity speeds, the clamp level, and a model whose suffix names
// the shipped QE curve.
std::map<std::string, std::string> HeadKeys() {
  std::map<std::string, std::string> keys = {
      {"Fortify", "1"},           {"ADChannels", "1,1C,2B"}, {"HellAD1C", "simhead_1C.txt"},
      {"AD1CPipeLine", "3,3,0"},  {"AD1CFilter", "0"},       {"AD1CBits", "16"},
      {"BaselineClampLevel", std::to_string(kClampLevel)},
  };
  for (int s = 1; s <= 4; ++s)
    for (int g = 1; g <= 3; ++g)
      for (int a = 1; a <= 2; ++a) {
        std::ostringstream value;
        value << Sensitivity(s, g, a);
        keys["Sensitivity" + std::to_string(s) + std::to_string(g) + std::to_string(a)] = value.str();
      }
  return keys;
}

// The shipped curve's QE of column 0 at a wavelength, interpolated in single precision.
float ShippedQE(float wavelength) {
  std::ifstream in(std::string(QPCAM_SOURCE_DIR) + "/config/SIMQE.txt");
  std::vector<float> wl, qe;
  std::string line;
  while (std::getline(in, line)) {
    float w = 0, q = 0;
    if (line.find('\\') == std::string::npos && std::sscanf(line.c_str(), "%f %f", &w, &q) == 2) {
      wl.push_back(w);
      qe.push_back(q);
    }
  }
  for (size_t i = 0; i + 1 < wl.size(); ++i)
    if (wl[i] < wavelength && wavelength <= wl[i + 1])
      return qe[i] + (qe[i + 1] - qe[i]) * (wavelength - wl[i]) / (wl[i + 1] - wl[i]);
  ADD_FAILURE() << wavelength << " nm is not inside the shipped curve";
  return 1.0f;
}

// Counts as electrons (qe 0) or photons, saturated as the head's 16-bit pixels are.
int32_t Converted(int32_t counts, float sensitivity, float qe) {
  const float above = static_cast<float>(counts) - static_cast<float>(kClampLevel);
  const float value = qe > 0.0f ? above * sensitivity / (1.0f * qe) : above * sensitivity / 1.0f;
  return static_cast<int32_t>(std::clamp(std::floor(static_cast<double>(value) + 0.5), 0.0, 65535.0));
}

// The converting head of HeadKeys(), its model naming the shipped QE curve.
class ConvertingHead : public HostUsbHead {
 public:
  ConvertingHead() : HostUsbHead({5, "", HeadKeys(), "SIMhead_SIMQE"}) {}
};

// The pixels that differ from expected(x, y), at most a few of them described.
std::string Mismatches(const std::vector<int32_t> &image, const std::function<int32_t(int32_t, int32_t)> &expected) {
  std::ostringstream out;
  int wrong = 0;
  for (int32_t y = 1; y <= kHeight; ++y)
    for (int32_t x = 1; x <= kWidth; ++x) {
      const int32_t got = image[(y - 1) * kWidth + (x - 1)], want = expected(x, y);
      if (got != want && wrong++ < 5) out << " (" << x << ", " << y << "): " << got << " for " << want;
    }
  if (wrong > 5) out << " ... " << wrong << " pixels in all";
  return out.str();
}

// The head's speeds run channel by channel: channel 0's two (the slower first in the table, so its
// speed index 0, the faster, is table speed 2), then channel 1's one (table speed 3). The head has
// one pre-amp gain, and its amplifier 0 is the high-responsivity output.
TEST(CountConvertAcquisition, ElectronsAndPhotonsInTheAcquiredImage) {
  ConvertingHead head;
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
  constexpr float kWavelength = 555.5f;
  const float qe = ShippedQE(kWavelength);
  ASSERT_EQ(SetCountConvertWavelength(kWavelength), RC_SUCCESS);

  const struct {
    int32_t channel, speed;
    int tableSpeed;
  } readouts[] = {{1, 0, 3}, {0, 0, 2}, {0, 1, 1}};
  for (const auto &r : readouts) {
    SCOPED_TRACE("channel " + std::to_string(r.channel) + ", speed " + std::to_string(r.speed));
    ASSERT_EQ(SetADChannel(r.channel), RC_SUCCESS);
    ASSERT_EQ(SetHSSpeed(0, r.speed), RC_SUCCESS);
    const float s = Sensitivity(r.tableSpeed, 1, 1);
    const struct {
      const char *what;
      int32_t mode;
      std::function<int32_t(int32_t)> pixel;  // of the test image's counts
    } cases[] = {
        {"counts", 0, [](int32_t v) { return v; }},
        {"electrons", 1, [s](int32_t v) { return Converted(v, s, 0.0f); }},
        {"photons", 2, [s, qe](int32_t v) { return Converted(v, s, qe); }},
        {"counts again", 0, [](int32_t v) { return v; }},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(IsCountConvertModeAvailable(c.mode), RC_SUCCESS);
      ASSERT_EQ(SetCountConvertMode(c.mode), RC_SUCCESS) << head.log();
      const std::vector<int32_t> image = head.Acquire();
      EXPECT_EQ(Mismatches(image, [&](int32_t x, int32_t y) { return c.pixel(TestPixel(x, y, 1)); }), "");
    }
  }
}

// Runs call with the address space held to what the process has now plus 1 GiB, so that an
// allocation of the size a host passed fails where it would otherwise only reserve pages. The
// sanitizer builds reserve their shadow memory up front and cannot run under the limit: there the
// allocator's own limit refuses the allocation.
template <class Fn>
uint32_t WithBoundedAddressSpace(Fn call) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || SANITIZED_BY_FEATURE
  return call();
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  uint64_t kib = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) kib = std::stoull(line.substr(7));
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit bounded = saved;
  bounded.rlim_cur = (kib << 10) + (uint64_t{1} << 30);
  EXPECT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
  const uint32_t code = call();
  setrlimit(RLIMIT_AS, &saved);
  return code;
#endif
}

// A converted 16-bit read of a size the acquisition does not have is refused before anything is
// allocated for it: a size of 0xFFFFFFFF would be 16 GiB of 32-bit values.
TEST(CountConvertAcquisition, AWrongSizeIsRefusedBeforeAnyBuffer) {
  ConvertingHead head;
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(SetCountConvertMode(1), RC_SUCCESS);
  head.Acquire();
  std::vector<uint16_t> image(kPixels);
  const struct {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t code;
  } cases[] = {
      {"the whole acquisition", [&] { return GetAcquiredData16(image.data(), 0xFFFFFFFFu); }, RC_P2_INVALID},
      {"the most recent image", [&] { return GetMostRecentImage16(image.data(), 0xFFFFFFFFu); }, RC_P2_INVALID},
      {"the whole acquisition, its own size", [&] { return GetAcquiredData16(image.data(), kPixels); }, RC_SUCCESS},
      {"the most recent image, its own size", [&] { return GetMostRecentImage16(image.data(), kPixels); },
       RC_SUCCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithBoundedAddressSpace(c.call), c.code);
  }
  ASSERT_EQ(SetCountConvertMode(0), RC_SUCCESS);
}

}  // namespace
}  // namespace qpcam
