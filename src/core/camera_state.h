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
#include "platform/critical_section.h"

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

// The delay generator's settings and the DDG Lite state of one camera.
//
// Threads: TDDGSettings is guarded by its own Lock, taken last (nothing else is locked while it is
// held): the USB delay generator's interface and command generator share it, and so does every
// reader that must see one consistent set (a command text never mixes two settings).

// A per-image step law of the gate delay or width: kind 0 constant, 1 exponential, 2 logarithmic,
// 3 linear, 100 off; one (P1, P2) pair per kind 0..3.
struct TDDGStepSequence {
  static constexpr uint32_t kOff = 100;
  uint32_t Kind = kOff;
  double P1[4] = {};
  double P2[4] = {};

  bool IsActive() const;
  // Increment number i (from 1) of the current kind; 0 for an unknown kind.
  double Increment(int64_t i) const;
  // Picoseconds image n (from 1) lies beyond image 1: the increments of images 1..n-1 summed in
  // that order, saturating at both ends of int64 (NaN: 0).
  int64_t TotalIncrement(int64_t n) const;
  // Same kind and all eight coefficients equal within a relative 1e-12.
  bool Equals(const TDDGStepSequence &other) const;
};

// The running sum of a step sequence over images 1, 2, 3, ...: the same additions in the same order
// as TotalIncrement, one per image, so a walk through a series costs one increment per image.
class TDDGStepCursor {
 public:
  TDDGStepCursor() = default;
  explicit TDDGStepCursor(const TDDGStepSequence &step) : step_(step) {}
  // TotalIncrement(n); moving forward adds the missing increments, moving back starts again.
  int64_t TotalAt(int64_t n);

 private:
  TDDGStepSequence step_;
  int64_t image_ = 1;
  double sum_ = 0.0;
  bool saturated_ = false;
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
  // Saved with the images (0 positive, non-zero negative).
  uint32_t Polarity[kCount] = {};

  // Equal counts and, output by output, Enabled, Width, Delay and Polarity.
  bool operator==(const TDDGExternalOutputs &other) const;
};

// The per-image command lines of one stepped quantity (gate delay or gate width), kept as the
// values they are made from rather than as text: a line is made on demand (the command generator
// writes it), so a series of any length costs no memory per image.
struct TDDGStepCommands {
  uint8_t Formatted = 0;           // the notation of the full text they were made with
  uint64_t Base = 0;               // the gate delay or width, ps
  TDDGStepSequence Step;
  uint8_t OutputStepped[TDDGExternalOutputs::kCount] = {};  // enabled and following the steps
  int64_t OutputBase[TDDGExternalOutputs::kCount] = {};     // their delay or width, ps
};

// The lock of a settings record: a copy of the record gets a lock of its own.
struct TDDGSettingsLock {
  mutable TCriticalSection Section;
  TDDGSettingsLock() = default;
  TDDGSettingsLock(const TDDGSettingsLock &) {}
  TDDGSettingsLock &operator=(const TDDGSettingsLock &) { return *this; }
};

struct TDDGSettings {
  // The gate and IOC timing that the gate checks make consistent (picoseconds).
  uint64_t GateWidth = 0;
  uint64_t GateDelay = 0;
  // The intensifier gate mode 0..5 (5: the delay generator's gate sequence and IOC checks apply;
  // the command text is made only in mode 5).
  uint32_t GateMode = 5;
  // Recorded with saved images.
  uint32_t ImageMcpGain = 0;
  TDDGExternalOutputs ExternalOutputs;

  // Integrate-on-chip pulse train: what the host asked for and what the preparation put in force.
  uint8_t IOCEnabled = 0;
  uint32_t IOCRequestedPulses = 1;
  uint32_t IOCPulses = 1;                    // pulses that fit (the preparation)
  uint32_t IOCTrigger = 1;
  uint32_t IOCMode = 0;                      // the IOC trigger in force
  uint64_t IOCPeriod = 2000000;              // in force
  uint64_t IOCPeriodRequested = 2000000;     // asked for (SetDDGIOCPeriod, SetDDGIOCFrequency)
  uint64_t IOCPeriodStep = 20;
  // The shortest IOC period the gater allows and its frequency (whoever changes one keeps the
  // other equal to 1e12 / period).
  uint64_t IOCMinPeriodPs = 2000000;
  uint64_t IOCPeriodMax = 100000000000000ull;
  double IOCMinFrequencyHz = 0.0;
  double IOCMaxFrequencyHz = 500000.0;

  TDDGStepSequence GateDelayStep;
  TDDGStepSequence GateWidthStep;
  uint32_t ExternalTriggerTermination = 0;   // 0 terminated, else high impedance
  // Per output: its delay and width follow the gate steps (it is relative to the gate).
  uint8_t OutputStepEnabled[TDDGExternalOutputs::kCount] = {1, 1, 1};
  uint8_t MorvalucentEnabled = 0;
  uint8_t OpticalWidthEnabled = 0;

  // The per-image lines of a stepped series sent between images (count: images covered, 0: none).
  TDDGStepCommands GateDelayStepCommands;
  uint32_t GateDelayStepCommandCount = 0;
  TDDGStepCommands GateWidthStepCommands;
  uint32_t GateWidthStepCommandCount = 0;

  TDDGSettingsLock Lock;

  void ClearGateDelayStepCommands();
  void ClearGateWidthStepCommands();
};

// The DDG Lite's register image: three channels A, B, C (index 0..2) in ticks of 25 ns.
struct TDDGLiteState {
  static constexpr uint32_t kChannels = 3;
  uint8_t GlobalControl = 0;                     // bit 0 enables the generator
  uint8_t ChannelControl[kChannels] = {};        // bit 0 output on, bit 4 polarity
  uint32_t InitialDelay[kChannels] = {1, 1, 1};  // stored minus 3
  uint32_t PulseWidth[kChannels] = {1, 1, 1};
  uint32_t InterPulseDelay[kChannels] = {797, 1, 1};  // stored minus 2
  uint32_t PulsesPerExposure[kChannels] = {};

  // Stores seconds as ticks (clamped to the channel's range); the width and inter-pulse stores
  // then apply channel A's period rule.
  void StoreInitialDelay(uint32_t channel, float seconds);
  void StorePulseWidth(uint32_t channel, float seconds);
  void StoreInterPulseDelay(uint32_t channel, float seconds);
  // Seconds, in single precision.
  float InitialDelaySeconds(uint32_t channel) const;
  float PulseWidthSeconds(uint32_t channel) const;
  float InterPulseDelaySeconds(uint32_t channel) const;
  // Channel A's pulse period is never shorter than 800 ticks (20 us).
  void ApplyPeriodRule();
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
