/*
 * Keeps the owning list of manager entries and hands out raw pointers into it. Creation builds a
 * complete entry before it is registered, so other threads cannot find a half-built one. Lookups
 * and removal compare manager addresses under the list's lock. AttachCameraSpooler finds its entry
 * through the same search and then changes it after the lock is released.
 */
#include "datapath/acquisition_memory_store_managers.h"

#include <mutex>
#include <new>
#include <vector>

#include "core/log.h"
#include "platform/critical_section.h"

namespace {

struct TManagerList {
  TCriticalSection lock;  // guards entries
  std::vector<std::unique_ptr<TAcquisitionMemoryStoreManagerEntry>> entries;
};

// Created on first use and never destroyed: the detach may still destroy managers.
TManagerList &Managers() {
  // Initialisation of a function-local static is thread-safe, so two threads arriving first still
  // get the same list.
  static TManagerList *list = new TManagerList;
  return *list;
}

}  // namespace

// The resets are spelled out because members would otherwise go in reverse order of declaration,
// which would destroy the spooler adapters before the manager.
TAcquisitionMemoryStoreManagerEntry::~TAcquisitionMemoryStoreManagerEntry() {
  // The manager first: releasing its path still reaches the frame memory and the spooler adapters.
  manager.reset();
  allocator.reset();
  listener.reset();
  spoolerK.reset();
  spoolerG.reset();
}

TAcquisitionMemoryStoreManager *CreateAcquisitionMemoryStoreManager(TCircularBufferAllocator *device) {
  try {
    auto entry = std::make_unique<TAcquisitionMemoryStoreManagerEntry>();
    // The adapter comes before the manager, which is given its raw pointer. If a later step
    // throws, the entry's destructor frees what was built so far.
    entry->allocator = std::make_unique<TCircBufAllocatorIF>(DataPathCallback, device);
    entry->manager = std::make_unique<TAcquisitionMemoryStoreManager>(entry->allocator.get());
    entry->listener = std::make_unique<TAcquisitionMemoryStoreListenerIF>(DataPathCallback, nullptr);
    // Read before the move, which leaves `entry` null.
    TAcquisitionMemoryStoreManager *manager = entry->manager.get();
    RegisterAcquisitionMemoryStoreManager(std::move(entry));
    return manager;
  } catch (const std::bad_alloc &) {
    LOG_ERROR("CreateAcquisitionMemoryStoreManager - out of memory");
    return nullptr;
  }
}

void RegisterAcquisitionMemoryStoreManager(std::unique_ptr<TAcquisitionMemoryStoreManagerEntry> entry) {
  if (!entry) return;
  TManagerList &list = Managers();
  std::lock_guard<TCriticalSection> hold(list.lock);
  // Makes room for ten more when full: an empty list reserves 10, and a list filled at 10 reserves
  // 20. Reallocation moves only the owning pointers, so entry addresses handed out earlier stay
  // good.
  if (list.entries.size() == list.entries.capacity()) list.entries.reserve(list.entries.size() + 10);
  list.entries.push_back(std::move(entry));
}

void DestroyAcquisitionMemoryStoreManager(TAcquisitionMemoryStoreManager *manager) {
  if (!manager) return;
  TManagerList &list = Managers();
  std::vector<std::unique_ptr<TAcquisitionMemoryStoreManagerEntry>> doomed;
  {
    std::lock_guard<TCriticalSection> hold(list.lock);
    // Counting down lets an erase shift only elements already visited, so none is skipped. The
    // test before the decrement ends the unsigned index at 0 and copes with an empty list.
    for (size_t i = list.entries.size(); i-- > 0;) {
      if (list.entries[i]->manager.get() != manager) continue;
      doomed.push_back(std::move(list.entries[i]));
      list.entries.erase(list.entries.begin() + ptrdiff_t(i));
    }
  }
  // Destroyed outside the lock: a manager's release may log or reach a device.
  doomed.clear();
}

TAcquisitionMemoryStoreManagerEntry *FindAcquisitionMemoryStoreManagerEntry(const TAcquisitionMemoryStoreManager *manager) {
  if (!manager) return nullptr;
  TManagerList &list = Managers();
  std::lock_guard<TCriticalSection> hold(list.lock);
  for (size_t i = list.entries.size(); i-- > 0;)
    if (list.entries[i]->manager.get() == manager) return list.entries[i].get();
  return nullptr;
}

size_t AcquisitionMemoryStoreManagerCount() {
  TManagerList &list = Managers();
  std::lock_guard<TCriticalSection> hold(list.lock);
  return list.entries.size();
}

TAcquisitionMemoryStoreManager *AcquisitionMemoryStoreManagerAt(size_t index) {
  TManagerList &list = Managers();
  std::lock_guard<TCriticalSection> hold(list.lock);
  // The count is read under a separate lock, so the list may have shrunk since; a stale index then
  // gives null.
  return index < list.entries.size() ? list.entries[index]->manager.get() : nullptr;
}

template <class T>
TSpoolerIF<T> *AttachCameraSpooler(TAcquisitionMemoryStoreManager *manager, TLegacySpooler<T> *spooler) {
  TAcquisitionMemoryStoreManagerEntry *entry = FindAcquisitionMemoryStoreManagerEntry(manager);
  if (!entry) return nullptr;
  // Both go, whichever width is attached next, so an entry holds at most one adapter. Adapters
  // returned by earlier calls are destroyed here.
  entry->spoolerK.reset();
  entry->spoolerG.reset();
  auto adapter = std::make_unique<TSpoolerIF<T>>(DataPathCallback, spooler);
  TSpoolerIF<T> *result = adapter.get();
  // The choice has to be made at compile time: the two members have different types, and the
  // assignment for the other width would not compile.
  if constexpr (sizeof(T) == 4)
    entry->spoolerK = std::move(adapter);
  else
    entry->spoolerG = std::move(adapter);
  return result;
}

template TSpoolerIF<PixelK> *AttachCameraSpooler<PixelK>(TAcquisitionMemoryStoreManager *, TLegacySpooler<PixelK> *);
template TSpoolerIF<PixelG> *AttachCameraSpooler<PixelG>(TAcquisitionMemoryStoreManager *, TLegacySpooler<PixelG> *);
