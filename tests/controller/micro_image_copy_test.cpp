// The copy-out: the eight copy routines on the 4 x 2 example, and the controller's copies from
// the store and the ring in every orientation against an independent turn-then-mirror reference.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition_rig.h"
#include "api/host_acquisition.h"
#include "api/readout_fixture.h"
#include "api/host_usb_head.h"
#include "api/simulated_pci_camera.h"
#include "controller/image_copy.h"
#include "core/camera_table.h"
#include "datapath/spooled_acquisition_memory_store.h"

namespace qpcam {
namespace {

using testing::ControllerRig;
using testing::Deliver;
using testing::MakeStore;

const std::vector<uint32_t> kExample = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2

// Runs a routine of the pair (S source, D destination) on the example.
template <class D, class S>
std::vector<uint32_t> Apply(int (*routine)(D *, const S *, uint32_t, uint32_t, uint32_t, uint32_t), uint32_t a,
                          uint32_t b) {
  std::vector<S> src(kExample.begin(), kExample.end());
  std::vector<D> dst(8, 0);
  EXPECT_EQ(routine(dst.data(), src.data(), 4, 2, a, b), 0);
  return std::vector<uint32_t>(dst.begin(), dst.end());
}
template <class D, class S>
std::vector<uint32_t> Apply(int (*routine)(D *, const S *, uint32_t, uint32_t, uint32_t), uint32_t option) {
  std::vector<S> src(kExample.begin(), kExample.end());
  std::vector<D> dst(8, 0);
  EXPECT_EQ(routine(dst.data(), src.data(), 4, 2, option), 0);
  return std::vector<uint32_t>(dst.begin(), dst.end());
}

TEST(ImageCopyRoutines, FlipTheExampleInEveryWidthPair) {
  struct Case {
    uint32_t h, v;
    std::vector<uint32_t> out;
  } cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {1, 0, {4, 3, 2, 1, 8, 7, 6, 5}},
      {0, 1, {5, 6, 7, 8, 1, 2, 3, 4}},
      {1, 1, {8, 7, 6, 5, 4, 3, 2, 1}},
      {2, 2, {1, 2, 3, 4, 5, 6, 7, 8}},  // a flag counts only when it is 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "hflip " << c.h << " vflip " << c.v);
    EXPECT_EQ(Apply(FlipImage16, c.h, c.v), c.out);
    EXPECT_EQ(Apply(FlipImage16FromRaw16, c.h, c.v), c.out);
    EXPECT_EQ(Apply(FlipImage32, c.h, c.v), c.out);
    EXPECT_EQ(Apply(FlipImage32FromRaw16, c.h, c.v), c.out);
  }
}

TEST(ImageCopyRoutines, TurnTheExampleInEveryWidthPair) {
  struct Case {
    uint32_t option;
    std::vector<uint32_t> out;
  } cases[] = {
      {1, {4, 8, 3, 7, 2, 6, 1, 5}},
      {2, {5, 1, 6, 2, 7, 3, 8, 4}},
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {3, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(Apply(RotateImage16, c.option), c.out);
    EXPECT_EQ(Apply(RotateImage16FromRaw16, c.option), c.out);
    EXPECT_EQ(Apply(RotateImage32, c.option), c.out);
    EXPECT_EQ(Apply(RotateImage32FromRaw16, c.option), c.out);
  }
}

TEST(ImageCopyRoutines, SixteenBitDestinationsSaturateAndNullsWriteNothing) {
  const uint32_t wide[4] = {65537, 70000, 65535, 5};
  const std::vector<uint16_t> saturated = {65535, 65535, 65535, 5};
  for (uint32_t option : {0u, 1u}) {
    uint16_t out[4] = {};
    ASSERT_EQ(FlipImage16FromRaw16(out, wide, 4, 1, option, 0), 0);
    std::vector<uint16_t> got(out, out + 4);
    if (option) std::reverse(got.begin(), got.end());
    EXPECT_EQ(got, saturated) << "flip " << option;
    ASSERT_EQ(RotateImage16FromRaw16(out, wide, 4, 1, option), 0);
    got.assign(out, out + 4);
    if (option) std::reverse(got.begin(), got.end());
    EXPECT_EQ(got, saturated) << "turn " << option;
  }
  uint16_t plain[4] = {};
  CopyPixels(plain, wide, 4);
  EXPECT_EQ(std::vector<uint16_t>(plain, plain + 4), saturated);

  uint32_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(FlipImage32(dst, nullptr, 4, 2, 1, 0), 1);
  EXPECT_EQ(FlipImage32(nullptr, dst, 4, 2, 1, 0), 1);
  EXPECT_EQ(RotateImage32(dst, nullptr, 4, 2, 1), 1);
  EXPECT_EQ(RotateImage16FromRaw16(nullptr, dst, 4, 2, 1), 1);
  EXPECT_EQ(dst[0], 9u);
  EXPECT_EQ(FlipImage32(dst, kExample.data(), 4, 0, 1, 1), 0) << "no rows: nothing copied";
  EXPECT_EQ(dst[0], 9u);
}

// The host's view of a w x h image, built independently of the routines: a quarter turn (option
// 1 or 2) as a rotation of the row/column grid, then the flips as mirrors of the turned grid.
std::vector<uint32_t> Reference(const std::vector<uint32_t> &src, uint32_t w, uint32_t h, uint32_t hflip,
                                uint32_t vflip, uint32_t turn) {
  std::vector<std::vector<uint32_t>> grid(h, std::vector<uint32_t>(w));
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) grid[r][c] = src[r * w + c];
  if (turn == 1 || turn == 2) {
    // Option 1 takes the last column as the first row; option 2 the first column, bottom up.
    std::vector<std::vector<uint32_t>> turned(w, std::vector<uint32_t>(h));
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        if (turn == 1) turned[w - 1 - c][r] = grid[r][c];
        else turned[c][h - 1 - r] = grid[r][c];
      }
    grid = turned;
  }
  if (hflip)
    for (auto &row : grid) std::reverse(row.begin(), row.end());
  if (vflip) std::reverse(grid.begin(), grid.end());
  std::vector<uint32_t> out;
  for (auto &row : grid) out.insert(out.end(), row.begin(), row.end());
  return out;
}

