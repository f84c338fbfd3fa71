// The camera's own count converter, loaded as a head record with count conversion loads it: the
// availability flag set, the shipped simulated sensor's QE curve ("SIMQE", 300 .. 1100 nm) and a
// sensitivity table whose values name their entry. The exports then run on the library's converter.
#pragma once

#include <vector>

#include "core/camera_state.h"
#include "datapath/count_convert.h"

namespace qpcam::test {

struct FakeCountConverter {
  // speed * 100 + gain * 10 + amplifier, so a test sees which entry was asked for.
  static float Sensitivity(int32_t speed, int32_t gain, int32_t amplifier) {
    return static_cast<float>(speed * 100 + gain * 10 + amplifier);
  }
};

class FakeCountConversion {
 public:
  // A camera without a converter gets the one a ProductID 5 head has.
  explicit FakeCountConversion(TCameraState &state) {
    if (!state.CountConverter) state.CountConverter = CreateCountConverter(5);
    converter_ = state.CountConverter.get();
    converter_->LoadQECurve("DU_SIMQE");
    std::vector<float> table;
    for (uint32_t s = 0; s < converter_->GetNumberSpeeds(); ++s)
      for (uint32_t g = 0; g < converter_->GetNumberPreAmpGains(); ++g)
        for (uint32_t a = 0; a < converter_->GetNumberAmplifiers(); ++a)
          table.push_back(FakeCountConverter::Sensitivity(int32_t(s), int32_t(g), int32_t(a)));
    converter_->SetSensitivityTable(table.data(), static_cast<uint32_t>(table.size()));
    converter_->available = 1;
  }
  FakeCountConversion(const FakeCountConversion &) = delete;
  FakeCountConversion &operator=(const FakeCountConversion &) = delete;

  TCountConvert &converter() { return *converter_; }

 private:
  TCountConvert *converter_ = nullptr;  // owned by the state record
};

}  // namespace qpcam::test
