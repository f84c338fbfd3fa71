/*
 * Lets a test reach into the running simulator through plain C calls: reload the bus, set and read
 * keys by name, inject events and copy out what heads and cards recorded. Calls on a USB head hold
 * the bus mutex from lookup to return, so a reload cannot replace the head midway. Calls on a PCI
 * card hold it just for the lookup, then work on a shared pointer and reach the head behind the
 * card through WithHead. A call with a result answers a missing head or card with -1, or with 0 if
 * its result is unsigned.
 */
#include "sim_control.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim_bus.h"
#include "sim_io_devices.h"
#include "sim_spectrograph.h"
#include "sim_trigger_registers.h"

using qpsim::SimBus;
using qpsim::SimCameraLink;
using qpsim::SimUsbHead;

namespace {

// Case is ignored, and a null key matches no name.
bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// The lock ends with this function. The returned pointer is a share of its own, so the card
// outlives a reload that drops it from the bus; a bad index gives null.
std::shared_ptr<qpsim::SimPciCard> Card(int card) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  return card < 0 ? nullptr : SimBus::Instance().card(static_cast<size_t>(card));
}

}  // namespace

extern "C" {

// The answer counts USB heads alone; qpcam_sim_pci_count gives the cards. Head and card indexes
// used by the other calls refer to the lists as the latest reload left them.
int qpcam_sim_reload(void) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimBus::Instance().Reload();
  return static_cast<int>(SimBus::Instance().head_count());
}

// The first branch that knows the key takes it, so a name added higher up hides the same name in a
// helper further down. Values are narrowed by plain casts: BandwidthByte 278 is stored as 22, and
// Timeouts -1 becomes 4294967295. The frame source is asked last, and its refusal makes the key
// unknown (-1).
int qpcam_sim_set(int head, const char *key, int64_t value) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h) return -1;
  // Some keys change just this config and some just a live object. NakExposureTag, FailRegister,
  // CorruptRegister and FailPortWrite change both through one chained assignment, which hands the
  // live object the value already cast for the config, so the two agree.
  qpsim::SimHeadConfig &c = h->config();
  if (Is(key, "Plugged")) h->Plug(value != 0);
  else if (Is(key, "Timeouts")) h->set_pending_timeouts(static_cast<uint32_t>(value));
  else if (Is(key, "ReenumerateCount")) c.reenumerateCount = static_cast<uint32_t>(value);
  else if (Is(key, "NakDevice")) c.nakDevice = static_cast<int32_t>(value);
  else if (Is(key, "LateAckDevice")) c.lateAckDevice = static_cast<int32_t>(value);
  else if (Is(key, "FpgaBootFails")) h->fpga().set_boot_fails(value != 0);
  else if (Is(key, "LoaderAnswersZero")) c.loaderAnswersZero = value != 0;
  else if (Is(key, "BandwidthByte")) c.bandwidthByte = static_cast<uint8_t>(value);
  else if (Is(key, "FeatureByte")) c.revision[4] = static_cast<uint8_t>(value);
  else if (Is(key, "IntensifierStatus")) {
    // Storing the status is not enough here: the frame source is also told that it changed, once
    // the new value is in place.
    c.intensifierStatus = static_cast<uint8_t>(value);
    h->frames()->MarkIntensifierChange();
  }
  else if (Is(key, "FaultAfter")) h->set_fault_delay(static_cast<uint32_t>(value));
  else if (Is(key, "WriteProtect")) h->HeadEeprom()->set_protected(value != 0);
  else if (Is(key, "FpgaVersion") || Is(key, "FpgaRevision")) {
    // The two keys are registers 0 and 255 of the register file, so they are set by a register
    // write of address and value: FpgaVersion 7 sends {0, 7}, FpgaRevision 7 sends {255, 7}.
    const uint8_t write[2] = {static_cast<uint8_t>(Is(key, "FpgaVersion") ? 0 : 255), static_cast<uint8_t>(value)};
    h->fpga().Write(write, 2);
  }
  else if (Is(key, "NakExposureTag")) h->fpga().exposure().nakTag = c.nakExposureTag = static_cast<int32_t>(value);
  else if (Is(key, "FailRegister")) h->fpga().set_fail_register(c.failRegister = static_cast<int32_t>(value));
  else if (Is(key, "CorruptRegister")) h->fpga().set_corrupt_register(c.corruptRegister = static_cast<int32_t>(value));
  else if (Is(key, "ClearFpgaWrites")) h->fpga().ClearWriteLog();
  else if (Is(key, "FailPortWrite")) h->set_fail_port_write(c.failPortWrite = static_cast<uint32_t>(value));
  else if (qpsim::SetTriggerBoardKey(*h, key, value)) {}
  else if (qpsim::SetOneWireKey(*h, key, value)) {}
  else if (Is(key, "StaysAway")) h->set_stays_away(value != 0);
  else if (Is(key, "EraseFails")) c.eraseFails = value != 0;
  else if (Is(key, "ProtectFails")) c.protectFails = value != 0;
  else if (qpsim::SetTriggerKey(*h, key, value)) {}
  else if (qpsim::SetSupplyKey(*h, key, value)) {}
  else if (qpsim::SetGateKey(*h, key, value)) {}
  else if (qpsim::SetMcpKey(*h, key, value)) {}
  else if (qpsim::SetAnalogueKey(*h, key, value)) {}
  else if (qpsim::SetIODeviceKey(*h, key, value)) {}
  else if (qpsim::SetStoreKey(*h, key, value)) {}
  else if (qpsim::SetSpectrographKey(*h, key, value)) {}
  else if (!h->frames()->Set(key, value)) return -1;
  return 0;
}

