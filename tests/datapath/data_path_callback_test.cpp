/*
 * Checks that calls on the adapter objects travel through DataPathCallback as messages and reach
 * the right target with their arguments and results intact. Each adapter is built from the
 * callback and a target pointer; the targets here are fakes that record what reached them. The
 * spooler adapter is run for both pixel widths, the allocator against a fake device of 1 MB, and
 * the listener before and after it has a target. The last test calls the callback directly, with
 * kinds it does not serve and with messages that lack a target.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datapath/acquisition_memory_store_listener_if.h"
#include "datapath/circ_buf_allocator_if.h"
#include "datapath/data_path_callback.h"
#include "datapath/spooler_if.h"
#include "fake_frame_memory.h"

namespace {

// Records the last call made on it with its arguments, and answers with fixed values.
template <class T>
class ScriptedSpooler : public TLegacySpooler<T> {
 public:
  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override {
    // The first pixel goes into the note, so the text shows that the data pointer arrived as well
    // as the two numbers; a null pointer is noted as 0.
    return Note("SaveImage", index, pixels, data ? data[0] : 0);
  }
  bool GetImageSize(uint32_t index, uint32_t *pixels) override {
    *pixels = 4000 + index;
    // The size is written whatever the answer, and it depends on the index, so a wrong index shows
    // in the size too.
    return Note("GetImageSize", index, 0, 0);
  }
  bool HasImage(uint32_t index) override { return Note("HasImage", index, 0, 0); }
  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override {
    dest[0] = T(77);
    return Note("LoadImage", index, pixels, 0);
  }
  void GetPath(char *dest) override {
    std::strcpy(dest, "C:\\spool\\run");
    Note("GetPath", 0, 0, 0);
  }
  void Finish() override { Note("Finish", 0, 0, 0); }
  uint32_t GetNumberImages() override {
    Note("GetNumberImages", 0, 0, 0);
    return 17;
  }
  void Reset() override { Note("Reset", 0, 0, 0); }

  std::string last;
  bool answer = true;

 private:
  bool Note(const char *op, uint32_t a, uint32_t b, uint32_t c) {
    // Operation and arguments become one string, such as SaveImage(3,2,5), so a single comparison
    // covers them all. Unused arguments appear as 0.
    last = std::string(op) + "(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")";
    return answer;
  }
};

template <class T>
void CheckSpoolerAdapter() {
  ScriptedSpooler<T> target;
  TSpoolerIF<T> adapter(DataPathCallback, &target);
  T pixels[2] = {5, 6};
  uint32_t size = 0;
  char path[260] = {};
  struct Step {
    const char *expected;
    bool answer;
    // The lambdas capture nothing, so they convert to plain function pointers; all they need comes
    // in as arguments.
    bool (*run)(TSpoolerIF<T> &, T *, uint32_t *, char *);
  } steps[] = {
      {"SaveImage(3,2,5)", true, [](TSpoolerIF<T> &a, T *p, uint32_t *, char *) { return a.SaveImage(3, p, 2); }},
      {"SaveImage(3,2,5)", false, [](TSpoolerIF<T> &a, T *p, uint32_t *, char *) { return a.SaveImage(3, p, 2); }},
      {"GetImageSize(3,0,0)", true, [](TSpoolerIF<T> &a, T *, uint32_t *s, char *) { return a.GetImageSize(3, s); }},
      {"HasImage(9,0,0)", false, [](TSpoolerIF<T> &a, T *, uint32_t *, char *) { return a.HasImage(9); }},
      {"LoadImage(4,2,0)", true, [](TSpoolerIF<T> &a, T *p, uint32_t *, char *) { return a.LoadImage(4, p, 2); }},
      {"GetPath(0,0,0)", true, [](TSpoolerIF<T> &a, T *, uint32_t *, char *d) { a.GetPath(d); return true; }},
      {"Finish(0,0,0)", true, [](TSpoolerIF<T> &a, T *, uint32_t *, char *) { a.Finish(); return true; }},
      {"GetNumberImages(0,0,0)", true, [](TSpoolerIF<T> &a, T *, uint32_t *, char *) { return a.GetNumberImages() == 17; }},
      {"Reset(0,0,0)", true, [](TSpoolerIF<T> &a, T *, uint32_t *, char *) { a.Reset(); return true; }},
  };
  for (const Step &s : steps) {
    // SaveImage runs with both answers, which shows that the result is passed back and not fixed.
    // Steps for calls without a result return true themselves.
    target.answer = s.answer;
    // Without this, a call that never arrived could pass on the note of the step before, as the
    // first two steps expect the same text.
    target.last.clear();
    EXPECT_EQ(s.run(adapter, pixels, &size, path), s.answer) << s.expected;
    EXPECT_EQ(target.last, s.expected);
  }
  EXPECT_EQ(size, 4003u) << "the size of image 3";
  EXPECT_EQ(pixels[0], T(77)) << "loaded into the caller's pixels";
  EXPECT_STREQ(path, "C:\\spool\\run");
}

TEST(DataPathCallback, SpoolerAdaptersReachTheirSpooler) {
  CheckSpoolerAdapter<uint32_t>();
  CheckSpoolerAdapter<uint16_t>();
}

TEST(DataPathCallback, AllocatorAdapterLendsTheDeviceMemory) {
  FakeFrameMemory device(1);
  TCircBufAllocatorIF adapter(DataPathCallback, &device);
  uint32_t mb = 0;
  EXPECT_EQ(adapter.GetBufferSizeMB(&mb), 20002u);
  EXPECT_EQ(mb, 1u);
  uint32_t *f32 = nullptr;
  uint16_t *f16 = nullptr;
  // 262144 pixels of 4 bytes are exactly the 1 MB of the device, as are the 524288 pixels of 2
  // bytes below.
  adapter.AllocateFrames32(&f32, 262144);
  EXPECT_EQ(f32, device.Base());
  adapter.AllocateFrames16(&f16, 524288);
  EXPECT_EQ(f16, device.Base());
  // One pixel more needs 1048580 bytes. The pointer still holds the base from the first call, so
  // the null below must have been written by this one.
  adapter.AllocateFrames32(&f32, 262145);
  EXPECT_EQ(f32, nullptr) << "more than the frame memory holds";
  adapter.ReleaseFrames32(reinterpret_cast<uint32_t *>(device.Base()));
  adapter.ReleaseFrames16(reinterpret_cast<uint16_t *>(device.Base()));
  // Releases of both widths arrive at the same device and share one count.
  EXPECT_EQ(device.releases, 2);
  EXPECT_EQ(device.lastReleased, device.Base());
}

TEST(DataPathCallback, ListenerAdapterForwardsOnlyOnceItHasAListener) {
  RecordingStoreListener controller;
  TAcquisitionMemoryStoreListenerIF adapter(DataPathCallback, nullptr);
  // With no listener set, this notification is dropped, not kept for later: only the second one is
  // found below.
  adapter.NotifyImage(1, 0);
  adapter.SetContext(&controller);
  adapter.NotifyImage(4, 2);
  ASSERT_EQ(controller.Notes().size(), 1u);
  EXPECT_EQ(controller.Notes()[0], (RecordingStoreListener::Note{4, 2}));
}

TEST(DataPathCallback, UnknownKindsAndMissingTargetsDoNothing) {
  ScriptedSpooler<uint32_t> spooler;
  FakeFrameMemory device(1);
  RecordingStoreListener listener;
  for (uint32_t kind : {14u, 15u, 0xFFFFFFFFu}) {
    DataPathMessage m;
    // The targets are filled in so that a kind wrongly passed on would leave a trace in one of the
    // fakes.
    m.allocatorTarget = &device;
    m.listenerTarget = &listener;
    m.spoolerTargetK = &spooler;
    m.number1 = 3;
    m.number2 = 4;
    EXPECT_EQ(DataPathCallback(kind, &m), 0u);
    EXPECT_EQ(m.number1, 3u);
    EXPECT_EQ(m.number2, 4u);
    EXPECT_EQ(m.result, 0u);
    EXPECT_EQ(m.frames32, nullptr);
  }
  EXPECT_TRUE(spooler.last.empty());
  EXPECT_EQ(device.allocations, 0);
  EXPECT_TRUE(listener.Notes().empty());
  for (uint32_t kind = 0; kind < kDataPathMessageKinds; ++kind) {
    // A fresh message for each kind, with no target set, must give 0 instead of a call through a
    // null pointer.
    DataPathMessage empty;
    EXPECT_EQ(DataPathCallback(kind, &empty), 0u) << "kind " << kind;
  }
  // Even a valid kind must give 0 when there is no message at all.
  EXPECT_EQ(DataPathCallback(kDataPathGetBufferSizeMB, nullptr), 0u);
}

}  // namespace
