// A count converter of the tests' own behind the read-out chain's links, for the exports whose
// converter the acquired-data path owns: it keeps a mode, a wavelength and a QE curve's range,
// answers a sensitivity that names its arguments, and a QE of one known sensor. Installing it
// saves the links and head hooks, which the destructor restores.
#pragma once

#include <cmath>
#include <cstring>

#include "api/readout_chain_seams.h"
#include "core/camera_state.h"
#include "head/head_object_hooks.h"

namespace qpcam::test {

struct FakeCountConverter {
  bool available = true;
  uint32_t mode = 0;
  float wavelength = 500.0f;
  float minimum = 300.0f, maximum = 1100.0f;

  static FakeCountConverter &Of(const TCountConvert &c) {
    return *reinterpret_cast<FakeCountConverter *>(const_cast<TCountConvert *>(&c));
  }
  // speed * 100 + gain * 10 + amplifier, so a test sees which entry was asked for.
  static float Sensitivity(int32_t speed, int32_t gain, int32_t amplifier) {
    return static_cast<float>(speed * 100 + gain * 10 + amplifier);
  }
};

class FakeCountConversion {
 public:
  // The links and hooks, and a converter in the state (replacing the one it had).
  explicit FakeCountConversion(TCameraState &state) : savedLinks_(ReadoutChainLinks()), savedHooks_(HeadObjectHooks()) {
    ReadoutChainSeams &l = ReadoutChainLinks();
    l.countConvertMode = [](const TCountConvert &c) { return FakeCountConverter::Of(c).mode; };
    l.setCountConvertMode = [](TCountConvert &c, uint32_t mode) { FakeCountConverter::Of(c).mode = mode; };
    l.countConvertWavelength = [](const TCountConvert &c) { return FakeCountConverter::Of(c).wavelength; };
    l.setCountConvertWavelength = [](TCountConvert &c, float w) { FakeCountConverter::Of(c).wavelength = w; };
    l.countConvertWavelengthRange = [](const TCountConvert &c, float &low, float &high) {
      low = FakeCountConverter::Of(c).minimum;
      high = FakeCountConverter::Of(c).maximum;
    };
    l.countConvertSensitivity = [](const TCountConvert &, int32_t speed, int32_t gain, int32_t amplifier) {
      return FakeCountConverter::Sensitivity(speed, gain, amplifier);
    };
    // One sensor, "QE_SIM", with two columns over 400 .. 900 nm.
    l.sensorQE = [](const char *sensor, float wavelength, uint32_t column, float &qe) -> int32_t {
      if (std::strcmp(sensor, "QE_SIM") != 0) return -1;
      if (!(wavelength >= 400.0f && wavelength <= 900.0f)) {
        qe = 100.0f;
        return 1;
      }
      if (column > 1) return 2;
      qe = column == 0 ? 60.0f : 40.0f;
      return 0;
    };
    THeadObjectHooks hooks = savedHooks_;
    hooks.CountConvertAvailable = [](const TCountConvert &c) { return FakeCountConverter::Of(c).available; };
    SetHeadObjectHooks(hooks);
    fake_ = new FakeCountConverter();
    state.CountConverter = TOwned<TCountConvert>(reinterpret_cast<TCountConvert *>(fake_),
                                                 TObjectDeleter<TCountConvert>{[](TCountConvert *c) {
                                                   delete reinterpret_cast<FakeCountConverter *>(c);
                                                 }});
  }
  ~FakeCountConversion() {
    ReadoutChainLinks() = savedLinks_;
    SetHeadObjectHooks(savedHooks_);
  }
  FakeCountConversion(const FakeCountConversion &) = delete;
  FakeCountConversion &operator=(const FakeCountConversion &) = delete;

  FakeCountConverter &converter() { return *fake_; }

 private:
  ReadoutChainSeams savedLinks_;
  THeadObjectHooks savedHooks_;
  FakeCountConverter *fake_ = nullptr;  // owned by the state record
};

}  // namespace qpcam::test
