// The operations of a camera's delay generator whose effect depends on its kind, and the choice of
// kind when the camera is initialised. Times are picoseconds; every operation answers a status code
// (20002 success) unless it says otherwise.
//
// Threads: each implementation serialises its own operations with a lock of its own; the USB
// intensified head's shares its settings record's lock.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;
class ICommandGenerator;

class IDDGControlInterface {
 public:
  virtual ~IDDGControlInterface() = default;
  virtual uint32_t SetGateTime(uint64_t delay, uint64_t width) = 0;
  virtual uint32_t SetExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width) = 0;
  virtual uint32_t GetGateTime(uint64_t *delay, uint64_t *width) = 0;
  virtual uint32_t GetExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width) = 0;
  virtual uint32_t SetExternalOutputEnabled(uint32_t index, uint8_t enabled) = 0;
  virtual uint32_t GetExternalOutputEnabled(uint32_t index, uint8_t *enabled) = 0;
  virtual uint32_t SetExternalOutputPolarity(uint32_t index, uint32_t polarity) = 0;
  virtual uint32_t GetExternalOutputPolarity(uint32_t index, uint32_t *polarity) = 0;
  virtual uint32_t SetExternalTriggerTermination(uint32_t termination) = 0;
  virtual uint32_t GetExternalTriggerTermination(uint32_t *termination) = 0;
  virtual uint32_t GetNumberExternalOutputs(uint32_t *count) = 0;
  virtual uint32_t SetExternalOutputStepEnabled(uint32_t index, uint8_t enabled) = 0;
  virtual uint32_t GetExternalOutputStepEnabled(uint32_t index, uint8_t *enabled) = 0;
  virtual uint32_t SetOpticalWidthEnabled(uint8_t enabled) = 0;
  virtual uint32_t GetOpticalWidthEnabled(uint8_t *enabled) = 0;
  // The command generator of the delay generator inside the head, or null.
  virtual ICommandGenerator *GetCommandGenerator() = 0;
};

// Initialize: replaces the camera's interface by the one its head needs (the ProductID 15 head's
// generator, a DDG Lite, a classic intensified head) or none.
void CreateDDGInterface(uint32_t cameraIndex, Micro &controller, TCameraState &state);
// ShutDown and detach: frees the camera's interface.
void DestroyDDGInterface(uint32_t cameraIndex);
// The camera's interface, or null (an index beyond the table included).
IDDGControlInterface *DDGInterfaceAt(uint32_t cameraIndex);

}  // namespace qpcam