TEST(ImageCopyRoutines, TurnsOfImagesWithWholeBlocksAndEdges) {
  // Sizes around the routines' 8 x 8 blocks: whole blocks, edges on either side, both.
  const std::pair<uint32_t, uint32_t> sizes[] = {{16, 8}, {19, 10}, {8, 17}, {33, 3}, {1, 9}};
  for (const auto &[w, h] : sizes) {
    std::vector<uint32_t> wide(w * h);
    for (uint32_t i = 0; i < w * h; ++i) wide[i] = 65000 + 7 * i;
    const std::vector<uint16_t> narrow(wide.begin(), wide.end());
    for (uint32_t option : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h << " option " << option);
      std::vector<uint32_t> expected = Reference(wide, w, h, 0, 0, option);
      std::vector<uint32_t> out32(w * h);
      std::vector<uint16_t> out16(w * h);
      ASSERT_EQ(RotateImage32(out32.data(), wide.data(), w, h, option), 0);
      EXPECT_EQ(out32, expected);
      ASSERT_EQ(RotateImage16FromRaw16(out16.data(), wide.data(), w, h, option), 0);
      std::vector<uint32_t> saturated = expected;
      for (uint32_t &v : saturated) v = std::min<uint32_t>(v, 65535);
      EXPECT_EQ(std::vector<uint32_t>(out16.begin(), out16.end()), saturated);
      ASSERT_EQ(RotateImage32FromRaw16(out32.data(), narrow.data(), w, h, option), 0);
      EXPECT_EQ(out32, Reference(std::vector<uint32_t>(narrow.begin(), narrow.end()), w, h, 0, 0, option));
    }
  }
}

