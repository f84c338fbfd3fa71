/*
 * Models a spectrograph behind a simulated USB camera head. Two I2C devices, at addresses 16 and
 * 17, share one SimSpectModel holding drive positions, turret, motors and injected faults, while
 * separate EEPROM devices hold the configuration. InstallSpectrograph builds them from an ini
 * description. Motion arrives either as latch bytes, one pulse at a time, or as motor parameters
 * followed by a go command, and both paths end in SimSpectModel::Move. Reads derive sensor bits
 * from the positions, and busy states count down per read, not with time. The key functions reach
 * the model through the device at 16, so installation must come first.
 */
#include "sim_spectrograph.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim_eeprom.h"
#include "sim_ini.h"
#include "sim_io_devices.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

// Compares without regard to case; a null key matches nothing.
bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// I2C addresses. kBanked is the first of eight consecutive ones, so bank 3 answers at 107.
constexpr uint8_t kController = 16, kStatus = 17, kBanked = 104, kBlock = 83;
constexpr uint8_t kMoving = 195;
// Longest move the model runs, in steps: far beyond any the unit makes.
constexpr int64_t kMaxMoveSteps = 4'000'000;

// Positions count in steps and may be negative; both sensors are computed from the position, so
// setting it directly keeps them consistent.
struct SimDrive {
  int64_t position = 0;
  int64_t flagEdge = 0;    // sensor 1 on at and above
  int64_t holePeriod = 2000;
  int64_t holeWidth = 30;  // sensor 2 on in the last holeWidth steps of each period
  // The defaults amount to no limit while leaving room to add steps without overflow. Move tests
  // the limits for the wavelength drive only.
  int64_t lower = INT64_MIN / 4, upper = INT64_MAX / 4;

  bool Sensor1() const { return position >= flagEdge; }
  bool Sensor2(bool missing) const {
    // Also keeps a zero period out of the remainder below.
    if (missing || holePeriod <= 0) return false;
    int64_t phase = position % holePeriod;
    // The C++ remainder takes the sign of the position. With period 2000 and width 30, position
    // -10 gives -10, then 1990, which is at least 1970, so the sensor is on.
    if (phase < 0) phase += holePeriod;
    return phase >= holePeriod - holeWidth;
  }
};

// One motor of the newer units' controller.
struct SimMotor {
  bool up = false, option = false;
  int mode = 0;
  uint8_t params[12] = {};
  // Reads of the moving byte that will still report this motor as moving; the position itself is
  // already final.
  int64_t remainingReads = 0;
  int64_t lastPulses = 0;
};

// Owned jointly by the devices at 16 and 17, so a command written to one shows in what the other
// reads.
struct SimSpectModel {
  bool newProtocol = false;
  bool block = false;  // the memory is the block at 83
  uint8_t version = 0;
  SimDrive wave, aperture;
  int grating = 1;
  int busyReads = 0;
  bool shutter = false;
  bool stuckMotor = false, waveFault = false, turretBusy = false, holeMissing = false;
  int64_t gratingSensors = -1;  // the turret sensors' four bits as read instead of the turret's (-1: none)
  // Kept per port because a pulse is a change of bit 0 against the same port's previous byte.
  uint8_t latches[4] = {};   // older units: the last latch byte of ports 1, 2, 4, 8
  int selectedPort = 1;      // index 0..3 of the port a one-byte read answers
  bool statusPointer = false;  // device 17: a read gives the moving byte
  uint8_t newOutputs[4] = {};  // newer units: the port commands' bit
  SimMotor motors[2];
  int64_t moves = 0;
  int64_t latchWrites = 0;
  int64_t waveTravel = 0;  // steps the wavelength drive moved, either way

  // The top two bits address the port: 0x51 is 01 at the top, hence index 0, the aperture.
  static int PortOfTop(uint8_t byte) {
    switch (byte >> 6) {
      case 1: return 0;
      case 2: return 1;
      case 0: return 2;
      default: return 3;
    }
  }

