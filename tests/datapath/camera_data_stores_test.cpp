/*
 * Runs TCameraDataStores through whole acquisitions with a FakeFrameMemory as the device and a
 * RecordingStoreListener as the controller. A create call builds the ring and the store. Frames
 * are then written straight into ring slots, and a new total given to the ring proxy makes the
 * images appear in the store and in the typed proxies. The other tests cover what must hold around
 * that path: result codes, reuse of memory, detaching, settings and ownership. FakeFrameMemory
 * counts allocations and releases, which is how reuse and rebuilding are told apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "datapath/acquisition_memory_store_managers.h"
#include "datapath/camera_data_stores.h"
#include "fake_frame_memory.h"

namespace {

// Frames land in the ring as the device would put them; frame f holds f + 1 in every pixel.
template <class T>
void Deliver(TCameraDataStores &record, TCircularBufferType<T> *ring, uint32_t from, uint32_t to) {
  for (uint32_t f = from; f < to; ++f) {
    // Frames of one image share a slot, so a later frame overwrites the earlier one: with two
    // frames per slot, frames 0 and 1 both go to slot 0 and leave the value 2 there.
    T *slot = ring->SlotStart((f / ring->GetImagesPerSlot()) % ring->GetNumberSlots());
    for (uint32_t p = 0; p < ring->GetPixelsPerImage(); ++p) slot[p] = T(f + 1);
  }
  // The total is set only after the pixels are written, because setting it is what reports the
  // images to readers.
  record.GetRingProxy()->SetTotalImages(to);
}

template <class T>
void CheckRoundTrip(bool pointerStore) {
  SCOPED_TRACE(pointerStore ? "pointer store" : "fixed store");
  FakeFrameMemory device(1);
  TCameraDataStores record(&device);
  RecordingStoreListener controller;
  // Eight slots hold the six images delivered below, so none is dropped.
  const uint32_t pixels = PixelsForSlots<T>(1, 8);
  auto create = [&] {
    return pointerStore ? record.CreateCircularBufferPointerStore<T>(pixels, 2, &controller)
                        : record.CreateFixedStore<T>(6, pixels, 2, &controller);
  };
  // Both passes create with the same arguments, which lets the second one reuse the memory of the
  // first.
  for (int acquisition = 0; acquisition < 2; ++acquisition) {
    SCOPED_TRACE(acquisition);
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(record.GetActiveStorePixelType(), sizeof(T) == 4 ? 1u : 2u);
    TAcquisitionMemoryStore<T> *store = record.GetStore<T>();
    ASSERT_NE(store, nullptr);
    auto *ring = record.GetManager()->Path<T>().ring.get();
    EXPECT_EQ(record.GetRingProxy()->GetRing(), ring);
    // The 9s are markers: the later check for 1 shows that the call really wrote the value. The
    // range counts images from 1, while GetImage below counts from 0.
    uint32_t first = 9, last = 9;
    EXPECT_EQ(store->GetValidRange(&first, &last), 0u) << "a reused store starts empty";

    Deliver(record, ring, 0, 12);  // six images of two frames
    EXPECT_EQ(store->GetValidRange(&first, &last), 6u);
    EXPECT_EQ(first, 1u);
    for (uint32_t i = 0; i < 6; ++i) {
      const T *pixelsOut = store->GetImage(i);
      ASSERT_NE(pixelsOut, nullptr) << i;
      // Image i is made of frames 2i and 2i + 1, and the second holds 2i + 2. Image 5, for
      // example, ends with frame 11 and reads 12.
      EXPECT_EQ(pixelsOut[0], T(2 * i + 2)) << "the complete image: its second frame";
      EXPECT_EQ(pixelsOut[pixels - 1], T(2 * i + 2));
      record.ReleaseImage<T>(i);
    }
    std::vector<uint32_t> newest32(pixels);
    std::vector<uint16_t> newest16(pixels);
    auto &proxy = *[&] {
      // The branch not taken is discarded at compile time, so the two proxies may have different
      // types without upsetting the lambda's deduced return type.
      if constexpr (sizeof(T) == 4) return record.GetProxyK(); else return record.GetProxyG();
    }();
    ASSERT_EQ(proxy.CopyMostRecentImage32(newest32.data()), 0);
    ASSERT_EQ(proxy.CopyMostRecentImage16(newest16.data()), 0);
    EXPECT_EQ(newest32[0], 12u);
    EXPECT_EQ(newest16[pixels - 1], 12);
  }
  EXPECT_EQ(device.allocations, 1) << "the second acquisition reused the memory";
  // Six images in each of two acquisitions make twelve notes.
  EXPECT_EQ(controller.Notes().size(), 12u) << "one call: each complete image once";
}

TEST(CameraDataStores, RoundTripsAndReuse) {
  CheckRoundTrip<PixelK>(false);
  CheckRoundTrip<PixelG>(false);
  CheckRoundTrip<PixelK>(true);
  CheckRoundTrip<PixelG>(true);
}

TEST(CameraDataStores, FailedBuildsReachTheControllerWithTheirOwnCodes) {
  FakeFrameMemory device(1);
  TCameraDataStores record(&device);
  RecordingStoreListener controller;
  ASSERT_EQ(record.CreateFixedStore<PixelK>(4, 100, 1, &controller), 0u);
  device.refuse = true;
  // The pixel count changes from 100 to 200 so that the memory already held does not fit and the
  // request reaches the refusing device.
  EXPECT_EQ(record.CreateFixedStore<PixelK>(4, 200, 1, &controller), 3u);
  EXPECT_EQ(record.GetActiveStorePixelType(), 0u);
  EXPECT_EQ(record.GetStore<PixelK>(), nullptr);
  EXPECT_EQ(record.GetRingProxy()->GetRing(), nullptr) << "the device's listener points nowhere";
  record.GetRingProxy()->SetTotalImages(3);  // ignored, no crash
  uint16_t dest = 0;
  EXPECT_EQ(record.GetProxyK()->CopyMostRecentImage16(&dest), 1);
  EXPECT_EQ(record.CreateCircularBufferPointerStore<PixelG>(200, 1, &controller), 3u);
}

TEST(CameraDataStores, ResultsOutsideTheMappingBecomeSuccessWithNothingTaken) {
  FakeFrameMemory device(1);
  TCameraDataStores record(&device);
  // The creation wrappers' numbering, as a spooled twin would return it.
  struct Case {
    // Wrapper results 2 and 4 to 8 become 1 to 6; the unmapped 1, 3 and 99 become 0.
    uint32_t wrapper, controller;
  } cases[] = {{0, 0}, {2, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {1, 0}, {3, 0}, {99, 0}};
  for (const Case &c : cases) {
    // The callable ignores the manager and returns the number under test, so no build is needed.
    EXPECT_EQ(record.CreateThrough([&](TAcquisitionMemoryStoreManager &) { return c.wrapper; }), c.controller)
        << c.wrapper;
  }
  // The builds' own results through both tables.
  // The spooled build's refusals (4, 5, 6) reach the controller too: it must not take them for success.
  for (uint32_t build : {0u, 1u, 3u, 4u, 5u, 6u})
    EXPECT_EQ(MapBuildResult(kWrapperToRecordResult, MapBuildResult(kBuildToWrapperResult, build)), build);
}

TEST(CameraDataStores, FreeInternalMemoryDetachesButKeepsTheProxies) {
  FakeFrameMemory device(1);
  TCameraDataStores record(&device);
  RecordingStoreListener controller;
  ASSERT_EQ(record.CreateFixedStore<PixelG>(4, 100, 1, &controller), 0u);
  // The address is kept because the proxy must stay the same object after the memory is freed;
  // only the ring behind it goes away.
  TCircularBufferProxy *listenerOfDevice = record.GetRingProxy();
  record.FreeInternalMemory();
  EXPECT_EQ(record.GetActiveStorePixelType(), 0u);
  EXPECT_EQ(record.GetStore<PixelG>(), nullptr);
  EXPECT_EQ(device.releases, 1);
  listenerOfDevice->SetTotalImages(2);  // a late report from the device finds no ring
  EXPECT_EQ(record.GetRingProxy(), listenerOfDevice);
  EXPECT_TRUE(controller.Notes().empty());
  ASSERT_EQ(record.CreateFixedStore<PixelG>(4, 100, 1, &controller), 0u);
  EXPECT_EQ(device.allocations, 2) << "released memory is built again";
}

TEST(CameraDataStores, SettingsAndTheSixteenBitRingProxy) {
  FakeFrameMemory device(1);
  TCameraDataStores record(&device);
  RecordingStoreListener controller;
  ASSERT_EQ(record.CreateFixedStore<PixelG>(4, 100, 1, &controller), 0u);
  TAcquisitionMemoryStoreSettings s;
  record.ApplyAcquisitionStoreSettings(s);  // the defaults: no change
  ASSERT_EQ(record.CreateFixedStore<PixelG>(4, 100, 1, &controller), 0u);
  EXPECT_EQ(device.allocations, 1);
  // A changed width makes the held memory unusable for the next creation, although its arguments
  // are the same as before.
  s.imageWidth = 100;
  record.ApplyAcquisitionStoreSettings(s);
  ASSERT_EQ(record.CreateFixedStore<PixelG>(4, 100, 1, &controller), 0u);
  EXPECT_EQ(device.allocations, 2);
  EXPECT_EQ(record.GetRingProxy()->GetRing(), record.GetManager()->pathG.ring.get());
  // Only the proxy of the active pixel type gets a ring; the other one stays empty.
  EXPECT_EQ(record.GetProxyK()->GetTypedRing(), nullptr);
  EXPECT_EQ(record.GetProxyG()->GetTypedRing(), record.GetManager()->pathG.ring.get());
}

TEST(CameraDataStores, TheRecordDestroysItsManager) {
  // The count is compared with its earlier value, so managers that exist elsewhere do not matter.
  const size_t before = AcquisitionMemoryStoreManagerCount();
  // The device is declared outside the inner scope, so it outlives the record and can still be
  // asked about the release.
  FakeFrameMemory device(1);
  {
    TCameraDataStores record(&device);
    EXPECT_EQ(AcquisitionMemoryStoreManagerCount(), before + 1);
    RecordingStoreListener controller;
    ASSERT_EQ(record.CreateFixedStore<PixelK>(4, 100, 1, &controller), 0u);
  }
  EXPECT_EQ(AcquisitionMemoryStoreManagerCount(), before);
  EXPECT_EQ(device.releases, 1);
}

}  // namespace