// A turn with flips in one pass is the turn followed by the flips of the turned image, in every
// width pair, on sizes with and without whole tiles; an option that does not turn flips only.
TEST(ImageCopyRoutines, TurnAndFlipInOnePassIsTheTurnThenTheFlips) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{16, 8}, {19, 10}, {72, 65}, {1, 9}};
  for (const auto &[w, h] : sizes) {
    std::vector<uint32_t> wide(w * h);
    for (uint32_t i = 0; i < w * h; ++i) wide[i] = 65000 + 7 * i;
    const std::vector<uint16_t> narrow(wide.begin(), wide.end());
    const std::vector<uint32_t> widened(narrow.begin(), narrow.end());
    for (uint32_t option : {0u, 1u, 2u})
      for (uint32_t hf : {0u, 1u})
        for (uint32_t vf : {0u, 1u}) {
          SCOPED_TRACE(::testing::Message() << w << " x " << h << " option " << option << " h " << hf << " v " << vf);
          const std::vector<uint32_t> expected = Reference(wide, w, h, hf, vf, option);
          std::vector<uint32_t> saturated = expected;
          for (uint32_t &v : saturated) v = std::min<uint32_t>(v, 65535);
          std::vector<uint32_t> out32(w * h);
          std::vector<uint16_t> out16(w * h);
          ASSERT_EQ(TurnAndFlipImage32(out32.data(), wide.data(), w, h, option, hf, vf), 0);
          EXPECT_EQ(out32, expected);
          ASSERT_EQ(TurnAndFlipImage16FromRaw16(out16.data(), wide.data(), w, h, option, hf, vf), 0);
          EXPECT_EQ(std::vector<uint32_t>(out16.begin(), out16.end()), saturated);
          ASSERT_EQ(TurnAndFlipImage32FromRaw16(out32.data(), narrow.data(), w, h, option, hf, vf), 0);
          EXPECT_EQ(out32, Reference(widened, w, h, hf, vf, option));
          ASSERT_EQ(TurnAndFlipImage16(out16.data(), narrow.data(), w, h, option, hf, vf), 0);
          EXPECT_EQ(std::vector<uint32_t>(out16.begin(), out16.end()), Reference(widened, w, h, hf, vf, option));
        }
  }
  EXPECT_EQ(TurnAndFlipImage16(nullptr, nullptr, 1, 1, 1, 1, 0), 1);
}

TEST(ImageCopyReference, TheIssueExampleOfATurnWithOneFlip) {
  EXPECT_EQ(Reference(kExample, 4, 2, 1, 0, 1), (std::vector<uint32_t>{8, 4, 7, 3, 6, 2, 5, 1}));
}

struct Orientation {
  uint32_t hflip, vflip, turn;
};
std::vector<Orientation> AllOrientations() {
  std::vector<Orientation> out;
  for (uint32_t t : {0u, 1u, 2u})
    for (uint32_t h : {0u, 1u})
      for (uint32_t v : {0u, 1u}) out.push_back({h, v, t});
  return out;
}

// Image n of a w x h series: distinct values, some above the 16-bit range in 32-bit stores.
template <class T>
std::vector<T> Image(uint32_t n, uint32_t w, uint32_t h) {
  std::vector<T> image(w * h);
  for (uint32_t i = 0; i < w * h; ++i) image[i] = T(sizeof(T) == 4 ? 65530 + 1000 * n + i : 100 * n + i);
  return image;
}

