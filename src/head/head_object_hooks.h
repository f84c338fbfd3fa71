// What the head's speed tables and acquisition data update need of objects that other subsystems
// define (count converter, photon counting, port converters). Those classes are only declared here,
// so their owners install these operations once, at start-up. An operation left empty answers
// neutrally (nothing active, nothing made).
// Process-wide; installed before any camera is initialised and read under ApiLock.
#pragma once

#include <cstdint>

#include "core/owned_object.h"

namespace qpcam {

class TCountConvert;
class TPhotonCounting;
class IConvertPort;
struct TPortConverterData;

struct THeadObjectHooks {
  // The converter has its conversion data and a count-convert mode other than 0.
  bool (*CountConvertActive)(const TCountConvert &converter) = nullptr;
  // The converter's availability flag (its first flag byte) is not 0.
  bool (*CountConvertAvailable)(const TCountConvert &converter) = nullptr;
  // Photon counting is switched on.
  bool (*PhotonCountingOn)(const TPhotonCounting &counting) = nullptr;
  // Tells the converter whether the head has the Fortify option.
  void (*SetCountConvertFortify)(TCountConvert &converter, bool fortify) = nullptr;
  // A converter for the port mode (0 single, 1 all ports, 2 dual port; others none). The all-port
  // and dual-port converters keep references to width and height and may change them.
  TOwned<IConvertPort> (*MakePortConverter)(uint32_t portMode, TPortConverterData &data, uint32_t &width,
                                            uint32_t &height) = nullptr;
};

// The installed hooks (all empty until SetHeadObjectHooks).
const THeadObjectHooks &HeadObjectHooks();
void SetHeadObjectHooks(const THeadObjectHooks &hooks);

}  // namespace qpcam
