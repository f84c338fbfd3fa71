// The camera state record: every acquisition, read-out, geometry, shutter, spooling, filter and
// intensifier setting of one camera, plus the head values copied into it. The fields and their
// defaults are the table in camera_state_fields.def. The record has no lock: its users run under
// ApiLock, and the setters keep its ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/ad_channel_info.h"
#include "core/inversion_delay.h"
#include "core/owned_object.h"

namespace qpcam {

// Objects the record owns or points to; their subsystems define them.
class TCCDVoltageAdjust;
class IConvertPort;
class TCountConvert;
class TPhotonCounting;
class TNoiseFilter;

constexpr uint32_t kNumberADChannelRecords = 4;
constexpr uint32_t kDefaultDetectorWidth = 512;
constexpr uint32_t kDefaultDetectorHeight = 512;
constexpr float kDefaultShiftSpeed = 1.6e-5f;  // seconds per pixel or row
constexpr uint32_t kRingExposureSlots = 16;

// One read-out region: detector pixels counted from 1, rows from the bottom (top >= bottom).
struct TReadoutRegion {
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
  int32_t VBin;
  int32_t HBin;
};

// A list of read-out regions and its length as one value: a list is replaced or released whole, so
// its count can never describe another list.
class TReadoutRegionList {
 public:
  // The first region, or null when the list is empty.
  TReadoutRegion *get() { return regions_.empty() ? nullptr : regions_.data(); }
  const TReadoutRegion *get() const { return regions_.empty() ? nullptr : regions_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(regions_.size()); }
  bool empty() const { return regions_.empty(); }
  explicit operator bool() const { return !regions_.empty(); }
  TReadoutRegion &operator[](size_t i) { return regions_[i]; }
  const TReadoutRegion &operator[](size_t i) const { return regions_[i]; }
  TReadoutRegion *begin() { return regions_.data(); }
  TReadoutRegion *end() { return regions_.data() + regions_.size(); }
  const TReadoutRegion *begin() const { return regions_.data(); }
  const TReadoutRegion *end() const { return regions_.data() + regions_.size(); }
  void reset() { regions_.clear(); }
  void assign(const TReadoutRegion *first, size_t count) {
    if (!first) count = 0;
    regions_.assign(first, first + count);
  }
  void assign(std::vector<TReadoutRegion> regions) { regions_ = std::move(regions); }

 private:
  std::vector<TReadoutRegion> regions_;
};

// The complex-image areas a camera keeps (read mode 5).
constexpr uint32_t kComplexImageAreaSlots = 30;

// The intensifier's gain points and photo-electrons per gain point.
struct TMCPGainTable {
  int32_t Gain[10];
  float PhotoElectrons[10];
};

// What the port converter works on: copies of the region list, the port mode and the selected port.
struct TPortConverterData {
  uint32_t NumberOfSubImages;
  TReadoutRegion *SubImages;
  uint32_t PortMode;
  uint32_t SensorPort;
};

// The head's register tables that Initialize writes to the camera, as the head record holds them.
struct TRegisterTables {
  uint16_t TimingChipEnabled;
  uint32_t TimingChipRegister[2][8][3][9];
  uint8_t TimingChipShortenConfig[2][8][3][5];
  uint16_t R2HVEnabled;
  uint8_t R2HVConfig[2][8][3][4];
  uint16_t PreHClockEnabled;
  uint16_t PreHClockConfig[2][8][12];
  uint16_t ClockConfigsEnabled;
  uint8_t VClockConfig[18];
  uint8_t HClockConfig[10];
};

// The delay generator's settings and the DDG Lite state. Only the fields that the camera core
// reads are here; the delay-generator subsystem completes both.
// A per-image step law of the gate delay or width: kind 0 constant, 1 exponential, 2 logarithmic,
// 3 linear, 100 off; one (P1, P2) pair per kind 0..3.
struct TDDGStepSequence {
  static constexpr uint32_t kOff = 100;
  uint32_t Kind = kOff;
  double P1[4] = {};
  double P2[4] = {};

  bool IsActive() const;
  // Picoseconds image n (from 1) lies beyond image 1: the increments of images 1..n-1, saturating.
  int64_t TotalIncrement(int64_t n) const;
};

// One external output's times, picoseconds (signed: a delay relative to the gate may be negative).
struct TDDGOutputTime {
  int64_t Width = 0;
  int64_t Delay = 0;
};

struct TDDGExternalOutputs {
  static constexpr uint32_t kCount = 3;
  uint32_t Count = kCount;
  uint8_t Enabled[kCount] = {};
  TDDGOutputTime Times[kCount] = {};
};

struct TDDGSettings {
  uint8_t IOCEnabled = 0;
  uint32_t IOCPulses = 0;

  // The gate and IOC timing that the gate checks make consistent (picoseconds).
  uint64_t GateWidth = 0;
  uint64_t GateDelay = 0;
  TDDGExternalOutputs ExternalOutputs;
  // Per output: its delay and width follow the gate steps (it is relative to the gate).
  uint8_t OutputStepEnabled[TDDGExternalOutputs::kCount] = {1, 1, 1};
  TDDGStepSequence GateDelayStep;
  TDDGStepSequence GateWidthStep;
  uint8_t MorvalucentEnabled = 0;
  uint8_t OpticalWidthEnabled = 0;
  uint32_t IOCRequestedPulses = 1;
  uint32_t IOCTrigger = 1;
  uint32_t IOCMode = 0;                      // the IOC trigger in force
  uint64_t IOCPeriod = 2000000;              // in force
  uint64_t IOCPeriodRequested = 2000000;     // asked for (SetDDGIOCPeriod, SetDDGIOCFrequency)
  // The intensifier gate mode 0..5 (5: the delay generator's gate sequence and IOC checks apply).
  uint32_t GateMode = 0;
  // The shortest IOC period the gater allows and its frequency (the IOC check writes both).
  uint64_t IOCMinPeriodPs = 2000000;
  double IOCMaxFrequencyHz = 0.0;
};
struct TDDGLiteState {
  uint8_t GlobalControl = 0;
  uint8_t ChannelControl[3] = {};
  uint32_t InitialDelay[3] = {};
  uint32_t PulseWidth[3] = {};
  uint32_t InterPulseDelay[3] = {};
  uint32_t PulsesPerExposure[3] = {};
};

struct TCameraState {
  // Stores every default of the field table and allocates the two ring-exposure arrays; an
  // allocation failure throws after the parts already built are destroyed.
  TCameraState();
  ~TCameraState();
  TCameraState(const TCameraState &) = delete;
  TCameraState &operator=(const TCameraState &) = delete;

#define CS_SCALAR(name, type, value) type name = value;
#define CS_FILL(name, type, dims, value) type name dims = {};
#define CS_LIST(name, type, dims, ...) type name dims = {__VA_ARGS__};
#define CS_TEXT(name, size, value) char name[size] = value;
#define CS_HEAP_TEXT(name) std::unique_ptr<char[]> name;
#define CS_HEAP_LIST(name, type) std::unique_ptr<type[]> name;
#define CS_HEAP_ARRAY(name, type, count) std::unique_ptr<type[]> name;
#define CS_OWNED(name, type) TOwned<type> name;
#define CS_BORROWED(name, type) type *name = nullptr;
#define CS_RECORD(name, type, dims) type name dims;
#define CS_OBJECT(name, type, dims) type name dims;
#include "core/camera_state_fields.def"
};

}  // namespace qpcam
