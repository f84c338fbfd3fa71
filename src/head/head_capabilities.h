// What the connected head can do, as small pure tests over its camera-type record and the records
// it points to. The exported setters refuse a setting whose test fails (20991) and GetCapabilities
// turns them into capability bits. Callers hold ApiLock (GetCapabilities reads without it, the
// record being fixed while the camera is initialised).
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class TCameraTypeRecord;
class Micro;
struct TCameraState;

// The controller's real EM gain of a DAC value from the state's EM calibration; 0 when the
// calibration gives none (or there is no controller or state).
double ConvertEMGainDACToReal(const Micro *controller, const TCameraState *state, int32_t dacValue);

bool IsFVBHBinSupported(const TCameraTypeRecord &record);
bool IsTrackHBinSupported(const TCameraTypeRecord &record);
bool IsTriggerMode7Supported(const TCameraTypeRecord &record);
bool IsTriggerMode11Supported(const TCameraTypeRecord &record);
bool IsCoolerControlSupported(const TCameraTypeRecord &record);
bool IsDDGStepSupported(const TCameraTypeRecord &record);
bool IsDDGIOCSupported(const TCameraTypeRecord &record);
bool IsBaselineClampSupported(const TCameraTypeRecord &record);
bool IsVSAmplitudeSupported(const TCameraTypeRecord &record);
bool HasHighCapacityAmplifier(const TCameraTypeRecord &record);
bool IsEMGainMode2Supported(const TCameraTypeRecord &record);
// Every AD channel's pattern file has a label named exactly "VS-imH" (no channel: true).
bool HasVSimHBlockInAllPatterns(const TCameraTypeRecord &record);
bool IsPhotonCountingSupported(const TCameraTypeRecord &record);
bool IsTemperatureAvailableDuringAcquisition(const TCameraTypeRecord &record);
bool IsType2Or17NonQWHead(const TCameraTypeRecord &record);
bool IsPreAmpGainTextProduct(const TCameraTypeRecord &record);
bool IsEMRealGainModeSupported(const TCameraTypeRecord &record);
bool IsReadoutFlipped(const TCameraTypeRecord &record, int32_t amplifier);
// Hz; 0 for the types whose rate the speed tables give elsewhere.
int32_t GetMaxPixelReadoutRate(const TCameraTypeRecord &record);

// The folder of the camera's detector ini, where its pattern and master files are looked up.
std::string ConfigDirectoryOf(const TCameraTypeRecord &record);

}  // namespace qpcam
