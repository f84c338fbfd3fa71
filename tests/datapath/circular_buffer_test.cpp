/*
 * Checks how a ring turns a running frame total into calls for ready and dropped images, and how
 * it sizes, clears, copies and returns its frame memory. Each test builds a TCircularBufferType
 * over a FakeFrameMemory, usually of one megabyte, and sets totals on it directly or through a
 * proxy. Listeners turn the callbacks into short texts that are compared with tables. Frame f
 * belongs to image f / imagesPerSlot, and that image lives in the slot given by its number modulo
 * the slot count; the expected texts follow from this.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "datapath/circular_buffer_proxy.h"
#include "datapath/circular_buffer_type.h"
#include "datapath/circular_buffer_type_proxy.h"
#include "fake_frame_memory.h"

namespace {

// Writes each callback as "R<image>.<parImage>@<slot>" or "D<image>.<parImage>"; a dropped range
// reads as the drops of its images one by one (ranges themselves: RingCalls below).
template <class T>
class RingRecorder : public TCircularBufferListener<T> {
 public:
  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override {
    // The slot number is worked out from the pixel pointer: its distance from the buffer start
    // divided by the stride. That needs the ring field to be set before an image is reported.
    out << " R" << image << '.' << parImage << '@' << (pixels - ring->GetBuffer()) / ring->GetSlotStride();
  }
  void ImageDropped(uint32_t image, uint32_t parImage) override { out << " D" << image << '.' << parImage; }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override {
    // Both ends belong to the range. The end is tested after the call, so a last image of
    // 0xFFFFFFFF would still stop the loop, where a test for n <= last would never fail.
    for (uint32_t n = first;; ++n) {
      ImageDropped(n, parImage);
      if (n == last) break;
    }
  }
  std::string Take() {
    std::string s = out.str();
    out.str("");
    // Each entry begins with a space, so the first character is cut off. An empty text is returned
    // as it is, because substr(1) on it would throw.
    return s.empty() ? s : s.substr(1);
  }
  // Set after construction, since the ring's constructor already needs the listener.
  TCircularBufferType<T> *ring = nullptr;
  std::ostringstream out;
};

// Entry i of totals belongs to entry i of reports; an empty report means that no callback came.
struct Sequence {
  const char *name;
  uint32_t slots;          // 0: a frame memory smaller than one slot
  uint32_t imagesPerSlot;
  std::vector<uint32_t> totals;
  std::vector<const char *> reports;  // what each SetTotalImages reports, in order
};

// With four slots and a total of 10, only images 6 to 9 can still be held, so 0 to 5 are dropped
// and image 6 lies in slot 6 % 4 = 2. With two frames per slot and totals 3 and 11, image 0 was
// already complete and image 1 had only its first frame. Frame 10 is then the first frame of image
// 5, images 2 to 5 remain, and image 1 is dropped as a whole with its last part number, 1.
const Sequence kSequences[] = {
    {"one frame per slot, in order", 4, 1, {1, 2, 3}, {"R0.0@0", "R1.0@1", "R2.0@2"}},
    {"several images per call", 4, 1, {3, 4}, {"R0.0@0 R1.0@1 R2.0@2", "R3.0@3"}},
    {"jump past the ring drops the oldest", 4, 1, {10}, {"D0.0 D1.0 D2.0 D3.0 D4.0 D5.0 R6.0@2 R7.0@3 R8.0@0 R9.0@1"}},
    {"a full ring drops the image whose slot it reuses", 4, 1, {4, 5}, {"R0.0@0 R1.0@1 R2.0@2 R3.0@3", "R4.0@0"}},
    {"one call that wraps drops the overwritten", 4, 1, {5}, {"D0.0 R1.0@1 R2.0@2 R3.0@3 R4.0@0"}},
    {"jump after a full ring", 4, 1, {4, 11}, {"R0.0@0 R1.0@1 R2.0@2 R3.0@3", "D4.0 D5.0 D6.0 R7.0@3 R8.0@0 R9.0@1 R10.0@2"}},
    {"an image is reported until complete", 4, 3, {1, 2, 3, 4}, {"R0.0@0", "R0.1@0", "R0.2@0", "R1.0@1"}},
    {"partial images across calls", 4, 3, {2, 7}, {"R0.1@0", "R0.2@0 R1.2@1 R2.0@2"}},
    {"several per slot, jump drops whole images", 4, 2, {3, 11}, {"R0.1@0 R1.0@1", "D1.1 R2.1@2 R3.1@3 R4.1@0 R5.0@1"}},
    {"several per slot, first call past the ring", 4, 2, {12}, {"D0.1 D1.1 R2.1@2 R3.1@3 R4.1@0 R5.1@1"}},
    {"no new image only stores the total", 4, 3, {3, 3, 2, 3}, {"R0.2@0", "", "", "R0.2@0"}},
    {"a smaller total is stored and counted from", 4, 1, {4, 3, 6}, {"R0.0@0 R1.0@1 R2.0@2 R3.0@3", "", "R3.0@3 R4.0@0 R5.0@1"}},
    {"zero starts again", 4, 1, {2, 0, 1}, {"R0.0@0 R1.0@1", "", "R0.0@0"}},
    {"no slot: every image dropped", 0, 1, {3}, {"D0.0 D1.0 D2.0"}},
    {"no slot, several per slot", 0, 2, {3}, {"D0.1 D1.1"}},
};

// GoogleTest finds this function by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Sequence &s, std::ostream *os) { *os << s.name; }

class RingSequence : public ::testing::TestWithParam<Sequence> {};

template <class T>
void RunSequence(const Sequence &s) {
  // One megabyte; a slot larger than all of it gives no slot.
  FakeFrameMemory memory(1);
  // Without slots, the image is two pixels larger than the whole megabyte. Otherwise the size is
  // chosen to give exactly the wanted number of slots, which is asserted below.
  const uint32_t pixels = s.slots ? PixelsForSlots<T>(1, s.slots) : 1048576 / sizeof(T) + 2;
  RingRecorder<T> recorder;
  TCircularBufferType<T> ring(&recorder, &memory, pixels, s.imagesPerSlot);
  recorder.ring = &ring;
  // A ring with no slot still counts as allocated; only refused memory makes it unallocated.
  ASSERT_TRUE(ring.IsAllocated());
  ASSERT_EQ(ring.GetNumberSlots(), s.slots);
  ASSERT_EQ(s.totals.size(), s.reports.size());
  for (size_t i = 0; i < s.totals.size(); ++i) {
    ring.SetTotalImages(s.totals[i]);
    EXPECT_EQ(recorder.Take(), s.reports[i]) << "after SetTotalImages(" << s.totals[i] << ")";
    // The total is stored even when nothing is reported, including when it is smaller than the one
    // before.
    EXPECT_EQ(ring.GetTotalFrames(), s.totals[i]);
  }
}

// The same table runs for both pixel widths, because the reports must not depend on the pixel
// size.
TEST_P(RingSequence, Reports32) { RunSequence<uint32_t>(GetParam()); }
TEST_P(RingSequence, Reports16) { RunSequence<uint16_t>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Totals, RingSequence, ::testing::ValuesIn(kSequences), [](const auto &info) {
  std::string n = info.param.name;
  // GoogleTest accepts only letters, digits and underscores in parameter names, so spaces and
  // commas are replaced. The cast matters because isalnum is undefined for negative char values.
  for (char &c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Writes each call as it is made: "R<image>.<parImage>" or "D<first>-<last>.<parImage>".
template <class T>
class RingCalls : public TCircularBufferListener<T> {
 public:
  void ImageReady(uint32_t image, uint32_t parImage, T *) override { Add("R" + std::to_string(image), parImage); }
  void ImageDropped(uint32_t image, uint32_t parImage) override { Add("D" + std::to_string(image), parImage); }
  // The range stays one entry here. RingRecorder's way of writing out every image would produce
  // billions of entries for the largest totals.
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override {
    Add("D" + std::to_string(first) + "-" + std::to_string(last), parImage);
  }
  void Add(const std::string &what, uint32_t parImage) {
    calls += (calls.empty() ? "" : " ") + what + "." + std::to_string(parImage);
  }
  std::string calls;
};

// The images no slot can still hold go as one range, so one report costs at most the slot count
// plus one call, even for the largest total a device could report.
TEST(CircularBuffer, ImagesPastTheRingAreDroppedAsOneRange) {
  // In the case with two frames per slot, the total 0xFFFFFFFF makes 4294967294 the last frame,
  // which is the first frame of image 2147483647. Four slots keep images 2147483644 to 2147483647.
  // The earlier total of 3 left image 1 half filled, so the dropped range runs from 1 to
  // 2147483643.
  struct Case {
    const char *name;
    uint32_t slots, imagesPerSlot;
    std::vector<uint32_t> totals;
    const char *lastCalls;  // of the last SetTotalImages
  } cases[] = {
      {"a jump past the ring", 4, 1, {10}, "D0-5.0 R6.0 R7.0 R8.0 R9.0"},
      {"one image overwritten", 4, 1, {5}, "D0-0.0 R1.0 R2.0 R3.0 R4.0"},
      {"the largest total at once", 4, 1, {0xFFFFFFFFu},
       "D0-4294967290.0 R4294967291.0 R4294967292.0 R4294967293.0 R4294967294.0"},
      {"the largest total after a full ring", 4, 1, {4, 0xFFFFFFFFu},
       "D4-4294967290.0 R4294967291.0 R4294967292.0 R4294967293.0 R4294967294.0"},
      {"the largest total, two frames per slot", 4, 2, {3, 0xFFFFFFFFu},
       "D1-2147483643.1 R2147483644.1 R2147483645.1 R2147483646.1 R2147483647.0"},
      {"no slot: one range for everything", 0, 1, {0xFFFFFFFFu}, "D0-4294967294.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrameMemory memory(1);
    const uint32_t pixels = c.slots ? PixelsForSlots<uint16_t>(1, c.slots) : 1048576 / 2 + 2;
    RingCalls<uint16_t> calls;
    TCircularBufferType<uint16_t> ring(&calls, &memory, pixels, c.imagesPerSlot);
    ASSERT_EQ(ring.GetNumberSlots(), c.slots);
    for (uint32_t total : c.totals) {
      // Cleared before each total, so that only the calls of the last one are compared.
      calls.calls.clear();
      ring.SetTotalImages(total);
    }
    EXPECT_EQ(calls.calls, c.lastCalls);
    EXPECT_EQ(ring.GetTotalFrames(), c.totals.back());
  }
}

TEST(CircularBuffer, SlotStrideKeepsSlotStartsWordAligned) {
  // A 16-bit image with an odd pixel count is padded by one pixel, so 3 becomes a stride of 4 and
  // 1 becomes 2. 32-bit images need no padding.
  struct Case {
    bool wide;
    uint32_t pixels, stride;
  } cases[] = {{false, 3, 4}, {false, 4, 4}, {false, 1, 2}, {true, 3, 3}, {true, 1, 1}};
  for (const Case &c : cases) {
    FakeFrameMemory memory(1);
    RingRecorder<uint32_t> r32;
    RingRecorder<uint16_t> r16;
    if (c.wide) {
      TCircularBufferType<uint32_t> ring(&r32, &memory, c.pixels, 1);
      EXPECT_EQ(ring.GetSlotStride(), c.stride);
      // Only whole slots count: a stride of 3 wide pixels is 12 bytes, which gives 87381 slots and
      // leaves the last 4 bytes of the megabyte unused.
      EXPECT_EQ(ring.GetNumberSlots(), 1048576 / (c.stride * 4));
      // The request is made in pixels and includes the padding of each slot.
      EXPECT_EQ(memory.lastPixelsAsked, c.stride * ring.GetNumberSlots());
    } else {
      TCircularBufferType<uint16_t> ring(&r16, &memory, c.pixels, 1);
      EXPECT_EQ(ring.GetSlotStride(), c.stride) << c.pixels << " pixels";
      EXPECT_EQ(ring.GetNumberSlots(), 1048576 / (c.stride * 2));
      EXPECT_EQ(memory.lastPixelsAsked, c.stride * ring.GetNumberSlots());
    }
  }
}

TEST(CircularBuffer, ClearsEveryImageButNotThePadding) {
  FakeFrameMemory memory(1);
  // The fill is nonzero so that cleared pixels and untouched padding can be told apart after
  // construction.
  memory.Fill(0xAB);
  RingRecorder<uint16_t> recorder;
  TCircularBufferType<uint16_t> ring(&recorder, &memory, 3, 1);
  const uint16_t *p = ring.GetBuffer();
  for (uint32_t s : {0u, 1u, ring.GetNumberSlots() - 1}) {
    // Three 16-bit pixels take a stride of 4, so index 3 of a slot is its padding. The first two
    // slots and the last one stand for the whole ring.
    const uint16_t *slot = p + size_t(s) * 4;
    EXPECT_EQ(slot[0] | slot[1] | slot[2], 0) << "slot " << s;
    EXPECT_EQ(slot[3], 0xABAB) << "slot " << s;
  }
}

TEST(CircularBuffer, RefusedMemoryLeavesAnInertRing) {
  FakeFrameMemory memory(1);
  memory.refuse = true;
  RingRecorder<uint32_t> recorder;
  TCircularBufferType<uint32_t> ring(&recorder, &memory, 100, 1);
  recorder.ring = &ring;
  EXPECT_FALSE(ring.IsAllocated());
  ring.SetTotalImages(5);
  EXPECT_EQ(recorder.Take(), "");
  // The total is not stored either, unlike in a ring that has memory but no slot.
  EXPECT_EQ(ring.GetTotalFrames(), 0u);
  // The 7 shows that a failed copy leaves the destination untouched.
  uint32_t dest = 7;
  EXPECT_EQ(ring.CopyMostRecentTo32(&dest), 1);
  EXPECT_EQ(dest, 7u);
  EXPECT_EQ(memory.releases, 0);  // nothing lent, nothing handed back
}

TEST(CircularBuffer, ReturnsItsMemoryOnDestruction) {
  FakeFrameMemory memory(1);
  RingRecorder<uint32_t> recorder;
  {
    // The inner scope ends the ring's life while the memory still exists to record what came back.
    TCircularBufferType<uint32_t> ring(&recorder, &memory, 100, 1);
  }
  EXPECT_EQ(memory.releases, 1);
  EXPECT_EQ(memory.lastReleased, memory.Base());
}

TEST(CircularBuffer, FrameMemoryOfFourGigabytesDoesNotWrap) {
  // Not backed: only the request is looked at.
  FakeFrameMemory memory(4096, false);
  RingRecorder<uint32_t> recorder;
  TCircularBufferType<uint32_t> ring(&recorder, &memory, 1 << 20, 1);
  // 4096 megabytes are 2^32 bytes, one more than 32 bits can hold, so a byte count kept in 32 bits
  // would wrap to 0 and give no slot.
  EXPECT_EQ(ring.GetNumberSlots(), 1024u);  // 4 GiB of 4 MiB images
  EXPECT_EQ(memory.lastPixelsAsked, 1024u << 20);
  // Larger still: the slot count is capped so that the request fits 32 bits.
  FakeFrameMemory huge(0xFFFFFFFFu, false);
  TCircularBufferType<uint32_t> capped(&recorder, &huge, 1 << 20, 1);
  // 4096 slots of 2^20 pixels would make a request of 2^32, which wraps to 0 in 32 bits; 4095 is
  // the largest count that fits.
  EXPECT_EQ(capped.GetNumberSlots(), 4095u);
  EXPECT_EQ(huge.lastPixelsAsked, 4095u << 20);
}

TEST(CircularBuffer, NewestImageCopies) {
  FakeFrameMemory memory(1);
  RingRecorder<uint32_t> r32;
  RingRecorder<uint16_t> r16;
  TCircularBufferType<uint32_t> wide(&r32, &memory, PixelsForSlots<uint32_t>(1, 4), 3);
  r32.ring = &wide;
  const uint32_t n = wide.GetPixelsPerImage();
  std::vector<uint16_t> d16(n, 9);
  std::vector<uint32_t> d32(n, 9);
  EXPECT_EQ(wide.CopyMostRecentTo16(d16.data()), 1) << "no frame yet";
  EXPECT_EQ(d16[0], 9);
  // Written after construction, which clears the images, and before the total is set, as a device
  // would do it. 70000 does not fit 16 bits, so the narrow copy has to limit it.
  wide.SlotStart(1)[0] = 70000;
  wide.SlotStart(1)[n - 1] = 5;
  wide.SetTotalImages(4);  // frame 3 is image 1, slot 1
  ASSERT_EQ(wide.CopyMostRecentTo16(d16.data()), 0);
  EXPECT_EQ(d16[0], 65535) << "saturated, never wrapped to 4464";
  EXPECT_EQ(d16[n - 1], 5);
  ASSERT_EQ(wide.CopyMostRecentTo32(d32.data()), 0);
  EXPECT_EQ(d32[0], 70000u);

  FakeFrameMemory memory16(1);
  TCircularBufferType<uint16_t> narrow(&r16, &memory16, 3, 1);
  r16.ring = &narrow;
  // A total of 7 with one frame per slot makes image 6 the newest, and there are more than enough
  // slots for it to lie in slot 6.
  narrow.SlotStart(6)[0] = 65535;
  narrow.SlotStart(6)[2] = 2;
  narrow.SetTotalImages(7);
  uint32_t w[3] = {};
  // The fourth element lies beyond the three-pixel image and shows whether the copy also writes
  // the padding of the slot.
  uint16_t s[4] = {1, 1, 1, 0x5555};
  ASSERT_EQ(narrow.CopyMostRecentTo32(w), 0);
  ASSERT_EQ(narrow.CopyMostRecentTo16(s), 0);
  EXPECT_EQ(w[0], 65535u);
  EXPECT_EQ(w[2], 2u);
  EXPECT_EQ(s[0], 65535);
  EXPECT_EQ(s[3], 0x5555) << "only pixelsPerImage pixels are written";
}

TEST(CircularBuffer, NoSlotMeansNoNewestImage) {
  FakeFrameMemory memory(1);
  RingRecorder<uint32_t> recorder;
  // A wide image of 1048576 pixels takes four megabytes, so one megabyte holds no slot and the
  // ring asks for 0 pixels.
  TCircularBufferType<uint32_t> ring(&recorder, &memory, 1048576, 1);
  EXPECT_TRUE(ring.IsAllocated());
  EXPECT_EQ(memory.lastPixelsAsked, 0u);
  // The recorder's ring field may stay null here, because without a slot there are only drops, and
  // those do not look at it.
  ring.SetTotalImages(2);
  uint32_t dest = 0;
  // A stored total of 2 is not enough for a copy: with no slot there is no image to read, and the
  // result is 1, as when no frame has come.
  EXPECT_EQ(ring.CopyMostRecentTo32(&dest), 1);
}

TEST(CircularBufferProxy, ForwardsCountsAndHidesGrouping) {
  FakeFrameMemory memory(1);
  RingRecorder<uint16_t> recorder;
  TCircularBufferType<uint16_t> ring(&recorder, &memory, PixelsForSlots<uint16_t>(1, 4), 3);
  recorder.ring = &ring;

  // A proxy without a ring ignores totals and answers with fixed values: allocated, no slots, one
  // image per slot.
  TCircularBufferProxy empty;
  empty.SetTotalImages(5);
  EXPECT_TRUE(empty.IsAllocated());
  EXPECT_EQ(empty.GetNumberSlots(), 0u);
  EXPECT_EQ(empty.GetImagesPerSlot(), 1u);

  TCircularBufferTypeProxy<uint16_t> proxy(&ring);
  proxy.SetTotalImages(2);
  // Frame 1 is the second of the three frames that make up image 0, so the forwarded total of 2
  // reports part 1.
  EXPECT_EQ(recorder.Take(), "R0.1@0");
  proxy.Reset();  // does nothing to the ring
  EXPECT_EQ(ring.GetTotalFrames(), 2u);
  EXPECT_TRUE(proxy.IsAllocated());
  EXPECT_EQ(proxy.GetNumberSlots(), 4u);
  // The proxy answers 1 whatever the grouping, so callers cannot use it to work out which slot a
  // frame is in.
  EXPECT_EQ(proxy.GetImagesPerSlot(), 1u) << "the ring groups 3";

  // With a total of 2 the newest image is image 0, so its pixels are read from slot 0.
  ring.SlotStart(0)[0] = 1234;
  std::vector<uint32_t> w(ring.GetPixelsPerImage());
  EXPECT_EQ(proxy.CopyMostRecentImage32(w.data()), 0);
  EXPECT_EQ(w[0], 1234u);
  TCircularBufferTypeProxy<uint32_t> none;
  EXPECT_EQ(none.CopyMostRecentImage32(w.data()), 1);
  // The null destination is allowed because a proxy without a ring returns 1 before it writes.
  EXPECT_EQ(none.CopyMostRecentImage16(nullptr), 1);
}

}  // namespace
