/*
 * Gives the simulated head its intensifier gate hardware: register devices on the head's bus, two
 * register blocks inside its FPGA and a five-byte configuration request. Settings come from the
 * ini through ReadGateKeys, InstallGateDevices puts them into the devices, and SetGateKey later
 * changes both the stored setting and the live device, so the two copies have to move together.
 * GetGateKey reports stored settings as well as what the host's writes left behind. A T564 line is
 * loaded by SimDdgLink::Write, judged at once by Run, and then disclosed step by step through
 * ReadStatus and Read.
 */
#include "sim_gate_devices.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "sim_ini.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

// Bus addresses in hexadecimal: 0x2B, 0x2C and 0x2F are the devices 43, 44 and 47.
constexpr uint8_t kGateControlAddress = 0x2B;
constexpr uint8_t kAmplitudeDevice = 0x2C;
constexpr uint8_t kReferenceDevice = 0x2F;
constexpr uint8_t kAmplitudeReferenceRegister = 35;
constexpr uint8_t kReferencePointer = 0x20;
constexpr uint32_t kConfigurationBytes = 5;

// Key names match without regard to case; a null key matches nothing.
bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// "DdgLiteNNN": the register NNN, or 0 when the key is not of that form.
uint8_t DdgLiteKey(const char *key) {
  // The number must fill the rest of the key: "DdgLite170" gives 170, while "DdgLiteWrites" has no
  // digits and "DdgLite170x" has a tail, so both give 0. Zero can mean "no" because the registers
  // start at 169.
  if (!key || strncasecmp(key, "DdgLite", 7) != 0) return 0;
  char *end = nullptr;
  const long r = std::strtol(key + 7, &end, 10);
  if (end == key + 7 || *end != '\0' || r < SimDdgLite::kFirst || r > SimDdgLite::kLast) return 0;
  return static_cast<uint8_t>(r);
}

}  // namespace

// A key missing from the ini keeps the value already in `c`, except ConfigurationBytes, which
// falls back to 0. The mask keeps the 40 bits that five bytes can carry.
void ReadGateKeys(const SimIni &ini, const std::string &section, SimGateConfig &c) {
  auto num = [&](const char *key, int64_t fallback) { return ini.GetInt(section, key, fallback); };
  c.configurationBytes = static_cast<uint64_t>(num("ConfigurationBytes", 0)) & 0xFFFFFFFFFFull;
  c.voltageReference = static_cast<int32_t>(num("VoltageReference", c.voltageReference));
  c.amplitudeReference = static_cast<int32_t>(num("AmplitudeReference", c.amplitudeReference));
  c.modeVersion = static_cast<int32_t>(num("ModeVersion", c.modeVersion));
  SimDdgLinkConfig &l = c.ddgLink;
  l.busyReads = static_cast<int32_t>(num("DdgBusyReads", l.busyReads));
  l.failLine = static_cast<int32_t>(num("DdgFailLine", l.failLine));
  l.failCommand = static_cast<int32_t>(num("DdgFailCommand", l.failCommand));
  l.hangLine = static_cast<int32_t>(num("DdgHangLine", l.hangLine));
  l.longReply = num("DdgLongReply", l.longReply ? 1 : 0) != 0;
}

// The length must match exactly: 2 bytes for a control register, 5 for a timing value; a refused
// write changes neither value nor count. [171, 0x10, 0x27, 0, 0] stores 10000 in register 171. The
// 64-bit store keeps a written 0xFFFFFFFF apart from the -1 of a register never written.
bool SimDdgLite::Write(const uint8_t *payload, uint32_t length) {
  const uint8_t r = payload[0];
  const uint32_t width = IsControlByte(r) ? 1 : 4;
  if (!IsRegister(r) || length != width + 1) return false;
  int64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= int64_t{payload[1 + i]} << (8 * i);
  values_[r - kFirst] = v;
  ++writes_;
  return true;
}

