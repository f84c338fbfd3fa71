/* The simulator's control interface for tests and host developers: reload the ini, inject faults,
 * inspect the heads' memories and the requests they saw. Exported by libqpcam-sim.so, which both
 * front ends share. Keys of qpcam_sim_set are the fault keys of sim_bus.h and the run-time keys of
 * sim_analogue.h; keys of qpcam_sim_get: ProductID, VendorID, Release, Generation, Devnum,
 * FpgaConfigured, FpgaEraseCount, FpgaFlashSize, CoolingOn, CoolingCode, StatusBits, TimeoutMs (of
 * the last transfer), TraceCount, BulkOutSize, BulkInCount, Present, ExposureArmed (entries of the
 * armed exposure ring), ExposurePending (entries sent since the last arming and not armed),
 * ExposureControl (the control byte the ring was armed with), WriteProtected (the head EEPROM),
 * HeadIniLoaded, FpgaWriteCount, IRIGModulation (the byte request 210 last took, -1 never),
 * IRIGRequests, and on a ProductID 17 head CameraLinkMode, CameraLinkSetting, CameraLinkCount (-1
 * until written) and CameraLinkWrites (sim_camera_link.h); and of the cooler and clock:
 * SensorMilliC and SetPointMilliC (the model's sensor
 * and set point, in thousandths of a degree), CoolerRunning, ClockMs (the head's clock),
 * TimingChipTriggers, NakNext (transfers still to refuse). qpcam_sim_set also takes WriteProtect
 * (the head EEPROM), FpgaVersion, FpgaRevision, FailRegister, CorruptRegister, FailPortWrite, ClearFpgaWrites
 * (sim_bus.h), StaysAway, EraseFails and ProtectFails (sim_usb_head.h); both take the acquisition's keys and counters (sim_frame_source.h). The FPGA's
 * trigger registers add their own keys (sim_trigger_registers.h), the head's monitors theirs
 * (sim_supply_monitor.h), the gate control, DDG Lite and head-voltage devices theirs
 * (sim_gate_devices.h), the MCP gain DAC and the DDG Lite head's status request theirs
 * (sim_mcp_devices.h), a spectrograph its own (sim_spectrograph.h); qpcam_sim_get also gives SequencerBlockBytes (bytes that reached the
 * sequencer as blocks since the trace was cleared). */
#ifndef QPCAM_SIM_CONTROL_H
#define QPCAM_SIM_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QPCAM_SIM_EXPORT __attribute__((visibility("default")))

typedef struct QpSimTrace {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint32_t length;
  int32_t result;
} QpSimTrace;

/* Re-reads QPCAM_SIM_CONFIG; gives the number of USB heads. Handles opened before are dead. */
QPCAM_SIM_EXPORT int qpcam_sim_reload(void);
/* 0 when set, -1 for an unknown head or key. */
QPCAM_SIM_EXPORT int qpcam_sim_set(int head, const char *key, int64_t value);
/* -1 for an unknown head or key. */
QPCAM_SIM_EXPORT int64_t qpcam_sim_get(int head, const char *key);
QPCAM_SIM_EXPORT int qpcam_sim_trace(int head, uint32_t i, QpSimTrace *out);
/* The bytes an out transfer of the trace carried (at most its first 128); copies up to capacity
 * and gives their number, -1 for an unknown head or entry. */
QPCAM_SIM_EXPORT int qpcam_sim_trace_data(int head, uint32_t i, uint8_t *out, uint32_t capacity);
QPCAM_SIM_EXPORT void qpcam_sim_clear_trace(int head);
/* Reads (write 0) or writes an I2C EEPROM of a head directly; 0 on success. */
QPCAM_SIM_EXPORT int qpcam_sim_eeprom(int head, uint8_t device, uint32_t address, uint8_t *bytes,
                                      uint32_t length, int write);