  bool WaveUpper() const { return wave.position >= wave.upper; }
  bool WaveLower() const { return wave.position <= wave.lower; }

  // Steps 1, 2, 3, 4 and back to 1, since 4 % 4 + 1 is 1.
  void AdvanceTurret() {
    grating = grating % 4 + 1;
    busyReads = 2;
  }

  // Moves a drive by n steps, stopping on the mode's sensor condition or a wavelength limit.
  int64_t Move(SimDrive &drive, bool isWave, bool up, int64_t steps, int mode) {
    // Bounds the loop below, as the count can come straight from a caller's command.
    steps = std::min(steps, kMaxMoveSteps);
    int64_t moved = 0;
    for (; moved < steps; ++moved) {
      // Tested before each step, so a drive standing on a limit moves 0 steps towards it but can
      // still leave it.
      if (isWave && ((up && WaveUpper()) || (!up && WaveLower()))) break;
      const bool s1 = drive.Sensor1(), s2 = drive.Sensor2(holeMissing);
      drive.position += up ? 1 : -1;
      if (isWave) ++waveTravel;
      const bool n1 = drive.Sensor1(), n2 = drive.Sensor2(holeMissing);
      // Modes 1 and 2 stop when sensor 1 goes off or on, modes 3 and 4 when sensor 2 goes on or
      // off; mode 0 runs the full count. These are edges, not levels: a drive that starts with the
      // sensor already on must leave it and come back before mode 2 or 3 stops it.
      if ((mode == 1 && s1 && !n1) || (mode == 2 && !s1 && n1) || (mode == 3 && !s2 && n2) || (mode == 4 && s2 && !n2)) {
        // The break skips the loop's own increment, and the step that met the edge has been made.
        ++moved;
        break;
      }
    }
    return moved;
  }

  // ---- Older units: latch bytes of the I/O controller ----
  void Latch(uint8_t byte) {
    ++latchWrites;
    const int port = PortOfTop(byte);
    const uint8_t before = latches[port];
    latches[port] = byte;
    selectedPort = port;
    // Only bit 0 going from 0 to 1 acts, so a client must write it low between pulses; repeating a
    // byte moves nothing. The port is selected for reading even without a pulse.
    const bool rising = !(before & 1) && (byte & 1);
    if (!rising) return;
    if (port == 0 || port == 1) {
      SimDrive &drive = port == 0 ? aperture : wave;
      // Bit 16 gives the direction and bit 32 makes one pulse two steps. Mode 0 means the sensors
      // never stop a latch move; the client has to watch them itself.
      Move(drive, port == 1, (byte & 16) != 0, (byte & 32) ? 2 : 1, 0);
    } else if (port == 2) {
      AdvanceTurret();
    }
  }

  uint8_t Inputs(int port) {
    // Counts down on a read of any port, before the test below: after AdvanceTurret sets 2, the
    // first read still finds 1 and the second finds 0.
    if (busyReads > 0) --busyReads;
    switch (port) {
      case 0: return uint8_t((aperture.Sensor1() ? 1 : 0) | (aperture.Sensor2(holeMissing) ? 2 : 0));
      case 1:
        return uint8_t((wave.Sensor1() ? 1 : 0) | (wave.Sensor2(holeMissing) ? 2 : 0) | (waveFault ? 4 : 0));
      case 2: return uint8_t((shutter ? 1 : 0) | ((turretBusy || busyReads > 0) ? 2 : 0));
      default: {
        // Older units show the turret sensors only while bit 1 of the latch at index 2 is set;
        // otherwise the six bits read as ones. With power, the current grating's bit is low:
        // grating 3 gives 0x3F without 4, or 0x3B.
        const bool powered = newProtocol || (latches[2] & 2) != 0;
        uint8_t sensors = 0x3F;
        if (powered) sensors = gratingSensors >= 0 ? uint8_t(0x30 | (gratingSensors & 0x0F))
                                                   : uint8_t(sensors & ~(1u << (grating - 1)));
        return sensors;
      }
    }
  }

