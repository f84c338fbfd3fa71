// The copy-out: the eight copy routines on the 4 x 2 example, and the controller's copies from
// the store and the ring in every orientation against an independent turn-then-mirror reference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "acquisition_rig.h"
#include "api/host_usb_head.h"
#include "api/simulated_pci_camera.h"
#include "controller/image_copy.h"
#include "core/camera_table.h"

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
  };
  const Store stores[] = {
      {"single scans", [] { ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS); }, 1, false, true},
      {"a kinetic series behind a PCI card",
       [] {
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
       },
       3, true, false},
      {"a kinetic series",
       [] {
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
       },
       3, false, false},
      {"accumulations",
       [] {
         ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
         ASSERT_EQ(SetNumberAccumulations(2), RC_SUCCESS);
       },
       1, false, false},
  };
  for (const Store &store : stores) {
    SCOPED_TRACE(store.name);
    std::optional<testing::HostUsbHead> usb;
    std::optional<test::SimulatedPciCamera> pci;
    if (store.pci) {
      pci.emplace("HeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n");
      ASSERT_EQ(pci->result(), RC_SUCCESS);
    } else {
      usb.emplace(testing::HostUsbHeadOptions{5});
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

// No preparation of this build picks the 16-bit store (no device reports 16-bit transfers), and no
// simulated head delivers pixels above the 16-bit range that the 16-bit copies of a 32-bit store
// saturate: those copies stand on the rig's stores.
TEST(MicroImageCopy, SixteenBitStoresAndSaturatedCopiesInEveryOrientationMatchTheReference) {
  for (bool pointer : {false, true}) {
    CheckStoreCopies<uint32_t, uint16_t>(pointer);
    CheckStoreCopies<uint16_t, uint32_t>(pointer);
    CheckStoreCopies<uint16_t, uint16_t>(pointer);
  }
}

// A store whose valid range claims images that it cannot give, as a store whose images went
// missing would.
class HollowStore : public TAcquisitionMemoryStore<uint32_t> {
 public:
  void ImageReady(uint32_t, uint32_t, uint32_t *) override {}
  void ImageDropped(uint32_t, uint32_t) override {}
  void ImagesDropped(uint32_t, uint32_t, uint32_t) override {}
  bool CopyImage(uint32_t, uint32_t *) override { return false; }
  void Reset() override {}
  bool IsAllocated() override { return true; }
  uint32_t *GetImage(uint32_t image) override { return image == 0 ? pixels.data() : nullptr; }
  void ReleaseImage(uint32_t) override { ++releases; }
  uint32_t GetImageSize() override { return static_cast<uint32_t>(pixels.size()); }
  uint32_t GetCapacity() override { return 3; }
  uint32_t GetValidRange(uint32_t *first, uint32_t *last) override {
    *first = 1;
    *last = 3;
    return 3;
  }
  std::vector<uint32_t> pixels = std::vector<uint32_t>(8, 7);
  int releases = 0;
};

TEST(MicroImageCopy, MissingImagesAnswer20024WithoutTouchingTheHostBuffer) {
  ControllerRig rig;
  Micro &m = rig.micro;
  m.pixelsPerImage = 8;
  m.imageWidth = 4;
  ASSERT_EQ(m.AllocateProcessingBuffers(), RC_SUCCESS);
  HollowStore *hollow = nullptr;
  ASSERT_EQ(m.storeManager()->CreateThrough([&](TAcquisitionMemoryStoreManager &manager) {
    auto store = std::make_unique<HollowStore>();
    hollow = store.get();
    manager.pathK.store = std::move(store);
    return 0u;
  }),
            0u);
  CameraTable().LastRetrievedImage[0] = 0;
  struct Case {
    uint32_t index;
    uint32_t status;
  } cases[] = {{0, RC_NO_NEW_DATA}, {2, RC_NO_NEW_DATA}, {3, RC_NO_NEW_DATA}, {4, RC_NO_NEW_DATA}, {1, RC_SUCCESS}};
  for (const Case &c : cases) {
    std::vector<uint32_t> out32(8, 1);
    std::vector<uint16_t> out16(8, 1);
    EXPECT_EQ(m.CopyImageData32(out32.data(), c.index, 1), c.status) << c.index;
    EXPECT_EQ(m.CopyImageData16(out16.data(), c.index, 1), c.status) << c.index;
    const uint32_t expect = c.status == RC_SUCCESS ? 7 : 1;
    EXPECT_EQ(out32, std::vector<uint32_t>(8, expect)) << "a missing image is not a zeroed one: " << c.index;
    EXPECT_EQ(out16, std::vector<uint16_t>(8, static_cast<uint16_t>(expect))) << c.index;
    EXPECT_EQ(CameraTable().LastRetrievedImage[0].load(), c.status == RC_SUCCESS ? c.index : 0u)
        << "only a copied image counts as retrieved";
  }
  EXPECT_EQ(hollow->releases, 2) << "each image the store gave, and only those, is handed back";
  m.storeManager()->FreeInternalMemory();
  uint32_t out[8] = {};
  EXPECT_EQ(m.CopyImageData32(out, 1, 0), RC_NO_NEW_DATA) << "no store";
  EXPECT_EQ(m.CopyMostRecentImage32(out), RC_NO_NEW_DATA) << "no ring";
}

TEST(MicroImageCopy, DudColumnsAreCorrectedInACopyNotInTheStore) {
  // The pointer store's images may still change; the fixed store's are settled and read plainly.
  for (bool pointer : {true, false}) {
  SCOPED_TRACE(pointer ? "pointer store" : "fixed store");
  ControllerRig rig;
  Micro &m = rig.micro;
  MakeStore<uint16_t>(m, 4, 2, pointer);
  Deliver<uint16_t>(m, {{1, 2, 3, 4, 5, 6, 7, 8}});
  // Column 1 at the left edge of the region takes its right neighbour.
  m.firstRegion = {1, 2, 4, 1, 1, 1};
  m.dudColumns = {1};
  m.dudCount = 1;
  uint16_t out[8] = {};
  ASSERT_EQ(m.CopyImageData16(out, 1, 0), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 8), (std::vector<uint16_t>{2, 2, 3, 4, 6, 6, 7, 8}));
  const uint16_t *stored = m.storeManager()->GetStore<uint16_t>()->GetImage(0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored[0], 1) << "the frame memory the device refills keeps its pixels";
  EXPECT_EQ(stored[4], 5);
  m.storeManager()->ReleaseImage<uint16_t>(0);
  ASSERT_EQ(m.CopyMostRecentImage16(out), RC_SUCCESS);
  EXPECT_EQ(out[0], 2);
  // Turned, the corrected image is what turns.
  m.rotation = 1;
  uint32_t turned[8] = {};
  ASSERT_EQ(m.CopyImageData32(turned, 1, 0), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(turned, turned + 8), (std::vector<uint32_t>{4, 8, 3, 7, 2, 6, 2, 6}));
  m.rotation = 0;
  ASSERT_EQ(m.CopyImageData16(out, 1, 0), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 8), (std::vector<uint16_t>{2, 2, 3, 4, 6, 6, 7, 8})) << "read again";
  }
}

