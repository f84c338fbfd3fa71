// The spooler controls: one per spooled acquisition that writes image files (FITS for spool
// methods 5 and 9 to 12, QMF for 6, TIFF for 7), each owning its file spooler and its own copy of
// the acquisition's image-info record. The controller makes the control at its store set-up,
// calls Start and hands GetSpooler to the spooled build as the chain's last link; it deletes the
// control before the next set-up.
// Threads: made, started and deleted on the controller's thread; the spooler runs as it says.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "datapath/acquisition_image_info.h"
#include "datapath/file_spooler.h"

namespace qpcam {

// Start's answers other than 0.
constexpr uint32_t kSpoolerStartNoName = 1;    // a name of the series does not fit its field
constexpr uint32_t kSpoolerStartNoWriter = 2;  // every FITS writer of the pool is taken
constexpr uint32_t kSpoolerStartNoFile = 3;    // the first file could not be made

constexpr uint32_t kQmfDefaultBudgetMB = 4096;
constexpr uint32_t kTiffDefaultBudgetMB = 2048;

template <class T>
class TSpoolerControl {
 public:
  virtual ~TSpoolerControl() = default;
  virtual uint32_t Start() = 0;
  virtual void Stop() {}
  virtual TLegacySpooler<T> *GetSpooler() = 0;
  // Waits until the spooler holds the series' frames or timeoutMs passed; the frames it holds.
  virtual uint32_t WaitUntilDone(uint32_t timeoutMs);

 protected:
  virtual uint32_t SeriesLength() const = 0;
};

// What the three controls share: their own copy of the image-info record and the spooler they own,
// deleted before that copy is released.
template <class T, class Spooler>
class TOwningSpoolerControl : public TSpoolerControl<T> {
 public:
  ~TOwningSpoolerControl() override {
    spooler_.reset();
    info_.Release();
  }
  TLegacySpooler<T> *GetSpooler() override { return spooler_.get(); }

 protected:
  explicit TOwningSpoolerControl(const TAcquisitionImageInfo &info) : info_(info) {}
  uint32_t SeriesLength() const override { return static_cast<uint32_t>(std::max(info_.seriesLength, 0)); }

  TAcquisitionImageInfo info_;
  std::unique_ptr<Spooler> spooler_;
};

template <class T>
class TQmfSpoolerControl : public TOwningSpoolerControl<T, TQmfSpooler<T>> {
 public:
  TQmfSpoolerControl(const char *stem, uint32_t pixels, uint32_t budgetMB, const TAcquisitionImageInfo &info);
  uint32_t Start() override;

 private:
  using Base = TOwningSpoolerControl<T, TQmfSpooler<T>>;
  using Base::info_;
  using Base::spooler_;
  char stem_[kSpoolNameSize] = {};
  uint32_t pixels_;
  uint32_t budgetMB_;
};

template <class T>
class TTiffSpoolerControl : public TOwningSpoolerControl<T, TTiffSpooler<T>> {
 public:
  TTiffSpoolerControl(const char *stem, uint32_t pixels, const TAcquisitionImageInfo &info, bool multiPage,
                      uint32_t budgetMB);
  uint32_t Start() override;

 private:
  using Base = TOwningSpoolerControl<T, TTiffSpooler<T>>;
  using Base::info_;
  using Base::spooler_;
  char stem_[kSpoolNameSize] = {};
  uint32_t pixels_;
  uint8_t multiPage_;
  uint32_t budgetMB_;
};

template <class T>
class TFitsSpoolerControl : public TOwningSpoolerControl<T, TFitsSpooler<T>> {
 public:
  // Takes info over: the copy is made and info's lists and texts released.
  TFitsSpoolerControl(const char *stem, uint32_t mode, uint32_t pixels, TAcquisitionImageInfo &info);
  uint32_t Start() override;

  uint32_t dataType() const { return dataType_; }

 private:
  using Base = TOwningSpoolerControl<T, TFitsSpooler<T>>;
  using Base::info_;
  using Base::spooler_;
  char fileName_[kSpoolNameSize] = {};
  bool nameFits_;
  uint32_t mode_;
  uint32_t pixels_;
  uint32_t dataType_ = 0;
};

// The control of a file-writing spool method (5, 6, 7, 9 to 12), null for any other method. budgetMB
// is [System] "MaxFileSizeMB" of the detector ini, 0 when absent (the format's default then).
template <class T>
std::unique_ptr<TSpoolerControl<T>> CreateSpoolerControl(uint32_t method, const char *stem, uint32_t pixels,
                                                         const TAcquisitionImageInfo &info, uint32_t budgetMB);

bool IsFileSpoolMethod(uint32_t method);

// The file spooler controls of one camera: at most one lives, for the pixel type of the
// acquisition set up last.
struct TFileSpoolControls {
  std::unique_ptr<TSpoolerControl<uint32_t>> wide;
  std::unique_ptr<TSpoolerControl<uint16_t>> narrow;
  void Clear() {
    wide.reset();
    narrow.reset();
  }
};

// The store set-up's step for a file-writing spool method: deletes the previous controls, makes
// the control for method with its own copy of info and the budget from [System] "MaxFileSizeMB"
// of detectorIni, starts it and gives its spooler (the link the spooling chain's queue feeds).
// 20002; 20027 when the control cannot start (a name that does not fit, no free FITS writer, a
// first file that cannot be made), the controls then empty; 20010 for another method.
template <class T>
uint32_t StartFileSpooler(TFileSpoolControls &controls, uint32_t method, const char *stem, uint32_t pixels,
                          const TAcquisitionImageInfo &info, const char *detectorIni, TLegacySpooler<T> **spooler);

}  // namespace qpcam