// All four bytes must match one row, whose index is the mode: 0, 0, 255, 0 is mode 1. Any other
// mixture, such as a value of 1, gives -1.
int32_t SimGateController::Mode() const {
  // Registers 3, 4, 6 and 7 per gate mode 0 to 5.
  static constexpr uint8_t kModes[6][4] = {{0, 0, 0, 0},   {0, 0, 255, 0}, {0, 0, 0, 255},
                                           {0, 0, 255, 255}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  const uint8_t held[4] = {reg(3), reg(4), reg(6), reg(7)};
  for (int32_t m = 0; m < 6; ++m)
    if (std::memcmp(held, kModes[m], 4) == 0) return m;
  return -1;
}

bool SimDdgLink::Write(const uint8_t *payload, uint32_t length) {
  const uint8_t r = payload[0];
  const auto word = [&] { return length >= 3 ? uint32_t{payload[1]} | (uint32_t{payload[2]} << 8) : 0u; };
  switch (r) {
    case 224:
      if (length < 2) return true;
      // Opening a line forgets the loaded text, length and command count, but not the lines
      // already run.
      if (payload[1] == 224) {
        pending_.clear();
        length_ = commands_ = 0;
      } else if (payload[1] == 3) {
        Run();
      } else if (payload[1] == 128) {
        // A reset returns the status to idle and keeps `lines_`, so the numbering that the fail
        // and hang settings use goes on across resets.
        ++resets_;
        state_ = State::kIdle;
      }
      return true;
    // The host sends the length less one: 4 here stands for five bytes of text.
    case 222: length_ = word() + 1; return true;
    case 225: commands_ = word(); return true;
    // Each text write replaces the previous one, so a line's whole text has to come in one
    // transfer.
    case 220: pending_.assign(payload + 1, payload + length); return true;
    default: return true;  // a register number for the next read
  }
}

// The outcome is settled here, and `busyLeft_` only delays its showing. Lines count from 1, so a
// setting of 0 picks none, and hanging wins over failing when both name the same line. A declared
// length that differs from the bytes received also ends in error, though the line is still
// recorded, cut to the shorter of the two.
void SimDdgLink::Run() {
  Line line;
  line.text.assign(pending_.begin(), pending_.begin() + std::min<size_t>(pending_.size(), length_));
  line.commands = commands_;
  lines_.push_back(line);
  const int32_t n = static_cast<int32_t>(lines_.size());
  busyLeft_ = std::max(config_.busyReads, 0);
  errorIndex_ = 0;
  if (n == config_.hangLine) {
    state_ = State::kHung;
  } else if (n == config_.failLine || length_ != pending_.size()) {
    state_ = State::kError;
    errorIndex_ = static_cast<uint32_t>(config_.failCommand);
  } else {
    state_ = State::kDone;
  }
}

// Reading has a side effect: each busy answer uses up one count. With busyReads at 2, a good line
// answers 4, 4, then 2 from there on; a hung line answers 4 until a reset or another run.
uint8_t SimDdgLink::ReadStatus() {
  if (state_ == State::kIdle) return 0;
  if (state_ == State::kHung) return 4;
  if (busyLeft_ > 0) {
    --busyLeft_;
    return 4;
  }
  return state_ == State::kError ? 1 : 2;
}

// Lengths and indexes go out low byte first, and bytes beyond the value are zero. A long reply is
// "OK" followed by 61 'X' characters, 63 in all.
void SimDdgLink::Read(uint8_t selected, uint8_t *out, uint32_t length) const {
  static constexpr char kReply[] = "OK";
  const uint32_t replyLength = config_.longReply ? 63 : 2;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t v = 0;
    if (selected == 227) v = static_cast<uint8_t>(i == 0 ? replyLength : (i == 1 ? replyLength >> 8 : 0));
    else if (selected == 226) v = static_cast<uint8_t>(i == 0 ? errorIndex_ : (i == 1 ? errorIndex_ >> 8 : 0));
    else if (selected == 221) v = i < replyLength ? (i < 2 ? static_cast<uint8_t>(kReply[i]) : 'X') : 0;
    out[i] = v;
  }
}

void SimUsbHead::InstallGateDevices() {
  const SimGateConfig &g = config_.gate;
  bus_[kGateControlAddress] = std::make_unique<SimGateController>();
  // The loop stops before 0x2F: that device is not created here, and its reference byte is set
  // only if the bus already holds it as a register device.
  for (uint8_t a = kAmplitudeDevice; a < kReferenceDevice; ++a) bus_[a] = std::make_unique<SimRegisterDevice>();
  if (auto *amplitude = dynamic_cast<SimRegisterDevice *>(Device(kAmplitudeDevice)); amplitude && g.amplitudeReference >= 0)
    amplitude->set_reg(kAmplitudeReferenceRegister, static_cast<uint8_t>(g.amplitudeReference));
  if (auto *reference = dynamic_cast<SimRegisterDevice *>(Device(kReferenceDevice)); reference && g.voltageReference >= 0)
    reference->set_reg(kReferencePointer, static_cast<uint8_t>(g.voltageReference));
  fpga_.set_mode_version(g.modeVersion);
  fpga_.set_ddg_lite(config_.productId == 9);
  fpga_.set_ddg_link(config_.productId == 15);
  fpga_.ddg_link().config() = g.ddgLink;
}

