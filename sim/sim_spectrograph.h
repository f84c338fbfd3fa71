// A spectrograph on a simulated head's internal I2C bus (the USB head's or the one behind a PCI
// card), described by a file that the head's [CameraN] names with "Spectrograph = spect.ini"
// (relative to the simulator's ini). Its parts:
//   - the configuration memory: banked (devices 104 to 111, bank b at 104 + b, byte registers) or
//     one block (device 83, bank b at byte 256 b; a ProductID 1 head), filled from the file; the
//     position registers in it (the drive step at bank 0 register 234, the wavelength at 238, the
//     aperture index at bank 1 register 0, the park flag at bank 3 register 16) keep what the
//     library writes as long as the simulator runs;
//   - older units ("Protocol = Old"): the I/O controller at device 16, taking one-byte latch writes
//     (top two bits 01 port 1 aperture, 10 port 2 wavelength, 00 port 4 shutter and turret, 11 port
//     8 grating sensors) and answering one-byte reads with the inputs of the port written last; a
//     rising step output (bit 0) of ports 1 and 2 is one step, two with the halve bit (5), upwards
//     with the up bit (4). A PCI card carries out the controller-card stepper commands 32 and 34 as
//     such latch writes;
//   - newer units ("Protocol = New"): the motor controller at 16 (register 0 its version, 1 or 2;
//     parameters at 1 to 12 and 21 to 32, commands as one-byte writes) and its status device at 17
//     (register 1 the wavelength drive's hole-1 sensor, sensor 2, upper and lower limit in bits 0 to
//     3, register 33 the aperture drive's two sensors, register 195 the moving byte) whose port
//     commands (0/1 port 2, 32/33 port 1, 64/65 port 4, 96 port 8) select what a one-byte read gives;
//     both ramp programs are decoded, with stop modes 1 to 4 (leave hole 1, reach it, reach sensor 2,
//     leave it). A move runs at once and then reads as moving for 1 + steps / 4000 status reads;
//   - the drives: the wavelength drive with limit switches, a hole-1 flag (sensor 1 on at and above
//     its edge), a sensor-2 hole once per worm turn and a fault input; the aperture drive with the
//     same two sensors; a four-grating turret whose active-low sensors read only while powered (on
//     older units) and that reads busy for the next two port reads after each advance; the shutter.
//
// The file's sections and keys (defaults in sim_spectrograph.cpp):
//   [Spectrograph] Memory = Banked | Block | None, Protocol = Old | New, ControllerVersion = 2 (what
//     device 16 register 0 reads; more than 9 marks a block unit on a ProductID 1 head), Grating = 1,
//     Shutter = 0;
//   [Memory] the memory's fields (StructureVersion text, Gratings, LinesPerMm1..4, Blaze1..4,
//     Offset1..4, DetectorOffset, FocalLength, AngularDeviation, FocalPlaneTilt, MaxPos, MinPos,
//     Polynomial1..20, Worm1..3, Apertures, Position1..8, Label1..16, MinDummies, MinApertureDummies,
//     PulseDelay, SensorFix, Step, Wavelength, Aperture, Park) and [MemoryWave], [MemoryAperture] the
//     search parameters by their ini names (HOLE1FINDDIST ... SETDELTA);
//   [Drives] WavePosition, WaveFlagEdge, WaveHolePeriod, WaveHoleWidth, WaveLowerLimit,
//     WaveUpperLimit, AperturePosition, ApertureFlagEdge, ApertureHolePeriod, ApertureHoleWidth.
// Faults (in [Spectrograph], and at run time through qpcam_sim_set / qpcam_sim_pci_set):
//   SpectStuckMotor = 0      1: a motor that never stops (the moving byte stays set)
//   SpectWaveFault = 0       1: the wavelength drive's fault input is set
//   SpectWaveOnLimit = 0     1: the wavelength drive stands on its lower limit, 2: on its upper
//   SpectTurretBusy = 0      1: the turret stays busy
//   SpectHoleMissing = 0     1: neither drive's sensor-2 hole is ever seen
//   SpectGratingSensors = -1 the four turret sensors' bits as they read (bit k sensor k), whatever
//                            grating the turret stands at (-1: the turret's own)
//   a status device that does not acknowledge: NakDevice = 17 (sim_bus.h).
// Run-time keys of qpcam_sim_get / qpcam_sim_pci_get: SpectWavePosition, SpectAperturePosition,
// SpectGrating, SpectStoredStep (bank 0 register 234 as a 32-bit value), SpectStoredAperture,
// SpectParkFlag, SpectMoves (moves of the motor controller), SpectPulses0 / SpectPulses1 (the last
// move's controller steps of motor 0 / 1), SpectLatchWrites, SpectWaveTravel (steps the wavelength
// drive moved, either way); qpcam_sim_set also takes
// ClearSpectWrites, which empties the write record of device 16 (qpcam_sim_device_write).
//
// Threads: called with the head's lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qpsim {

class SimUsbHead;

// Puts the spectrograph the file describes on the head's bus (nothing for an empty path).
void InstallSpectrograph(SimUsbHead &head, const std::string &descriptionPath);
// A PCI card's stepper commands 32 and 34 (their block words) as latch writes to the device.
void CarryOutStepperCommand(SimUsbHead &head, uint32_t opcode, uint32_t device, const std::vector<uint32_t> &block);
bool SetSpectrographKey(SimUsbHead &head, const char *key, int64_t value);
bool GetSpectrographKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
