/*
 * Builds, reuses and tears down the chain that takes acquired images from the ring to a spool. An
 * image passes from the ring to the store and into a dispatch queue; a worker thread then hands it
 * to a camera-side spooler, to the leaf that writes the files (behind a metadata decorator when
 * multi-file), or to a compressor that feeds a second queue of bytes. Each stage holds a raw
 * pointer to the one behind it, so chains are built from the back and released from the front.
 * BuildSpooledStore keeps the standing chain when nothing relevant changed, and otherwise releases
 * it before building.
 */
#include "datapath/spooled_build.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log.h"
#include "datapath/acquisition_memory_store_managers.h"
#include "datapath/build_result_mapping.h"
#include "datapath/camera_data_stores.h"
#include "datapath/spool_files.h"
#include "datapath/spooled_acquisition_memory_store.h"

namespace {

// Length of the queue of raw images in front of each chain, compressed ones included; the byte
// queue behind a compressor takes its length from spoolQueueLength.
constexpr uint32_t kPlainQueueEntries = 20;
// Data files are addressed in 32 bits within the file by every reader of the format.
constexpr uint64_t kMaxDataFileBytes = 0xFFFFFFFFull;

}  // namespace

TSpoolChains::TSpoolChains()
    : workerK(std::make_unique<TSpoolerDispatchThread<PixelK>>()),
      workerG(std::make_unique<TSpoolerDispatchThread<PixelG>>()),
      workerE(std::make_unique<TSpoolerDispatchThread<PixelE>>()) {}

namespace {
template <class W>
void StopWorker(std::unique_ptr<W> &worker) {
  // When Stop reports failure the thread may still be running inside the object, so the object is
  // deliberately leaked instead of destroyed under it.
  if (worker && !worker->Stop()) (void)worker.release();
}
}  // namespace

TSpoolChains::~TSpoolChains() {
  // The chains go before the workers because each dispatch holds a pointer to its worker. The two
  // pixel chains go before the byte chain because a compressor writes into the byte chain's
  // dispatch.
  ReleaseChain32();
  ReleaseChain16();
  ReleaseCompressed();
  StopWorker(workerK);
  StopWorker(workerG);
  StopWorker(workerE);
}

template <class T>
void TSpoolChains::Release(TSpoolChain<T> &chain) {
  // Drain waits for the queue to empty, so that on success no write is in progress when the stages
  // below are freed.
  if (chain.dispatch && !chain.dispatch->Drain()) {
    // The writer is stuck in one of this chain's writes: freeing what it writes to would be worse
    // than keeping it.
    LOG_ERROR("TSpoolChains - the spool writer does not finish; its spooler chain is kept");
    (void)chain.dispatch.release();
    (void)chain.metadata.release();
    (void)chain.leaf.release();
  }
  // Front to back: the dispatch points at the decorator or leaf, and the decorator at the leaf.
  // After the releases above, these resets find null pointers and do nothing.
  chain.dispatch.reset();
  chain.metadata.reset();
  chain.leaf.reset();
  chain.dispatchInner = nullptr;
  chain.cameraSpooler = nullptr;
}

template <class T>
void TSpoolChains::ReleaseWithCompressor(TSpoolChain<T> &chain, std::unique_ptr<TSpoolCompressor<T>> &compressor) {
  // The queue in front of a compressor encodes into it on its worker: a worker stuck in one of its
  // images keeps the compressor as well as the queue.
  if (compressor && chain.dispatch && !chain.dispatch->Drain()) (void)compressor.release();
  // The compressor outlives the dispatch that points to it, so it is reset after the chain. If it
  // was given up above, the reset has nothing left to free.
  Release(chain);
  compressor.reset();
}

void TSpoolChains::ReleaseChain32() { ReleaseWithCompressor(chainK, compressorK); }

void TSpoolChains::ReleaseChain16() { ReleaseWithCompressor(chainG, compressorG); }

void TSpoolChains::ReleaseCompressed() { Release(chainE); }

