// Initialize and InitializeDevice: claim the current camera, build its state record and controller,
// read its head description, configure it and create its per-camera objects. Steps that later
// issues build go through CameraLifecycleSeams().
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "accessories/spectrograph.h"
#include "api/fan_mode.h"
#include "api/io_port.h"
#include "controller/camera_i2c.h"
#include "controller/ccd_voltage_adjust.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/config_file.h"
#include "core/guards.h"
#include "core/head_ini_section.h"
#include "core/head_record_refresh.h"
#include "core/lifecycle.h"
#include "intensifier/ddg_control_interface.h"
#include "core/log.h"
#include "core/readout_defaults.h"
#include "core/shared_systems_map.h"
#include "core/system_selection.h"
#include "core/temperature_control.h"
#include "core/temperature_thread.h"
#include "datapath/acquired_data_filter.h"
#include "datapath/colour_processing.h"
#include "datapath/live_processing.h"
#include "head/dravo_calibration.h"
#include "head/camera_pots.h"
#include "head/ee_tuma_data.h"
#include "head/head_capabilities.h"
#include "patterns/pattern_set.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/profile.h"
#include "platform/version.h"
#include "transport/cypress_combo.h"
#include "transport/device.h"

namespace qpcam {

THeadRecordPair::THeadRecordPair() = default;
THeadRecordPair::~THeadRecordPair() = default;

uint32_t MissingStep(const Micro &controller, const char *step, uint32_t code) {
  if (controller.demoMode) {
    LOG_DEBUG("Initialize - %s is not part of this build; skipped without hardware", step);
    return RC_SUCCESS;
  }
  LOG_ERROR("Initialize - %s is not part of this build; camera %d stops with %u", step, controller.cameraIndex, code);
  return code;
}

LifecycleSeams &CameraLifecycleSeams() {
  static LifecycleSeams *seams = [] {
    auto *made = new LifecycleSeams();  // never destroyed: detach still reads it
    made->createCameraPots = CreateCameraPotsObject;
    made->destroyHeadObjects = DestroyCameraPotsObject;

    made->configureCamera = ConfigureControllerCamera;
    return made;
  }();
  return *seams;
}

namespace {

constexpr uint32_t kOpGeometry = 19;
constexpr uint32_t kOpHeadType = 24;
// Frame buffers of the colour heads are made from the ini's detector size; larger is no sensor.
constexpr uint64_t kMaxSensorPixels = 64ull * 1024 * 1024;
// An older PCI card needs this long before the first acquisition settings reach it.
constexpr uint32_t kLegacyCardSettleMs = 2000;
constexpr const char *kIntensifierMaker = "Nivra Technology";
// The head capability bytes that Initialize sets besides the newer-firmware one (the first).
constexpr size_t kTrackBinningFlag = 1;
constexpr size_t kUsbIntensifierFlag = 2;

// A seam that does work: its answer, or the missing step's answer when it is not installed.
template <class Fn, class... Args>
uint32_t RunStep(const Micro &controller, const char *step, uint32_t code, Fn fn, Args &&...args) {
  return fn ? fn(std::forward<Args>(args)...) : MissingStep(controller, step, code);
}

// The same for a step that answers nothing.
template <class Fn, class... Args>
uint32_t RunVoidStep(const Micro &controller, const char *step, uint32_t code, Fn fn, Args &&...args) {
  if (!fn) return MissingStep(controller, step, code);
  fn(std::forward<Args>(args)...);
  return RC_SUCCESS;
}

uint32_t PackedProductVersion() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  const char *text = platform::VersionString("ProductVersion");
  if (text) std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
  return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

}  // namespace

uint32_t InitializeDeviceBody(const char *dir) {
  // The records are built under ApiLock: an export on another host thread waits for them whole.
  NivraUtility::TAutoNivraCriticalSection building(ApiLock());
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  if (index >= MaxCameras) return RC_ERROR;
  const uint32_t status = table.CameraStatus[index].load();
  if (status == kCameraIdle || status == kCameraAcquiring) return RC_SUCCESS;

  if (!table.CameraStates[index]) table.CameraStates[index] = new TCameraState();
  TCameraState &state = *table.CameraStates[index];
  GetDetectorIniPath(dir);
  std::snprintf(state.DetectorIniPath, sizeof state.DetectorIniPath, "%s", DetectorIniPath);

  TSystemSwitches switches;
  switches.iniPath = DetectorIniPath;
  ReadSystemSwitches(switches);
  if (switches.plogSeverity >= 1 && switches.plogSeverity <= 6) log::SetMaxSeverity(static_cast<int>(switches.plogSeverity));

  if (!table.Controllers[index]) table.Controllers[index] = new Micro();
  Micro &controller = *table.Controllers[index];
  table.CameraStatus[index] = kCameraInitializingOrFailed;

  uint32_t usbCount = 0;
  if (controller.isUSB && controller.device() && controller.device()->usbLibraryLoaded()) {
    controller.device()->GetNumberUSBdevices(&usbCount);
  }

  // The camera's pattern set outlives ShutDown: a head that loads no timing files of its own (one
  // outside the Tuma family) must not run those of the head initialised before it.
  if (TPatternSet *set = PatternSets(index)) set->Clear();
  ReadHeadIni();
  const uint32_t productId = controller.GetProductID();
  CreateProcessingObjects(state, productId);

  uint32_t result = RC_SUCCESS;
  if (controller.demoMode) {
    if (productId > 0) {
      controller.SetProductName();
      state.USBCamera = 1;
    }
  } else if (index < usbCount) {
    if (TPatternSet *set = PatternSets(index)) {
      set->Clear();
      set->EnsureLists();
    }
    state.USBCamera = 1;
    state.ReadMode = 4;
    if (!controller.LoadFirmware()) {
      LOG_ERROR("InitializeDevice - the USB firmware of camera %u could not be loaded", index);
      result = RC_FIRMWARE_LOAD_ERROR;
    }
    if (result == RC_SUCCESS) {
      GetCypressCombo().GetNivraDevices();
      controller.SetProductName();
      state.VoltageAdjust = CreateCCDVoltageAdjust(productId);
      controller.LoadHeadFromCamera(state);
    }
    if (result == RC_SUCCESS && controller.device() && controller.device()->GetMaxPacketSize() < 512) {
      LOG_ERROR("InitializeDevice - camera %u is not on a high-speed USB link", index);
      result = RC_USB_ERROR;
    }
    controller.usbController = 1;
  }

  controller.temperatureFlag = state.TumaHead;
  controller.fpgaHead = state.TumaHead;
  controller.iniPath = DetectorIniPath;

  if (result == RC_SUCCESS) {
    result = controller.InitialiseDevice(0);
    if (result == RC_SUCCESS) result = controller.EnableCameraPower();
  }
  controller.ReadFPGAVersion();
  controller.ProbeMCPGainDAC();
  CreateSpectrograph(controller);
  state.ReadoutTimingFlag = controller.UpdateLegacyFirmwareFlag();
  controller.CreatePreAmpGainList(state);
  if (result == RC_SUCCESS) result = controller.CreateTemperatureDevice(state);
  if (result == RC_SUCCESS) result = controller.SetupDetectorSize(state);
  return result;
}

namespace {

// The folder of the detector ini, ending in a separator (empty when it has none).
std::string IniFolder() {
  std::string path = DetectorIniPath;
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void StorePath(char (&slot)[kFilePathSize], const std::string &path) { std::snprintf(slot, sizeof slot, "%s", path.c_str()); }

// The card's controller program and FPGA image, chosen by the card table.
uint32_t SetUpPciCard(Micro &controller, uint32_t index) {
  TCameraTable &table = CameraTable();
  char head[kMaxPath] = {};
  platform::GetPrivateProfileStringA("System", "Head", "ERROR", head, sizeof head, DetectorIniPath);
  uint8_t byte69 = 0;
  if (controller.legacyCard && controller.device()) controller.device()->ReadByteAt(69, &byte69);

  uint32_t result = RC_SUCCESS;
  TPciCardChoice card = ChoosePciCard(controller, DetectorIniPath, head, byte69);
  // A USB controller taken through the card's branch has no program to load.
  if (controller.isUSB && card.CodeFile.find("ERROR") != std::string::npos) result = RC_LOAD_ERROR;
  StorePath(table.CodeFilePaths[index], IniFolder() + card.CodeFile);
  if (result == RC_SUCCESS && !controller.fastCard) result = controller.LoadCodeFile(table.CodeFilePaths[index]);

  MicroHardwareVersion hardware;
  controller.GetHardwareVersion(hardware);
  if (controller.hardwareVersion[1] == 38) controller.imageSelection = 1;
  card = ChoosePciCard(controller, DetectorIniPath, head, byte69);
  controller.controllerClock = card.ControllerClock;
  std::snprintf(controller.cardModel, sizeof controller.cardModel, "%s", card.Model.c_str());
  StorePath(table.FlexFilePaths[index], IniFolder() + card.FlexFile);
  if (result == RC_SUCCESS && !controller.fastCard) result = controller.LoadControllerFPGA(table.FlexFilePaths[index]);
  return result;
}

// Step 11c: the capability flag of the newer firmware path, from the driver and firmware versions.
void SetNewerFirmwareFlag(const Micro &controller, TCameraState &state, uint32_t driverVersion, uint32_t productId) {
  const uint32_t fw = controller.firmwareVersion[1];
  bool newer = false;
  if (!controller.isUSB) {
    if ((driverVersion & 0xFFFF) > 1050) {
      const bool card27MHz = controller.controllerClock == 27000000;
      const bool card35MHz = controller.controllerClock == 35000000;
      newer = (card27MHz && fw >= 163 && controller.hardwareVersion[1] >= 178) || (card35MHz && fw >= 261);
    }
  } else {
    newer = productId == 17 || productId == 18;
  }
  if (newer) state.HeadCapabilityFlags[0] = 1;
}

// Initialize from step 8 (under ApiLock) to the end of step 17: the card, the head record and the
// configuration. Returns the result; readerCode is the head reader's answer.
uint32_t ConfigureUnderApiLock(Micro &controller, TCameraState &state, uint32_t index, bool debug, int &readerCode) {
  TCameraTable &table = CameraTable();
  LifecycleSeams &seams = CameraLifecycleSeams();
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Device *device = controller.device();

  uint32_t usbCount = 0;
  if (controller.isUSB && device && device->usbLibraryLoaded()) {
    controller.imageSelection = 1;
    device->GetNumberUSBdevices(&usbCount);
    table.UsbHeadCount = usbCount;
    table.TotalCameraCount = table.PciCardCount.load() + usbCount;
  }

  uint32_t result = RC_SUCCESS;
  const bool pciCamera = index >= usbCount;
  if (!controller.demoMode && pciCamera) result = SetUpPciCard(controller, index);

  const uint32_t productId = controller.GetProductID();
  if (result == RC_SUCCESS) {
    MicroHardwareVersion hardware;
    MicroFirmwareVersion firmware;
    result = controller.GetHardwareVersion(hardware);
    if (result == RC_SUCCESS) result = controller.GetFirmwareVersion(firmware);
  }
  if (result == RC_SUCCESS) {
    const uint32_t fw = controller.firmwareVersion[1];
    if (fw >= 501 && fw <= 519) {
      state.FirmwareTimingFlag = 1;
      state.FirmwareTiming = 1e-6f;
    }
    uint32_t driverVersion = 0;
    if (!controller.isUSB) {
      uint32_t word = 0;
      if (device) device->GetDriverWord(&word);
      driverVersion = (word & 0xFFFF) + 0x3020000u;
      const uint32_t card = index - std::min(index, table.UsbHeadCount.load());
      if (card < MaxCameras) table.DriverVersions[card] = driverVersion;
    }
    SetNewerFirmwareFlag(controller, state, driverVersion, productId);
    if (!controller.isUSB && fw >= 30 && (driverVersion & 0xFFFF) < 1024) {
      LOG_ERROR("Initialize - driver version %u is too old for firmware %u", driverVersion & 0xFFFF, fw);
      result = RC_FILE_OR_SETUP_ERROR;
    }

    const TPreInitOverrides &overrides = table.PreInitOverrides[index];
    if (overrides.HorizontalPixels != 0) {
      state.DetectorSizeInitial[0] = overrides.HorizontalPixels;
      state.DetectorSizeInitial[2] = overrides.HorizontalPixelsPartner;
    }
    if (overrides.RegisterSize != 0) {
      state.DetectorSizeInitial[1] = overrides.RegisterSize;
      state.DetectorSizeInitial[3] = overrides.RegisterSizePartner;
    }

    if (state.TumaHead && result == RC_SUCCESS) {
      delete table.HeadRecords[index];
      table.HeadRecords[index] = nullptr;
      auto pair = std::make_unique<THeadRecordPair>();
      pair->Record = NewCameraHeadRecord(controller, state, index);
      pair->State = &state;
      EETumaData &record = *pair->Record;
      // From the head EEPROM, or in demo mode (and with "MeMeMe") from the detector ini's head
      // section; the acquisition-data update runs inside the read and its code is the read's.
      readerCode = record.ReadFromEeprom();
      if (readerCode == 0) controller.WriteFPGASetupRecords(state);
      const bool skippable = debug && table.TotalCameraCount.load() == 1 && controller.isUSB && productId == 0;
      if (readerCode != 0 && !skippable) {
        LOG_ERROR("Initialize - the head record of camera %u could not be read (%d: %.*s)", index, readerCode,
                  static_cast<int>(sizeof record.MessageBuffer), record.MessageBuffer);
        result = (readerCode == 9 || debug) ? RC_LOAD_ERROR : RC_HEAD_SETUP_ERROR;
      } else if (result == RC_SUCCESS) {
        // The features text goes to the temperature limits upper-cased, as the reload gives it.
        for (char &c : record.SpecialFeatures) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string features(record.SpecialFeatures, strnlen(record.SpecialFeatures, sizeof record.SpecialFeatures));
        controller.SetTemperatureLimits(record.Cooling, record.MinTemp, record.MaxTemp, record.TemperatureOffset[1],
                                        features.c_str(), 1);
        ApplyReadoutHeadDefaults();
        state.MultiTrackHRangeEnd = state.DetectorWidth;
        std::memset(controller.headCode, 0, sizeof controller.headCode);
        std::memcpy(controller.headCode, record.SystemConfig, std::min(sizeof controller.headCode, sizeof record.SystemConfig));
        controller.headCode[sizeof controller.headCode - 1] = '\0';
        uint32_t configState = 0;
        if (result == RC_SUCCESS) {
          if (seams.configureCamera) {
            configState = seams.configureCamera(controller);
          } else {
            result = MissingStep(controller, "camera configuration", RC_NOT_PERMITTED_OR_FAILED);
          }
        }
        if (result == RC_SUCCESS && !debug && configState > 0) {
          result = configState == 1 ? RC_CONTROLLER_SETUP_ERROR
                   : configState == 2 ? RC_FPGA_PROGRAMMING_ERROR
                                      : RC_NOT_PERMITTED_OR_FAILED;
        }
        if (result == RC_SUCCESS && controller.isUSB) {
          controller.PulseFPGAReset(state);
          ApplyDefaultIODirection(controller, state);
        }
      }
      table.HeadRecords[index] = pair.release();
    }
  }
  controller.headModel = state.HeadModel ? state.HeadModel.get() : "";

  if (result == RC_SUCCESS) {
    if (!state.TumaHead && controller.firmwareVersion[1] > 53) {
      // The older head's ramp; the head keeps cooling as before when the card refuses it.
      const uint32_t ramp = controller.SetTemperatureControl(static_cast<float>(state.TemperatureRate),
                                                             state.TemperatureShutdown, state.TemperatureRateControl);
      if (ramp != RC_SUCCESS) LOG_WARN("Initialize - the temperature ramp of camera %u was refused (%u)", index, ramp);
    }
  }
  // In 64 bits: a width x height of 2^32 pixels or more must not wrap to a small DMA request.
  const uint64_t height = uint64_t{state.DetectorHeight} + ((state.PhotonCountingCCD && !state.TumaHead) ? 1 : 0);
  if (result == RC_SUCCESS && !controller.demoMode && device) {
    const uint64_t pixels = uint64_t{state.DetectorWidth} * height;
    if (pixels > UINT32_MAX || device->AllocateDMAMemory(static_cast<uint32_t>(pixels), 1) != RC_SUCCESS) {
      LOG_ERROR("Initialize - no DMA memory for a %u x %u image", state.DetectorWidth, state.DetectorHeight);
      controller.SetDMASizeRegistry(uint64_t{state.DetectorWidth} * state.DetectorHeight * 4);
      result = RC_FILE_OR_SETUP_ERROR;
    }
  }

  if (result == RC_SUCCESS) {
    const uint32_t f = state.SlowVerticalSpeedFactor;
    uint32_t geometry[6] = {state.DummyPixels[3] * f, state.DetectorHeight * f, state.DummyPixels[2] * f,
                            state.DummyPixels[1], state.DetectorWidth, state.DummyPixels[0]};
    MicroReply reply;
    result = controller.SendCommand(MicroCommand{kOpGeometry, 24, 0, 0}, reply, reinterpret_cast<uint8_t *>(geometry),
                                    sizeof geometry);
  }
  controller.upperTemperatureLimit = table.CoolingRecords[index].ControllerMaximum;
  controller.lowerTemperatureLimit = table.CoolingRecords[index].ControllerMinimum;

  if (result == RC_SUCCESS) {
    MicroReply reply;
    result = controller.SendCommand(MicroCommand{kOpHeadType, state.Operation, 0, 0}, reply);
    if (device) device->SetHeadType(state.Operation);
    // The card learns where its two image buffers lie once the DMA memory is there and the head is
    // set up.
    if (result == RC_SUCCESS && pciCamera && !controller.demoMode) {
      result = height > UINT32_MAX ? RC_CONTROLLER_SETUP_ERROR
                                   : controller.SetupDMAPageTable(state.DetectorWidth, static_cast<uint32_t>(height));
    }
    if (result == RC_SUCCESS) {
      table.CameraStatus[index] = kCameraIdle;
      // The device threads forget the host's events when they start; the temperature thread's copy
      // of the driver event goes with them, so it never sets a descriptor the host has closed.
      table.HostDriverEvents[index] = nullptr;
      if (!controller.demoMode && device) device->StartDeviceThreads();
    }
  }
  // One filter for every camera: any camera's Initialize restores its defaults.
  SetFilterDefaults();
  return result;
}

}  // namespace

TPciCardChoice ChoosePciCard(const Micro &controller, const char *iniPath, const char *headSection, uint8_t byte69) {
  auto text = [&](const char *section, const char *key, const char *fallback) {
    char value[kMaxPath] = {};
    platform::GetPrivateProfileStringA(section, key, fallback, value, sizeof value, iniPath);
    return std::string(value);
  };
  constexpr uint16_t kDecodeVersion27MHz = 38;
  TPciCardChoice card;
  if (controller.fastCard) {
    card.ControllerClock = 35000000;
    card.Model = controller.fastCardVariant ? "WQP-24" : "WQP-23";
  } else if (controller.hardwareVersion[1] == kDecodeVersion27MHz) {
    card.ControllerClock = 27000000;
    card.Model = "WQP-22";
    card.CodeFile = controller.legacyCard ? text(headSection, "CodeFile", "tuma.cof") : "tuma.cof";
    card.FlexFile = "tuma40.rbf";
  } else if (controller.legacyCard) {
    card.ControllerClock = 1000000;
    card.Model = text("System", "Controller", "WQP-010").substr(0, 9);
    card.CodeFile = text(headSection, "CodeFile", "pcii29k.cof");
    card.FlexFile = text(headSection, "FlexFile", "pciifpga.rbf");
    // The 66 MHz variant of the older card needs its own image when the default one is named.
    if (card.FlexFile == "pciifpga.rbf" && byte69 == 'B') card.FlexFile = "pciifpga_66.rbf";
  } else {
    card.ControllerClock = 10000000;
    card.Model = "WQP-20";
    card.CodeFile = "tuma.cof";
    card.FlexFile = controller.imageSelection == 1 ? "tuma10.rbf" : "tuma.rbf";
  }
  return card;
}

void ApplyIntensifierRecord(Micro &controller, TCameraState &state) {
  controller.SelectExternalDDG();
  controller.InitFPGAControlRegisters(state);
  TIntensifierEepromFacts facts;
  const bool read = ReadIntensifierRecord(controller, facts);
  if (read) {
    facts.Maker[sizeof facts.Maker - 1] = '\0';
    if ((facts.Presence[0] || facts.Presence[1]) && std::strcmp(facts.Maker, kIntensifierMaker) == 0) {
      state.MorvalucentSupported = facts.Bytes208To210[0];
      state.IOCFrequencyLimits[0] = facts.Bytes208To210[1];
      state.IOCFrequencyLimits[1] = facts.Bytes208To210[2];
    } else {
      // A record of another maker or without its presence bytes claims none of these features:
      // all three take one value, and 0 leaves the delay generator without Morvalucent.
      state.MorvalucentSupported = 0;
      state.IOCFrequencyLimits[0] = 0;
      state.IOCFrequencyLimits[1] = 0;
    }
  }
  if (state.MorvalucentSupported == 0) state.DDGInsertionDelay = 1;
}

// A Dravo head's gater pulses at 50 kHz at most until an IOC check has read its own range.
void NarrowDravoIOCLimits(TDDGSettings &d) {
  constexpr uint64_t kDravoMinPeriodPs = 20000000;
  NivraUtility::TAutoNivraCriticalSection lock(d.Lock.Section);
  d.IOCMinPeriodPs = kDravoMinPeriodPs;
  d.IOCMaxFrequencyHz = 1e12 / static_cast<double>(kDravoMinPeriodPs);
  d.IOCPeriodRequested = std::clamp<uint64_t>(kDravoMinPeriodPs, d.IOCMinPeriodPs, d.IOCPeriodMax);
}

uint32_t InitializeBody(const char *dir) {
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  ::qpcam::log::Writef(::qpcam::log::kInfo, "Initialize", __LINE__, "Initialize: %u", index);
  QPCAM_TRACE_AS("Initialize", "Params: dir[ %s ]\n", dir ? dir : "(null)");
  if (index >= MaxCameras) return RC_ERROR;

  EnsureSystemCounts();
  InstallDetachCameraHandler();
  platform::SemaphoreHold hold = WaitForInitSemaphore("Initialize", true);

  LifecycleSeams &seams = CameraLifecycleSeams();
  GetCypressCombo().GetNivraDevices();

  int owner = 0;
  uint32_t claim = SetCurrentSystemIndex(&owner);
  if (claim != RC_SUCCESS) return claim;
  if (owner) return RC_SUCCESS;  // this process already holds the camera

  const char kind = IsUsbCameraIndex(index) ? 'U' : 'P';
  // The line goes back only when the camera is ready (below), so a failed start leaves none.
  if (TSharedSystemsMap *map = SharedSystemsMap()) map->RemoveSystemFromSharedMemory(kind, index);

  uint32_t result = RC_ERROR;
  int readerCode = 0;
  bool debug = false;
  try {
    // From the first record built to the camera ready (or failed), no other host thread sees the
    // records half made: every export that reads them takes ApiLock. Released before a failure's
    // ShutDown, which waits for the temperature thread, a taker of ApiLock.
    NivraUtility::TAutoNivraCriticalSection building(ApiLock());
    result = InitializeDeviceBody(dir);
    TSystemSwitches switches;
    switches.iniPath = DetectorIniPath;
    ReadSystemSwitches(switches);
    debug = switches.Debug != 0;

    if (result == RC_SUCCESS) {
      // The camera is idle from the head-type command on: everything that follows is done before
      // another thread can read the camera's records (GetCapabilities takes ApiLock).
      NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
      Micro &controller = *table.Controllers[index];
      TCameraState &state = *table.CameraStates[index];
      result = ConfigureUnderApiLock(controller, state, index, debug, readerCode);

      table.SettingsChanged[index] = 1;
      controller.acquisitionPrepared = 0;
      if (!table.AcquisitionEvents[index]) {
        table.AcquisitionEvents[index] = new platform::Event(true, false);
        if (controller.device()) controller.device()->SetInternalEvent(&table.AcquisitionEvents[index]);
      }
      if (controller.legacyCard) platform::Clock().SleepMilliseconds(kLegacyCardSettleMs);
      if (!table.CameraTypeRecords[index]) table.CameraTypeRecords[index] = new TCameraTypeRecord(&controller, &state);
      TCameraTypeRecord &type = *table.CameraTypeRecords[index];
      // Only a head with sensor ports takes port mode 1; its full image is set in that mode, and
      // the camera starts in single-port mode.
      if (::SetSensorPortMode(1) == RC_SUCCESS) {
        ::SetFullImage(1, 1);
        ::SetSensorPortMode(0);
      }

      const uint32_t productId = controller.GetProductID();
      if (result == RC_SUCCESS) {
        // The delay generator's interface first: the intensifier preparation sends its text.
        CreateDDGInterface(index, controller, state);
        // The intensifier preparation's own answer does not stop the initialisation.
        if (productId == 15) {
          state.MorvalucentSupported = 1;
          kvsys_PrepareDravo(nullptr, nullptr, 0);
        } else if (state.DravoHead) {
          kvsys_PrepareDravo(nullptr, nullptr, 0);
          ApplyIntensifierRecord(controller, state);
          NarrowDravoIOCLimits(state.DDGSettings);
        }
      }
      if (result == RC_SUCCESS) {
        if (!IsBaselineClampSupported(type)) state.BaselineClamp = 0;
        const uint32_t code = type.CameraTypeCode;
        // The status-event bits the camera has: the newer PCI cards (board type 1 or 2), types 14, 17, 22.
        const uint32_t a = (controller.pciBoardType1 || code == 14 || code == 17 || code == 22) ? 1 : 0;
        const uint32_t b = (controller.pciBoardType1 || code == 17 || code == 22) ? 1 : 0;
        controller.ConfigureDeviceBufferWords();
        // The defaults' own answers do not stop the initialisation; demo mode touches no hardware.
        if (!controller.demoMode) {
          SetFanModeInternal(controller, state, 0);
          ::SetFanMode(0);
        }
        ApplyMetadataAndEMGainDefaults();
        if (!controller.demoMode) {
          if (const uint32_t enable = ::SetCameraStatusEnable(a + 2 * b); enable != RC_SUCCESS)
            LOG_WARN("Initialize - camera %u refused the status events %u (%u)", index, a + 2 * b, enable);
        }
        if (result == RC_SUCCESS) {
          LoadHeadQECurve(state);
          ApplyRecommendedVSSpeed();
        }

        table.TemperatureThreadStop[index] = 0;
        delete table.TemperatureWakeEvents[index];
        table.TemperatureWakeEvents[index] = new platform::Event(false, false);
        if (controller.temperatureFlag && !controller.demoMode && !table.TemperatureThreads[index]) {
          table.TemperatureThreads[index] = new TTemperatureThread();
        }
      }

      if (productId == 7 || productId == 8) {
        if (!table.FrameBuffers16[index]) {
          const uint64_t pixels = uint64_t(state.DetectorWidth) * state.DetectorHeight;
          if (pixels > 0 && pixels <= kMaxSensorPixels) table.FrameBuffers16[index] = new (std::nothrow) uint16_t[pixels]();
        }
        TDemosaicSettings colour = CurrentDemosaicSettings();
        colour.XPhase = static_cast<int32_t>(state.CYMGShift[0] % 2);
        colour.YPhase = static_cast<int32_t>(state.CYMGShift[1] % 4);
        SetDemosaicSettings(colour);
      }
      if (!table.CameraI2C[index]) table.CameraI2C[index] = new TCameraI2c(&controller);
      CreateHeadNoiseFilter(state, productId);
      ApplyNormalVSAmplitude(state);
      if (seams.createCameraPots) seams.createCameraPots(controller, state, productId);
      state.ProductVersionPacked = PackedProductVersion();
      state.HeadCapabilityFlags[kTrackBinningFlag] = IsTrackHBinSupported(type) ? 1 : 0;
      if (result == RC_SUCCESS && !controller.demoMode) cooling::RestoreCoolingState(controller, state);
      if (result == RC_SUCCESS && (productId == 17 || productId == 18)) {
        kvsys_SetCameraLinkSettings(3, 16, static_cast<int32_t>(state.DetectorWidth));
      }

      if (result == RC_SUCCESS) {
        if (productId == 15 || productId == 9) {
          controller.usbIntensifier = 1;
          state.HeadCapabilityFlags[kUsbIntensifierFlag] = 1;
        }
        if (TSharedSystemsMap *map = SharedSystemsMap()) map->AddSystemToSharedMemory(kind, index);
      }
    }

  } catch (...) {
    // Nothing half-built stays behind a failure, also an unexpected one.
    hold.reset();
    table.CameraStatus[index] = kCameraInitializingOrFailed;
    ShutDownCurrentCamera();
    throw;
  }

  if (readerCode == 3 || readerCode == 4) result = RC_LOAD_ERROR;
  hold.reset();
  if (result != RC_SUCCESS && !(result == RC_LOAD_ERROR && debug)) {
    table.CameraStatus[index] = kCameraInitializingOrFailed;
    ShutDownCurrentCamera();
  }
  return result;
}

}  // namespace qpcam
