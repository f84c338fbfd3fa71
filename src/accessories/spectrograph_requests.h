// The work behind the spectrograph exports that is more than one operation of TSpectrograph: the
// configuration request with its pacing, the record's getters and the register access of service
// tools. Same result codes as TSpectrograph.
#pragma once

#include <cstdint>

#include "accessories/spectrograph.h"

namespace qpcam::spect {

// A USB camera reads its configuration without the 25 ms pauses.
uint32_t ReadConfiguration(TSpectrograph &spectrograph, const char *path, bool usbCamera);
uint32_t ResetGrating(TSpectrograph &spectrograph);
uint32_t GetNumberGratings(TSpectrograph &spectrograph, int32_t &number);
// Outputs 0 first; kNoUnit, kOutOfRange.
uint32_t GetGratingInfo(TSpectrograph *spectrograph, int32_t grating, float &lines, float &blaze);
// RC_SUCCESS.
uint32_t GetNumberApertures(TSpectrograph &spectrograph, int32_t &number);
// At most length - 1 characters.
uint32_t GetApertureLabel(TSpectrograph &spectrograph, int32_t aperture, char *label, int32_t length);
// RC_SUCCESS.
uint32_t GetResetParameters(TSpectrograph &spectrograph, int32_t motor, int32_t &mindum, int32_t &maxdum,
                            int32_t &delta);
uint32_t GetStructureVersion(TSpectrograph &spectrograph, int32_t &version);
// Outputs 0 first; 99 without a unit.
uint32_t GetOpticalParams(TSpectrograph *spectrograph, float &focalLength, float &angularDeviation, float &tilt);

// Register access of service tools (device 1 to 127 and the registers within 255: the exports
// check). Reads run unpaced on a USB camera.
uint32_t WriteIntRegister(TSpectrograph &spectrograph, int32_t value, uint8_t device, uint8_t reg);
uint32_t WriteFloatRegister(TSpectrograph &spectrograph, float value, uint8_t device, uint8_t reg);
uint32_t WriteStringRegisters(TSpectrograph &spectrograph, const char *text, int32_t length, uint8_t device, uint8_t reg);
uint32_t ReadIntRegister(TSpectrograph &spectrograph, int32_t &value, uint8_t device, uint8_t reg, bool usbCamera);
uint32_t ReadFloatRegister(TSpectrograph &spectrograph, float &value, uint8_t device, uint8_t reg, bool usbCamera);
uint32_t ReadStringRegisters(TSpectrograph &spectrograph, char *buffer, int32_t maximum, uint8_t device, uint8_t reg,
                             bool usbCamera);

// The exports that reach the motor controller directly (the caller holds ApiLock). A wavelength
// move that ran from a known stored step moves the stored step; one whose motor never came to rest
// makes it unknown.
uint32_t RampMoveAndTrack(TSpectrograph &spectrograph, uint8_t address, int32_t steps, int32_t mindum, int32_t maxdum,
                          int32_t delta, bool halve, bool up, int32_t motor, int32_t *ramp, int32_t *constant,
                          int32_t mode, bool (*stillUsable)());
// RC_SUCCESS.
uint32_t IsMoving(TSpectrograph &spectrograph, int32_t motor, int32_t &moving);

}  // namespace qpcam::spect
