// The per-camera photon-counting choice: the host's switch, the number of divisions and the
// division thresholds, and whether the acquisition permits counting. TGenericPhotonCounting hands
// them to the device; TTumaZeltoPhotonCounting (ProductIDs 15, 17, 18, 26) writes the head's
// registers while something changed, and reads the thresholds back.
// No lock of its own: used from exports of the current camera under ApiLock.
#pragma once

#include <cstdint>

#include "core/owned_object.h"

namespace qpcam {

class TPhotonCounting {
 public:
  explicit TPhotonCounting(uint32_t maximumDivisions);
  virtual ~TPhotonCounting() = default;
  TPhotonCounting(const TPhotonCounting &) = delete;
  TPhotonCounting &operator=(const TPhotonCounting &) = delete;

  // Restores every default; text (when given, at most 254 characters) becomes the head text.
  virtual void Reset(const char *text);
  virtual uint32_t Apply() = 0;

  // Each change marks the object changed.
  void SetAllowed(bool value);
  void SetOn(bool value);
  void SetDivisions(uint32_t value);
  void SetThreshold(uint32_t index, uint32_t value);
  bool Counting() const { return allowed != 0 && on != 0; }

  uint8_t allowed = 0;
  uint8_t changed = 1;
  char headText[255] = {};
  uint8_t on = 0;
  uint32_t divisions = 1;
  uint32_t thresholds[4] = {1000, 65535, 0, 0};
  uint32_t maximumDivisions;
};

class TGenericPhotonCounting : public TPhotonCounting {
 public:
  TGenericPhotonCounting() : TPhotonCounting(1) {}
  // The device's counting: on only while allowed and on. 20075 without an initialised camera.
  uint32_t Apply() override;
};

class TTumaZeltoPhotonCounting : public TPhotonCounting {
 public:
  TTumaZeltoPhotonCounting() : TPhotonCounting(3) {}
  // Nothing (0) while unchanged. Otherwise device counting off, thresholds to registers 102 to 105
  // (the last repeated), the switch and divisions to register 106, the thresholds read back: 0 and
  // no longer changed when every write succeeded and every register read back as written, else 1
  // and still changed, so that the next preparation writes again.
  uint32_t Apply() override;
};

// TTumaZeltoPhotonCounting for ProductIDs 15, 17, 18 and 26, TGenericPhotonCounting for every other.
TOwned<TPhotonCounting> CreatePhotonCounting(uint32_t productId);

}  // namespace qpcam