template <class S, class D>
void CheckStoreCopies(bool pointerStore) {
  SCOPED_TRACE(::testing::Message() << sizeof(S) * 8 << "-bit store to " << sizeof(D) * 8 << "-bit host, "
                                    << (pointerStore ? "pointer" : "fixed") << " store");
  constexpr uint32_t w = 5, h = 3;
  ControllerRig rig;
  MakeStore<S>(rig.micro, w, h, pointerStore);
  std::vector<std::vector<S>> images;
  for (uint32_t n = 1; n <= 3; ++n) images.push_back(Image<S>(n, w, h));
  Deliver(rig.micro, images);
  for (const Orientation &o : AllOrientations()) {
    SCOPED_TRACE(::testing::Message() << "h " << o.hflip << " v " << o.vflip << " turn " << o.turn);
    rig.micro.horizontalFlip = o.hflip;
    rig.micro.verticalFlip = o.vflip;
    rig.micro.rotation = o.turn;
    for (uint32_t n = 1; n <= 3; ++n) {
      std::vector<uint32_t> source(images[n - 1].begin(), images[n - 1].end());
      std::vector<uint32_t> expected = Reference(source, w, h, o.hflip, o.vflip, o.turn);
      if (sizeof(D) == 2)
        for (uint32_t &v : expected) v = std::min<uint32_t>(v, 65535);
      std::vector<D> out(w * h, 0);
      uint32_t status;
      if constexpr (sizeof(D) == 4) status = rig.micro.CopyImageData32(out.data(), n, 0);
      else status = rig.micro.CopyImageData16(out.data(), n, 0);
      ASSERT_EQ(status, RC_SUCCESS) << "image " << n;
      EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), expected) << "image " << n;
    }
    std::vector<uint32_t> newest(images[2].begin(), images[2].end());
    std::vector<uint32_t> expected = Reference(newest, w, h, o.hflip, o.vflip, o.turn);
    if (sizeof(D) == 2)
      for (uint32_t &v : expected) v = std::min<uint32_t>(v, 65535);
    std::vector<D> out(w * h, 0);
    uint32_t status;
    if constexpr (sizeof(D) == 4) status = rig.micro.CopyMostRecentImage32(out.data());
    else status = rig.micro.CopyMostRecentImage16(out.data());
    ASSERT_EQ(status, RC_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), expected) << "newest image";
  }
}

