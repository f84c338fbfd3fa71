// The spooled path of the acquired-data manager: the spool workers of each element type, the
// spooler chain of each pixel type (dispatch queue, then the compressor and the byte queue of a
// compressed chain, metadata decorator and the leaf spooler that owns the files, or a camera-side
// spooler behind the queue), the metadata of a
// multi-file spool and the loss counters. Installed into the manager as its TAcquisitionSpoolParts
// by the first spooled build and kept for the manager's life.
// Threads: host only (builds and releases under the API lock, never while images flow), except
// FinishSeries, which may meet the producer's own Finish (the dispatch serialises the two).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/acquisition_spool_parts.h"
#include "datapath/legacy_spooler.h"
#include "datapath/spool_compressor.h"
#include "datapath/spool_loss.h"
#include "datapath/spool_metadata_decorator.h"
#include "datapath/spooled_files_metadata.h"
#include "datapath/spooler_dispatch.h"

template <class T>
struct TSpoolChain {
  std::unique_ptr<TLegacySpooler<T>> leaf;  // null for a camera-side spooler (the list entry owns its adapter)
  std::unique_ptr<TSpoolMetadata<T>> metadata;
  std::unique_ptr<TSpoolerDispatch<T>> dispatch;
  TLegacySpooler<T> *dispatchInner = nullptr;  // what the dispatch writes to
  TLegacySpooler<T> *cameraSpooler = nullptr;  // the adapter in use, or null
  bool empty() const { return !leaf && !metadata && !dispatch; }
};

class TSpoolChains : public TAcquisitionSpoolParts {
 public:
  TSpoolChains();
  ~TSpoolChains() override;

  void ReleaseChain32() override;
  void ReleaseChain16() override;
  void ReleaseCompressed() override;
  void FinishSeries() override;

  template <class T>
  TSpoolerDispatchThread<T> &Worker() {
    if constexpr (sizeof(T) == 4) return *workerK; else if constexpr (sizeof(T) == 2) return *workerG; else return *workerE;
  }
  template <class T>
  TSpoolChain<T> &Chain() {
    if constexpr (sizeof(T) == 4) return chainK; else if constexpr (sizeof(T) == 2) return chainG; else return chainE;
  }
  template <class T>
  std::unique_ptr<TSpoolCompressor<T>> &Compressor() {
    if constexpr (sizeof(T) == 4) return compressorK; else return compressorG;
  }
  // The front of the chain of pixel type T, null when none is built.
  template <class T>
  TLegacySpooler<T> *Front() {
    return Chain<T>().dispatch.get();
  }

  // On the heap: a writer that does not stop keeps its object (and the thread its routine).
  std::unique_ptr<TSpoolerDispatchThread<PixelK>> workerK;
  std::unique_ptr<TSpoolerDispatchThread<PixelG>> workerG;
  std::unique_ptr<TSpoolerDispatchThread<PixelE>> workerE;
  TSpoolChain<PixelK> chainK;
  TSpoolChain<PixelG> chainG;
  TSpoolChain<PixelE> chainE;
  std::unique_ptr<TSpoolCompressor<PixelK>> compressorK;
  std::unique_ptr<TSpoolCompressor<PixelG>> compressorG;
  std::unique_ptr<TSpooledFilesMetadata> metadata;  // made by the first multi-file build
  std::unique_ptr<TSpoolLossCounter> losses;        // the series' losses, one counter per build
  TSpoolLossNotice notice;

 private:
  template <class T>
  void Release(TSpoolChain<T> &chain);
  template <class T>
  void ReleaseWithCompressor(TSpoolChain<T> &chain, std::unique_ptr<TSpoolCompressor<T>> &compressor);
};

// The manager's spool parts, made on first use.
TSpoolChains &SpoolChainsOf(TAcquisitionMemoryStoreManager &manager);
// How the host hears of lost images of the manager's next builds.
void SetSpoolLossNotice(TAcquisitionMemoryStoreManager &manager, TSpoolLossNotice notice);
// Fills the manager's metadata ini for a multi-file chain of maxFileBytes data files; 0 or 5.
uint32_t WriteSpoolAoiMetadata(TAcquisitionMemoryStoreManager &manager, int encoding, uint64_t maxFileBytes);
