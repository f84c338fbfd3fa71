// The head description that every InitializeDevice reads from the detector ini: the "System"
// section, the head section it names and, for older heads, the controller section with the
// read-out speeds. Fills the camera's state record and cooling limits and decides whether the head
// describes itself (a Tuma head, whose record comes later) or is described here.
#pragma once

#include <cstdint>

namespace qpcam {

class Device;
struct TCameraState;
struct TCoolingRecord;

// What the reader needs of the camera's controller, and the two flags it sets there.
struct THeadIniContext {
  bool usbCamera = false;
  bool fastCard = false;
  bool demoMode = false;
  uint8_t legacyCard = 0;       // in and out
  uint8_t temperatureFlag = 0;  // out
  Device *pciDevice = nullptr;  // opened for a PCI camera outside demo mode
};

// Reads the sections of the ini at iniPath into state and cooling. Nothing fails: missing keys
// leave the defaults, a missing file makes a Tuma head.
void ReadHeadIniSection(const char *iniPath, THeadIniContext &context, TCameraState &state, TCoolingRecord &cooling);

// The same for the current camera, with its controller, state record and cooling slot.
void ReadHeadIni();

// The head's IOC reset compensation time in milliseconds, used by the acquisition timing (one value
// for the process, rewritten by every read).
float IOCResetCompensationTimeMs();

}  // namespace qpcam
