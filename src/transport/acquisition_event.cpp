#include "transport/acquisition_event.h"

#include <cmath>

#include "core/camera_table.h"
#include "transport/device.h"
#include "transport/host_signals.h"

namespace qpcam {

namespace {

constexpr uint32_t kGateSteppingHead = 5;
constexpr uint32_t kSeriesEndPulseTriggerMode = 7;
constexpr uint32_t kFpgaGateKind = 3;
constexpr double kKeepFirstGateTime = -9999.0;
constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kSequencerStartRegister = 35;

bool IsAcquisitionError(uint32_t code) {
  return code == 20017 || code == 20018 || code == 20019 || code == 20022 || code == 20025;
}

bool IsTemperatureStatus(uint32_t code) { return code >= 20034 && code <= 20040; }

void StepGate(TDriverEventRecord &record, uint32_t images) {
  double increment = 0.0, delay = 0.0, width = 0.0;
  if (record.StepTimesInPs.load()) {
    const double a = record.StepCoefficientA.load(), b = record.StepCoefficientB.load();
    const double n = images;
    switch (record.StepKind.load()) {
      case 0: increment = a; break;
      case 1: increment = a * std::exp(n * b); break;
      case 2: increment = a * std::log(n * b); break;
      case 3: increment = n * b + a; break;
      default: increment = 0.0;
    }
    // The record is this thread's own during the series.
    record.StepGateDelay.store(record.StepGateDelay.load() + increment);
    delay = record.StepGateDelay.load();
    width = record.StepGateWidth.load();
  } else {
    const uint32_t step = record.StepIncrementNs.load();
    record.StepDelayNs.store(record.StepDelayNs.load() + step);
    increment = step;
    delay = double(record.StepDelayNs.load()) * 1000.0;
    width = double(record.StepWidthNs.load()) * 1000.0;
  }
  if (!(increment > 0.0)) return;
  const GateStepSeams &seams = AcquisitionGateSeams();
  if (seams.sendExternalDDGTimes) seams.sendExternalDDGTimes(record, delay, width, 1);
  if (record.ExternalDDGKind.load() == kFpgaGateKind && seams.setFPGAGateTimes)
    seams.setFPGAGateTimes(record.Controller.load(), kKeepFirstGateTime, delay, width, record.OpticalWidth.load());
}

}  // namespace

GateStepSeams &AcquisitionGateSeams() {
  static GateStepSeams *seams = new GateStepSeams();  // never destroyed: late device threads read it
  return *seams;
}

void NotifyAcquisitionEvent(uint32_t code, uint32_t imagesAcquired, uint32_t seriesIndex, int32_t cameraIndex) {
  const uint32_t index = static_cast<uint32_t>(cameraIndex);
  TDriverEventRecord &record = DriverEventRecord(index);
  record.LastStatusCode = code;
  record.LastImagesAcquired = imagesAcquired;
  // Per-image signalling keeps the accumulation progress where it was, with or without a window.
  if (!record.KeepSeriesIndex.load()) record.LastSeriesIndex = seriesIndex;

  const uint32_t series = record.ImagesPerSeries.load();
  if (record.HeadType.load() == kGateSteppingHead && seriesIndex == 0 && imagesAcquired != series)
    StepGate(record, imagesAcquired);

  Micro *controller = record.Controller.load();
  const DeviceControllerSeams &controllerSeams = ControllerSeams();
  if (controller && controllerSeams.fpgaHead && controllerSeams.fpgaHead(controller) &&
      record.EventTriggerMode.load() == kSeriesEndPulseTriggerMode && imagesAcquired == series &&
      controllerSeams.i2cWrite) {
    controllerSeams.i2cWrite(controller, kFpgaRegisterFile, kSequencerStartRegister, 0);
    controllerSeams.i2cWrite(controller, kFpgaRegisterFile, kSequencerStartRegister, 1);
  }

  if (record.MessageWindow.load()) PostStatusMessage(record, code);

  if (index < MaxCameras) {
    if (IsAcquisitionError(code)) CameraTable().LastAcquisitionError[index] = static_cast<uint16_t>(code);
    if (IsTemperatureStatus(code)) CameraTable().LastTemperatureStatus[index] = static_cast<uint16_t>(code);
  }
}

void ApplyInitialGateTimes(int32_t cameraIndex) {
  TDriverEventRecord &record = DriverEventRecord(static_cast<uint32_t>(cameraIndex));
  if (record.HeadType.load() != kGateSteppingHead) return;
  double delay, width;
  if (record.StepTimesInPs.load()) {
    delay = record.StepGateDelay.load();
    width = record.StepGateWidth.load();
  } else {
    delay = double(record.StepDelayNs.load()) * 1000.0;
    width = double(record.StepWidthNs.load()) * 1000.0;
  }
  if (AcquisitionGateSeams().sendExternalDDGTimes) AcquisitionGateSeams().sendExternalDDGTimes(record, delay, width, 0);
}

}  // namespace qpcam
