// Acquisitions on the simulated USB head through the C interface, for the tests of the acquisition
// and retrieval exports: the head runs the timing program the library downloads, so every image a
// test reads came through the controller's own set-up, stores and copy-out. Image n of a series
// is the head's test image of exposure n; external triggers and dropped frames are the
// simulator's run-time keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "qpcam/qpcam.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::testing {

inline void SimSet(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
inline int64_t SimGet(const char *key) { return SimControl::Get().get(0, key); }

// Pixel i of image n of an area of the given width from the sensor's bottom-left corner, in the
// order the host reads it (rows from the bottom).
inline int32_t ImagePixel(uint32_t n, uint32_t i, uint32_t width) {
  return TestPixel(static_cast<int32_t>(1 + i % width), static_cast<int32_t>(1 + i / width), static_cast<int32_t>(n));
}

inline int32_t AcquiredImages() {
  int32_t images = -1;
  return GetTotalNumberImagesAcquired(&images) == RC_SUCCESS ? images : -1;
}
inline bool WaitForImages(int32_t count) { return WaitFor([&] { return AcquiredImages() >= count; }); }
inline bool WaitForIdle() {
  int32_t status = 0;
  return WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; });
}

// The simulated head with an area of width x height pixels at the sensor's bottom-left corner in
// image read-out, short exposures and, unless told otherwise, the internal trigger.
class AcquiringHead : public HostUsbHead {
 public:
  explicit AcquiringHead(int32_t width, int32_t height, const HostUsbHeadOptions &o = {})
      : HostUsbHead(o), width_(width), height_(height) {
    if (result() != RC_SUCCESS) return;
    EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
    EXPECT_EQ(SetImage(1, 1, 1, width, 1, height), RC_SUCCESS);
    EXPECT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
  }
  uint32_t pixels() const { return static_cast<uint32_t>(width_ * height_); }
  int32_t Pixel(uint32_t n, uint32_t i) const { return ImagePixel(n, i, static_cast<uint32_t>(width_)); }

  // A counted series of images, acquired and waited for.
  void AcquireSeries(int32_t images) {
    ASSERT_EQ(SetAcquisitionMode(images == 1 ? 1 : 3), RC_SUCCESS);
    if (images > 1) {
      ASSERT_EQ(SetNumberKinetics(images), RC_SUCCESS);
    }
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << log();
    ASSERT_TRUE(WaitForIdle()) << log();
    ASSERT_EQ(AcquiredImages(), images);
  }
  // A series of images (mode 3) or a run till abort (mode 5) on the external trigger, started.
  void StartTriggeredSeries(int32_t images, int32_t mode = 3) {
    ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(mode), RC_SUCCESS);
    if (mode == 3) {
      ASSERT_EQ(SetNumberKinetics(images), RC_SUCCESS);
    }
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << log();
  }
  // Single triggers until the series holds images images (a program may wait for more than one
  // trigger per image; each waits for the image it may complete).
  void FireUntil(int32_t images) {
    for (int tries = 0; AcquiredImages() < images && tries < 4 * images + 4; ++tries) {
      const int32_t before = AcquiredImages();
      SimSet("Trigger", 1);
      WaitFor([&] { return AcquiredImages() > before; }, 300);
    }
    ASSERT_EQ(AcquiredImages(), images) << log();
  }
  // n triggers, and the images they make waited for.
  void Fire(int32_t n) {
    const int32_t before = AcquiredImages();
    SimSet("Trigger", n);
    ASSERT_TRUE(WaitForImages(before + n)) << AcquiredImages() << " images; " << log();
  }

 private:
  int32_t width_, height_;
};

// The calls of a table while the simulated head (the shipped one unless told otherwise) takes a
// single scan that outlasts them, each with its code; a refusal leaves the state record as it was.
inline void RunCallsDuringAnAcquisition(const std::vector<test::Call> &calls, const HostUsbHeadOptions &o = {}) {
  AcquiringHead head(16, 8, o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(30.0f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  for (const test::Call &c : calls) {
    SCOPED_TRACE(c.name);
    const test::StateSnapshot before(state);
    EXPECT_EQ(c.call(), c.code);
    if (c.code != RC_SUCCESS && !c.refusalChangesState) {
      EXPECT_EQ(before.Difference(state), -1) << "a refused call changed the state";
    }
    EXPECT_FALSE(c.check) << "no demo camera to check";
  }
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// Image n of the series lies at position k of out, as the host reads it (16-bit values saturated).
template <class T>
void ExpectImage(const AcquiringHead &head, const std::vector<T> &out, uint32_t k, uint32_t n) {
  const uint32_t P = head.pixels();
  for (uint32_t i = 0; i < P; ++i) {
    const int64_t v = head.Pixel(n, i);
    const int64_t expected = sizeof(T) == 2 ? std::clamp<int64_t>(v, 0, 65535) : v;
    ASSERT_EQ(static_cast<int64_t>(out[k * P + i]), expected) << "image " << n << " pixel " << i;
  }
}
template <class T>
void ExpectUntouched(const AcquiringHead &head, const std::vector<T> &out, uint32_t k, T value) {
  const uint32_t P = head.pixels();
  for (uint32_t i = 0; i < P; ++i) ASSERT_EQ(out[k * P + i], value) << "position " << k << " pixel " << i;
}

}  // namespace qpcam::testing