/* A register of an I2C register device (the FPGA at 0x70 among them); -1 when there is none. */
QPCAM_SIM_EXPORT int qpcam_sim_register(int head, uint8_t device, uint8_t reg);
/* Queues data the head sends next on its data pipe; 0 on success. */
QPCAM_SIM_EXPORT int qpcam_sim_queue_bulk_in(int head, const uint8_t *bytes, uint32_t length);
/* The exposure ring of a head's FPGA: which 0 the armed ring (what the head runs), 1 the ring sent
 * since the last arming and not armed. Up to capacity exposure and delay times in seconds (either
 * pointer may be null); gives the number of entries, -1 for an unknown head. */
QPCAM_SIM_EXPORT int qpcam_sim_exposure_ring(int head, int which, double *exposures, double *delays,
                                             uint32_t capacity);
/* Write `index` (from 0, oldest first) of the FPGA's register write log: up to capacity bytes, the
 * register byte first; gives its length, -1 when there is none. qpcam_sim_get's FpgaWriteCount is
 * the log's length; qpcam_sim_set's ClearFpgaWrites empties it. */
QPCAM_SIM_EXPORT int qpcam_sim_fpga_write(int head, uint32_t index, uint8_t *out, uint32_t capacity);
/* Line `index` (from 0, in the order they ran) that a ProductID 15 head's T564 delay generator
 * ran (sim_gate_devices.h): up to capacity - 1 bytes and a terminator, its command count; gives the
 * line's length, -1 for an unknown head or index. */
QPCAM_SIM_EXPORT int32_t qpcam_sim_ddg_line(int head, uint32_t index, char *out, uint32_t capacity, uint32_t *commands);
/* Copies up to capacity bytes of the FPGA's configuration EEPROM; gives its size. */
QPCAM_SIM_EXPORT uint32_t qpcam_sim_fpga_flash(int head, uint8_t *out, uint32_t capacity);
/* The word a DAC (devices 12, 13, 64, 65) last took with a command; -1 when none (or no DAC). */
QPCAM_SIM_EXPORT int32_t qpcam_sim_dac(int head, uint8_t device, uint8_t command);
/* Register r (0 to 7) of the analogue front end written through FPGA register 200 (frontEnd 0) or
 * 210 (frontEnd 1); -1 when never written. */
QPCAM_SIM_EXPORT int32_t qpcam_sim_front_end(int head, uint32_t frontEnd, uint32_t r);
/* Up to capacity values of the last write to the FPGA register file whose first register was
 * first (a block [first, values...] or a single register); gives their number. */
QPCAM_SIM_EXPORT uint32_t qpcam_sim_fpga_block(int head, uint8_t first, uint8_t *out, uint32_t capacity);
/* The sequencer's memories behind the FPGA register file: section 0 the pattern memory (3,072
 * bytes, 512 words of 6), sections 1 to 5 the loop levels (512 bytes, 128 words of 4). Copies up to
 * capacity bytes; gives the section's size, -1 for an unknown head or section. */
QPCAM_SIM_EXPORT int64_t qpcam_sim_sequencer(int head, int section, uint8_t *out, uint32_t capacity);
/* Two-byte writes [reg, value] of the FPGA register file since the trace was last cleared: copies
 * the values of up to capacity of the first 4,096; gives their number, -1 for an unknown head. */
QPCAM_SIM_EXPORT int64_t qpcam_sim_fpga_history(int head, uint8_t reg, uint8_t *out, uint32_t capacity);
/* The four bytes of a row of the timing chip (device 113); 0 on success. */
QPCAM_SIM_EXPORT int qpcam_sim_timing_row(int head, uint8_t row, uint8_t *out4);

/* Write `index` (from 0, oldest first) that a device of sim_io_devices.h took (the fan controller
 * 31, the thermostats 74 and 75, the DAC 48, the expanders 56 and 59), a DAC of sim_analogue.h
 * (12, 13, 64, 65) or an MCP gain DAC of sim_mcp_devices.h (96, 97, 72): up to capacity bytes; gives
 * its length, -1 when there is none. */
QPCAM_SIM_EXPORT int qpcam_sim_device_write(int head, uint8_t device, uint32_t index, uint8_t *out, uint32_t capacity);
QPCAM_SIM_EXPORT int qpcam_sim_pci_device_write(int card, uint8_t device, uint32_t index, uint8_t *out,
                                                uint32_t capacity);