// Both directions move exactly five bytes even when the buffer is longer; a shorter or null one
// stalls without touching the stored value. Bytes 1, 2, 0, 0, 0 make 513.
int SimUsbHead::ConfigurationRequest(bool in, uint8_t *data, uint32_t length) {
  if (length < kConfigurationBytes || !data) return kStall;
  uint64_t &bytes = config_.gate.configurationBytes;
  if (in) {
    for (uint32_t i = 0; i < kConfigurationBytes; ++i) data[i] = static_cast<uint8_t>(bytes >> (8 * i));
  } else {
    bytes = 0;
    for (uint32_t i = 0; i < kConfigurationBytes; ++i) bytes |= uint64_t{data[i]} << (8 * i);
    ++configurationWrites_;
  }
  return static_cast<int>(kConfigurationBytes);
}

bool SetGateKey(SimUsbHead &head, const char *key, int64_t value) {
  SimGateConfig &g = head.config().gate;
  if (Is(key, "ConfigurationBytes")) {
    g.configurationBytes = static_cast<uint64_t>(value) & 0xFFFFFFFFFFull;
  } else if (Is(key, "VoltageReference") || Is(key, "AmplitudeReference")) {
    const bool voltage = Is(key, "VoltageReference");
    (voltage ? g.voltageReference : g.amplitudeReference) = static_cast<int32_t>(value);
    auto *device = dynamic_cast<SimRegisterDevice *>(head.Device(voltage ? kReferenceDevice : kAmplitudeDevice));
    // A negative value is stored as the setting but leaves the device's register as it was.
    if (device && value >= 0)
      device->set_reg(voltage ? kReferencePointer : kAmplitudeReferenceRegister, static_cast<uint8_t>(value));
  } else if (Is(key, "ModeVersion")) {
    g.modeVersion = static_cast<int32_t>(value);
    head.fpga().set_mode_version(g.modeVersion);
  } else if (Is(key, "DdgBusyReads")) {
    g.ddgLink.busyReads = static_cast<int32_t>(value);
    // The link works on its own copy of these settings, so each Ddg key has to hand the structure
    // over again; the lines and resets counted so far stay.
    head.fpga().ddg_link().config() = g.ddgLink;
  } else if (Is(key, "DdgFailLine")) {
    g.ddgLink.failLine = static_cast<int32_t>(value);
    head.fpga().ddg_link().config() = g.ddgLink;
  } else if (Is(key, "DdgFailCommand")) {
    g.ddgLink.failCommand = static_cast<int32_t>(value);
    head.fpga().ddg_link().config() = g.ddgLink;
  } else if (Is(key, "DdgHangLine")) {
    g.ddgLink.hangLine = static_cast<int32_t>(value);
    head.fpga().ddg_link().config() = g.ddgLink;
  } else if (Is(key, "DdgLongReply")) {
    g.ddgLink.longReply = value != 0;
    head.fpga().ddg_link().config() = g.ddgLink;
  } else {
    return false;
  }
  return true;
}

bool GetGateKey(SimUsbHead &head, const char *key, int64_t &value) {
  const SimGateConfig &g = head.config().gate;
  if (Is(key, "ConfigurationBytes")) {
    value = static_cast<int64_t>(g.configurationBytes);
  } else if (Is(key, "ConfigurationWrites")) {
    value = head.configurationWrites();
  } else if (Is(key, "VoltageReference")) {
    // This is the stored setting, not a read of the device, so a host write to that register does
    // not show here.
    value = g.voltageReference;
  } else if (Is(key, "AmplitudeReference")) {
    value = g.amplitudeReference;
  } else if (Is(key, "ModeVersion")) {
    value = g.modeVersion;
  } else if (Is(key, "FailRegister")) {
    value = head.config().failRegister;
  } else if (Is(key, "GateMode")) {
    auto *gate = dynamic_cast<SimGateController *>(head.Device(kGateControlAddress));
    value = gate ? gate->Mode() : -1;
  } else if (Is(key, "DdgLines")) {
    value = static_cast<int64_t>(head.fpga().ddg_link().lines().size());
  } else if (Is(key, "DdgResets")) {
    value = head.fpga().ddg_link().resets();
  } else if (Is(key, "DdgLiteWrites")) {
    value = head.fpga().ddg_lite().writes();
  } else if (const uint8_t r = DdgLiteKey(key); r != 0) {
    value = head.fpga().ddg_lite().value(r);
  } else {
    return false;
  }
  return true;
}

}  // namespace qpsim