// An unknown key answers -1, but so can a known one whose value is -1, such as CameraLinkMode
// before the library has written the mode register. A test that must tell these apart needs a
// second key, here CameraLinkWrites, which is 0 until then.
int64_t qpcam_sim_get(int head, const char *key) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h) return -1;
  if (Is(key, "ProductID")) return h->productId();
  if (Is(key, "VendorID")) return h->vendorId();
  if (Is(key, "Release")) return h->release();
  if (Is(key, "Generation")) return h->generation();
  if (Is(key, "Devnum")) return h->devnum();
  if (Is(key, "Present")) return h->present();
  if (Is(key, "FpgaConfigured")) return h->fpga().configured();
  if (Is(key, "FpgaEraseCount")) return h->fpga().erase_count();
  if (Is(key, "FpgaFlashSize")) return static_cast<int64_t>(h->fpga().flash().size());
  if (Is(key, "CoolingOn")) return h->coolingOn();
  if (Is(key, "CoolingCode")) return h->coolingCode();
  if (Is(key, "StatusBits")) return h->statusBits();
  if (Is(key, "TimeoutMs")) return h->timeoutMs();
  if (Is(key, "BulkInCount")) return h->bulkInCount();
  if (Is(key, "TraceCount")) return static_cast<int64_t>(h->trace().size());
  if (Is(key, "BulkOutSize")) return static_cast<int64_t>(h->bulkOutData().size());
  if (Is(key, "WriteProtected")) return h->HeadEeprom()->is_protected();
  if (Is(key, "HeadIniLoaded")) return h->headIniLoaded();
  if (Is(key, "FpgaWriteCount")) return static_cast<int64_t>(h->fpga().write_log().size());
  if (Is(key, "IRIGModulation")) return h->irigModulation();
  if (Is(key, "IRIGRequests")) return h->irigRequests();
  // On a head without the interface the link is null, and the CameraLink keys fall through to the
  // lookups below instead of being answered here.
  if (const SimCameraLink *link = h->cameraLink()) {
    if (Is(key, "CameraLinkMode")) return link->mode();
    if (Is(key, "CameraLinkSetting")) return link->setting();
    if (Is(key, "CameraLinkCount")) return link->count();
    if (Is(key, "CameraLinkWrites")) return link->writes();
  }
  // Both exposure rings are asked for with the head's clock period. These keys give just the entry
  // counts and the control value; the times come from qpcam_sim_exposure_ring.
  const double period = h->clockPeriodNs();
  if (Is(key, "ExposureArmed")) return static_cast<int64_t>(h->fpga().exposure().Armed(period).exposures.size());
  if (Is(key, "ExposurePending")) return static_cast<int64_t>(h->fpga().exposure().Pending(period).exposures.size());
  if (Is(key, "ExposureControl")) return h->fpga().exposure().Armed(period).control;
  // Here and below, the helper's return value says whether it knows the key and the number arrives
  // through the reference. The condition tests the former, so a known key whose value is 0 is
  // still answered with 0 and does not fall through.
  if (int64_t value = 0; qpsim::GetTriggerBoardKey(*h, key, value)) return value;
  if (int64_t value = 0; qpsim::GetOneWireKey(*h, key, value)) return value;
  if (int64_t value = 0; qpsim::GetTriggerKey(*h, key, value)) return value;
  if (int64_t value = 0; qpsim::GetSupplyKey(*h, key, value)) return value;
  if (Is(key, "SequencerBlockBytes")) return static_cast<int64_t>(h->fpga().sequencer_block_bytes());
  if (int64_t value = 0; qpsim::GetGateKey(*h, key, value)) return value;
  if (int64_t value = 0; qpsim::GetMcpKey(*h, key, value)) return value;
  if (int64_t v = 0; qpsim::GetAnalogueKey(*h, key, v)) return v;
  if (int64_t v = 0; qpsim::GetIODeviceKey(*h, key, v)) return v;
  if (int64_t v = 0; qpsim::GetStoreKey(*h, key, v)) return v;
  if (int64_t v = 0; qpsim::GetSpectrographKey(*h, key, v)) return v;
  int64_t value = -1;
  if (h->frames()->Get(key, &value)) return value;
  return -1;
}

