// Saves the spool's metadata ini beside its data files with the first image of each series.
// Threads: SaveImage on the spool worker; the rest as the inner spooler.
#pragma once

#include <cstdint>

#include "datapath/legacy_spooler.h"
#include "datapath/spooled_files_metadata.h"

template <class T>
class TSpoolMetadata : public TLegacySpooler<T> {
 public:
  // Neither is owned.
  TSpoolMetadata(TLegacySpooler<T> *inner, TSpooledFilesMetadata *metadata) : inner_(inner), metadata_(metadata) {}

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override {
    const bool saved = inner_->SaveImage(index, data, pixels);
    if (armed_ && metadata_) {
      char folder[260] = {};
      inner_->GetPath(folder);
      (void)metadata_->SaveFile(folder);  // a failed save is logged and does not stop the series
      armed_ = false;
    }
    return saved;
  }
  bool GetImageSize(uint32_t index, uint32_t *pixels) override { return inner_->GetImageSize(index, pixels); }
  bool HasImage(uint32_t index) override { return inner_->HasImage(index); }
  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override { return inner_->LoadImage(index, dest, pixels); }
  void GetPath(char *dest) override { inner_->GetPath(dest); }
  void Finish() override { inner_->Finish(); }
  uint32_t GetNumberImages() override { return inner_->GetNumberImages(); }
  void Reset() override {
    armed_ = true;
    inner_->Reset();
  }

 private:
  TLegacySpooler<T> *inner_;
  TSpooledFilesMetadata *metadata_;
  bool armed_ = true;  // worker only, or the host while no image flows
};
