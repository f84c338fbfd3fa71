// The text a delay generator inside a head takes, written into a string by the camera's generator.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class ICommandGenerator {
 public:
  // The initialisation block (gate mode 5 only).
  virtual uint32_t WriteInitialisationCommands(std::string &out) = 0;
  // The full settings text, after which the generator takes the settings as what the head has.
  virtual uint32_t WriteSettingsCommands(std::string &out) = 0;
  // The per-image line of an image of a stepped series (nothing beyond the table).
  virtual uint32_t WriteGateDelayStepCommand(std::string &out, uint32_t image) = 0;
  virtual uint32_t WriteGateWidthStepCommand(std::string &out, uint32_t image) = 0;
  // The gater and output sections and "IN"; the generator's record of the head is unchanged.
  virtual uint32_t WriteUpdateCommands(std::string &out) = 0;
  virtual void SetFormatted(uint8_t on) = 0;
  virtual void SetOnlyChanges(uint8_t on) = 0;
  virtual void SetTriggerFromCamera(uint8_t on) = 0;

 protected:
  ~ICommandGenerator() = default;  // a member of its owner, never deleted through this
};

}  // namespace qpcam
