// The simulated USB bus: the heads the simulator's ini describes, shared by both front ends
// (libcyuser.so and the libusb 0.1 build) and by the test control interface.
//
// The ini is the file named by QPCAM_SIM_CONFIG; without it, simulator.ini beside the simulator
// (config/simulator.ini: one USB head with ProductID 5 and running firmware), and without that the
// same head built in. Keys of [Simulator]: Cameras (1 to 8). Keys of [CameraN]:
//   Transport = USB          only USB heads are on this bus
//   ProductID = 5            the id the camera firmware enumerates with
//   Serial = 12345
//   HeadIni = head5.ini      the head EEPROM's contents written as a head ini: the library's own
//                            head-ini reader and image writer make the image, from EEPROM byte 8
//   Noise                    read by the parts of the simulator that use it
//   VendorID = 0x51C0        the maker's id (the library's "USBVendorID" setting must match)
//   Release = 0x0080         the device release once the camera firmware runs (the library
//                            takes 64 to 128 as running firmware and loads none)
//   PacketSize = 512         the bulk endpoints' maximum packet size
//   Boot = none              FX2: a bare FX2 (0x04B4/0x8613) that needs its firmware;
//                            FX2Camera: an FX2 that enumerates with the camera's ids and
//                            release 0 and needs its firmware; FX3: the FX3 boot loader
//                            (0x04B4/243)
//   EepromImage =            a binary file loaded at byte 0 of the head EEPROM (0x51; 0x52 on
//                            ProductIDs 7 and 8), for raw images (erased, unknown version, wrong
//                            tag); a HeadIni is written over it
//   UnlockText = ...         the 16 characters that requests 193 and 194 must carry
//   WriteProtect = 0         EEPROMs start write protected; a protected EEPROM keeps its bytes and
//                            withholds the acknowledge. Requests 193 / 194 unlock and lock; on
//                            ProductIDs 17 and 18 so does device 47 (written 0, 0 / 0, 255)
//   FpgaVersion = 0          FPGA register file registers 0 and 255
//   FpgaRevision = 0
//   IRIG = 0                 1: the head decodes an IRIG time code; request 210 (one byte, host to
//                            device) sets its modulation, other heads stall it
//   AmplitudeHeadroom = 100  ProductIDs 5 and 12: the vertical clock's voltage headroom that
//                            device 47 register 1 reads (25 per amplitude level above the first)
//   Spectrograph =           a spectrograph on the head's bus, from its description file
//                            (sim_spectrograph.h)
// Fault injection (also settable at run time through sim_control.h):
//   Plugged = 1              0: the head is unplugged
//   ReenumerateCount = 2     device-count queries during which a restarting head is absent
//   NakDevice = -1           an I2C address that never acknowledges (on both buses)
//   LateAckDevice = -1       an I2C address that acknowledges only on the second status read
//   FpgaBootFails = 0        1: the configuration pin never reads 1
//   LoaderAnswersZero = 0    1: the two-stage loader's check answers 0
//   BandwidthByte = 0        the byte request 187 answers (22: the long FPGA erase)
//   FeatureByte = 1          byte 4 of the revision reply (0: no external I2C bus); the external
//                            bus (requests 208 and 209) has register devices of its own at every
//                            address
//   NakExposureTag = -1      an exposure-table tag (243 to 247) of the FPGA whose bursts get no
//                            acknowledge
//   FailRegister = -1        an FPGA register whose writes get no acknowledge (and change nothing)
//   CorruptRegister = -1     an FPGA register whose read-back answers its bytes inverted
//   FailPortWrite = 0        n: the n-th data write to the FPGA's port (a write that is not a
//                            two-byte register write, after the port rewind of register 27) stalls
//                            and the FPGA takes none of it; once, then writes pass again (0: none)
//   ClearFpgaWrites          run time only: empties the FPGA's write log (qpcam_sim_fpga_write)
//   Timeouts = 0             run time only: the next n transfers time out
//   FaultAfter = 0           run time only: the next n vendor requests pass untouched by Timeouts
//                            and NakDevice, so that a burst of several pieces breaks midway
// The analogue devices, the cooler, the head's clock and the FPGA register file's further keys are
// described in sim_analogue.h; the gate control, the DDG Lite, the head-voltage DACs, request 188 and
// the failing FPGA register in sim_gate_devices.h; the fan controller, thermostats, output DAC and
// I/O port expanders in sim_io_devices.h; the additional-data and sensor compensation EEPROMs'
// images and their write fault in sim_store_eeproms.h; the pots and rail monitors in sim_pots.h;
// the acquisition's keys (time scale, trailer, FIFO, defects
// and their faults) in sim_frame_source.h; the head's sequencer clock is the CrystalSpeed of its
// HeadIni. ProductID = 4607 is a trigger board: a libusb device that the user library does not list
// ([Simulator] TriggerBoards adds boards of their own: sim_trigger_board.h). The 1-Wire bridge and
// its chips on a head's bus: sim_one_wire.h. Paths in the ini are relative to the ini's folder.
// A [CameraN] with Transport = PCI is a PCI card instead (the k-th of them answers "\\.\QPCAMk");
// its keys are in sim_pci_card.h, and its head's I2C devices take the head keys above.
//
// Threads: one mutex guards every head, the card list and the handle table; the front ends take it
// per call. A card guards itself; the bus lends it out as a shared pointer, so a card stays alive
// while a driver handle holds it, also across a reload.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim_pci_card.h"
#include "sim_usb_head.h"

namespace qpsim {

class SimBus {
 public:
  static SimBus &Instance();

  std::mutex &mutex() { return mutex_; }

  // Everything below with mutex() held.
  void Reload();
  // Changes at every reload, so that records kept for the old heads are never taken for new ones.
  uint32_t epoch() const { return epoch_; }
  size_t head_count() const { return heads_.size(); }
  SimUsbHead *head(size_t i) { return i < heads_.size() ? heads_[i].get() : nullptr; }
  size_t card_count() const { return cards_.size(); }
  std::shared_ptr<SimPciCard> card(size_t i) { return i < cards_.size() ? cards_[i] : nullptr; }
  // The heads a device-count query sees now, in bus order; gives each newly appeared head a device
  // number, as a real bus does.
  std::vector<SimUsbHead *> Enumerate();
  // The head at position n of what the last enumeration saw (null when out of range).
  SimUsbHead *Enumerated(uint32_t n) { return n < lastSeen_.size() ? lastSeen_[n] : nullptr; }

  // Handles of the user-library front end.
  uint32_t OpenHandle(SimUsbHead *head);
  void CloseHandle(uint32_t handle);
  // The head of a live handle; null when the handle is unknown or its head re-enumerated since.
  SimUsbHead *ByHandle(uint32_t handle, bool *gone);
  // The user library's refresh: a handle whose head re-enumerated and is present again follows it,
  // as the driver re-attaches a handle to the device that came back.
  void Rebind(uint32_t handle);

 private:
  SimBus();

  struct Handle {
    SimUsbHead *head;
    uint32_t generation;
  };

  std::mutex mutex_;
  std::vector<std::unique_ptr<SimUsbHead>> heads_;
  std::vector<std::shared_ptr<SimPciCard>> cards_;
  std::vector<SimUsbHead *> lastSeen_;
  std::map<SimUsbHead *, uint32_t> seenGeneration_;
  std::map<uint32_t, Handle> handles_;
  uint32_t nextHandle_ = 1;
  uint32_t epoch_ = 0;
  uint8_t nextDevnum_ = 2;
};

}  // namespace qpsim
