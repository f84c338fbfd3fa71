// The post-processing exports as a host calls them: no camera, no initialisation, the host's own
// buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "qpcam/qpcam.h"

namespace {

// Output buffers are filled with this before a call, so a pixel the library left alone can be told
// from one it wrote, a written 0 included. It works only while no expected result equals it.
constexpr int32_t kSentinel = -12345;

// The arguments of one call, valid unless a case changes them.
struct Args {
  // Both buffers hold the default four images of 4 x 4 pixels exactly, and `size` states the same
  // 64 separately. A case can therefore claim another size or a huge image without any memory
  // changing; such a call has to be refused before a pixel is touched.
  std::vector<int32_t> in = std::vector<int32_t>(64, 150);
  std::vector<int32_t> out = std::vector<int32_t>(64, kSentinel);
  const int32_t *input = nullptr;  // set from `in` unless a case nulls it
  int32_t *output = nullptr;
  // Flags rather than null pointers, because Bind() sets both pointers after the case has made its
  // change and would overwrite a null stored there.
  bool nullInput = false, nullOutput = false;
  int32_t size = 64, images = 4, baseline = 100, mode = 1, gain = 1, height = 4, width = 4;
  int32_t frames = 2, thresholdCount = 2, frameCount = 2, factor = 2;
  float qe = 0.5f, sensitivity = 1.0f, threshold = 2.0f;
  float thresholds[2] = {100.0f, 200.0f};
  bool nullThresholds = false;
  // Has to run after the change. The pointers lead into this object's own vectors, so a copy of a
  // bound Args would still point at the original's buffers.
  void Bind() {
    input = nullInput ? nullptr : in.data();
    output = nullOutput ? nullptr : out.data();
  }
};

// One row of a table: `change` spoils a fresh Args and `code` is the answer expected. A row that
// spoils two arguments expects the code of the one checked first, which is how the tables pin the
// order of the checks.
struct Case {
  const char *what;
  std::function<void(Args &)> change;
  uint32_t code;
};

// Each case starts from a new Args, so neither a changed argument nor written output reaches the
// next one. `call` adapts the shared arguments to one export's parameter list.
void RunTable(const char *name, const std::vector<Case> &cases, const std::function<uint32_t(Args &)> &call) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(name) + ": " + c.what);
    Args a;
    // The "valid" rows hold an empty function, and calling an empty std::function throws.
    if (c.change) c.change(a);
    a.Bind();
    EXPECT_EQ(call(a), c.code);
    // RC_POSTPROCESS_FAILED is left out along with success because a call can fail that way after
    // it has filled the output: count conversion in mode 0 still copies the image. The vector is
    // compared rather than the pointer, so the check also holds when a null output was passed.
    if (c.code != RC_SUCCESS && c.code != RC_POSTPROCESS_FAILED) {
      EXPECT_EQ(a.out, std::vector<int32_t>(a.out.size(), kSentinel)) << "a refused call writes nothing";
    }
  }
}

// NaN compares false with everything, so a plain "below 0" test would let it through; the tables
// expect it to be refused like a negative value.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The number in a refusal code is the position of the argument in the call. There is no row for P3
// because the third argument is the buffer size, which has its own code: 63 is one short of the 4
// x 4 x 4 = 64 pixels needed.
TEST(PostProcessing, CountConvertChecksInOrder) {
  const std::vector<Case> cases = {
      {"valid", nullptr, RC_SUCCESS},
      {"null input", [](Args &a) { a.nullInput = true; a.nullOutput = true; }, RC_P1_INVALID},
      {"null output", [](Args &a) { a.nullOutput = true; a.images = -1; }, RC_P2_INVALID},
      {"images below 0", [](Args &a) { a.images = -1; a.baseline = -1; }, RC_P4_INVALID},
      {"baseline below 0", [](Args &a) { a.baseline = -1; a.mode = 3; }, RC_P5_INVALID},
      {"mode above 2", [](Args &a) { a.mode = 3; a.gain = -1; }, RC_P6_INVALID},
      {"gain below 0", [](Args &a) { a.gain = -1; a.qe = -1.0f; }, RC_P7_INVALID},
      {"QE below 0", [](Args &a) { a.qe = -0.1f; a.sensitivity = -1.0f; }, RC_P8_INVALID},
      {"QE not a number", [](Args &a) { a.qe = kNaN; }, RC_P8_INVALID},
      {"sensitivity below 0", [](Args &a) { a.sensitivity = -1.0f; a.height = -1; }, RC_P9_INVALID},
      {"sensitivity not a number", [](Args &a) { a.sensitivity = kNaN; }, RC_P9_INVALID},
      {"height below 0", [](Args &a) { a.height = -1; a.width = -1; }, RC_P10_INVALID},
      {"width below 0", [](Args &a) { a.width = -1; a.size = 0; }, RC_P11_INVALID},
      {"output too small", [](Args &a) { a.size = 63; }, RC_BUFFER_TOO_SMALL},
      // 65536 x 65536 x 1 is 2^32: an int product wraps to 0 and passes any size.
      {"a product beyond 32 bits", [](Args &a) { a.images = 65536; a.height = 65536; a.width = 1; },
       RC_BUFFER_TOO_SMALL},
      {"an infinite sensitivity is taken", [](Args &a) { a.sensitivity = INFINITY; }, RC_SUCCESS},
      {"mode 0 copies and fails", [](Args &a) { a.mode = 0; }, RC_POSTPROCESS_FAILED},
  };
  RunTable("PostProcessCountConvert", cases, [](Args &a) {
    return PostProcessCountConvert(a.input, a.output, a.size, a.images, a.baseline, a.mode, a.gain, a.qe,
                                   a.sensitivity, a.height, a.width);
  });
}

