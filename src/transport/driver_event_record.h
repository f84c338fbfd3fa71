// The per-camera record through which the library signals the host: the host's window and event
// handles, the registered message ids, and the acquisition and gate-stepping values the device
// threads need when they signal. One record per camera index for the life of the library.
//
// Threads: written by the exported setters (under ApiLock) and by device construction; read and
// partly written (progress, counters) by the device threads without a lock. Every field is atomic
// and written whole, so a reader sees either the old or the new value, never a torn handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/camera_table.h"

namespace platform {
class Event;
}

namespace qpcam {

class Micro;

// A host's event handle (carries the host's eventfd) and window handle (carries the write end of
// the host's pipe or socket). 0 means not registered, everywhere.
using HostEventHandle = void *;
using HostWindowHandle = void *;

struct TDriverEventRecord {
  std::atomic<HostWindowHandle> MessageWindow{nullptr};
  // Registered ids, obtained at every device-thread start.
  std::atomic<uint32_t> PostMessageId{0};     // "PEXON_POSTMICROMESSAGE"
  std::atomic<uint32_t> PhosphorMessageId{0};  // "NIVRA_PHOSPHORFLAG"
  std::atomic<uint32_t> TecMessageId{0};       // "NIVRA_TECOVERFLAG"
  std::atomic<uint32_t> FrontEndMessageId{0};  // "NIVRA_FRONTENDOVERFLAG"
  std::atomic<int32_t> GPIBBoard{-1};          // below 0: no delay generator
  std::atomic<uint32_t> productId{0};          // kept by the USB transport
  std::atomic<int16_t> GPIBAddress{0};
  std::atomic<double> StepGateDelay{0.0};  // ps while StepTimesInPs is set
  std::atomic<double> StepGateWidth{0.0};
  std::atomic<uint32_t> StepDelayNs{0};
  std::atomic<uint32_t> StepIncrementNs{0};
  std::atomic<uint32_t> StepWidthNs{0};
  std::atomic<uint32_t> ExternalDDGKind{0};  // 3: the camera's own FPGA gate (gate strobe on PCI)
  std::atomic<uint32_t> GateStepEnabled{0};
  std::atomic<uint32_t> AccumulationsPerImage{0};  // divisor of the frame count
  std::atomic<uint32_t> ImagesPerSeries{0};
  std::atomic<uint32_t> FramesPerTransfer{0};  // frames a USB head sends in one bulk transfer
  std::atomic<uint32_t> HeadType{0};           // 5: a head whose gate is stepped by the library
  // Camera status reporting of USB heads.
  std::atomic<uint32_t> statusEnable0{0};
  std::atomic<uint32_t> statusEnable1{0};
  std::atomic<uint32_t> lastCameraEvent{0};
  // The last event as the device threads reported it. LastImagesAcquired is the series progress,
  // LastSeriesIndex the accumulation progress of the current image.
  std::atomic<uint32_t> LastStatusCode{0};
  std::atomic<uint32_t> LastImagesAcquired{0};
  std::atomic<uint32_t> LastSeriesIndex{0};
  // The host's events (borrowed: the library sets and resets them, never closes them).
  std::atomic<HostEventHandle> driverEvent{nullptr};
  std::atomic<HostEventHandle> esdEvent{nullptr};
  std::atomic<HostEventHandle> overTempEvent{nullptr};
  std::atomic<HostEventHandle> acqStatusEvent{nullptr};
  std::atomic<HostEventHandle> saturationEvent{nullptr};
  std::atomic<HostEventHandle> phosphorEvent{nullptr};
  std::atomic<HostEventHandle> tecEvent{nullptr};
  std::atomic<HostEventHandle> frontEndEvent{nullptr};
  std::atomic<uint32_t> StepKind{0};  // 0 constant, 1 exponential, 2 logarithmic, 3 linear
  std::atomic<double> StepCoefficientA{1.0};
  std::atomic<double> StepCoefficientB{1.0};
  std::atomic<Micro *> Controller{nullptr};
  std::atomic<uint32_t> AcquisitionModeWord{0};
  std::atomic<uint32_t> EventTriggerMode{0};
  std::atomic<uint32_t> KeepSeriesIndex{0};  // per-image signalling: the accumulation progress is kept
  std::atomic<uint32_t> ProgressEventCounter{0};
  std::atomic<uint8_t> FirstGateFlag{0};
  std::atomic<uint8_t> StepTimesInPs{0};  // 1: the gate times of SetDDGTimes are in force
  std::atomic<uint8_t> OpticalWidth{0};
  // The library's own acquisition event, in a cell that Initialize owns; set after every progress
  // event. Null when none.
  std::atomic<platform::Event **> InternalEvent{nullptr};
};

// The records, one per camera index; created on first use and never destroyed (the detach and
// late device threads may still read them).
TDriverEventRecord &DriverEventRecord(uint32_t cameraIndex);
TDriverEventRecord *DriverEventRecords();

}  // namespace qpcam