void TSpoolChains::FinishSeries() {
  // The byte chain gets no call of its own: in a compressed spool the front is still the queue of
  // the pixel type, and the byte queue sits behind the compressor.
  if (TLegacySpooler<PixelK> *front = Front<PixelK>()) front->Finish();
  if (TLegacySpooler<PixelG> *front = Front<PixelG>()) front->Finish();
}

TSpoolChains &SpoolChainsOf(TAcquisitionMemoryStoreManager &manager) {
  // The cast below holds only while spoolParts is never given any other kind of
  // TAcquisitionSpoolParts.
  if (!manager.spoolParts) manager.spoolParts = std::make_unique<TSpoolChains>();
  return static_cast<TSpoolChains &>(*manager.spoolParts);
}

void SetSpoolLossNotice(TAcquisitionMemoryStoreManager &manager, TSpoolLossNotice notice) {
  // A counter that already exists keeps the notice it was made with; the new one takes effect when
  // BuildSpooledStore makes the next counter.
  SpoolChainsOf(manager).notice = notice;
}

uint32_t WriteSpoolAoiMetadata(TAcquisitionMemoryStoreManager &manager, int encoding, uint64_t maxFileBytes) {
  TSpoolChains &chains = SpoolChainsOf(manager);
  if (!chains.metadata) chains.metadata = std::make_unique<TSpooledFilesMetadata>();
  TSpooledFilesMetadata &m = *chains.metadata;
  const TAcquisitionMemoryStoreSettings &s = manager.settings;
  // Sizes describe the uncompressed image, even when compression is on. With encoding 1, a width
  // of 2048 and a height of 1000, the stride is 4096 bytes and the image 4096000 bytes. The
  // products are taken in 64 bits.
  const int64_t bytesPerPixel = encoding == 1 ? 2 : encoding == 2 ? 4 : 1;
  const int64_t height = s.imageHeight, width = s.imageWidth;
  // The first refused value ends the chain of calls, so on failure the ini keeps the entries
  // already written. A zero width, height, file size or files-per-directory count is refused here.
  if (m.SetFileSize(int64_t(maxFileBytes)) != 0 || m.SetFilesPerDir(s.filesPerDirectory) != 0 ||
      m.SetImageSizeBytes(height * width * bytesPerPixel) != 0 ||
      m.writeIfGreaterThanZero("Data", "AOIStride", width * bytesPerPixel) != 0 ||
      m.writeIfGreaterThanZero("Data", "AOIHeight", height) != 0 ||
      m.writeIfGreaterThanZero("Data", "AOIWidth", width) != 0 || m.SetImageCompression(s.compress != 0) != 0 ||
      m.SetPixelEncoding(encoding) != 0 || m.SetStorageLayout(1) != 0)
    return TAcquisitionMemoryStoreManager::kBuildNoMetadata;
  return bytesPerPixel == 1 ? uint32_t{TAcquisitionMemoryStoreManager::kBuildNoMetadata} : 0u;
}

