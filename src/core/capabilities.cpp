/*
 * Answers a host's capability query for the current camera by turning the type record, the state
 * record and a few controller readings into bit masks. FillCapabilities takes the API lock, checks
 * that the camera is initialised, has Compute build the full set of values in a local structure,
 * and then copies them out one by one through Store. Because nothing is written until all checks
 * have passed, an error return leaves the host's structure as it was. The size the host put in its
 * structure decides which fields it receives, so a shorter structure gets just the fields that
 * fit.
 */
#include "core/capabilities.h"

#include <cstddef>
#include <cstring>

#include "controller/micro.h"
#include "controller/product_rules.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "head/head_capabilities.h"
#include "head/head_object_hooks.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// The code reported to the host for each camera type code; -1: leave the caller's field.
constexpr int32_t kReportedCameraType[] = {0, 7, 1, 12, 2, 8, 4, 11, 9, 10, -1, 5,
                                           13, 15, 17, 18, 16, 21, 14, 3, 6, 23, 28, 31};

bool In(uint32_t type, std::initializer_list<uint32_t> set) {
  for (uint32_t t : set) {
    if (t == type) return true;
  }
  return false;
}

// A null text counts as not containing the part, so a head without a model name fails every
// positive model test and passes the negated ones. The search is case sensitive.
bool Has(const char *text, const char *part) { return text && std::strstr(text, part) != nullptr; }

struct TCapabilityValues {
  uint32_t AcquisitionModes = 0, ReadModes = 0, TriggerModes = 0, PixelModes = 0, SetFunctions = 0,
           GetFunctions = 0, Features = 0, MaxPixelReadoutRate = 0, EMGainCapability = 0, FTReadModes = 0,
           Features2 = 0;
  int32_t CameraType = -1;
};