// Also shows that an image is converted once only: a second pass over the first row's result would
// give (200 - 100) x 2 / 4 = 50 instead of 200. A gain or QE of 0 would be a divisor of 0, and the
// copy takes its place.
TEST(PostProcessing, CountConvertEachImageOnceWithItsBaseline) {
  const struct {
    const char *what;
    int32_t mode, gain;
    float sensitivity, qe;
    uint32_t code;
    int32_t expected;  // every pixel of every image
  } cases[] = {
      {"electrons (500 - 100) x 2 / 4", 1, 4, 2.0f, 1.0f, RC_SUCCESS, 200},
      {"photons (500 - 100) x 2 / (4 x 0.5)", 2, 4, 2.0f, 0.5f, RC_SUCCESS, 400},
      {"EM gain 0: a plain copy", 1, 0, 2.0f, 1.0f, RC_SUCCESS, 500},
      {"photons with QE 0: a plain copy", 2, 4, 2.0f, 0.0f, RC_SUCCESS, 500},
      {"mode 0: the copy", 0, 4, 2.0f, 1.0f, RC_POSTPROCESS_FAILED, 500},
      {"a saturated result", 1, 1, INFINITY, 1.0f, RC_SUCCESS, INT32_MAX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t images = 3, pixels = 4;
    // Five pixels more than the 3 x 4 = 12 of the images, and the whole 17 is passed as the size,
    // so the clearing of the tail can be seen.
    std::vector<int32_t> in(images * pixels, 500), out(images * pixels + 5, kSentinel);
    // The call takes QE before sensitivity, the reverse of their order in the table above.
    EXPECT_EQ(PostProcessCountConvert(in.data(), out.data(), static_cast<int32_t>(out.size()), images, 100, c.mode,
                                      c.gain, c.qe, c.sensitivity, 2, 2),
              c.code);
    for (int32_t i = 0; i < images * pixels; ++i) EXPECT_EQ(out[i], c.expected) << "pixel " << i;
    for (size_t i = images * pixels; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << "cleared over the buffer size";
  }
  // A pixel below the baseline gives a negative count.
  std::vector<int32_t> in = {40, 100}, out(2);
  EXPECT_EQ(PostProcessCountConvert(in.data(), out.data(), 2, 1, 100, 1, 1, 1.0f, 1.0f, 1, 2), RC_SUCCESS);
  EXPECT_EQ(out, (std::vector<int32_t>{-60, 0}));
}

// The upper limit of the threshold depends on the mode: 30 is refused in mode 1 but accepted in
// mode 2, which in turn refuses 50.5. Only modes above 6 are refused here; NoiseFilterModes passes
// -3 and expects success.
TEST(PostProcessing, NoiseFilterChecksInOrder) {
  const std::vector<Case> cases = {
      {"valid", nullptr, RC_SUCCESS},
      {"null input", [](Args &a) { a.nullInput = true; a.nullOutput = true; }, RC_P1_INVALID},
      {"null output", [](Args &a) { a.nullOutput = true; a.baseline = -1; }, RC_P2_INVALID},
      {"baseline below 0", [](Args &a) { a.baseline = -1; a.mode = 7; }, RC_P4_INVALID},
      {"mode above 6", [](Args &a) { a.mode = 7; a.threshold = -1.0f; }, RC_P5_INVALID},
      {"threshold below 0", [](Args &a) { a.threshold = -1.0f; a.height = -1; }, RC_P6_INVALID},
      {"threshold 30 in mode 1", [](Args &a) { a.threshold = 30.0f; }, RC_P6_INVALID},
      {"threshold 30 in mode 2", [](Args &a) { a.threshold = 30.0f; a.mode = 2; }, RC_SUCCESS},
      {"threshold 50.5 in mode 2", [](Args &a) { a.threshold = 50.5f; a.mode = 2; }, RC_P6_INVALID},
      {"threshold not a number", [](Args &a) { a.threshold = kNaN; }, RC_P6_INVALID},
      {"height below 0", [](Args &a) { a.height = -1; a.width = -1; }, RC_P7_INVALID},
      {"width below 0", [](Args &a) { a.width = -1; a.size = 0; }, RC_P8_INVALID},
      {"output too small", [](Args &a) { a.size = 15; }, RC_BUFFER_TOO_SMALL},
      {"a product beyond 32 bits", [](Args &a) { a.height = 65536; a.width = 65536; }, RC_BUFFER_TOO_SMALL},
  };
  // This export takes a single image, so the size needed is 4 x 4 = 16 and the `images` default
  // plays no part.
  RunTable("PostProcessNoiseFilter", cases, [](Args &a) {
    return PostProcessNoiseFilter(a.input, a.output, a.size, a.baseline, a.mode, a.threshold, a.height, a.width);
  });
}

// Modes without a replacement level copy the image; a hot pixel goes in modes 1 to 4; the input
// is never written; images too thin to filter are copied.
TEST(PostProcessing, NoiseFilterModes) {
  const int32_t w = 5, h = 5;
  std::vector<int32_t> in(w * h, 100);
  // Index 12 is row 2, column 2, the centre of the 5 x 5 image, so the hot pixel has two
  // neighbours on every side and no edge rule can decide the result.
  in[12] = 9000;
  const std::vector<int32_t> original = in;
  // `replaced` says whether the 9000 gives way to the surrounding 100 with this mode and threshold
  // on this flat image. It is no general statement about a mode: the thread test below expects
  // mode 4 to remove a spike from a larger, uneven image.
  const struct {
    int32_t mode;
    float threshold;
    bool replaced;
  } cases[] = {{1, 2.0f, true}, {2, 30.0f, true}, {4, 3.0f, false}, {3, 2.0f, false}, {0, 5.0f, false},
               {5, 5.0f, false}, {6, 10.0f, false}, {-3, 5.0f, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<int32_t> out(w * h + 3, kSentinel);
    ASSERT_EQ(PostProcessNoiseFilter(in.data(), out.data(), static_cast<int32_t>(out.size()), 100, c.mode,
                                     c.threshold, h, w),
              RC_SUCCESS);
    // The same input serves every row, so a call that wrote to it would also spoil the rows after
    // it.
    EXPECT_EQ(in, original);
    EXPECT_EQ(out[12], c.replaced ? 100 : 9000);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[w * h], 0) << "cleared";
  }
  // Mode 1 with threshold 2 is the setting that removed the 9000 above, so here it can stay only
  // because the image has a single row.
  std::vector<int32_t> row = {100, 100, 9000, 100, 100}, out(5, kSentinel);
  ASSERT_EQ(PostProcessNoiseFilter(row.data(), out.data(), 5, 100, 1, 2.0f, 1, 5), RC_SUCCESS);
  EXPECT_EQ(out, row) << "a single row is copied";
}

// The output holds one image per group of frames: 4 / 2 = 2 images of 16 pixels, 32 in all, so 31
// is one short. In the overflow row 2 x 65536 x 32768 is 2^32, which wraps to 0 in 32 bits. Zero
// frames must be refused because the count is a divisor.
TEST(PostProcessing, PhotonCountingChecksInOrder) {
  const std::vector<Case> cases = {
      {"valid", nullptr, RC_SUCCESS},
      {"null input", [](Args &a) { a.nullInput = true; a.nullOutput = true; }, RC_P1_INVALID},
      {"null output", [](Args &a) { a.nullOutput = true; a.images = -1; }, RC_P2_INVALID},
      {"images below 0", [](Args &a) { a.images = -1; a.frames = -1; }, RC_P4_INVALID},
      {"frames below 0", [](Args &a) { a.frames = -1; a.thresholdCount = 3; }, RC_P5_INVALID},
      {"frames 0", [](Args &a) { a.frames = 0; a.thresholdCount = 3; }, RC_P5_INVALID},
      {"images not a multiple of frames", [](Args &a) { a.images = 3; a.thresholdCount = 3; }, RC_P5_INVALID},
      {"thresholds not 2", [](Args &a) { a.thresholdCount = 3; a.nullThresholds = true; }, RC_P6_INVALID},
      {"null thresholds", [](Args &a) { a.nullThresholds = true; a.height = -1; }, RC_P7_INVALID},
      {"height below 0", [](Args &a) { a.height = -1; a.width = -1; }, RC_P8_INVALID},
      {"width below 0", [](Args &a) { a.width = -1; a.size = 0; }, RC_P9_INVALID},
      {"output too small", [](Args &a) { a.size = 31; }, RC_BUFFER_TOO_SMALL},
      {"a product beyond 32 bits", [](Args &a) { a.images = 2; a.frames = 1; a.height = 65536; a.width = 32768; },
       RC_BUFFER_TOO_SMALL},
  };
  RunTable("PostProcessPhotonCounting", cases, [](Args &a) {
    return PostProcessPhotonCounting(a.input, a.output, a.size, a.images, a.frames, a.thresholdCount,
                                     a.nullThresholds ? nullptr : a.thresholds, a.height, a.width);
  });
}

TEST(PostProcessing, PhotonCountingCountsFramesStrictlyBetweenThresholds) {
  // Six images of two pixels in groups of three: pixel 0 takes 150, 100, 199, 50, 200, 150; pixel
  // 1 always 150.
  const std::vector<int32_t> in = {150, 150, 100, 150, 199, 150, 50, 150, 200, 150, 150, 150};
  const float thresholds[2] = {100.0f, 200.0f};
  std::vector<int32_t> out(5, kSentinel);
  ASSERT_EQ(PostProcessPhotonCounting(in.data(), out.data(), 5, 6, 3, 2, thresholds, 1, 2), RC_SUCCESS);
  // Pixel 0 counts 150 and 199 in the first group and only 150 in the second, giving 2 and 1;
  // pixel 1 counts all three each time. The fifth element lies beyond the two output images and is
  // cleared to 0.
  EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 1, 3, 0})) << "exactly 100 or 200 is not counted";
  // Groups of one frame all add into the first image.
  std::vector<int32_t> one(12, kSentinel);
  ASSERT_EQ(PostProcessPhotonCounting(in.data(), one.data(), 12, 6, 1, 2, thresholds, 1, 2), RC_SUCCESS);
  // Pixel 0 lies between the thresholds in three of the six images (150, 199, 150) and pixel 1 in
  // all six.
  EXPECT_EQ(one[0], 3);
  EXPECT_EQ(one[1], 6);
  EXPECT_EQ(one[2], 0);
}