namespace {

// A single-file leaf of element type T storing U.
template <class T>
std::unique_ptr<TLegacySpooler<T>> SingleLeaf(const std::string &path, uint32_t pixels, uint32_t kind) {
  // T is the type handed in and the second argument the type stored. Kind 2 narrows 32-bit pixels
  // to 16 bits and kind 1 widens 16-bit pixels to 32; any other kind stores the type as it comes.
  // Bytes ignore both kind and pixels.
  if constexpr (sizeof(T) == 4) {
    if (kind == 2) return std::make_unique<TSingleSpooler<T, uint16_t>>(path, pixels);
    return std::make_unique<TSingleSpooler<T, uint32_t>>(path, pixels);
  } else if constexpr (sizeof(T) == 2) {
    if (kind == 1) return std::make_unique<TSingleSpooler<T, uint32_t>>(path, pixels);
    return std::make_unique<TSingleSpooler<T, uint16_t>>(path, pixels);
  } else {
    return std::make_unique<TSingleSpooler<T, uint8_t>>(path, 0);
  }
}

// The data file size: at least the largest record, below 4 GiB. 0 when no such size exists.
uint64_t DataFileBytes(uint64_t asked, uint64_t largestRecord) {
  // An asked size of 1000000 with a record of 8388608 bytes gives 8388608, so that one record fits
  // a file. A record of 4294967296 bytes is one past the limit and gives 0.
  const uint64_t m = std::max(asked, largestRecord);
  return m <= kMaxDataFileBytes ? m : 0;
}

// The leaf and, for a multi-file spool, its metadata decorator, of element type E; false (with the
// result) when the build must stop.
template <class E>
bool MakeLeaf(TAcquisitionMemoryStoreManager &manager, TSpoolChains &chains, TSpoolChain<E> &chain,
              const std::string &path, uint32_t capacity, uint32_t pixels, uint64_t largestRecord, uint32_t kind,
              int encoding, uint32_t &result) {
  const TAcquisitionMemoryStoreSettings &s = manager.settings;
  // A single-file spool has no metadata ini, so the dispatch writes straight to the leaf and
  // result stays as the caller set it.
  if (!s.multiFile) {
    chain.leaf = SingleLeaf<E>(path, pixels, kind);
    chain.dispatchInner = chain.leaf.get();
    return true;
  }
  const uint64_t m = DataFileBytes(s.maxFileBytes, largestRecord);
  if (m == 0) {
    LOG_ERROR("TAcquisitionMemoryStoreManager::BuildSpooledStore - an image of %llu bytes does not fit a spool data "
              "file",
              static_cast<unsigned long long>(largestRecord));
    result = TAcquisitionMemoryStoreManager::kBuildNoStoreMemory;
    return false;
  }
  // This fills the ini in memory only; the decorator made below saves it to disk with the first
  // image of each series.
  result = WriteSpoolAoiMetadata(manager, encoding, m);
  if (result != 0) return false;
  chain.leaf = std::make_unique<TMultiSpooler<E>>(path, m, s.filesPerDirectory, capacity);
  // The decorator owns neither argument: the leaf belongs to this chain and the metadata object to
  // TSpoolChains, which keeps it from build to build.
  chain.metadata = std::make_unique<TSpoolMetadata<E>>(chain.leaf.get(), chains.metadata.get());
  chain.dispatchInner = chain.metadata.get();
  return true;
}

}  // namespace