// Runs with the API lock held by FillCapabilities, since it follows pointers that ShutDown frees.
// It changes neither record, but it does ask the device for its firmware feature word, so it is
// more than a table lookup.
TCapabilityValues Compute(const TCameraTypeRecord &rec, const TCameraState &state, uint32_t cameraIndex) {
  TCapabilityValues v;
  Micro *controller = rec.Controller;
  const uint32_t type = rec.CameraTypeCode;
  const char *model = state.HeadModel ? state.HeadModel.get() : nullptr;
  const bool qj7 = rec.DravoHead && Has(model, "QJ7");
  // These two differ in one case: an Operation5 head without GainKind1 counts as intensified but
  // gets no gain functions.
  const bool intensified = rec.DravoHead || rec.Operation5 || rec.Product15 || rec.Product9;
  const bool gainFunctions = rec.DravoHead || (rec.Operation5 && rec.GainKind1) || rec.Product15 || rec.Product9;

  v.AcquisitionModes = 0x1 | 0x2 | 0x4 | 0x8;
  if (rec.FrameTransfer) v.AcquisitionModes |= 0x10;
  if (!rec.Product14 && !rec.InGaAs) v.AcquisitionModes |= 0x20;
  if (rec.Product14) v.AcquisitionModes |= 0x40;
  if (rec.MasterSEHTDI) v.AcquisitionModes |= 0x80;

  v.ReadModes = 0x1 | 0x2 | 0x4;
  if (IsFVBHBinSupported(rec)) v.ReadModes |= 0x8;
  if (IsTrackHBinSupported(rec)) v.ReadModes |= 0x10 | 0x20;
  // The label in the master file is not enough here: a model name containing "60" withholds the
  // mode.
  if (rec.MasterCIHCDN && !Has(model, "60")) v.ReadModes |= 0x40;

  v.TriggerModes = 0x1 | 0x2 | 0x10;
  if (rec.EMSensor && rec.MasterVerticalLabels && state.HeadType == 0) v.TriggerModes |= 0x4;
  if (state.MaxRingExposureTimes != 0) v.TriggerModes |= 0x8;
  if (IsTriggerMode7Supported(rec)) v.TriggerModes |= 0x20;
  if (In(type, {14, 15})) v.TriggerModes |= 0x40;
  // The record keeps this fact only if the master file has its label and every channel's pattern
  // file has "VS-allup", so one pattern file without it removes the trigger mode.
  if (rec.MasterSEHPSN) v.TriggerModes |= 0x80;
  if (state.MaxRingExposureTimes != 0 && In(type, {5, 12})) v.TriggerModes |= 0x100;
  if (rec.Product17or18) v.TriggerModes |= 0x200;

  // The bound check keeps a type code past the table from reading outside it; such a code leaves
  // CameraType at -1, the same as the table's own entry for type 10. For example type 2 reports 1
  // and type 23 reports 31.
  if (type < sizeof kReportedCameraType / sizeof kReportedCameraType[0]) v.CameraType = kReportedCameraType[type];

  bool depth14 = false, depth16 = false;
  for (uint32_t i = 0; i < std::min<uint32_t>(state.NumberADChannels, kNumberADChannelRecords); ++i) {
    depth14 = depth14 || state.ADChannels[i].BitDepth == 14;
    depth16 = depth16 || state.ADChannels[i].BitDepth == 16;
  }
  // Heads without TumaHead report 0x4 whatever their channels say. TumaHead heads report what
  // their channels have, so one 14-bit and one 16-bit channel give 0x2 and 0x4 together.
  if (rec.TumaHead && depth14) v.PixelModes |= 0x2;
  if (!rec.TumaHead || depth16) v.PixelModes |= 0x4;
  if (controller && Has(controller->sensorText.c_str(), "246")) v.PixelModes |= 0x20000;

  uint32_t &s = v.SetFunctions;
  if (!In(type, {7, 8})) s |= 0x1 | 0x2;
  if (IsCoolerControlSupported(rec)) s |= 0x4;
  if (gainFunctions) s |= 0x8;
  if (rec.EMSensor) s |= 0x10;
  if (IsBaselineClampSupported(rec)) s |= 0x20;
  if (IsVSAmplitudeSupported(rec)) s |= 0x40;
  if (HasHighCapacityAmplifier(rec)) s |= 0x80;
  if (type == 2) s |= 0x100;
  if (In(type, {1, 2, 5, 12, 13, 14, 15, 17, 21, 22, 23})) s |= 0x200;
  if (controller && controller->combinedFinish) s |= 0x400;
  if (controller) {
    const uint32_t usb = CameraTable().UsbHeadCount.load();
    // DriverVersions is indexed by PCI card, so the USB heads are subtracted first: with 1 USB
    // head, camera 2 looks at card 1.
    const uint32_t card = cameraIndex >= usb ? cameraIndex - usb : 0;
    const bool newFirmware = controller->firmwareVersion[1] >= 149 || controller->isUSB;
    // Only the low 16 bits hold the build number, hence the mask: 0x302040F has 0x40F, which is
    // 1039, and just passes. Products in the FPGA group pass without a driver version.
    const bool newDriver = (card < MaxCameras && (CameraTable().DriverVersions[card] & 0xFFFF) >= 1039) ||
                           controller->IsProductIDInFPGAGroupMinVersion3();
    if (newFirmware && newDriver) s |= 0x800;
  }
  if (!rec.Product1 && !rec.InGaAs) s |= 0x1000;
  if (In(type, {2, 5, 12, 13, 15, 17, 21, 22, 23})) s |= 0x2000;
  // The state's USB flag is enough by itself; otherwise a TumaType2 head needs a first engine
  // version number of at least 101.
  if (state.USBCamera || (rec.TumaType2 && state.HeadEngineVersion[0] > 100)) s |= 0x4000;
  if (IsEMGainMode2Supported(rec)) s |= 0x8000;
  if (intensified) s |= 0x10000;
  if (qj7 || rec.Product15 || rec.Product9) s |= 0x20000 | 0x40000;
  if (state.MorvalucentSupported != 0) s |= 0x80000;
  if (rec.Product15 || rec.DravoHead) s |= 0x100000;
  if (qj7 || rec.Product15) s |= 0x200000;
  if (rec.Product15) s |= 0x400000 | 0x8000000;
  if (type == 14) s |= 0x800000;
  if (rec.MasterFIHSSN) s |= 0x2000000;
  if (rec.DriverVersionAbove1047) s |= 0x4000000;
  if (rec.AcceleratedCropModeSupported) s |= 0x10000000;
  if (rec.VSimInAllPatterns) s |= 0x20000000;
  if (rec.MasterKIHLIN) s |= 0x40000000;
  if (rec.Product17to18) s |= 0x80000000u;
  if (state.MorvalucentSupported != 0 && In(type, {7, 8})) s = (s & ~0x1u) | 0x80000;

  uint32_t &g = v.GetFunctions;
  g = 0x1 | 0x4 | 0x8;
  if (gainFunctions) g |= 0x10;
  if (rec.EMSensor) g |= 0x20;
  if (controller && controller->HasProductID9SecondLetterOption()) g |= 0x40;
  if (intensified) g |= 0x80;
  if (qj7 || rec.Product15 || rec.Product9) g |= 0x100;
  if (IsDDGIOCSupported(rec)) g |= 0x200;
  if (state.MorvalucentSupported != 0) g |= 0x400;
  if (rec.Product15 || rec.DravoHead) g |= 0x800;
  if (IsDDGStepSupported(rec)) g |= 0x1000;
  if (rec.Product15 || rec.Product9) g |= 0x2000 | 0x4000;
  if (IsBaselineClampSupported(rec)) g |= 0x8000;
  if (rec.Product15) g |= 0x10000;

  uint32_t &f = v.Features;
  f = 0x1 | 0x2 | 0x4 | 0x400000;
  if (!In(type, {7, 8})) f |= 0x8;
  if (state.HeadCapabilityFlags[3]) f |= 0x10;
  // Starts at 0 so that a camera without a controller or device reports the feature as absent.
  uint32_t featureWord = 0;
  if (controller && controller->device()) controller->device()->GetFirmwareFeatureWord(&featureWord);
  if (featureWord != 0) f |= 0x20;
  if (state.HeadCapabilityFlags[0]) f |= 0x40;
  if (rec.TumaHead && state.InternalFan == 1) f |= 0x80;
  if (rec.TumaHead && !In(type, {7, 8, 13, 14, 15, 21})) f |= 0x100;
  if (IsTemperatureAvailableDuringAcquisition(rec)) f |= 0x200;
  if (In(type, {5, 12})) f |= 0x400;
  if (controller && controller->HasDDGLite()) f |= 0x800;
  if (IsTriggerMode11Supported(rec)) f |= 0x1000;
  if (IsTriggerMode7Supported(rec)) f |= 0x2000;
  if (In(type, {14, 17})) f |= 0x4000 | 0x10000;
  if (rec.FPGAFeature) f |= 0x8000;
  if (IsPhotonCountingSupported(rec)) f |= 0x20000;
  // Without a converter (or its hook) there is nothing to convert with.
  const THeadObjectHooks &hooks = HeadObjectHooks();
  if (state.CountConverter && hooks.CountConvertAvailable && hooks.CountConvertAvailable(*state.CountConverter))
    f |= 0x40000;
  // Both sides must agree: the label has to be in the master file and the head has to support dual
  // exposure.
  if (rec.MasterSEHPVN && state.DualExposureSupported) f |= 0x80000;
  if (IsType2Or17NonQWHead(rec)) f |= 0x100000;
  if (!Has(model, "6285")) f |= 0x200000;
  if (IsPreAmpGainTextProduct(rec)) f |= 0x800000;
  if (controller && controller->IsProductIn(products::IsProductID17or18or26)) f |= 0x1000000;
  const bool fastCard = controller && controller->fastCard;
  if (fastCard || In(type, {17, 22})) f |= 0x2000000;
  if (fastCard || In(type, {14, 17, 22})) f |= 0x4000000;
  // Channel1L is set while the type code is chosen, when the first channel is named "1L" in either
  // case, and it withholds this feature from type 17.
  if (type == 17 && !rec.Channel1L) f |= 0x8000000;
  if (rec.Product18or21or22) f |= 0x10000000;
  if (type == 22) f |= 0x20000000 | 0x40000000;
  if (rec.FPGAFeature2) f |= 0x80000000u;

  v.MaxPixelReadoutRate = static_cast<uint32_t>(GetMaxPixelReadoutRate(rec));

  if (rec.EMSensor) v.EMGainCapability |= 0x1;
  // The bits build on each other: 0x2 needs an EM sensor with a 12-bit gain DAC, and 0x4 also
  // needs DAC value 0 to convert to a real gain above 0. The conversion is not tried for other DAC
  // widths.
  if (rec.EMSensor && state.EMGainDACBits == 12) {
    v.EMGainCapability |= 0x2;
    if (ConvertEMGainDACToReal(controller, &state, 0) > 0.0) v.EMGainCapability |= 0x4;
  }
  if (IsEMRealGainModeSupported(rec)) v.EMGainCapability |= 0x8;

  v.FTReadModes = 0x1 | 0x2 | 0x4;
  const bool fullFrameTypes = In(type, {4, 6, 19});
  // MasterFIHMIN is also set when just FIHCIN was found, so on a frame transfer head FIHCIN alone
  // gives both bits (0x37 in all), while FIHMIN alone gives just this one (0x17). Types 4, 6 and
  // 19 get both without either label.
  if (rec.FrameTransfer && (rec.MasterFIHMIN || fullFrameTypes)) v.FTReadModes |= 0x10;
  if (rec.FrameTransfer && (rec.MasterFIHCIN || fullFrameTypes)) v.FTReadModes |= 0x20;

  if (In(type, {1, 5, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 23})) v.Features2 |= 0x1;
  if (rec.Product18or22or26) v.Features2 |= 0x4;
  return v;
}