/* The PCI cards (card 0 answers "\\.\QPCAM1"; keys in sim_pci_card.h). */
QPCAM_SIM_EXPORT int qpcam_sim_pci_count(void);
/* 0 when set, -1 for an unknown card or key. */
QPCAM_SIM_EXPORT int qpcam_sim_pci_set(int card, const char *key, int64_t value);
/* The card's keys and its counters: Held, RegisterReads, RegisterWrites (register and mailbox
 * requests), Opens, Closes, Configured, Resets, DriverResets,
 * CounterResets, Commands, ChecksumErrors, OpcodeN (commands of opcode N), ProgramAddress,
 * ProgramEntry, DataAddress, ImageAccepted, HeadValue, Power, DmaSize, DmaAddress0/1, Locked0/1,
 * TableValid0/1, TableEntries0/1, MappedBytes, Acquiring, FramesWritten, FramesDelivered,
 * EventsDropped, Stops, GateSteps, InterruptsMasked, InterruptMasks, BusNs (time spent writing
 * frames), HeadType, StorageMode, TriggerMode, StatusEnable, UserEvent, EventsRegistered,
 * TransferStart0/1, ShutterMode, Parameter0..6, CardValue0..2 (the photon-counting values the driver
 * was last given), LastError, FramePixels. -1 for an unknown card or
 * key. qpcam_sim_pci_set's Trigger fires external triggers. */
QPCAM_SIM_EXPORT int64_t qpcam_sim_pci_get(int card, const char *key);
/* The same two for the head behind a card, and the clearing of its write record. qpcam_sim_pci_set
 * also takes the head's keys of its monitors (sim_supply_monitor.h), its analogue keys and
 * NakDevice. */
QPCAM_SIM_EXPORT int64_t qpcam_sim_pci_sequencer(int card, int section, uint8_t *out, uint32_t capacity);
QPCAM_SIM_EXPORT int64_t qpcam_sim_pci_fpga_history(int card, uint8_t reg, uint8_t *out, uint32_t capacity);
QPCAM_SIM_EXPORT void qpcam_sim_pci_clear_history(int card);
/* A register of a device on the card's head (-1 when there is none), and the FPGA register file's
 * last block from a first register, as qpcam_sim_register and qpcam_sim_fpga_block. */
QPCAM_SIM_EXPORT int qpcam_sim_pci_head_register(int card, uint8_t device, uint8_t reg);
QPCAM_SIM_EXPORT uint32_t qpcam_sim_pci_fpga_block(int card, uint8_t first, uint8_t *out, uint32_t capacity);
/* Reads (write 0) or writes an operation register (0 to 16) as memory, past the card's logic. */
QPCAM_SIM_EXPORT int qpcam_sim_pci_register(int card, uint32_t index, uint32_t *value, int write);
/* What the card received ("ProgramText", "ProgramData", "ProgramName", "Image", "ImageName",
 * "PageTable0", "PageTable1", "Geometry", "Setup7", "Setup9", "Setup25") and the last frame it
 * wrote ("Frame", 32-bit pixels) and why the last start wrote none ("Refusal", text): copies up to capacity bytes, gives the full size; -1 for an
 * unknown card or name. */
QPCAM_SIM_EXPORT int64_t qpcam_sim_pci_received(int card, const char *what, uint8_t *out, uint32_t capacity);
/* Puts a progress block (five words) and sets driver event 1 or 2; 0 on success. */
QPCAM_SIM_EXPORT int qpcam_sim_pci_progress(int card, const uint32_t *words, uint32_t event);
/* Sets one of the library's ten driver events; 0 on success. */
QPCAM_SIM_EXPORT int qpcam_sim_pci_event(int card, uint32_t index);
/* A card in manual mode: writes up to count frames of the running acquisition now, on the caller's
 * thread; gives how many it wrote (-1 for an unknown card). */
QPCAM_SIM_EXPORT int64_t qpcam_sim_pci_frames(int card, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