// A host's acquisitions of the corner of a head brought up through the C interface (a USB head, and
// one behind a PCI card), in the stores the preparation chooses: the pointer store of single scans,
// the fixed store of a kinetic series and of accumulations. Each image and the newest, copied in
// each width, match the turn-then-mirror reference of the image acquired unturned.
TEST(MicroImageCopy, EveryOrientationAndWidthPairMatchesTheReference) {
  constexpr int32_t w = testing::HostUsbHead::kWidth, h = testing::HostUsbHead::kHeight, pixels = w * h;
  struct Store {
    const char *name;
    std::function<void()> set;
    int32_t images;
    bool pci, pointer;
    const char *simKeys;  // a hot pixel that two exposures take past the 16-bit range
  };
  const Store stores[] = {
      {"single scans", [] { ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS); }, 1, false, true, ""},
      {"a kinetic series behind a PCI card",
       [] {
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
       },
       3, true, false, ""},
      {"a kinetic series",
       [] {
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
       },
       3, false, false, ""},
      {"accumulations",
       [] {
         ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
         ASSERT_EQ(SetNumberAccumulations(2), RC_SUCCESS);
       },
       1, false, false, "HotPixel1 = 3, 1, 40000\n"},
  };
  for (const Store &store : stores) {
    SCOPED_TRACE(store.name);
    std::optional<testing::HostUsbHead> usb;
    std::optional<test::SimulatedPciCamera> pci;
    if (store.pci) {
      pci.emplace("HeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n");
      ASSERT_EQ(pci->result(), RC_SUCCESS);
    } else {
      usb.emplace(testing::HostUsbHeadOptions{5, store.simKeys});
      ASSERT_EQ(usb->result(), RC_SUCCESS) << usb->log();
    }
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, w, 1, h), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
    store.set();
    // The images of one acquisition, each and the newest, in both widths.
    auto acquire = [&](std::vector<std::vector<uint32_t>> &images32, std::vector<std::vector<uint32_t>> &images16,
                       std::vector<uint32_t> &newest32, std::vector<uint32_t> &newest16) {
      ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
      int32_t status = 0;
      ASSERT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; }));
      for (int32_t n = 1; n <= store.images; ++n) {
        std::vector<int32_t> out32(pixels, -1);
        std::vector<uint16_t> out16(pixels, 0xFFFF);
        int32_t first = 0, last = 0;
        ASSERT_EQ(GetImages(n, n, out32.data(), pixels, &first, &last), RC_SUCCESS) << n;
        ASSERT_EQ(GetImages16(n, n, out16.data(), pixels, &first, &last), RC_SUCCESS) << n;
        images32.emplace_back(out32.begin(), out32.end());
        images16.emplace_back(out16.begin(), out16.end());
      }
      std::vector<int32_t> out32(pixels, -1);
      std::vector<uint16_t> out16(pixels, 0xFFFF);
      ASSERT_EQ(GetMostRecentImage(out32.data(), pixels), RC_SUCCESS);
      ASSERT_EQ(GetMostRecentImage16(out16.data(), pixels), RC_SUCCESS);
      newest32.assign(out32.begin(), out32.end());
      newest16.assign(out16.begin(), out16.end());
    };
    std::vector<std::vector<uint32_t>> base, base16;
    std::vector<uint32_t> newest, newest16;
    acquire(base, base16, newest, newest16);
    ASSERT_EQ(base.size(), size_t(store.images));
    const Micro &m = *CameraTable().Controllers[CurrentCamera()];
    ASSERT_EQ(m.continuousMode == 1, store.pointer) << "the store the case stands for";
    ASSERT_EQ(m.storeManager()->GetActiveStorePixelType(), 1u) << "32-bit pixels";
    auto saturated = [](std::vector<uint32_t> v) {
      for (uint32_t &p : v) p = std::min<uint32_t>(p, 65535);
      return v;
    };
    for (size_t n = 0; n < base.size(); ++n) EXPECT_EQ(base16[n], saturated(base[n]));
    if (*store.simKeys) {
      ASSERT_GT(*std::max_element(base[0].begin(), base[0].end()), 65535u) << "a pixel the 16-bit copies saturate";
    }
    EXPECT_EQ(newest, base.back());
    for (const Orientation &o : AllOrientations()) {
      SCOPED_TRACE(::testing::Message() << "h " << o.hflip << " v " << o.vflip << " turn " << o.turn);
      ASSERT_EQ(SetImageFlip(int32_t(o.hflip), int32_t(o.vflip)), RC_SUCCESS);
      ASSERT_EQ(SetImageRotate(int32_t(o.turn)), RC_SUCCESS);
      std::vector<std::vector<uint32_t>> images32, images16;
      std::vector<uint32_t> recent32, recent16;
      acquire(images32, images16, recent32, recent16);
      ASSERT_EQ(images32.size(), base.size());
      for (size_t n = 0; n < base.size(); ++n) {
        const std::vector<uint32_t> expected = Reference(base[n], w, h, o.hflip, o.vflip, o.turn);
        EXPECT_EQ(images32[n], expected) << "image " << n + 1;
        EXPECT_EQ(images16[n], saturated(expected)) << "image " << n + 1;
      }
      const std::vector<uint32_t> expected = Reference(base.back(), w, h, o.hflip, o.vflip, o.turn);
      EXPECT_EQ(recent32, expected) << "newest image";
      EXPECT_EQ(recent16, saturated(expected)) << "newest image";
    }
  }
}

// No preparation of this build picks the 16-bit store (no device reports 16-bit transfers): the
// copies out of it stand on the rig's stores.
TEST(MicroImageCopy, SixteenBitStoresInEveryOrientationMatchTheReference) {
  for (bool pointer : {false, true}) {
    CheckStoreCopies<uint16_t, uint32_t>(pointer);
    CheckStoreCopies<uint16_t, uint16_t>(pointer);
  }
}

// The controller of the camera the host works on.
Micro &Controller() { return *CameraTable().Controllers[CurrentCamera()]; }

struct CopyCase {
  uint32_t index;
  uint32_t status;
};