// Unlike in the other exports, the size is checked before the remaining values, straight after the
// two pointers. A negative image count makes the product negative, which passes the size check and
// is then caught as P4.
TEST(PostProcessing, DataAveragingChecksInOrder) {
  const std::vector<Case> cases = {
      {"valid", nullptr, RC_SUCCESS},
      {"null input", [](Args &a) { a.nullInput = true; a.nullOutput = true; }, RC_P1_INVALID},
      {"null output", [](Args &a) { a.nullOutput = true; a.size = 0; }, RC_P2_INVALID},
      {"output too small comes first", [](Args &a) { a.size = 63; a.mode = 7; a.factor = 0; }, RC_BUFFER_TOO_SMALL},
      {"a product beyond 32 bits", [](Args &a) { a.images = 65536; a.height = 65536; a.width = 1; },
       RC_BUFFER_TOO_SMALL},
      {"images below 0", [](Args &a) { a.images = -1; a.mode = 7; }, RC_P4_INVALID},
      {"mode not 5 or 6", [](Args &a) { a.mode = 7; a.height = -1; }, RC_P5_INVALID},
      {"height below 0", [](Args &a) { a.mode = 5; a.height = -1; a.width = -1; }, RC_P6_INVALID},
      {"width below 0", [](Args &a) { a.mode = 5; a.width = -1; a.frameCount = -1; }, RC_P7_INVALID},
      {"frame count below 0", [](Args &a) { a.mode = 6; a.frameCount = -1; a.factor = 0; }, RC_P8_INVALID},
      {"factor 0", [](Args &a) { a.mode = 5; a.factor = 0; }, RC_P9_INVALID},
  };
  RunTable("PostProcessDataAveraging", cases, [](Args &a) {
    // The shared default mode 1 is not valid for this export, so it stands for 6 here. A row that
    // wants mode 1 itself refused cannot be written in this table.
    return PostProcessDataAveraging(a.input, a.output, a.size, a.images, a.mode == 1 ? 6 : a.mode, a.height, a.width,
                                    a.frameCount, a.factor);
  });
}