// Writes a field only when the caller's Size covers its end; Size itself is never written.
void Store(Capabilities *caps, uint32_t size, size_t offset, uint32_t value) {
  // With a size of 16, a field at offset 12 is written because it ends at 16, and one at offset 16
  // is skipped because it would end at 20.
  if (size >= offset + sizeof(uint32_t)) std::memcpy(reinterpret_cast<uint8_t *>(caps) + offset, &value, sizeof value);
}

}  // namespace

uint32_t FillCapabilities(Capabilities *caps) {
  // ShutDown on another thread frees the records under ApiLock, so they are read under it too;
  // the status is looked at again once the lock is held.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const uint32_t index = CurrentCamera();
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  TCameraTable &table = CameraTable();
  if (table.CameraStatus[index].load() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  const TCameraTypeRecord *rec = table.CameraTypeRecords[index];
  const TCameraState *state = table.CameraStates[index];
  // The status may be anything but not-initialised while a record is still absent, for instance
  // during or after a failed initialisation, so both pointers are checked before use.
  if (!rec || !state) return RC_NOT_INITIALIZED;
  uint32_t size = 0;
  // The structure must be non-null and its first four bytes must hold its size, set by the caller
  // before the call. A size too small for any field still returns success with nothing written.
  std::memcpy(&size, caps, sizeof size);
  const TCapabilityValues v = Compute(*rec, *state, index);
  Store(caps, size, offsetof(Capabilities, AcquisitionModes), v.AcquisitionModes);
  Store(caps, size, offsetof(Capabilities, ReadModes), v.ReadModes);
  Store(caps, size, offsetof(Capabilities, TriggerModes), v.TriggerModes);
  // A negative value means that the type has no reported code, so the caller's own value stays in
  // the field. The caller can preset it to recognise that case.
  if (v.CameraType >= 0) Store(caps, size, offsetof(Capabilities, CameraType), static_cast<uint32_t>(v.CameraType));
  Store(caps, size, offsetof(Capabilities, PixelModes), v.PixelModes);
  Store(caps, size, offsetof(Capabilities, SetFunctions), v.SetFunctions);
  Store(caps, size, offsetof(Capabilities, GetFunctions), v.GetFunctions);
  Store(caps, size, offsetof(Capabilities, Features), v.Features);
  Store(caps, size, offsetof(Capabilities, MaxPixelReadoutRate), v.MaxPixelReadoutRate);
  Store(caps, size, offsetof(Capabilities, EMGainCapability), v.EMGainCapability);
  Store(caps, size, offsetof(Capabilities, FTReadModes), v.FTReadModes);
  Store(caps, size, offsetof(Capabilities, Features2), v.Features2);
  return RC_SUCCESS;
}

}  // namespace qpcam