// Each image read by both copy routines in turn: a held one copies pixel-exact, a missing one
// answers its code and leaves the host's buffers as they were, and only a copied image counts as
// retrieved. after runs after each read.
void ExpectCopies(const testing::AcquiringHead &head, Micro &m, std::initializer_list<CopyCase> cases,
                  const std::function<void()> &after = {}) {
  const uint32_t P = head.pixels();
  uint32_t retrieved = CameraTable().LastRetrievedImage[CurrentCamera()].load();
  for (const CopyCase &c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<uint32_t> out32(P, 1);
    std::vector<uint16_t> out16(P, 1);
    EXPECT_EQ(m.CopyImageData32(out32.data(), c.index, 1), c.status);
    EXPECT_EQ(m.CopyImageData16(out16.data(), c.index, 1), c.status);
    if (c.status == RC_SUCCESS) {
      retrieved = c.index;
      for (uint32_t i = 0; i < P; ++i) {
        ASSERT_EQ(out32[i], uint32_t(head.Pixel(c.index, i))) << i;
        ASSERT_EQ(out16[i], uint16_t(head.Pixel(c.index, i))) << i;
      }
    } else {
      EXPECT_EQ(out32, std::vector<uint32_t>(P, 1)) << "a missing image is not a zeroed one";
      EXPECT_EQ(out16, std::vector<uint16_t>(P, 1));
    }
    EXPECT_EQ(CameraTable().LastRetrievedImage[CurrentCamera()].load(), retrieved)
        << "only a copied image counts as retrieved";
    if (after) after();
  }
}

// Reads the ring ran past and reads beyond the newest image answer 20024 and leave the host's
// buffer as it was; only a copied image counts as retrieved. The smallest ring the head takes
// holds a few images of the whole sensor.
TEST(MicroImageCopy, MissingImagesAnswer20024WithoutTouchingTheHostBuffer) {
  testing::AcquiringHead head(1024, 256);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const uint32_t P = head.pixels();
  ASSERT_EQ(SetSizeOfCircularBufferMegaBytes(5), RC_SUCCESS);
  head.StartTriggeredSeries(0, 5);
  head.Fire(10);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(testing::WaitForIdle());
  Micro &m = Controller();
  uint32_t first = 0, last = 0;
  ASSERT_EQ(m.GetAvailableImageRange(first, last), RC_SUCCESS);
  ASSERT_GT(first, 2u) << "the ring ran past its first images";
  ASSERT_EQ(last, 10u);
  ExpectCopies(head, m,
               {{0, RC_NO_NEW_DATA}, {1, RC_NO_NEW_DATA}, {first - 1, RC_NO_NEW_DATA}, {11, RC_NO_NEW_DATA},
                {first, RC_SUCCESS}, {last, RC_SUCCESS}});
  ASSERT_EQ(FreeInternalMemory(), RC_SUCCESS);
  std::vector<uint32_t> out(P, 1);
  EXPECT_EQ(m.CopyImageData32(out.data(), last, 0), RC_NO_NEW_DATA) << "no store";
  EXPECT_EQ(m.CopyMostRecentImage32(out.data()), RC_NO_NEW_DATA) << "no ring";
  EXPECT_EQ(out, std::vector<uint32_t>(P, 1));
}