TEST(PostProcessing, DataAveragingModes) {
  // Running average, factor 4: 100, 200, 0 give 100, 125, 94.
  std::vector<int32_t> in = {100, 100, 200, 200, 0, 0}, out(6, kSentinel);
  ASSERT_EQ(PostProcessDataAveraging(in.data(), out.data(), 6, 3, 5, 1, 2, 0, 4), RC_SUCCESS);
  // Each step moves a quarter of the way to the new image: 100 + (200 - 100) / 4 = 125, then 125 +
  // (0 - 125) / 4 = 93.75, which is expected rounded to 94; truncation would give 93.
  EXPECT_EQ(out, (std::vector<int32_t>{100, 100, 125, 125, 94, 94}));
  // Frame averaging over 4 images with frame count 2 writes images 1 and 3 only; frame count 0
  // writes none.
  std::vector<int32_t> series = {10, 20, -30, 40}, averaged(4, kSentinel);
  ASSERT_EQ(PostProcessDataAveraging(series.data(), averaged.data(), 4, 4, 6, 1, 1, 2, 1), RC_SUCCESS);
  // The expected values are 20 / 2 and 40 / 2: the last image of each pair divided by the frame
  // count, with the earlier one not entering. Images 0 and 2 keep the sentinel, so this mode does
  // not clear the output first.
  EXPECT_EQ(averaged, (std::vector<int32_t>{kSentinel, 10, kSentinel, 20}));
  std::vector<int32_t> none(4, kSentinel);
  ASSERT_EQ(PostProcessDataAveraging(series.data(), none.data(), 4, 4, 6, 1, 1, 0, 1), RC_SUCCESS);
  EXPECT_EQ(none, std::vector<int32_t>(4, kSentinel));
  // Signed division truncates toward zero.
  std::vector<int32_t> negative = {-7, -7}, third(2, kSentinel);
  ASSERT_EQ(PostProcessDataAveraging(negative.data(), third.data(), 2, 2, 6, 1, 1, 2, 1), RC_SUCCESS);
  // -7 / 2 is -3.5, so -3 tells truncation from rounding down, which would give -4.
  EXPECT_EQ(third[1], -3);
}