// Returns kBuildDone with a store and ring in place, or another code after releasing whatever was
// built. The reuse test compares the settings flag, sizes, listener, camera spooler and path, and
// any difference leads to a full rebuild.
template <class T>
uint32_t TAcquisitionMemoryStoreManager::BuildSpooledStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                                                           const std::string &path, uint32_t kind,
                                                           TAcquisitionMemoryStoreListener *listenerAdapter,
                                                           TLegacySpooler<T> *cameraSpooler) {
  TSpoolChains &chains = SpoolChainsOf(*this);
  TAcquisitionPath<T> &p = Path<T>();
  TSpoolChain<T> &chain = chains.Chain<T>();
  // A compressed chain is built afresh for every acquisition.
  if (!settingsChanged && buildKind == kBuildSpooled && p.store && p.ring && chain.dispatch && chain.dispatchInner &&
      !chains.Compressor<T>() &&
      p.store->GetImageSize() == pixels && p.ring->GetImagesPerSlot() == imagesPerSlot &&
      listenerAdapter == buildListener && cameraSpooler == chain.cameraSpooler && p.store->GetCapacity() == capacity) {
    // The path is asked of the spooler itself, through the decorator if there is one, because a
    // chain of equal sizes may still write to another place.
    char held[261] = {};
    chain.dispatchInner->GetPath(held);
    if (path == held) {
      p.store->Reset();  // resets the chain behind it: queue, decorator and leaf
      p.ring->Reset();
      return kBuildDone;
    }
  }
  // From here on the old stores are given up, so a failure below does not bring the previous
  // acquisition's chain back.
  ReleaseStores();
  settingsChanged = false;
  ownsSpooler = true;
  buildListener = listenerAdapter;
  buildKind = kBuildSpooled;
  // A compressed spool needs two running threads, this type's worker for encoding and workerE for
  // writing. A camera-side spooler is handed uncompressed images whatever settings.compress says,
  // so it needs only the first.
  if (!chains.Worker<T>().started() || (settings.compress && !cameraSpooler && !chains.workerE->started())) {
    LOG_ERROR("TAcquisitionMemoryStoreManager::BuildSpooledStore - no thread runs the spool writer");
    return kBuildNoSpoolWriter;
  }
  if (!cameraSpooler && sizeof(T) == 4 && (settings.spoolFormat == 1 || settings.spoolFormat == 2)) {
    LOG_ERROR("TAcquisitionMemoryStoreManager::BuildSpooledStore - spool format %u has no spooler here",
              settings.spoolFormat);
    return kBuildSpoolFormatRefused;
  }
  // Matches SetPixelEncoding: 2 is written as Mono32 and 1 as Mono16. A compressed chain also
  // records the encoding of its pixels, not of its bytes.
  const int encoding = sizeof(T) == 4 ? 2 : 1;
  uint32_t result = kBuildDone;
  try {
    // The dispatches made below keep a raw pointer to this counter, so it must not be replaced
    // while a chain built on the old one is alive.
    chains.losses = std::make_unique<TSpoolLossCounter>(chains.notice);
    TLegacySpooler<T> *front = nullptr;
    if (cameraSpooler) {
      ownsSpooler = false;
      chain.cameraSpooler = cameraSpooler;
      chain.dispatchInner = cameraSpooler;
      chain.dispatch = std::make_unique<TSpoolerDispatch<T>>(cameraSpooler, &chains.Worker<T>(), kPlainQueueEntries,
                                                             pixels, chains.losses.get());
      front = chain.dispatch.get();
    } else if (!settings.compress) {
      // Uncompressed, the largest record is the image itself: 4194304 pixels of 16 bits make
      // 8388608 bytes. The product is taken in 64 bits so it cannot wrap before it is checked.
      if (MakeLeaf<T>(*this, chains, chain, path, capacity, pixels, uint64_t(pixels) * sizeof(T), kind, encoding,
                      result)) {
        chain.dispatch = std::make_unique<TSpoolerDispatch<T>>(chain.dispatchInner, &chains.Worker<T>(),
                                                               kPlainQueueEntries, pixels, chains.losses.get());
        front = chain.dispatch.get();
      }
    } else {
      TSpoolChain<PixelE> &bytes = chains.chainE;
      // The record is sized by the compressor's buffer, not by a typical compressed image. It is
      // checked against 32 bits before the cast that passes it to MakeLeaf.
      const uint64_t record = TSpoolCompressor<T>::BufferBytes(pixels);
      if (record > UINT32_MAX) {
        result = kBuildNoStoreMemory;
      } else if (MakeLeaf<PixelE>(*this, chains, bytes, path, capacity, uint32_t(record), record, kind, encoding,
                                  result)) {
        // The compressor's buffers are the queue's: one more of them than entries.
        bytes.dispatch = std::make_unique<TSpoolerDispatch<PixelE>>(bytes.dispatchInner, chains.workerE.get(),
                                                                    spoolQueueLength, 0, chains.losses.get());
        // The byte queue must exist first, since the compressor is given a pointer to it.
        chains.Compressor<T>() = std::make_unique<TSpoolCompressor<T>>(bytes.dispatch.get(), pixels, spoolQueueLength + 1);
        // The encoding runs on this type's worker, behind a queue of copies as the plain chains
        // have: the producer only copies the image, as fast as for an uncompressed spool.
        chain.dispatchInner = chains.Compressor<T>().get();
        chain.dispatch = std::make_unique<TSpoolerDispatch<T>>(chain.dispatchInner, &chains.Worker<T>(),
                                                               kPlainQueueEntries, pixels, chains.losses.get());
        front = chain.dispatch.get();
      }
    }
    if (result == kBuildDone && front) {
      // The store sees only the front of the chain, so it works the same for plain, compressed and
      // camera-side spools.
      p.store = std::make_unique<TSpooledAcquisitionMemoryStore<T>>(capacity, pixels, front, imagesPerSlot,
                                                                    listenerAdapter);
      AddLiveFilter<T>(imagesPerSlot, pixels);
      p.ring = std::make_unique<TCircularBufferType<T>>(p.store.get(), allocator, pixels, imagesPerSlot);
      // The ring reports missing frame memory through IsAllocated, so this check is needed beside
      // the bad_alloc handler.
      if (!p.ring->IsAllocated()) {
        LOG_ERROR("TAcquisitionMemoryStoreManager::BuildSpooledStore - no frame memory for the ring");
        result = kBuildNoRingMemory;
      }
    } else if (result == kBuildDone) {
      result = kBuildNoStoreMemory;
    }
  } catch (const std::bad_alloc &) {
    LOG_ERROR("TAcquisitionMemoryStoreManager::BuildSpooledStore - out of memory for the spooler chain");
    result = kBuildNoStoreMemory;
  }
  // Each stage was stored in its owner as soon as it was made, so a build that stopped halfway can
  // be released like a complete one.
  if (result != kBuildDone) ReleaseStores();
  buildKind = kBuildSpooled;
  return result;
}