// A spooled series whose file of image 2 is gone: the store's range still holds image 2 but it
// cannot give it, so its reads answer 20024 and leave the host's buffer as it was; only a copied
// image counts as retrieved, and each image the store gave, and only those, is handed back.
TEST(MicroImageCopy, AnImageTheStoreCannotGiveAnswers20024WithoutTouchingTheHostBuffer) {
  testing::AcquiringHead head(4, 2);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const std::string folder = platform::TempFolder() + "copy_spool_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(SetSpool(1, 0, (folder + "/i_").c_str()), RC_SUCCESS);
  head.AcquireSeries(3);
  ASSERT_EQ(::unlink((folder + "/i_0000000001.dat").c_str()), 0);
  Micro &m = Controller();
  auto *spooled = dynamic_cast<TSpooledAcquisitionMemoryStore<uint32_t> *>(m.storeManager()->GetStore<uint32_t>());
  ASSERT_NE(spooled, nullptr) << "the spooled series' store";
  uint32_t first = 0, last = 0;
  ASSERT_EQ(m.GetAvailableImageRange(first, last), RC_SUCCESS);
  ASSERT_EQ(first, 1u);
  ASSERT_EQ(last, 3u);
  ExpectCopies(head, m,
               {{0, RC_NO_NEW_DATA}, {2, RC_NO_NEW_DATA}, {4, RC_NO_NEW_DATA}, {1, RC_SUCCESS}, {3, RC_SUCCESS}},
               [&] {
                 for (uint32_t e = 0; e < TSpooledAcquisitionMemoryStore<uint32_t>::kCacheSize; ++e)
                   EXPECT_LE(spooled->GetLockCount(e), 0) << "entry " << e << " is still held";
               });
  ASSERT_EQ(SetSpool(0, 0, nullptr), RC_SUCCESS);
  for (const char *name : {"/i_0000000000.dat", "/i_0000000002.dat"}) ::unlink((folder + name).c_str());
  ::rmdir(folder.c_str());
}

// Image n of a w-wide head image with the dud column 1 at the region's left edge taking its right
// neighbour.
std::vector<uint32_t> WithDudFirstColumn(const testing::AcquiringHead &head, uint32_t n, uint32_t w) {
  std::vector<uint32_t> out(head.pixels());
  for (uint32_t i = 0; i < out.size(); ++i) out[i] = uint32_t(head.Pixel(n, i % w == 0 ? i + 1 : i));
  return out;
}

TEST(MicroImageCopy, DudColumnsAreCorrectedInACopyNotInTheStore) {
  // The pointer store's images (a run till abort) may still change; the fixed store's (a kinetic
  // series) are settled and read plainly.
  for (int32_t mode : {5, 3}) {
    SCOPED_TRACE(mode == 5 ? "pointer store" : "fixed store");
    constexpr uint32_t w = 4, h = 2;
    testing::HostUsbHeadOptions o;
    o.systemKeys = {{"Dud", "1"}};
    testing::AcquiringHead head(w, h, o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetAcquisitionMode(mode), RC_SUCCESS);
    if (mode == 3) {
      ASSERT_EQ(SetNumberKinetics(2), RC_SUCCESS);
    }
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
    ASSERT_TRUE(testing::WaitForImages(2));
    if (mode == 5) {
      ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
    }
    ASSERT_TRUE(testing::WaitForIdle());
    Micro &m = Controller();
    ASSERT_EQ(m.dudCount, 1) << "the ini's dud column";
    EXPECT_EQ(m.continuousMode, mode == 5 ? 1u : 0u);
    uint32_t first = 0, last = 0;
    ASSERT_EQ(m.GetAvailableImageRange(first, last), RC_SUCCESS);
    const std::vector<uint32_t> corrected = WithDudFirstColumn(head, last, w);
    std::vector<uint16_t> out(w * h);
    int32_t vf = 0, vl = 0;
    ASSERT_EQ(GetImages16(int32_t(last), int32_t(last), out.data(), w * h, &vf, &vl), RC_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), corrected);
    const uint32_t *stored = m.storeManager()->GetStore<uint32_t>()->GetImage(last - 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[0], uint32_t(head.Pixel(last, 0))) << "the frame memory the device refills keeps its pixels";
    EXPECT_EQ(stored[w], uint32_t(head.Pixel(last, w)));
    m.storeManager()->ReleaseImage<uint32_t>(last - 1);
    ASSERT_EQ(GetMostRecentImage16(out.data(), w * h), RC_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), corrected);
    // Turned, the corrected image is what turns.
    ASSERT_EQ(SetImageRotate(1), RC_SUCCESS);
    std::vector<int32_t> turned(w * h);
    ASSERT_EQ(GetImages(int32_t(last), int32_t(last), turned.data(), w * h, &vf, &vl), RC_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(turned.begin(), turned.end()), Reference(corrected, w, h, 0, 0, 1));
    ASSERT_EQ(SetImageRotate(0), RC_SUCCESS);
    ASSERT_EQ(GetImages16(int32_t(last), int32_t(last), out.data(), w * h, &vf, &vl), RC_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), corrected) << "read again";
  }
}

