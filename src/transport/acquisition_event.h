// What the device threads of both transports do with every acquisition event they receive: the
// camera's event record takes the progress, a gate-stepping head moves its gate on, the FPGA head's
// series-end pulse, the host's window gets the error codes, and the camera keeps its last
// acquisition error and temperature status. ApplyInitialGateTimes is the gate's start, called by the
// devices' StartAcquisition.
//
// Threads: NotifyAcquisitionEvent runs on a device's event thread (one per camera), without a lock:
// each camera's record is written only by its own thread and by the set-up before an acquisition.
#pragma once

#include <cstdint>

#include "transport/driver_event_record.h"

namespace qpcam {

class Micro;

// The delay generators the gate stepping drives, built with the intensifier subsystem. Null: the
// times are not sent (the record's gate delay still moves on).
struct GateStepSeams {
  // The external delay generator on the GPIB bus (times in ps; delayOnly: the width is not sent).
  void (*sendExternalDDGTimes)(TDriverEventRecord &record, double delayPs, double widthPs, uint8_t delayOnly) = nullptr;
  // The camera's own FPGA gate (delay-generator kind 3); a first time of -9999.0 leaves it as it is.
  void (*setFPGAGateTimes)(Micro *controller, double first, double delayPs, double widthPs, uint8_t optical) = nullptr;
};
GateStepSeams &AcquisitionGateSeams();

// status code (0 for progress), images completed, accumulations of the current image, camera.
void NotifyAcquisitionEvent(uint32_t code, uint32_t imagesAcquired, uint32_t seriesIndex, int32_t cameraIndex);

// A head of type 5: sends the starting gate delay and width of the camera's record.
void ApplyInitialGateTimes(int32_t cameraIndex);

}  // namespace qpcam
