// The delay generator inside the USB intensified head (ProductID 15): its settings live in the
// camera's TDDGSettings and reach the head only as the command text of its embedded generator.
//
// Threads: any thread; every operation runs under the settings record's lock (taken last), which
// the generator shares.
#pragma once

#include "intensifier/ddg_control_interface.h"
#include "intensifier/highland_t564_command_generator.h"

namespace qpcam {

class TUSBDravoDDGControlInterface final : public IDDGControlInterface {
 public:
  explicit TUSBDravoDDGControlInterface(TCameraState &state);
  uint32_t SetGateTime(uint64_t delay, uint64_t width) override;
  uint32_t SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width) override;
  uint32_t GetGateTime(uint64_t *delay, uint64_t *width) override;
  uint32_t GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width) override;
  uint32_t SetExternalOutputEnabled(uint32_t index, uint8_t enabled) override;
  uint32_t GetExternalOutputEnabled(uint32_t index, uint8_t *enabled) override;
  uint32_t SetExternalOutputPolarity(uint32_t index, uint32_t polarity) override;
  uint32_t GetExternalOutputPolarity(uint32_t index, uint32_t *polarity) override;
  uint32_t SetExternalTriggerTermination(uint32_t termination) override;
  uint32_t GetExternalTriggerTermination(uint32_t *termination) override;
  uint32_t GetNumberExternalOutputs(uint32_t *count) override;
  uint32_t SetExternalOutputStepEnabled(uint32_t index, uint8_t enabled) override;
  uint32_t GetExternalOutputStepEnabled(uint32_t index, uint8_t *enabled) override;
  uint32_t SetOpticalWidthEnabled(uint8_t enabled) override;
  uint32_t GetOpticalWidthEnabled(uint8_t *enabled) override;
  ICommandGenerator *GetCommandGenerator() override { return &generator_; }
  THighlandT564CommandGenerator &generator() { return generator_; }

 private:
  bool ValidOutput(uint32_t index) const { return index < settings_.ExternalOutputs.Count && index < TDDGExternalOutputs::kCount; }
  TCriticalSection &lock() const { return settings_.Lock.Section; }

  TDDGSettings &settings_;
  THighlandT564CommandGenerator generator_;
};

}  // namespace qpcam