TEST(MicroImageCopy, FastKineticsSubAreasOfOneFrame) {
  // Three sub-areas of one row in one frame: a band two rows up leaves room for three.
  testing::AcquiringHead head(4, 3);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetFastKineticsEx(1, 3, 0.001f, 4, 1, 1, 2), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_TRUE(testing::WaitForIdle()) << head.log();
  Micro &m = Controller();
  ASSERT_EQ(m.fkSubAreaCount, 3);
  const uint32_t frame = m.pixelsPerImage, sub = frame / 3;
  ASSERT_GT(sub, 0u);
  std::vector<int32_t> whole(frame, -1);
  ASSERT_EQ(GetAcquiredData(whole.data(), frame), RC_SUCCESS);
  for (uint32_t index = 1; index <= 3; ++index) {
    SCOPED_TRACE(index);
    std::vector<uint32_t> out(sub, 0);
    ASSERT_EQ(m.CopyImageData32(out.data(), index, 0), RC_SUCCESS);
    EXPECT_EQ(out, std::vector<uint32_t>(whole.begin() + (index - 1) * sub, whole.begin() + index * sub));
  }
  EXPECT_NE(std::vector<int32_t>(whole.begin(), whole.begin() + sub),
            std::vector<int32_t>(whole.begin() + sub, whole.begin() + 2 * sub)) << "the sub-areas differ";
  std::vector<uint32_t> out(sub, 5);
  EXPECT_EQ(m.CopyImageData32(out.data(), 4, 0), RC_NO_NEW_DATA) << "beyond the sub-areas";
  EXPECT_EQ(out, std::vector<uint32_t>(sub, 5));
}

// An older card's head without an FPGA register file on a photon-counting sensor reads one extra
// row in front of each image in image read-out; the copy skips it, turned or not.
TEST(MicroImageCopy, TheExtraLineInFrontOfEachImageIsSkipped) {
  constexpr uint32_t w = 2, h = 2;
  test::LegacyCardHead head(test::Keys{{"PhotonCountingCCD", "1"}});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, w, 1, h), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(2), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(testing::WaitForIdle());
  ASSERT_EQ(testing::AcquiredImages(), 2);
  Micro &m = Controller();
  ASSERT_EQ(m.extraLineFlag, 1u);
  // Each stored image is the extra row, then the image.
  std::vector<uint32_t> images[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t *stored = m.storeManager()->GetStore<uint32_t>()->GetImage(k);
    ASSERT_NE(stored, nullptr);
    images[k].assign(stored + w, stored + w + w * h);
    m.storeManager()->ReleaseImage<uint32_t>(k);
  }
  ASSERT_NE(images[0], images[1]) << "two exposures, two images";
  ASSERT_EQ(SetImageRotate(1), RC_SUCCESS);
  std::vector<int32_t> out(w * h);
  int32_t vf = 0, vl = 0;
  ASSERT_EQ(GetImages(1, 1, out.data(), w * h, &vf, &vl), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), Reference(images[0], w, h, 0, 0, 1));
  ASSERT_EQ(GetMostRecentImage(out.data(), w * h), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), Reference(images[1], w, h, 0, 0, 1));
  ASSERT_EQ(SetImageRotate(0), RC_SUCCESS);
  std::vector<int32_t> both(2 * w * h);
  ASSERT_EQ(GetAcquiredData(both.data(), 2 * w * h), RC_SUCCESS);
  std::vector<uint32_t> series = images[0];
  series.insert(series.end(), images[1].begin(), images[1].end());
  EXPECT_EQ(std::vector<uint32_t>(both.begin(), both.end()), series);
}

}  // namespace
}  // namespace qpcam
