// The delay generator of a classic intensified head: the gate and output 0 are kept in the camera
// state record's DDGTimes until the next acquisition set-up sends them.
//
// Threads: any host thread, under the interface's lock.
#pragma once

#include <atomic>

#include "intensifier/ddg_control_interface.h"
#include "platform/critical_section.h"

namespace qpcam {

class TICCDClassicDDGControlInterface final : public IDDGControlInterface {
 public:
  TICCDClassicDDGControlInterface(std::atomic<uint8_t> *settingsChanged, TCameraState &state)
      : settingsChanged_(settingsChanged), state_(state) {}
  uint32_t SetGateTime(uint64_t delay, uint64_t width) override;
  uint32_t SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width) override;
  uint32_t GetGateTime(uint64_t *delay, uint64_t *width) override;
  uint32_t GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width) override;
  uint32_t SetExternalOutputEnabled(uint32_t, uint8_t) override;
  uint32_t GetExternalOutputEnabled(uint32_t, uint8_t *) override;
  uint32_t SetExternalOutputPolarity(uint32_t, uint32_t) override;
  uint32_t GetExternalOutputPolarity(uint32_t, uint32_t *) override;
  uint32_t SetExternalTriggerTermination(uint32_t) override;
  uint32_t GetExternalTriggerTermination(uint32_t *) override;
  uint32_t GetNumberExternalOutputs(uint32_t *count) override;
  uint32_t SetExternalOutputStepEnabled(uint32_t, uint8_t) override;
  uint32_t GetExternalOutputStepEnabled(uint32_t, uint8_t *) override;
  uint32_t SetOpticalWidthEnabled(uint8_t enabled) override;
  uint32_t GetOpticalWidthEnabled(uint8_t *enabled) override;
  ICommandGenerator *GetCommandGenerator() override { return nullptr; }

 private:
  void Changed();
  TCriticalSection lock_;
  std::atomic<uint8_t> *settingsChanged_;
  TCameraState &state_;
};

}  // namespace qpcam