TEST(MicroImageCopy, FastKineticsSubAreasOfOneFrameAndTheExtraLine) {
  ControllerRig rig;
  Micro &m = rig.micro;
  // Three sub-areas of 2 x 1 in one frame.
  MakeStore<uint32_t>(m, 2, 3, false, 1);
  Deliver<uint32_t>(m, {{10, 11, 20, 21, 30, 31}});
  m.setupAcquisitionMode = 4;
  m.fkSeparateFrames = 0;
  m.fkFrameSelector = -1;
  m.fkSubAreaCount = 3;
  for (uint32_t index = 1; index <= 3; ++index) {
    uint32_t out[2] = {};
    ASSERT_EQ(m.CopyImageData32(out, index, 0), RC_SUCCESS) << index;
    EXPECT_EQ(out[0], 10 * index) << index;
    EXPECT_EQ(out[1], 10 * index + 1) << index;
  }
  uint32_t out[2] = {5, 5};
  EXPECT_EQ(m.CopyImageData32(out, 4, 0), RC_NO_NEW_DATA) << "beyond the sub-areas";
  EXPECT_EQ(out[0], 5u);

  // One extra row in front of each image in read mode 4.
  ControllerRig extra;
  Micro &x = extra.micro;
  x.extraLineFlag = 1;
  x.setupReadMode = 4;
  x.pixelsPerImage = 4;
  x.imageWidth = 2;
  x.seriesLength = 2;
  x.accumulationCount = 1;
  ASSERT_EQ(x.AllocateProcessingBuffers(), RC_SUCCESS);
  ASSERT_EQ(x.CreateAcquisitionStores(6), RC_SUCCESS);
  Deliver<uint32_t>(x, {{99, 99, 1, 2, 3, 4}});
  x.rotation = 1;
  uint32_t turned[4] = {};
  ASSERT_EQ(x.CopyImageData32(turned, 1, 0), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(turned, turned + 4), (std::vector<uint32_t>{2, 4, 1, 3}));
  ASSERT_EQ(x.CopyMostRecentImage32(turned), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(turned, turned + 4), (std::vector<uint32_t>{2, 4, 1, 3}));
}

}  // namespace
}  // namespace qpcam