  // ---- Newer units: the motor controller ----
  void PortCommand(uint8_t command) {
    static const int kPortOfGroup[] = {1, 0, 2, 3};  // 0x00 port 2, 0x20 port 1, 0x40 port 4, 0x60 port 8
    // Bits 5 and 6 choose the port and bit 0 is the new level: 0x41 is group 2, level 1.
    const int group = (command >> 5) & 3;
    const int port = kPortOfGroup[group];
    const uint8_t bit = command & 1;
    // The turret advances on a change from 0 to 1 only, so 0x41 sent twice advances it once unless
    // 0x40 comes between.
    if (port == 2 && bit && !newOutputs[2]) AdvanceTurret();
    newOutputs[port] = bit;
    selectedPort = port;
    // A port command turns plain reads of device 17 back to port inputs after the moving byte was
    // selected.
    statusPointer = false;
  }

  static int64_t Param(const SimMotor &m, int index) {
    // Three bytes, low byte first. Index 2 is params[6] to [8], which motor 0 receives in
    // registers 7 to 9 and motor 1 in 27 to 29.
    return int64_t{m.params[index * 3]} | int64_t{m.params[index * 3 + 1]} << 8 | int64_t{m.params[index * 3 + 2]} << 16;
  }

  // Uses whatever parameters, direction and mode were written before, so those writes must precede
  // the go command.
  void Go(int motor) {
    SimMotor &m = motors[motor];
    const int64_t ramp = Param(m, 2), constant = Param(m, 3);
    int64_t pulses;
    // The ramp counts twice, for both ends of the move. Ramp 99 with constant 50 gives 2 * 100 +
    // 50 = 250 pulses below version 2, and 248 from version 2 on. The one special ramp value gives
    // a single pulse.
    if (version < 2) pulses = ramp == 16777200 ? 1 : 2 * (ramp + 1) + constant;
    else pulses = 2 * ramp + constant;
    pulses = std::max<int64_t>(pulses, 0);
    // Below version 2 the option flag makes each pulse two steps; lastPulses keeps the count
    // before doubling.
    const int64_t steps = pulses * ((version < 2 && m.option) ? 2 : 1);
    m.lastPulses = pulses;
    const int64_t moved = Move(motor == 0 ? wave : aperture, motor == 0, m.up, steps, m.mode);
    // The move is already complete here; this only sets how long it appears to last. 10,000 steps
    // give 1 + 2 = 3 reads, and a move of no steps still shows as moving once.
    m.remainingReads = 1 + moved / 4000;
    ++moves;
  }

  void Command(uint8_t reg) {
    switch (reg) {
      // Clears direction, option and mode together, so it has to come before the commands that set
      // them; flags otherwise persist from one move to the next.
      case 17: case 37: {
        SimMotor &m = motors[reg == 17 ? 0 : 1];
        m.up = m.option = false;
        m.mode = 0;
        return;
      }
      case 14: motors[0].up = true; return;
      case 34: motors[1].up = true; return;
      case 13: motors[0].option = true; return;
      case 33: motors[1].option = true; return;
      case 15: Go(0); return;
      case 35: Go(1); return;
      // Even registers serve motor 0 and odd ones motor 1: 66 and 67 both give mode 1, 72 and 73
      // mode 4.
      case 66: case 68: case 70: case 72: motors[0].mode = (reg - 64) / 2; return;
      case 67: case 69: case 71: case 73: motors[1].mode = (reg - 65) / 2; return;
      default: return;  // 16 and 36 acknowledge the limits
    }
  }

  void ControllerWrite(uint8_t reg, uint8_t value) {
    // Registers 1 to 12 and 21 to 32 store parameter bytes. Other registers are commands, for
    // which the value is ignored.
    if (reg >= 1 && reg <= 12) motors[0].params[reg - 1] = value;
    else if (reg >= 21 && reg <= 32) motors[1].params[reg - 21] = value;
    else Command(reg);
  }

