/*
 * Checks when a store manager may keep its path of ring, store and store memory, and when it must
 * rebuild it. The settings tests expand the shared field table, so a field added there is checked
 * without touching them. The build tests raise the ring's image total: the ring reports to the
 * store, or to a decorator around it, and the store notifies the listener. The fake device counts
 * allocations and releases, which tells a reused ring from a rebuilt one. The list tests go
 * through the shared list of managers, whose entries hold the adapters that a build needs to reach
 * a listener.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/acquisition_memory_store_managers.h"
#include "datapath/circular_buffer_pointer_acquisition_memory_store.h"
#include "datapath/fixed_acquisition_memory_store.h"
#include "fake_frame_memory.h"

namespace {

using Exchange = TAcquisitionMemoryStoreSettingsExchange;

TEST(StoreSettings, DefaultsOfANewManager) {
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager manager(&device);
  Exchange x{};
  manager.GetSettings(&x);
  const TAcquisitionMemoryStoreSettings defaults;
// The table is expanded with one row per field. The default is cast once to the exchanged type and
// once to the stored type, because the two can differ in width, as maxFileBytes does.
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind) \
  EXPECT_EQ(x.name, decltype(x.name)(defaultValue)) << #name;                     \
  EXPECT_EQ(defaults.name, storedType(defaultValue)) << #name;
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING
  // The mark starts set, so the first build is not mistaken for one with unchanged settings.
  EXPECT_TRUE(manager.settingsChanged);
  EXPECT_EQ(manager.spoolQueueLength, 50u);
  EXPECT_TRUE(manager.ownsSpooler);
}

// Every field but spoolFormat counts as a change; each is seen by its own kind.
TEST(StoreSettings, EachFieldButTheSpoolFormatIsAChange) {
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager manager(&device);
  Exchange base{};
  manager.GetSettings(&base);
  // A new manager is already marked as changed; clearing the mark lets the first field show its
  // own effect.
  manager.settingsChanged = false;
// A flag has to be toggled between 0 and 1: adding 3 to a flag of 1 gives 4, which packs back to 1
// and would be no change. Other kinds take the base value plus 3. SetSettings returns true when
// nothing that counts differs, so only the ignored kind returns true on the first call. The second
// call with the same values proves they were stored, and setting base again restores the start for
// the next row.
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind)                             \
  {                                                                                                          \
    SCOPED_TRACE(#name);                                                                                     \
    Exchange changed = base;                                                                                 \
    changed.name = std::string(#kind) == "Flag" ? decltype(changed.name)(base.name ? 0 : 1)                  \
                                                : decltype(changed.name)(base.name + 3);                     \
    const bool ignored = std::string(#kind) == "Ignored";                                                    \
    EXPECT_EQ(manager.SetSettings(changed), ignored);                                                        \
    EXPECT_EQ(manager.settingsChanged, !ignored);                                                            \
    EXPECT_TRUE(manager.SetSettings(changed)) << "the same again";                                           \
    manager.settingsChanged = false;                                                                         \
    EXPECT_EQ(manager.SetSettings(base), ignored);                                                           \
    manager.settingsChanged = false;                                                                         \
  }
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING
}

TEST(StoreSettings, PackingAndFloatComparison) {
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager manager(&device);
  Exchange x{};
  manager.GetSettings(&x);
  x.compress = 5;  // above 0 packs to 1, the default
  EXPECT_TRUE(manager.SetSettings(x));
  x.compress = 1;
  x.noiseThreshold = -0.0f;  // equals 0.0
  EXPECT_TRUE(manager.SetSettings(x));
  // NaN differs from any value, so passing it twice reports a change twice, and a path built with
  // it can't count as unchanged after another SetSettings.
  x.noiseThreshold = std::nanf("");
  EXPECT_FALSE(manager.SetSettings(x));
  EXPECT_FALSE(manager.SetSettings(x)) << "NaN never equals, not even itself";

  TAcquisitionMemoryStoreSettings big;
  // 2^32 + 7 and 7 share their low 32 bits, so a comparison made on the exchanged form would
  // wrongly find them equal.
  big.maxFileBytes = (uint64_t(1) << 32) + 7;
  TAcquisitionMemoryStoreSettings low = big;
  low.maxFileBytes = 7;
  EXPECT_FALSE(TAcquisitionMemoryStoreManager::SettingsEqual(big, low)) << "compared as 64 bits";
  EXPECT_EQ(ToExchange(big).maxFileBytes, 7u) << "exchanged as its low 32 bits";
  EXPECT_EQ(ToExchange(big).compress, 1u);
}

// Lets every frame through and counts them: stands in for the live filter decorator.
template <class T>
class CountingDecorator : public TAcquisitionMemoryStore<T> {
 public:
  // The inner store is borrowed, not owned: the built path holds it separately as unfilteredStore.
  explicit CountingDecorator(TAcquisitionMemoryStore<T> *inner) : inner_(inner) {}
  // Only ready images are counted; dropped ones are forwarded without touching the count.
  void ImageReady(uint32_t i, uint32_t p, T *px) override {
    ++frames;
    inner_->ImageReady(i, p, px);
  }
  void ImageDropped(uint32_t i, uint32_t p) override { inner_->ImageDropped(i, p); }
  void ImagesDropped(uint32_t f, uint32_t l, uint32_t p) override { inner_->ImagesDropped(f, l, p); }
  bool CopyImage(uint32_t i, T *d) override { return inner_->CopyImage(i, d); }
  void Reset() override { inner_->Reset(); }
  bool IsAllocated() override { return inner_->IsAllocated(); }
  T *GetImage(uint32_t i) override { return inner_->GetImage(i); }
  void ReleaseImage(uint32_t i) override { inner_->ReleaseImage(i); }
  uint32_t GetImageSize() override { return inner_->GetImageSize(); }
  uint32_t GetCapacity() override { return inner_->GetCapacity(); }
  uint32_t GetValidRange(uint32_t *f, uint32_t *l) override { return inner_->GetValidRange(f, l); }
  int frames = 0;

 private:
  TAcquisitionMemoryStore<T> *inner_;
};

class CountingStage : public TLiveFilterStage {
 public:
  // The new decorator is handed to the caller, which keeps it as the path's store. The asked
  // counter shows whether the manager called the stage at all.
  TAcquisitionMemoryStore<PixelK> *Wrap(TAcquisitionMemoryStore<PixelK> *s, const TAcquisitionMemoryStoreSettings &, uint32_t, uint32_t) override {
    ++asked;
    return new CountingDecorator<PixelK>(s);
  }
  TAcquisitionMemoryStore<PixelG> *Wrap(TAcquisitionMemoryStore<PixelG> *s, const TAcquisitionMemoryStoreSettings &, uint32_t, uint32_t) override {
    ++asked;
    return new CountingDecorator<PixelG>(s);
  }
  int asked = 0;
};

// Members are destroyed in reverse order, so the device outlives the manager that holds its
// pointer.
struct ManagerRig {
  FakeFrameMemory device{1};
  TAcquisitionMemoryStoreManager manager{&device};
  RecordingStoreListener adapter;  // stands in for the listener adapter
};

TEST(StoreManager, FixedBuildIsReusedUntilSomethingChanges) {
  ManagerRig rig;
  auto &m = rig.manager;
  const uint32_t pixels = PixelsForSlots<PixelK>(1, 4);
  ASSERT_EQ(m.BuildFixedStore<PixelK>(10, pixels, 1, &rig.adapter), 0u);
  EXPECT_FALSE(m.settingsChanged);
  EXPECT_EQ(rig.device.allocations, 1);
  TCircularBufferType<PixelK> *ring = m.pathK.ring.get();
  TAcquisitionMemoryStore<PixelK> *store = m.pathK.store.get();
  // The ring reports images 0 to 2 to the store, which gives the three valid images and the three
  // notes checked below.
  ring->SetTotalImages(3);
  uint32_t first, last;
  EXPECT_EQ(store->GetValidRange(&first, &last), 3u);
  ASSERT_EQ(rig.adapter.Notes().size(), 3u);

  // Same geometry, kind, listener and settings: the same memory, counts back to 0.
  ASSERT_EQ(m.BuildFixedStore<PixelK>(10, pixels, 1, &rig.adapter), 0u);
  EXPECT_EQ(m.pathK.ring.get(), ring);
  EXPECT_EQ(m.pathK.store.get(), store);
  EXPECT_EQ(rig.device.allocations, 1);
  EXPECT_EQ(store->GetValidRange(&first, &last), 0u);
  EXPECT_EQ(ring->GetTotalFrames(), 0u);

  // Only the spool format: still the same path.
  Exchange x{};
  // The current settings are read back first, so that the spool format is the one field that
  // differs.
  m.GetSettings(&x);
  x.spoolFormat = 1;
  m.SetSettings(x);
  ASSERT_EQ(m.BuildFixedStore<PixelK>(10, pixels, 1, &rig.adapter), 0u);
  EXPECT_EQ(rig.device.allocations, 1);

  // The rows build on each other: each differs from the build before it in the named point alone.
  // Capacity goes from 10 to 11 and then stays at 11, for example, so the next rebuild can only
  // come from the halved image size.
  struct Change {
    const char *what;
    uint32_t capacity, pixels, imagesPerSlot;
    bool threshold;
    bool otherListener;
  } changes[] = {
      {"noise threshold", 10, pixels, 1, true, false},
      {"capacity", 11, pixels, 1, false, false},
      {"image size", 11, pixels / 2, 1, false, false},
      {"images per slot", 11, pixels / 2, 2, false, false},
      {"listener", 11, pixels / 2, 2, false, true},
  };
  RecordingStoreListener other;
  int allocations = rig.device.allocations;
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    if (c.threshold) {
      x.noiseThreshold += 1.0f;
      m.SetSettings(x);
    }
    ASSERT_EQ(m.BuildFixedStore<PixelK>(c.capacity, c.pixels, c.imagesPerSlot, c.otherListener ? &other : &rig.adapter), 0u);
    EXPECT_EQ(rig.device.allocations, ++allocations) << "rebuilt";
    // One ring is alive at a time. After the first row there are 2 allocations and 1 release; a
    // release count that lagged further would mean two rings held memory at once.
    EXPECT_EQ(rig.device.releases, allocations - 1) << "the old ring's memory went back first";
  }
}

TEST(StoreManager, AWidthReplacesTheOther) {
  ManagerRig rig;
  auto &m = rig.manager;
  ASSERT_EQ(m.BuildFixedStore<PixelG>(4, 1000, 1, &rig.adapter), 0u);
  ASSERT_NE(m.pathG.store, nullptr);
  // Building one pixel width must empty the other width's path completely, or two rings would hold
  // device memory.
  ASSERT_EQ(m.BuildFixedStore<PixelK>(4, 1000, 1, &rig.adapter), 0u);
  EXPECT_EQ(m.pathG.store, nullptr);
  EXPECT_EQ(m.pathG.ring, nullptr);
  EXPECT_EQ(m.pathG.allocator, nullptr);
  EXPECT_NE(m.pathK.store, nullptr);
  // Width, pixels and listener are the same as in the build before; the change of kind alone
  // forces a new path.
  ASSERT_EQ(m.BuildCircularBufferPointerStore<PixelK>(1000, 1, &rig.adapter), 0u);
  EXPECT_EQ(m.buildKind, uint32_t(TAcquisitionMemoryStoreManager::kBuildPointer));
  EXPECT_EQ(m.pathK.allocator, nullptr) << "a pointer path has no store memory";
  EXPECT_EQ(m.ReleaseStores(), 0u);
  EXPECT_EQ(m.pathK.store, nullptr);
  EXPECT_EQ(rig.device.allocations, rig.device.releases);
}

TEST(StoreManager, RingWithoutMemoryLeavesNothingBuilt) {
  ManagerRig rig;
  rig.device.refuse = true;
  auto &m = rig.manager;
  // The build functions report refused ring memory as 3, while the Create functions report the
  // same failure as 5. The store memory must be gone too, so that no half-built path remains.
  EXPECT_EQ(m.BuildFixedStore<PixelK>(4, 1000, 1, &rig.adapter), 3u);
  EXPECT_EQ(m.pathK.store, nullptr);
  EXPECT_EQ(m.pathK.allocator, nullptr);
  EXPECT_EQ(m.BuildCircularBufferPointerStore<PixelG>(1000, 1, &rig.adapter), 3u);
  EXPECT_EQ(m.pathG.store, nullptr);
  EXPECT_EQ(m.pathG.ring, nullptr);
  EXPECT_FALSE(m.settingsChanged) << "a failed build still clears the mark";
}

TEST(StoreManager, PointerBuildPointsAtTheRingSlotsAndIsReused) {
  ManagerRig rig;
  auto &m = rig.manager;
  const uint32_t pixels = PixelsForSlots<PixelG>(1, 8) - 1;  // odd: padded slots
  ASSERT_EQ(m.BuildCircularBufferPointerStore<PixelG>(pixels, 1, &rig.adapter), 0u);
  TCircularBufferType<PixelG> *ring = m.pathG.ring.get();
  ASSERT_EQ(ring->GetNumberSlots(), 8u);
  // The value is written through the ring, and the store must return that very address: a pointer
  // store keeps no pixels of its own.
  ring->SlotStart(3)[0] = 42;
  // A total of 4 makes images 0 to 3 ready, and with 8 slots image 3 lies in slot 3.
  ring->SetTotalImages(4);
  EXPECT_EQ(m.pathG.store->GetImage(3), ring->SlotStart(3));
  ASSERT_EQ(m.BuildCircularBufferPointerStore<PixelG>(pixels, 1, &rig.adapter), 0u);
  EXPECT_EQ(m.pathG.ring.get(), ring);
  EXPECT_EQ(rig.device.allocations, 1);
  EXPECT_EQ(m.pathG.store->GetImage(3), nullptr) << "reset: no valid image";
  // Two images per slot instead of one changes the ring's layout, so the path can't be reused.
  ASSERT_EQ(m.BuildCircularBufferPointerStore<PixelG>(pixels, 2, &rig.adapter), 0u);
  EXPECT_EQ(rig.device.allocations, 2);
}

TEST(StoreManager, LiveProcessingPutsTheDecoratorBetweenRingAndStore) {
  // Declared before the rig so that it outlives the manager, which keeps a plain pointer to it.
  CountingStage stage;
  ManagerRig rig;
  auto &m = rig.manager;
  m.liveFilterStage = &stage;
  ASSERT_EQ(m.BuildFixedStore<PixelK>(4, 1000, 1, &rig.adapter), 0u);
  EXPECT_EQ(stage.asked, 0) << "all three modes 0: no decorator";
  EXPECT_EQ(m.pathK.unfilteredStore, nullptr);

  // Each pass switches on one mode and sets the other two to 0, so any single mode is shown to be
  // enough. As the settings differ from the pass before, each pass also gets a new path.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Exchange x{};
    m.GetSettings(&x);
    x.noiseFilterMode = which == 0 ? 2 : 0;
    x.averagingMode = which == 1 ? 5 : 0;
    x.countConvertMode = which == 2 ? 1 : 0;
    m.SetSettings(x);
    ASSERT_EQ(m.BuildFixedStore<PixelK>(4, 1000, 1, &rig.adapter), 0u);
    auto *decorator = dynamic_cast<CountingDecorator<PixelK> *>(m.pathK.store.get());
    ASSERT_NE(decorator, nullptr);
    EXPECT_NE(dynamic_cast<TFixedAcquisitionMemoryStore<PixelK> *>(m.pathK.unfilteredStore.get()), nullptr);
    m.pathK.ring->SetTotalImages(2);
    EXPECT_EQ(decorator->frames, 2) << "the ring notifies the decorator";
    uint32_t first, last;
    // The inner store has both images, so the decorator passed the frames on as well as counting
    // them.
    EXPECT_EQ(m.pathK.unfilteredStore->GetValidRange(&first, &last), 2u);
  }
  // The count conversion mode set in the last pass is still on, so this build is decorated as
  // well.
  ASSERT_EQ(m.BuildCircularBufferPointerStore<PixelG>(500, 1, &rig.adapter), 0u);
  EXPECT_NE(dynamic_cast<CountingDecorator<PixelG> *>(m.pathG.store.get()), nullptr);
  auto *inner = dynamic_cast<TCircularBufferPointerAcquisitionMemoryStore<PixelG> *>(m.pathG.unfilteredStore.get());
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->HasSlots()) << "the slots go to the store inside the decorator";
}

TEST(StoreManagerList, CreateFindDestroyKeepsOrder) {
  // The list is shared by the whole process, so counts and positions are taken relative to what it
  // already holds.
  const size_t before = AcquisitionMemoryStoreManagerCount();
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager *a = CreateAcquisitionMemoryStoreManager(&device);
  TAcquisitionMemoryStoreManager *b = CreateAcquisitionMemoryStoreManager(&device);
  TAcquisitionMemoryStoreManager *c = CreateAcquisitionMemoryStoreManager(&device);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(AcquisitionMemoryStoreManagerCount(), before + 3);
  TAcquisitionMemoryStoreManagerEntry *entry = FindAcquisitionMemoryStoreManagerEntry(b);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->allocator->GetContext(), &device);
  // The listener adapter has no target until a store is created through the manager.
  EXPECT_EQ(entry->listener->GetContext(), nullptr);
  EXPECT_EQ(b->allocator, entry->allocator.get());

  DestroyAcquisitionMemoryStoreManager(b);
  EXPECT_EQ(FindAcquisitionMemoryStoreManagerEntry(b), nullptr);
  ASSERT_EQ(AcquisitionMemoryStoreManagerCount(), before + 2);
  // New managers go to the end and removal closes the gap: with b gone, c moves from before + 2 to
  // before + 1.
  EXPECT_EQ(AcquisitionMemoryStoreManagerAt(before), a);
  EXPECT_EQ(AcquisitionMemoryStoreManagerAt(before + 1), c);
  DestroyAcquisitionMemoryStoreManager(a);
  DestroyAcquisitionMemoryStoreManager(c);
  EXPECT_EQ(AcquisitionMemoryStoreManagerCount(), before);
}

TEST(StoreManagerList, CreationPointsTheAdapterAtTheListenerBeforeBuilding) {
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager *m = CreateAcquisitionMemoryStoreManager(&device);
  ASSERT_NE(m, nullptr);
  RecordingStoreListener controller;
  // The Create functions look up the manager's list entry, point its adapter at the given listener
  // and build with the adapter. The store therefore never sees the controller directly.
  ASSERT_EQ(m->CreateFixedStore<PixelK>(4, 1000, 1, &controller), 0u);
  TAcquisitionMemoryStoreManagerEntry *entry = FindAcquisitionMemoryStoreManagerEntry(m);
  EXPECT_EQ(m->buildListener, entry->listener.get());
  EXPECT_EQ(entry->listener->GetContext(), &controller);
  m->pathK.ring->SetTotalImages(2);
  EXPECT_EQ(controller.Notes().size(), 2u) << "through the adapter and the callback";

  device.refuse = true;
  EXPECT_EQ(m->CreateCircularBufferPointerStore<PixelG>(1000, 1, &controller), 5u) << "ring memory, as the wrappers number it";
  DestroyAcquisitionMemoryStoreManager(m);
  EXPECT_EQ(device.releases, 1) << "the granted memory went back; the refused request had none";
}

TEST(StoreManagerList, AManagerOutsideTheListNotifiesNobody) {
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager m(&device);
  RecordingStoreListener controller;
  ASSERT_EQ(m.CreateFixedStore<PixelK>(4, 1000, 1, &controller), 0u);
  // Without a list entry there is no adapter, so the build gets a null listener. The store must
  // accept that and still keep its images.
  EXPECT_EQ(m.buildListener, nullptr);
  m.pathK.ring->SetTotalImages(2);
  uint32_t first, last;
  EXPECT_EQ(m.pathK.store->GetValidRange(&first, &last), 2u) << "images kept";
  EXPECT_TRUE(controller.Notes().empty());
}

TEST(StoreManagerList, AttachCameraSpoolerKeepsOneAdapter) {
  FakeFrameMemory device(1);
  TAcquisitionMemoryStoreManager *m = CreateAcquisitionMemoryStoreManager(&device);
  struct NullSpooler : TLegacySpooler<PixelG> {
    bool SaveImage(uint32_t, const PixelG *, uint32_t) override { return true; }
    bool GetImageSize(uint32_t, uint32_t *) override { return false; }
    bool HasImage(uint32_t) override { return false; }
    bool LoadImage(uint32_t, PixelG *, uint32_t) override { return false; }
    void GetPath(char *d) override { d[0] = 0; }
    void Finish() override {}
    // An arbitrary number that the adapter can only return by forwarding the call.
    uint32_t GetNumberImages() override { return 6; }
    void Reset() override {}
  } spooler;
  TSpoolerIF<PixelG> *adapter = AttachCameraSpooler<PixelG>(m, &spooler);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->GetNumberImages(), 6u);
  TAcquisitionMemoryStoreManagerEntry *entry = FindAcquisitionMemoryStoreManagerEntry(m);
  // The entry has one adapter place for each pixel width; attaching a PixelG spooler leaves the
  // PixelK place empty.
  EXPECT_EQ(entry->spoolerG.get(), adapter);
  EXPECT_EQ(entry->spoolerK, nullptr);
  // Destroying the manager removes its entry. The next call passes the old pointer merely as
  // something to look up.
  DestroyAcquisitionMemoryStoreManager(m);
  EXPECT_EQ(AttachCameraSpooler<PixelG>(m, &spooler), nullptr) << "no longer in the list";
}

}  // namespace