// Valid indexes run from 0 to TraceCount - 1, and out is left untouched on failure. The struct has
// no payload; qpcam_sim_trace_data takes the same index for that.
int qpcam_sim_trace(int head, uint32_t i, QpSimTrace *out) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h || !out || i >= h->trace().size()) return -1;
  const qpsim::SimTraceEntry &e = h->trace()[i];
  *out = {e.requestType, e.request, e.value, e.index, e.length, e.result};
  return 0;
}

// The answer is the full payload size, even if less was copied: 64 bytes with a capacity of 16
// copy 16 and answer 64. A null out just asks for the size. An entry without data answers 0, a bad
// index -1.
int qpcam_sim_trace_data(int head, uint32_t i, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h || i >= h->trace().size()) return -1;
  const std::vector<uint8_t> &data = h->trace()[i].data;
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (out && !data.empty()) std::memcpy(out, data.data(), std::min<size_t>(capacity, data.size()));
  return static_cast<int>(data.size());
}

// The FPGA's register history is cleared along with the trace, so a test that starts afresh here
// loses both records. An unknown head is ignored.
void qpcam_sim_clear_trace(int head) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  if (SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head))) {
    h->ClearTrace();
    h->fpga().ClearHistory();
  }
}

// The buffer is the source when write is nonzero and the destination otherwise. A null buffer is
// refused even for length 0.
int qpcam_sim_eeprom(int head, uint8_t device, uint32_t address, uint8_t *bytes, uint32_t length, int write) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  qpsim::SimEeprom *e = h ? h->Eeprom(device) : nullptr;
  if (!e || !bytes) return -1;
  if (write) {
    // A test may plant bytes in a protected EEPROM, so protection is lifted for this one write and
    // then put back as it was. The bus mutex is held throughout, so calls that take it do not see
    // the EEPROM unprotected.
    bool was = e->is_protected();
    e->set_protected(false);
    e->WriteAt(address, bytes, length);
    e->set_protected(was);
  } else {
    e->ReadAt(address, bytes, length);
  }
  return 0;
}

// Register values are 0 to 255, so -1 clearly marks a missing head, an address without a device or
// a register the device does not answer.
int qpcam_sim_register(int head, uint8_t device, uint8_t reg) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  qpsim::SimI2CDevice *d = h ? h->Device(device) : nullptr;
  uint8_t v = 0;
  if (!d || !d->ReadRegister(reg, &v)) return -1;
  return v;
}

int qpcam_sim_queue_bulk_in(int head, const uint8_t *bytes, uint32_t length) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  // A null pointer is accepted when length is 0.
  if (!h || (!bytes && length)) return -1;
  h->QueueBulkIn(bytes, length);
  return 0;
}

int qpcam_sim_exposure_ring(int head, int which, double *exposures, double *delays, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h) return -1;
  const double period = h->clockPeriodNs();
  // Zero selects the armed ring, and any other value the pending one.
  const qpsim::SimExposureTables::Ring ring =
      which == 0 ? h->fpga().exposure().Armed(period) : h->fpga().exposure().Pending(period);
  // Exposures and delays are each bounded by their own length as well as by capacity. The return
  // value is the full exposure count, whatever was copied, and either array may be null.
  for (uint32_t i = 0; i < capacity && i < ring.exposures.size(); ++i)
    if (exposures) exposures[i] = ring.exposures[i];
  for (uint32_t i = 0; i < capacity && i < ring.delays.size(); ++i)
    if (delays) delays[i] = ring.delays[i];
  return static_cast<int>(ring.exposures.size());
}