  uint8_t MovingByte() {
    uint8_t byte = 0;
    for (int motor = 0; motor < 2; ++motor) {
      SimMotor &m = motors[motor];
      // Sampled before the countdown, so a count of 1 is reported once. A stuck motor reports both
      // motors as moving for as long as the flag is set.
      const bool moving = stuckMotor || m.remainingReads > 0;
      if (m.remainingReads > 0) --m.remainingReads;
      // Motor 1's bit depends on the controller version: 4 below version 2, otherwise 2.
      if (moving) byte = uint8_t(byte | (motor == 0 ? 1 : (version < 2 ? 4 : 2)));
    }
    return byte;
  }

  // Computed from the position without touching any countdown, so it can be polled freely.
  uint8_t WaveStatus() const {
    return uint8_t((wave.Sensor1() ? 1 : 0) | (wave.Sensor2(holeMissing) ? 2 : 0) | (WaveUpper() ? 4 : 0) |
                   (WaveLower() ? 8 : 0));
  }
  uint8_t ApertureStatus() const {
    return uint8_t((aperture.Sensor1() ? 1 : 0) | (aperture.Sensor2(holeMissing) ? 2 : 0));
  }
};

// Device 16: the older units' I/O controller, or the newer units' motor controller. Every write is
// kept (qpcam_sim_device_write).
class SimSpectController : public SimLoggedDevice {
 public:
  explicit SimSpectController(std::shared_ptr<SimSpectModel> model) : model_(std::move(model)) {}
  bool Write(const uint8_t *payload, uint32_t length) override {
    // The motor controller's writes are kept; the older units' latch bytes (up to millions a move)
    // are only counted.
    if (model_->newProtocol) SimLoggedDevice::Write(payload, length);
    if (length == 1 && !model_->newProtocol) model_->Latch(payload[0]);
    // The payload is a register and its value; bytes after the second are not acted on.
    if (length >= 2 && model_->newProtocol) model_->ControllerWrite(payload[0], payload[1]);
    return true;
  }
  bool Read(uint8_t *out, uint32_t length) override {
    // Each byte is a separate port read, so a longer read also uses up more of the turret's busy
    // count.
    for (uint32_t i = 0; i < length; ++i) out[i] = model_->Inputs(model_->selectedPort);
    return true;
  }
  bool ReadRegister(uint8_t reg, uint8_t *value) override {
    *value = reg == 0 ? model_->version : 0;
    return true;
  }
  SimSpectModel &model() { return *model_; }
  void ClearWrites() { writes_.clear(); }

 private:
  std::shared_ptr<SimSpectModel> model_;
};

// Device 17: the newer units' status and port latches.
class SimSpectStatus : public SimI2CDevice {
 public:
  explicit SimSpectStatus(std::shared_ptr<SimSpectModel> model) : model_(std::move(model)) {}
  bool Write(const uint8_t *payload, uint32_t length) override {
    if (length == 0) return true;
    // This byte selects what later plain reads return; it must be caught here, or PortCommand
    // would take it as a port change.
    if (length == 1 && payload[0] == kMoving) {
      model_->statusPointer = true;
      return true;
    }
    model_->PortCommand(payload[0]);
    return true;
  }
  bool Read(uint8_t *out, uint32_t length) override {
    // In moving mode each byte read counts the motors down once.
    for (uint32_t i = 0; i < length; ++i)
      out[i] = model_->statusPointer ? model_->MovingByte() : model_->Inputs(model_->selectedPort);
    return true;
  }
  bool ReadRegister(uint8_t reg, uint8_t *value) override {
    switch (reg) {
      case 1: *value = model_->WaveStatus(); break;
      case 33: *value = model_->ApertureStatus(); break;
      // Shares its countdown with plain reads in moving mode, but leaves the selection unchanged.
      case kMoving: *value = model_->MovingByte(); break;
      default: *value = 0;
    }
    return true;
  }