// Nothing is shared: threads filter and convert their own buffers at the same time.
TEST(PostProcessing, ThreadsWorkOnTheirOwnBuffers) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads run; `failures`
    // can be a reference because every thread is joined before it goes out of scope.
    threads.emplace_back([t, &failures] {
      const int32_t w = 64, h = 64;
      std::vector<int32_t> in(w * h), out(w * h), converted(w * h);
      // Values run from 1000 to 1049, with 30000 added at every 131st pixel. Adding `t` gives each
      // thread a different image.
      for (int32_t i = 0; i < w * h; ++i) in[i] = 1000 + (i * 7 + t) % 50 + (i % 131 == 0 ? 30000 : 0);
      for (int round = 0; round < 20; ++round) {
        if (PostProcessNoiseFilter(in.data(), out.data(), w * h, 0, 4, 3.0f, h, w) != RC_SUCCESS) ++failures[t];
        if (PostProcessCountConvert(out.data(), converted.data(), w * h, 1, 1000, 1, 1, 1.0f, 1.0f, h, w) !=
            RC_SUCCESS)
          ++failures[t];
        // With baseline 1000 and gain, QE and sensitivity of 1, ordinary pixels convert to 0 to
        // 49, while a surviving spike would be above 30000. Pixel 131 is row 2, column 3, away
        // from the border.
        if (converted[131] > 100) ++failures[t];  // the hot pixel went
      }
    });
  }
  // Joining has to come before `failures` is read, and destroying a thread that is still joinable
  // would end the program.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