// The index is a position in the write log, from 0 to FpgaWriteCount - 1. The key ClearFpgaWrites
// empties the log, after which numbering starts at 0 again. The answer is the full length of that
// write.
int qpcam_sim_fpga_write(int head, uint32_t index, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h || index >= h->fpga().write_log().size()) return -1;
  const std::vector<uint8_t> &write = h->fpga().write_log()[index];
  if (out) std::memcpy(out, write.data(), std::min<size_t>(capacity, write.size()));
  return static_cast<int>(write.size());
}

// The result is unsigned, so an unknown head answers 0, the same as an empty flash.
uint32_t qpcam_sim_fpga_flash(int head, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  if (!h) return 0;
  const auto &flash = h->fpga().flash();
  if (out) std::memcpy(out, flash.data(), std::min<size_t>(capacity, flash.size()));
  return static_cast<uint32_t>(flash.size());
}

namespace {

// The sections 0 to 5 lie in one sequencer buffer, each at its own offset. The answer is the
// section's full size in bytes, and a null out asks for that alone. The section is checked first
// because it indexes the size and offset lookups.
int64_t CopySequencer(qpsim::SimFpga &fpga, int section, uint8_t *out, uint32_t capacity) {
  if (section < 0 || section > 5) return -1;
  const uint32_t size = qpsim::SimFpga::SequencerBytes(static_cast<uint32_t>(section));
  if (out) std::memcpy(out, fpga.sequencer().data() + qpsim::SimFpga::SequencerOffset(section), std::min(size, capacity));
  return size;
}

int64_t CopyHistory(qpsim::SimFpga &fpga, uint8_t reg, uint8_t *out, uint32_t capacity) {
  const auto &history = fpga.history(reg);
  if (out && !history.empty()) std::memcpy(out, history.data(), std::min<size_t>(capacity, history.size()));
  // This is the register's write count, not the number of bytes copied; the copy is bounded by the
  // stored history and by capacity.
  return fpga.writes(reg);
}

}  // namespace

int64_t qpcam_sim_sequencer(int head, int section, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  return h ? CopySequencer(h->fpga(), section, out, capacity) : -1;
}

int64_t qpcam_sim_fpga_history(int head, uint8_t reg, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  return h ? CopyHistory(h->fpga(), reg, out, capacity) : -1;
}

int64_t qpcam_sim_pci_sequencer(int card, int section, uint8_t *out, uint32_t capacity) {
  // If no card is found the callback does not run, and result keeps its -1. The other card calls
  // that fill a result through WithHead work the same way.
  auto c = Card(card);
  int64_t result = -1;
  if (c) c->WithHead([&](SimUsbHead &h) { result = CopySequencer(h.fpga(), section, out, capacity); });
  return result;
}

int64_t qpcam_sim_pci_fpga_history(int card, uint8_t reg, uint8_t *out, uint32_t capacity) {
  auto c = Card(card);
  int64_t result = -1;
  if (c) c->WithHead([&](SimUsbHead &h) { result = CopyHistory(h.fpga(), reg, out, capacity); });
  return result;
}

int qpcam_sim_pci_head_register(int card, uint8_t device, uint8_t reg) {
  auto c = Card(card);
  int result = -1;
  if (c) {
    c->WithHead([&](SimUsbHead &h) {
      uint8_t v = 0;
      if (qpsim::SimI2CDevice *d = h.Device(device); d && d->ReadRegister(reg, &v)) result = v;
    });
  }
  return result;
}

// Answers the full number of values held for the block that starts at register first. With 10
// values and a capacity of 4, four are copied and 10 is returned. A missing card answers 0.
uint32_t qpcam_sim_pci_fpga_block(int card, uint8_t first, uint8_t *out, uint32_t capacity) {
  auto c = Card(card);
  uint32_t result = 0;
  if (c) {
    c->WithHead([&](SimUsbHead &h) {
      const std::vector<uint8_t> &values = h.fpga().block(first);
      for (uint32_t i = 0; out && i < capacity && i < values.size(); ++i) out[i] = values[i];
      result = static_cast<uint32_t>(values.size());
    });
  }
  return result;
}

// Clears the FPGA history alone, where qpcam_sim_clear_trace also empties the head's trace.
void qpcam_sim_pci_clear_history(int card) {
  if (auto c = Card(card)) c->WithHead([](SimUsbHead &h) { h.fpga().ClearHistory(); });
}

int qpcam_sim_pci_count(void) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  return static_cast<int>(SimBus::Instance().card_count());
}