 private:
  std::shared_ptr<SimSpectModel> model_;
};

// ---- The configuration memory from the description ----

class TMemoryImage {
 public:
  // Keeps a reference, so the vector must outlive the writer. Offsets are not range-checked: bank
  // and register must stay within the vector.
  explicit TMemoryImage(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  void Byte(uint32_t bank, uint32_t reg, uint8_t v) { bytes_[256 * bank + reg] = v; }
  void Word(uint32_t bank, uint32_t reg, uint32_t v) {
    // Low byte first: 150000 is 0x000249F0 and is stored as F0 49 02 00.
    for (uint32_t i = 0; i < 4; ++i) Byte(bank, reg + i, uint8_t(v >> (8 * i)));
  }
  // Negative values keep their two's complement bits, which StoredWord's cast to int32_t turns
  // back.
  void Int(uint32_t bank, uint32_t reg, int64_t v) { Word(bank, reg, static_cast<uint32_t>(v)); }
  void Float(uint32_t bank, uint32_t reg, double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    // Copies the bit pattern of the single-precision value; a cast would convert the number
    // instead.
    std::memcpy(&bits, &f, 4);
    Word(bank, reg, bits);
  }
  void Text(uint32_t bank, uint32_t reg, const std::string &text, uint32_t maximum) {
    // Pads with zeros and cuts longer text; text of full length is stored without a terminator.
    for (uint32_t i = 0; i < maximum; ++i) Byte(bank, reg + i, i < text.size() ? uint8_t(text[i]) : 0);
  }

 private:
  std::vector<uint8_t> &bytes_;
};

double Decimal(const SimIni &ini, const char *section, const std::string &key, double fallback) {
  const std::string text = ini.Get(section, key, "");
  // Text that is present but not a number gives 0, not the fallback.
  return text.empty() ? fallback : std::strtod(text.c_str(), nullptr);
}

std::vector<uint8_t> BuildMemory(const SimIni &ini) {
  // Five banks of 256 bytes. Bank 2 gets no entry below and stays zero.
  std::vector<uint8_t> bytes(5 * 256, 0);
  TMemoryImage m(bytes);
  auto num = [&](const std::string &key, int64_t fallback) { return ini.GetInt("Memory", key, fallback); };
  auto dec = [&](const std::string &key, double fallback) { return Decimal(ini, "Memory", key, fallback); };
  m.Byte(0, 0, uint8_t(num("I2CAddress", 16)));
  m.Text(0, 50, ini.Get("Memory", "StructureVersion", "5.0"), 10);
  m.Byte(0, 80, uint8_t(num("Gratings", 4)));
  for (int g = 0; g < 4; ++g) {
    const std::string n = std::to_string(g + 1);
    m.Float(0, 81 + 4 * g, dec("LinesPerMm" + n, 1200));
    m.Float(0, 97 + 4 * g, dec("Blaze" + n, 500));
    m.Int(0, 113 + 4 * g, num("Offset" + n, 0));
  }
  m.Int(0, 129, num("DetectorOffset", 0));
  m.Float(0, 134, dec("FocalLength", 0.3));
  m.Float(0, 138, dec("AngularDeviation", 30));
  m.Float(0, 142, dec("FocalPlaneTilt", 4));
  m.Int(0, 146, num("MaxPos", 150000));
  m.Int(0, 150, num("MinPos", -1000));
  // Every grating's default polynomial makes s = wavelength x lines / 1200 / 2000.
  for (int i = 0; i < 20; ++i) m.Float(0, 154 + 4 * i, dec("Polynomial" + std::to_string(i + 1), i % 5 == 3 ? 0.0005 : 0.0));
  for (int i = 0; i < 3; ++i) m.Float(0, 242 + 4 * i, dec("Worm" + std::to_string(i + 1), 0));
  m.Int(0, 234, num("Step", 255));
  m.Float(0, 238, dec("Wavelength", 0));
  m.Byte(1, 0, uint8_t(num("Aperture", 255)));
  m.Byte(1, 1, uint8_t(num("Apertures", 8)));
  for (int a = 0; a < 8; ++a) m.Int(1, 2 + 4 * a, num("Position" + std::to_string(a + 1), 10000 * a));
  for (int a = 0; a < 16; ++a) m.Text(1, 66 + 5 * a, ini.Get("Memory", "Label" + std::to_string(a + 1), "S" + std::to_string(a + 1)), 5);
  m.Int(3, 0, num("MinDummies", 2));
  m.Int(3, 4, num("MinApertureDummies", 14));
  m.Int(3, 8, num("PulseDelay", 450));
  m.Byte(3, 16, uint8_t(num("Park", 0)));
  m.Byte(3, 27, num("SensorFix", 0) ? 'c' : 0);
  static const char *const kHole[] = {"FINDDIST", "FINDMINDUM", "FINDMAXDUM", "FINDDELTA", "INTODIST",
                                      "EDGEDIST", "EDGEMINDUM", "EDGEMAXDUM", "EDGEDELTA"};
  static const int64_t kHole1[] = {480000, 4000, 80000, 1000, 1000, 5000, 5000, 80000, 1000};
  static const int64_t kHole2[] = {3000, 10000, 80000, 1000, 10, 2000, 400000, 400000, 1000};
  for (int drive = 0; drive < 2; ++drive) {
    const char *section = drive == 0 ? "MemoryWave" : "MemoryAperture";
    for (int h = 0; h < 2; ++h) {
      for (int f = 0; f < 9; ++f) {
        const std::string key = std::string(h == 0 ? "HOLE1" : "HOLE2") + kHole[f];
        // Each drive has 72 bytes: two holes of nine 4-byte values. The last one, for drive 1,
        // starts at 72 + 36 + 32 = 140 and ends just before the SET values at 144.
        m.Int(4, 72 * drive + 36 * h + 4 * f, ini.GetInt(section, key, h == 0 ? kHole1[f] : kHole2[f]));
      }
    }
    m.Int(4, 144 + 12 * drive, ini.GetInt(section, "SETMINDUM", 4000));
    m.Int(4, 148 + 12 * drive, ini.GetInt(section, "SETMAXDUM", 80000));
    m.Int(4, 152 + 12 * drive, ini.GetInt(section, "SETDELTA", 1000));
  }
  return bytes;
}

// Null when address 16 holds no device or one of another type; callers use this to tell whether a
// spectrograph is installed.
SimSpectController *ControllerOf(SimUsbHead &head) { return dynamic_cast<SimSpectController *>(head.Device(kController)); }

int32_t StoredWord(SimUsbHead &head, bool block, uint32_t bank, uint32_t reg) {
  uint8_t b[4] = {};
  // Reads the installed device, not the ini values. The block layout puts the banks end to end in
  // one memory, so bank 3, register 16 is at 784. Without a device the bytes stay 0.
  if (SimEeprom *e = block ? head.Eeprom(kBlock) : head.Eeprom(static_cast<uint8_t>(kBanked + bank))) {
    e->ReadAt(block ? 256 * bank + reg : reg, b, 4);
  }
  return static_cast<int32_t>(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

}  // namespace

void InstallSpectrograph(SimUsbHead &head, const std::string &path) {
  // No description means no spectrograph: the head is left unchanged.
  if (path.empty()) return;
  const SimIni ini(path);
  auto model = std::make_shared<SimSpectModel>();
  const std::string protocol = ini.Get("Spectrograph", "Protocol", "New");
  // Any text other than "Old" selects the newer protocol.
  model->newProtocol = strcasecmp(protocol.c_str(), "Old") != 0;
  model->version = static_cast<uint8_t>(ini.GetInt("Spectrograph", "ControllerVersion", model->newProtocol ? 2 : 0));
  // The clamp matters to Inputs, which shifts by grating - 1; a grating of 0 would make that shift
  // negative.
  model->grating = static_cast<int>(std::clamp<int64_t>(ini.GetInt("Spectrograph", "Grating", 1), 1, 4));
  model->shutter = ini.GetInt("Spectrograph", "Shutter", 0) != 0;
  model->stuckMotor = ini.GetInt("Spectrograph", "SpectStuckMotor", 0) != 0;
  model->waveFault = ini.GetInt("Spectrograph", "SpectWaveFault", 0) != 0;
  model->turretBusy = ini.GetInt("Spectrograph", "SpectTurretBusy", 0) != 0;
  model->holeMissing = ini.GetInt("Spectrograph", "SpectHoleMissing", 0) != 0;
  auto drive = [&](SimDrive &d, const char *name, int64_t position, int64_t edge, int64_t width) {
    const std::string n = name;
    d.position = ini.GetInt("Drives", n + "Position", position);
    d.flagEdge = ini.GetInt("Drives", n + "FlagEdge", edge);
    d.holePeriod = ini.GetInt("Drives", n + "HolePeriod", 2000);
    d.holeWidth = ini.GetInt("Drives", n + "HoleWidth", width);
  };
  drive(model->wave, "Wave", 20000, -1200, 30);
  drive(model->aperture, "Aperture", 5000, 0, 30);
  model->wave.lower = ini.GetInt("Drives", "WaveLowerLimit", -20000);
  model->wave.upper = ini.GetInt("Drives", "WaveUpperLimit", 200000);
  // Has to follow the limits and the start position, because it replaces the latter with one of
  // the former.
  const int64_t onLimit = ini.GetInt("Spectrograph", "SpectWaveOnLimit", 0);
  if (onLimit == 1) model->wave.position = model->wave.lower;
  if (onLimit == 2) model->wave.position = model->wave.upper;

  // A value other than Banked or Block installs no configuration memory.
  const std::string memory = ini.Get("Spectrograph", "Memory", "Banked");
  const std::vector<uint8_t> bytes = BuildMemory(ini);
  if (strcasecmp(memory.c_str(), "Banked") == 0) {
    for (uint8_t bank = 0; bank < 8; ++bank) {
      auto e = std::make_unique<SimEeprom>(256);
      // Eight banks are installed but the image covers five, so the last three receive no data
      // here.
      if (bank < 5) e->WriteAt(0, bytes.data() + 256 * bank, 256);
      head.InstallDevice(static_cast<uint8_t>(kBanked + bank), std::move(e));
    }
  } else if (strcasecmp(memory.c_str(), "Block") == 0) {
    model->block = true;
    // Room for eight banks of 256 bytes; the image fills the first 1280.
    auto e = std::make_unique<SimEeprom>(2048);
    e->WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    head.InstallDevice(kBlock, std::move(e));
  }
  // Both devices take the same model, which lives until the last of them is gone.
  head.InstallDevice(kController, std::make_unique<SimSpectController>(model));
  head.InstallDevice(kStatus, std::make_unique<SimSpectStatus>(model));
}

void CarryOutStepperCommand(SimUsbHead &head, uint32_t opcode, uint32_t device, const std::vector<uint32_t> &block) {
  // I2C addresses have 7 bits; a larger number or an empty address makes the command do nothing.
  SimI2CDevice *target = device <= 127 ? head.Device(static_cast<uint8_t>(device)) : nullptr;
  if (!target) return;
  auto write = [&](uint32_t word) {
    // Only the low byte of each word is sent.
    const uint8_t byte = static_cast<uint8_t>(word);
    target->Write(&byte, 1);
  };
  if (opcode == 32 && block.size() >= 3) {
    // Word 1 is the number of writes and word 2 the pattern length, with the pattern from word 3.
    // Five writes of a two-byte pattern A B send A B A B A. The cap is twice the step limit
    // because a latch pulse takes two writes, high and low.
    const uint64_t writes = std::min<uint64_t>(block[1], 2 * kMaxMoveSteps);
    // Limits the pattern to the words actually present; a count of 0 writes nothing, which also
    // keeps the modulo below from dividing by zero.
    const uint64_t count = std::min<uint64_t>(block[2], block.size() - 3);
    for (uint64_t i = 0; count > 0 && i < writes; ++i) write(block[3 + i % count]);
  } else if (opcode == 34 && block.size() >= 6) {
    const uint64_t steps = std::min<uint64_t>(block[0], kMaxMoveSteps);
    // Sends words 4 and 5 in turn. The latch sees one pulse per pair when bit 0 is set in one and
    // clear in the other.
    for (uint64_t i = 0; i < steps; ++i) {
      write(block[4]);
      write(block[5]);
    }
  }
}

bool SetSpectrographKey(SimUsbHead &head, const char *key, int64_t value) {
  SimSpectController *c = ControllerOf(head);
  // ClearSpectWrites lacks the common prefix and so needs its own test. False means the key is not
  // handled here or no spectrograph is installed.
  if (!key || (strncasecmp(key, "Spect", 5) != 0 && !Is(key, "ClearSpectWrites"))) return false;
  if (!c) return false;
  SimSpectModel &m = c->model();
  if (Is(key, "SpectStuckMotor")) m.stuckMotor = value != 0;
  else if (Is(key, "SpectWaveFault")) m.waveFault = value != 0;
  else if (Is(key, "SpectTurretBusy")) m.turretBusy = value != 0;
  else if (Is(key, "SpectHoleMissing")) m.holeMissing = value != 0;
  else if (Is(key, "SpectGratingSensors")) m.gratingSensors = value;
  else if (Is(key, "SpectWaveOnLimit")) {
    // Values other than 1 and 2 are accepted but leave the drive where it is.
    if (value == 1) m.wave.position = m.wave.lower;
    if (value == 2) m.wave.position = m.wave.upper;
  }
  else if (Is(key, "SpectControllerVersion")) m.version = static_cast<uint8_t>(value);
  else if (Is(key, "SpectWavePosition")) m.wave.position = value;
  else if (Is(key, "SpectAperturePosition")) m.aperture.position = value;
  else if (Is(key, "ClearSpectWrites")) c->ClearWrites();
  else return false;
  return true;
}

bool GetSpectrographKey(SimUsbHead &head, const char *key, int64_t &value) {
  if (!key || strncasecmp(key, "Spect", 5) != 0) return false;
  SimSpectController *c = ControllerOf(head);
  // Without a spectrograph any key with the prefix counts as handled and gives -1, even an unknown
  // one. With one installed, an unknown key returns false and leaves value untouched.
  if (!c) {
    value = -1;
    return true;
  }
  // StoredWord fetches four bytes, so the one-byte settings below are masked to their own byte.
  SimSpectModel &m = c->model();
  if (Is(key, "SpectWavePosition")) value = m.wave.position;
  else if (Is(key, "SpectAperturePosition")) value = m.aperture.position;
  else if (Is(key, "SpectGrating")) value = m.grating;
  else if (Is(key, "SpectStoredStep")) value = StoredWord(head, m.block, 0, 234);
  else if (Is(key, "SpectStoredAperture")) value = StoredWord(head, m.block, 1, 0) & 0xFF;
  else if (Is(key, "SpectParkFlag")) value = StoredWord(head, m.block, 3, 16) & 0xFF;
  else if (Is(key, "SpectMoves")) value = m.moves;
  else if (Is(key, "SpectPulses0")) value = m.motors[0].lastPulses;
  else if (Is(key, "SpectPulses1")) value = m.motors[1].lastPulses;
  else if (Is(key, "SpectLatchWrites")) value = m.latchWrites;
  else if (Is(key, "SpectWaveTravel")) value = m.waveTravel;
  else return false;
  return true;
}

}  // namespace qpsim
