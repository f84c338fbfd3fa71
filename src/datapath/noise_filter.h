// The per-camera noise-filter choice: mode and threshold (set by the Filter_ exports), which modes
// the camera can run live or after the fact, and their names. TTumaZeltoFilter (ProductIDs 17 and
// 18) programs the head to filter and remembers what it wrote; when a head does not filter, the
// acquisition set-up hands mode and threshold to the live filter decorator.
// No lock of its own: used from exports of the current camera under ApiLock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/owned_object.h"

namespace qpcam {

class TNoiseFilter {
 public:
  explicit TNoiseFilter(const char *headText);
  virtual ~TNoiseFilter() = default;
  TNoiseFilter(const TNoiseFilter &) = delete;
  TNoiseFilter &operator=(const TNoiseFilter &) = delete;

  // The mode can run live, during acquisitions.
  virtual bool IsModeSupported(uint32_t mode) const = 0;
  // The mode can be used for post-processing.
  virtual bool IsModeValid(uint32_t mode) const { return mode < NumberOfModes(); }
  // "" for a mode beyond the table.
  const char *GetModeName(uint32_t mode) const;
  // Programs the head; 20002 when the head filters, anything else leaves it to software (0 for a
  // filter that never programs a head).
  virtual uint32_t Apply() = 0;

  uint32_t NumberOfModes() const { return static_cast<uint32_t>(modeNames.size()); }
  // *out = value within the mode's range: 1 when kept, 0 when replaced (a mode beyond the table
  // gives 0.0).
  int ClampThreshold(uint32_t mode, float value, float *out) const;

  std::map<uint32_t, const char *> modeNames;
  uint32_t mode = 0;
  float threshold = 0.0f;
  // The head model text, copied: the state record may replace its own.
  std::string headText;

 protected:
  void InitModeNames();
};

class TGenericFilter : public TNoiseFilter {
 public:
  using TNoiseFilter::TNoiseFilter;
  bool IsModeSupported(uint32_t mode) const override;
  uint32_t Apply() override { return 0; }
};

class TTumaZeltoFilter : public TNoiseFilter {
 public:
  using TNoiseFilter::TNoiseFilter;
  bool IsModeSupported(uint32_t mode) const override { return mode < NumberOfModes() && mode != 4; }
  // Writes only what changed since the last write that succeeded; any failed write decides the
  // result, and its value is written again next time.
  uint32_t Apply() override;

  int32_t lastModeWritten = -1;
  float lastThresholdWritten = -1.0f;
};

// TTumaZeltoFilter for ProductIDs 17 and 18, TGenericFilter for every other.
TOwned<TNoiseFilter> CreateNoiseFilter(uint32_t productId, const char *headText);

}  // namespace qpcam