int qpcam_sim_pci_set(int card, const char *key, int64_t value) {
  auto c = Card(card);
  if (!c || !key) return -1;
  // The card is asked first, so a name known to both the card and its head sets the card's.
  if (c->Set(key, value)) return 0;
  // The head behind the card takes the head's keys of its monitors and bus faults.
  bool taken = false;
  // Just a part of the head's keys is accepted here. Keys that qpcam_sim_set handles elsewhere,
  // such as those of the trigger, gate and store helpers, answer -1 unless the card itself took
  // them.
  c->WithHead([&](SimUsbHead &h) {
    if (Is(key, "NakDevice")) {
      h.config().nakDevice = static_cast<int32_t>(value);
      taken = true;
    } else {
      // The chain stops at the first helper that takes the key, so a key is set in one place.
      taken = qpsim::SetSupplyKey(h, key, value) || qpsim::SetAnalogueKey(h, key, value) ||
              qpsim::SetIODeviceKey(h, key, value) || qpsim::SetSpectrographKey(h, key, value) ||
              qpsim::SetOneWireKey(h, key, value);
    }
  });
  return taken ? 0 : -1;
}

int64_t qpcam_sim_pci_get(int card, const char *key) {
  auto c = Card(card);
  int64_t value = -1;
  if (!c || !key) return -1;
  if (c->Get(key, &value)) return value;
  // The head behind the card answers its own keys.
  c->WithHead([&](SimUsbHead &h) {
    // Each helper is asked until one knows the key and fills value. If none does, value is put
    // back to -1, so nothing left over from the earlier lookups is returned.
    if (Is(key, "SequencerBlockBytes")) value = static_cast<int64_t>(h.fpga().sequencer_block_bytes());
    else if (!qpsim::GetSupplyKey(h, key, value) && !qpsim::GetIODeviceKey(h, key, value) &&
             !qpsim::GetAnalogueKey(h, key, value) && !qpsim::GetSpectrographKey(h, key, value) &&
             !qpsim::GetOneWireKey(h, key, value))
      value = -1;
  });
  return value;
}

int qpcam_sim_pci_register(int card, uint32_t index, uint32_t *value, int write) {
  auto c = Card(card);
  // A missing card and an access the card refuses both give -1.
  return c && c->Register(index, value, write != 0) ? 0 : -1;
}

int64_t qpcam_sim_pci_received(int card, const char *what, uint8_t *out, uint32_t capacity) {
  auto c = Card(card);
  return c && what ? c->Received(what, out, capacity) : -1;
}

int qpcam_sim_pci_progress(int card, const uint32_t *words, uint32_t event) {
  auto c = Card(card);
  return c && c->InjectProgress(words, event) ? 0 : -1;
}

int64_t qpcam_sim_pci_frames(int card, uint32_t count) {
  auto c = Card(card);
  // Beyond the -1 for a missing card, the answer is whatever the card reports, widened to 64 bits.
  return c ? int64_t(c->WriteFrames(count)) : -1;
}

int qpcam_sim_pci_event(int card, uint32_t index) {
  auto c = Card(card);
  return c && c->SetEvent(index) ? 0 : -1;
}

namespace {

int CopyDeviceWrite(SimUsbHead &h, uint8_t device, uint32_t index, uint8_t *out, uint32_t capacity) {
  // Just devices that keep a log of their writes can answer. The cast gives null for an address
  // without a device as well as for a device of another kind, so both end in -1, as does an index
  // past the log.
  auto *d = dynamic_cast<qpsim::SimLoggedDevice *>(h.Device(device));
  if (!d || index >= d->writes().size()) return -1;
  const std::vector<uint8_t> &w = d->writes()[index];
  if (out) std::memcpy(out, w.data(), std::min<size_t>(capacity, w.size()));
  return static_cast<int>(w.size());
}

}  // namespace

// Passing a null out gives the length of the logged write without copying it.
int qpcam_sim_device_write(int head, uint8_t device, uint32_t index, uint8_t *out, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
  SimUsbHead *h = head < 0 ? nullptr : SimBus::Instance().head(static_cast<size_t>(head));
  return h ? CopyDeviceWrite(*h, device, index, out, capacity) : -1;
}

int qpcam_sim_pci_device_write(int card, uint8_t device, uint32_t index, uint8_t *out, uint32_t capacity) {
  auto c = Card(card);
  int result = -1;
  // The copy is made inside the callback, while WithHead lends the head out, so no reference into
  // the device's log is kept afterwards.
  if (c) c->WithHead([&](SimUsbHead &h) { result = CopyDeviceWrite(h, device, index, out, capacity); });
  return result;
}

}  // extern "C"
