// What the device threads of both transports do with every acquisition event: keep it in the
// camera's event record, post error codes to the host's window, keep the camera's last acquisition
// error and temperature status, and step the gate of a head whose gate the library steps (head
// type 5). The start of an acquisition re-sends the starting gate times.
//
// Threads: NotifyAcquisitionEvent runs on the camera's device event thread, ApplyInitialGateTimes
// on the caller of the device's start; neither takes a lock (each camera's record is written only
// by its own event thread and by the set-up before the acquisition starts).
#pragma once

#include <cstdint>

namespace qpcam {

class Device;
class Micro;
struct TDriverEventRecord;

// The camera's own FPGA gate, which the controller above the transport installs. Null: the times
// are not sent (logged). The external generator on the GPIB bus is called directly.
struct GateSteppingSeams {
  // The camera's own FPGA gate (delay-generator kind 3); -9999.0 leaves the first time as it is.
  uint32_t (*setFPGAGateTimes)(Micro *controller, double first, double delay, double width,
                               uint8_t opticalWidth) = nullptr;
};
GateSteppingSeams &DelayGeneratorSeams();

// code: 0 for progress, else the status code; imagesAcquired: the running image count;
// seriesIndex: the accumulation progress of the current image.
void NotifyAcquisitionEvent(uint32_t code, uint32_t imagesAcquired, uint32_t seriesIndex, int32_t cameraIndex);

// Head type 5: the starting gate delay and width go to the delay generator.
void ApplyInitialGateTimes(Device &device);

// The increment of the gate delay for image count n under the record's step rule (ps), as the
// gate stepping applies it.
double GateStepIncrement(uint32_t stepKind, double a, double b, uint32_t n);

}  // namespace qpcam
