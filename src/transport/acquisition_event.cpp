/*
 * Handles each acquisition event by storing it in the camera's event record, then advancing and
 * sending the gate delay for head type 5, then telling the host's window if there is one. The
 * record carries the running delay from one event to the next, so each stepped delay builds on the
 * steps before it. ApplyInitialGateTimes sends the delay and width the record holds at that
 * moment, so it has to run before the first event.
 */
#include "transport/acquisition_event.h"

#include <cmath>

#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "intensifier/external_ddg_times.h"
#include "transport/device.h"
#include "transport/driver_event_record.h"
#include "transport/host_signals.h"

namespace qpcam {

namespace {

constexpr uint32_t kGateSteppingHead = 5;
constexpr uint32_t kFpgaGateKind = 3;
constexpr uint32_t kEndOfSeriesPulseMode = 7;
constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kSequencerRegister = 35;
constexpr double kFirstTimeUnchanged = -9999.0;

bool KeptAsAcquisitionError(uint32_t code) {
  return code == 20017 || code == 20018 || code == 20019 || code == 20022 || code == 20025;
}

bool KeptAsTemperatureStatus(uint32_t code) { return code >= 20034 && code <= 20040; }

}  // namespace

GateSteppingSeams &DelayGeneratorSeams() {
  static GateSteppingSeams *seams = new GateSteppingSeams();  // never destroyed: late threads read it
  return *seams;
}

// Kinds 1 to 3 depend on the image count: with a = 100 and b = 50, kind 3 gives 150 for n = 1 and
// 200 for n = 2. An unknown kind gives 0, which the caller takes as nothing to send.
double GateStepIncrement(uint32_t stepKind, double a, double b, uint32_t n) {
  double increment = 0.0;
  switch (stepKind) {
    case 0: increment = a; break;
    case 1: increment = a * std::exp(n * b); break;
    case 2: increment = a * std::log(n * b); break;
    case 3: increment = n * b + a; break;
    default: break;
  }
  // A logarithm of a non-positive product (or an overflow) would make every later delay NaN.
  return std::isfinite(increment) ? increment : 0.0;
}

void NotifyAcquisitionEvent(uint32_t code, uint32_t imagesAcquired, uint32_t seriesIndex, int32_t cameraIndex) {
  if (cameraIndex < 0 || static_cast<uint32_t>(cameraIndex) >= MaxCameras) return;
  const uint32_t index = static_cast<uint32_t>(cameraIndex);
  TDriverEventRecord &record = DriverEventRecord(index);
  record.LastStatusCode = code;
  record.LastImagesAcquired = imagesAcquired;
  if (!record.KeepSeriesIndex.load()) record.LastSeriesIndex = seriesIndex;

  // Steps once per image, at accumulation progress 0, and not at the count that ends the series,
  // since no image of the series follows it.
  if (record.HeadType.load() == kGateSteppingHead && seriesIndex == 0 && imagesAcquired != record.ImagesPerSeries) {
    double increment = 0.0, delay = 0.0, width = 0.0;
    if (record.StepTimesInPs.load()) {
      // The increment is added to the stored delay, so steps pile up: from 1000, increments of 150
      // and 200 send 1150 and then 1350.
      increment = GateStepIncrement(record.StepKind, record.StepCoefficientA, record.StepCoefficientB, imagesAcquired);
      delay = record.StepGateDelay.load() + increment;
      record.StepGateDelay = delay;
      width = record.StepGateWidth.load();
    } else {
      const uint32_t step = record.StepIncrementNs.load();
      // Load and store are two separate operations, so this relies on the event thread being the
      // only writer during an acquisition.
      record.StepDelayNs = record.StepDelayNs.load() + step;
      increment = step;
      // Nanoseconds become picoseconds, the unit of the other branch: 25 ns is sent as 25000.
      delay = record.StepDelayNs.load() * 1000.0;
      width = record.StepWidthNs.load() * 1000.0;
    }
    if (increment > 0.0) {
      SendExternalDDGTimes(record, delay, width, 1);
      if (record.ExternalDDGKind.load() == kFpgaGateKind) {
        if (auto fpga = DelayGeneratorSeams().setFPGAGateTimes) {
          fpga(record.Controller.load(), kFirstTimeUnchanged, delay, width, record.OpticalWidth.load());
        } else {
          LOG_WARN("FPGA gate times of camera %d not set: the camera's gate timing is not part of this build",
                   cameraIndex);
        }
      }
    }
  }

  Micro *controller = record.Controller.load();
  if (controller && controller->fpgaHead && record.EventTriggerMode.load() == kEndOfSeriesPulseMode &&
      imagesAcquired == record.ImagesPerSeries.load()) {
    // The order matters: the register drops to 0 and is then left at 1 when the series is
    // complete.
    controller->I2CWrite(kFpgaRegisterFile, kSequencerRegister, 0);
    controller->I2CWrite(kFpgaRegisterFile, kSequencerRegister, 1);
  }

  if (record.MessageWindow.load()) {
    record.LastStatusCode = code;
    record.LastImagesAcquired = imagesAcquired;
    // Per-image signalling keeps the accumulation progress, with or without a window.
    if (!record.KeepSeriesIndex.load()) record.LastSeriesIndex = seriesIndex;
    PostStatusMessage(record, code);
  }

  TCameraTable &table = CameraTable();
  // Other codes leave the stored value alone, so a progress event with code 0 does not wipe out
  // the last error.
  if (KeptAsAcquisitionError(code)) table.LastAcquisitionError[index] = static_cast<uint16_t>(code);
  if (KeptAsTemperatureStatus(code)) table.LastTemperatureStatus[index] = static_cast<uint16_t>(code);
}

void ApplyInitialGateTimes(Device &device) {
  const int32_t cameraIndex = device.cameraIndex();
  if (cameraIndex < 0 || static_cast<uint32_t>(cameraIndex) >= MaxCameras) return;
  TDriverEventRecord &record = DriverEventRecord(static_cast<uint32_t>(cameraIndex));
  if (record.HeadType.load() != kGateSteppingHead) return;
  double delay, width;
  if (record.StepTimesInPs.load()) {
    // Stepping advances these same fields, so the set-up has to restore the starting delay before
    // another acquisition.
    delay = record.StepGateDelay.load();
    width = record.StepGateWidth.load();
  } else {
    delay = record.StepDelayNs.load() * 1000.0;
    width = record.StepWidthNs.load() * 1000.0;
  }
  SendExternalDDGTimes(record, delay, width, 0);
}

}  // namespace qpcam