template <class T>
uint32_t TAcquisitionMemoryStoreManager::CreateSpooledStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                                                            const std::string &path, uint32_t kind,
                                                            TAcquisitionMemoryStoreListener *listener,
                                                            TLegacySpooler<T> *cameraSpooler) {
  // BuildSpooledStore compares the adapter pointers, not the caller's own, so a chain is reused
  // only if both calls here yield the objects of the last build.
  TAcquisitionMemoryStoreListener *adapter = PrepareListenerAdapter(listener);
  TLegacySpooler<T> *spooler = cameraSpooler ? AttachCameraSpooler<T>(this, cameraSpooler) : nullptr;
  return MapBuildResult(kBuildToWrapperResult,
                        BuildSpooledStore<T>(capacity, pixels, imagesPerSlot, path, kind, adapter, spooler));
}

template <class T>
uint32_t TCameraDataStores::CreateSpooledStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                                               const std::string &path, uint32_t kind,
                                               TAcquisitionMemoryStoreListener *listener,
                                               TLegacySpooler<T> *cameraSpooler) {
  return CreateThrough([&](TAcquisitionMemoryStoreManager &m) {
    return m.CreateSpooledStore<T>(capacity, pixels, imagesPerSlot, path, kind, listener, cameraSpooler);
  });
}

void TCameraDataStores::NotifyAcquisitionEnded() {
  // Without a manager or an earlier spooled build there is no series to finish, and the call does
  // nothing.
  if (manager_ && manager_->spoolParts) manager_->spoolParts->FinishSeries();
}

#define QPCAM_SPOOLED_INSTANCES(T)                                                                                \
  template uint32_t TAcquisitionMemoryStoreManager::BuildSpooledStore<T>(                                         \
      uint32_t, uint32_t, uint32_t, const std::string &, uint32_t, TAcquisitionMemoryStoreListener *,             \
      TLegacySpooler<T> *);                                                                                       \
  template uint32_t TAcquisitionMemoryStoreManager::CreateSpooledStore<T>(                                        \
      uint32_t, uint32_t, uint32_t, const std::string &, uint32_t, TAcquisitionMemoryStoreListener *,             \
      TLegacySpooler<T> *);                                                                                       \
  template uint32_t TCameraDataStores::CreateSpooledStore<T>(uint32_t, uint32_t, uint32_t, const std::string &,   \
                                                             uint32_t, TAcquisitionMemoryStoreListener *,        \
                                                             TLegacySpooler<T> *);
// The templates are defined in this source file, so other sources can link only to the pixel types
// listed here. PixelE is left out because bytes occur only behind a compressor.
QPCAM_SPOOLED_INSTANCES(PixelK)
QPCAM_SPOOLED_INSTANCES(PixelG)
#undef QPCAM_SPOOLED_INSTANCES
