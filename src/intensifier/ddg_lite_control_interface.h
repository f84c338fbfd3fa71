// The gate and the first external output mapped onto channels A and B of a DDG Lite, through the
// DDG Lite's settings as a host changes them (each with its own checks and ApiLock).
//
// Threads: any host thread; the interface's lock is taken before ApiLock, and nothing that holds
// ApiLock enters it.
#pragma once

#include <atomic>

#include "intensifier/ddg_control_interface.h"
#include "platform/critical_section.h"

namespace qpcam {

class TDDGLiteControlInterface final : public IDDGControlInterface {
 public:
  explicit TDDGLiteControlInterface(std::atomic<uint8_t> *settingsChanged) : settingsChanged_(settingsChanged) {}
  uint32_t SetGateTime(uint64_t delay, uint64_t width) override;
  uint32_t SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width) override;
  uint32_t GetGateTime(uint64_t *delay, uint64_t *width) override;
  uint32_t GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width) override;
  uint32_t SetExternalOutputEnabled(uint32_t index, uint8_t enabled) override;
  uint32_t GetExternalOutputEnabled(uint32_t index, uint8_t *enabled) override;
  uint32_t SetExternalOutputPolarity(uint32_t index, uint32_t polarity) override;
  uint32_t GetExternalOutputPolarity(uint32_t index, uint32_t *polarity) override;
  uint32_t SetExternalTriggerTermination(uint32_t) override;
  uint32_t GetExternalTriggerTermination(uint32_t *) override;
  uint32_t GetNumberExternalOutputs(uint32_t *count) override;
  uint32_t SetExternalOutputStepEnabled(uint32_t, uint8_t) override;
  uint32_t GetExternalOutputStepEnabled(uint32_t, uint8_t *) override;
  uint32_t SetOpticalWidthEnabled(uint8_t) override;
  uint32_t GetOpticalWidthEnabled(uint8_t *) override;
  ICommandGenerator *GetCommandGenerator() override { return nullptr; }

 private:
  // Reads channel B's control byte, changes one bit and writes it back.
  uint32_t ChangeOutputBit(uint8_t bit, bool on);

  TCriticalSection lock_;
  std::atomic<uint8_t> *settingsChanged_;  // kept for the camera; not used here
};

}  // namespace qpcam
