/*
 * Loads a spectrograph's configuration record from the unit's memory or from an ini file, and
 * reads and writes the position values kept in that memory. The constructor probes the motor
 * controller to choose the memory's address. Both memory loaders make a setup write, check the
 * first byte and hand a byte source to one shared field reader, so the two layouts use the same
 * register map. The ini loader fills the record by section and key instead. The flags present and
 * simulated tell the two origins apart, and the stored-position functions refuse a record that is
 * not present.
 */
#include "accessories/spectrograph_unit.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controller/micro.h"
#include "core/log.h"
#include "platform/profile.h"

namespace qpcam {

using namespace spect;

namespace {

// Five banks of 256 bytes, matching banks 0 to 4 that the field reader asks for.
constexpr uint32_t kBlockBytes = 1280;

// Copies the bit pattern without converting the number: 0x3F800000 becomes 1.0. memcpy is the
// defined way to do this, where a pointer cast would break the aliasing rules.
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Decimal text of the unit's memory or its ini; text that does not parse gives 0.
float ParseFloat(const char *text) { return static_cast<float>(std::strtod(text, nullptr)); }
// Parsed in 64 bits and then clamped, so 3000000000 becomes 2147483647 instead of wrapping to a
// negative value.
int32_t ParseInt(const char *text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Bytes of the configuration memory by bank and register, from the bus or from one block.
class TMemorySource {
 public:
  virtual ~TMemorySource() = default;
  virtual bool Byte(uint32_t bank, uint32_t reg, uint8_t &out) = 0;
  // Joins four bytes, lowest first: A0 0F 00 00 gives 4000. Int and Float are built on this, so
  // both take on its handling of lost bytes.
  uint32_t Word(uint32_t bank, uint32_t reg) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      uint8_t b = 0;
      if (!Byte(bank, reg + i, b)) b = 0;  // a lost byte counts as 0, unreported
      v |= uint32_t{b} << (8 * i);
    }
    return v;
  }
  int32_t Int(uint32_t bank, uint32_t reg) { return static_cast<int32_t>(Word(bank, reg)); }
  float Float(uint32_t bank, uint32_t reg) { return FloatOf(Word(bank, reg)); }
  // Reads up to maximum characters and stops at the first zero byte. The terminator may land at
  // out[maximum], so the buffer needs maximum + 1 bytes: six for a label of five.
  void Text(uint32_t bank, uint32_t reg, uint32_t maximum, char *out) {
    uint32_t i = 0;
    for (; i < maximum; ++i) {
      uint8_t b = 0;
      if (!Byte(bank, reg + i, b)) b = 0;
      out[i] = static_cast<char>(b);
      if (b == 0) break;
    }
    out[std::min(i, maximum)] = '\0';
  }
};

// Reads each byte from the bus, where every bank is a device of its own: bank 3 answers at
// unitAddress + 3. The pause before each read follows the unit's pacing flag.
class TBankedSource : public TMemorySource {
 public:
  explicit TBankedSource(TSpectrographUnit &unit) : unit_(unit) {}
  bool Byte(uint32_t bank, uint32_t reg, uint8_t &out) override {
    unit_.PaceRead();
    return unit_.controller->I2CRead(static_cast<uint8_t>(unit_.unitAddress + bank), static_cast<uint8_t>(reg),
                                     &out) == RC_SUCCESS;
  }

 private:
  TSpectrographUnit &unit_;
};

// Serves the same bank and register numbers from a block read earlier. It keeps only a reference,
// so the vector must outlive it.
class TBlockSource : public TMemorySource {
 public:
  explicit TBlockSource(const std::vector<uint8_t> &block) : block_(block) {}
  bool Byte(uint32_t bank, uint32_t reg, uint8_t &out) override {
    // Bank 4, register 36 lies at 256 * 4 + 36 = 1060. A position beyond the block reads as 0 and
    // still counts as success.
    const uint32_t at = 256 * bank + reg;
    out = at < block_.size() ? block_[at] : 0;
    return true;
  }

 private:
  const std::vector<uint8_t> &block_;
};

// The counts index tables of 4 and 16 entries.
int32_t ClampCount(int32_t count, int32_t limit, const char *what) {
  // A count of 9 with a limit of 4 is logged and taken as 4, so later checks against the count
  // also keep indexes within the tables.
  const int32_t clamped = std::clamp(count, 0, limit);
  if (clamped != count) LOG_WARN("Spectrograph: %s %d out of range, taken as %d", what, count, clamped);
  return clamped;
}

// Steps 3 to 7 of the memory read, after the I2C address check and the layout write.
uint32_t ReadFields(TSpectrographUnit &unit, TMemorySource &memory) {
  uint8_t count = 0;
  // The two counts and the sensor fix byte are the reads whose loss ends the load; in all other
  // fields a lost byte becomes 0. An early end leaves the fields read so far in the record.
  if (!memory.Byte(0, 80, count)) return kFailed;
  unit.numberGratings = ClampCount(count, kMaxGratings, "number of gratings");
  for (uint32_t g = 0; g < 4; ++g) {
    unit.linesPerMm[g] = memory.Float(0, 81 + 4 * g);
    unit.blaze[g] = memory.Float(0, 97 + 4 * g);
    unit.gratingOffset[g] = memory.Int(0, 113 + 4 * g);
  }
  unit.detectorOffset = memory.Int(0, 129);
  unit.focalLength = memory.Float(0, 134);
  unit.angularDeviation = memory.Float(0, 138);
  unit.focalPlaneTilt = memory.Float(0, 142);
  unit.maxPosition = memory.Int(0, 146);
  unit.minPosition = memory.Int(0, 150);
  for (uint32_t i = 0; i < 20; ++i) unit.polynomial[i] = memory.Float(0, 154 + 4 * i);

  char version[11] = {};
  memory.Text(0, 50, 10, version);
  // Needed before the fields below, since several are read or checked according to the version.
  // Text that does not parse gives 0 and so counts as the oldest structure.
  unit.structureVersion = ParseFloat(version);
  if (unit.structureVersion < 3.0f) {
    std::fill(std::begin(unit.worm), std::end(unit.worm), 0.0f);
  } else {
    for (uint32_t i = 0; i < 3; ++i) unit.worm[i] = memory.Float(0, 242 + 4 * i);
    // The second coefficient decides for all three: outside 1000 to 3000 the whole set is zeroed.
    // Written as a negated range test, it also rejects a NaN, which random memory bytes can form.
    if (!(unit.worm[1] >= 1000.0f && unit.worm[1] <= 3000.0f)) std::fill(std::begin(unit.worm), std::end(unit.worm), 0.0f);
  }

  if (!memory.Byte(1, 1, count)) return kFailed;
  unit.numberApertures = ClampCount(count, kMaxApertures, "number of apertures");
  for (uint32_t a = 0; a < 8; ++a) unit.aperturePositions[a] = memory.Int(1, 2 + 4 * a);
  // Labels are packed five bytes apart, so the last one starts at 66 + 75 = 141. One that fills
  // all five bytes has no terminator in memory; Text adds it.
  for (uint32_t a = 0; a < 16; ++a) memory.Text(1, 66 + 5 * a, 5, unit.apertureLabels[a]);

  unit.minDummies = memory.Int(3, 0);
  unit.minApertureDummies = memory.Int(3, 4);
  unit.pulseDelay = memory.Int(3, 8);
  // Below version 4, values outside 1 to 99 are replaced by 1; later versions keep what the memory
  // holds.
  if (unit.structureVersion < 4.0f) {
    if (unit.minDummies < 1 || unit.minDummies > 99) unit.minDummies = 1;
    if (unit.minApertureDummies < 1 || unit.minApertureDummies > 99) unit.minApertureDummies = 1;
  }
  if (unit.pulseDelay < 1 || unit.pulseDelay > 49999) unit.pulseDelay = 500;
  uint8_t fix = 0;
  if (!memory.Byte(3, 27, fix)) return kFailed;
  unit.sensorFix = fix == 'c' ? 1 : 0;

  // The memory keeps MINDUM before MAXDUM, the reverse of the record.
  auto hole = [&](int32_t *p, uint32_t base, int first) {
    p[first + 0] = memory.Int(4, base + 0);   // DIST
    p[first + 2] = memory.Int(4, base + 4);   // MINDUM
    p[first + 1] = memory.Int(4, base + 8);   // MAXDUM
    p[first + 3] = memory.Int(4, base + 12);  // DELTA
    p[first + 4] = memory.Int(4, base + 16);  // INTODIST
    p[first + 5] = memory.Int(4, base + 20);  // EDGEDIST
    p[first + 7] = memory.Int(4, base + 24);  // EDGEMINDUM
    p[first + 6] = memory.Int(4, base + 28);  // EDGEMAXDUM
    p[first + 8] = memory.Int(4, base + 32);  // EDGEDELTA
  };
  // Each hole takes nine 4-byte values, 36 bytes. The wavelength holes start at 0 and 36, the
  // aperture holes at 72 and 108.
  for (uint32_t h = 0; h < 2; ++h) {
    hole(unit.waveSearch, 36 * h, h == 0 ? kHole1FindDist : kHole2FindDist);
    hole(unit.apertureSearch, 72 + 36 * h, h == 0 ? kHole1FindDist : kHole2FindDist);
  }
  // Before version 5 the memory has no separate set, so hole 1's find values stand in for it. This
  // is why the holes must be read first.
  auto set = [&](int32_t *p, uint32_t base) {
    if (unit.structureVersion >= 5.0f) {
      p[kSetMinDum] = memory.Int(4, base);
      p[kSetMaxDum] = memory.Int(4, base + 4);
      p[kSetDelta] = memory.Int(4, base + 8);
    } else {
      p[kSetMaxDum] = p[kHole1FindMaxDum];
      p[kSetMinDum] = p[kHole1FindMinDum];
      p[kSetDelta] = p[kHole1FindDelta];
    }
  };
  set(unit.waveSearch, 144);
  set(unit.apertureSearch, 156);

  unit.iniPath.clear();
  // Set after the last read that can fail, so a failed load does not mark the record as present.
  unit.present = 1;
  unit.simulated = 0;
  return kOk;
}

// The Windows split of a path: folder (with its separator), name, extension (with its dot).
void SplitPath(const std::string &path, std::string &folder, std::string &name, std::string &extension) {
  const size_t cut = path.find_last_of("/\\");
  folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  std::string rest = cut == std::string::npos ? path : path.substr(cut + 1);
  if (folder.empty() && rest.size() >= 2 && rest[1] == ':') {  // a drive without a folder
    folder = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  // The last dot starts the extension, so a.b.ini keeps a.b as its name, and a bare .ini has an
  // empty name.
  const size_t dot = rest.find_last_of('.');
  name = dot == std::string::npos ? rest : rest.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : rest.substr(dot);
}

}  // namespace

// Probes only when there is a controller with product ID 1; otherwise unitAddress keeps its
// initial value. A byte above 9 in register 0 of the motor controller selects the block address.
TSpectrographUnit::TSpectrographUnit(Micro *owner) : controller(owner) {
  if (!controller || controller->GetProductID() != 1) return;
  Micro::DelayMilliseconds(25.0f);
  uint8_t value = 0;
  if (controller->I2CRead(kMotorController, 0, &value) == RC_SUCCESS && value > 9) unitAddress = kBlockAddress;
}

void TSpectrographUnit::PaceRead() const {
  if (pacing) Micro::DelayMilliseconds(25.0f);
}

// Reads the memory byte by byte, or hands over to the block reader for that layout. The first byte
// must be 16, which keeps an absent or foreign memory from being taken as a configuration.
uint32_t ReadSpectrographEeprom(TSpectrographUnit &unit) {
  if (!unit.controller) return kFailed;
  if (unit.BlockLayout()) return ReadSpectrographEepromBlock(unit);
  TBankedSource memory(unit);
  uint8_t address = 0;
  if (!memory.Byte(0, 0, address) || address != 16) return kFailed;
  unit.i2cAddress = address;
  if (unit.controller->I2CWrite(static_cast<uint8_t>(unit.unitAddress + 7), 255, 2) != RC_SUCCESS) return kFailed;
  return ReadFields(unit, memory);
}

// Fetches the whole memory in one transfer after the setup write, so no pauses between bytes are
// needed. The check for 16 in the first byte is the same as in the banked layout.
uint32_t ReadSpectrographEepromBlock(TSpectrographUnit &unit) {
  if (!unit.controller) return kFailed;
  if (unit.controller->I2CWrite(kMotorController, 253, 0) != RC_SUCCESS) return kFailed;
  std::vector<uint8_t> block(kBlockBytes, 0);
  if (unit.controller->I2CBurstRead(unit.unitAddress, kBlockBytes, block.data()) != RC_SUCCESS) return kFailed;
  if (block[0] != 16) return kFailed;
  unit.i2cAddress = block[0];
  TBlockSource memory(block);
  return ReadFields(unit, memory);
}

// Fills in whatever the path lacks: null gives spectrograph.ini in the working directory, and
// /tmp/unit gives /tmp/unit.ini. If the working directory cannot be had, the result stays
// relative.
std::string CompleteSpectrographIniPath(const char *path) {
  std::string folder, name, extension;
  SplitPath(path ? path : "", folder, name, extension);
  if (folder.empty()) {
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd)) folder = std::string(cwd) + "/";
  }
  if (name.empty()) name = "spectrograph";
  if (extension.empty()) extension = ".ini";
  return folder + name + extension;
}

// Fills the record from an ini file; a missing key takes the default given with it, so even an
// absent file yields a complete record and kOk.
uint32_t ReadSpectrographIni(TSpectrographUnit &unit, const std::string &path) {
  const char *file = path.c_str();
  auto text = [&](const char *section, const char *key, const char *fallback, char *out, uint32_t size) {
    platform::GetPrivateProfileStringA(section, key, fallback, out, size, file);
  };
  auto integer = [&](const char *section, const char *key, const char *fallback) {
    // Ten bytes hold nine characters and the terminator, so longer values are cut before they are
    // parsed.
    char value[10] = {};
    text(section, key, fallback, value, sizeof value);
    return ParseInt(value);
  };
  auto decimal = [&](const char *section, const char *key, const char *fallback) {
    char value[10] = {};
    text(section, key, fallback, value, sizeof value);
    return ParseFloat(value);
  };
  char key[40];
  char id[49] = {};
  text("General", "ID String", "Nivra Technology", id, sizeof id);
  std::snprintf(unit.idText, sizeof unit.idText, "%s", id);
  char version[12] = {};
  text("General", "Structure Version Number", "1.00", version, sizeof version);
  const float structure = ParseFloat(version);
  unit.i2cAddress = static_cast<uint8_t>(integer("General", "I2C Address", "16"));
  unit.focalLength = decimal("General", "Focal Length", "1");
  unit.angularDeviation = decimal("General", "Angular Deviation", "1");
  unit.focalPlaneTilt = decimal("General", "Focal Plane Tilt", "1");
  unit.minDummies = integer("General", "Minimum dummies", "2");
  unit.minApertureDummies = integer("General", "Minimum aperture dummies", "14");
  unit.pulseDelay = integer("General", "Pulse delay", "450");
  unit.sensorFix = integer("General", "Sensor Fix", "0") == 1 ? 1 : 0;
  for (int g = 0; g < 4; ++g) {
    std::snprintf(key, sizeof key, "Lines/mm%d", g + 1);
    unit.linesPerMm[g] = decimal("Grating", key, "1200");
    std::snprintf(key, sizeof key, "Blaze%d", g + 1);
    unit.blaze[g] = decimal("Grating", key, "300");
    std::snprintf(key, sizeof key, "Offset%d", g + 1);
    unit.gratingOffset[g] = integer("Grating", key, "0");
  }
  unit.detectorOffset = integer("Grating", "Detector Offset", "0");
  unit.numberGratings = ClampCount(integer("Grating", "No of gratings", "4"), kMaxGratings, "number of gratings");
  unit.maxPosition = integer("Wavelength", "MaxPos", "150000");
  unit.minPosition = integer("Wavelength", "MinPos", "-1000");
  for (int i = 0; i < 20; ++i) {
    std::snprintf(key, sizeof key, "Polynomial Coefficient%d", i + 1);
    unit.polynomial[i] = decimal("Wavelength", key, "0");
  }
  for (int i = 0; i < 3; ++i) {
    std::snprintf(key, sizeof key, "Worm Coefficient%d", i + 1);
    unit.worm[i] = structure >= 3.0f ? decimal("Wavelength", key, "0") : 0.0f;
  }
  unit.numberApertures =
      ClampCount(integer("Aperture", "No of Apertures", "8"), kMaxApertures, "number of apertures");
  for (int a = 0; a < 16; ++a) {
    std::snprintf(key, sizeof key, "Position%d", a + 1);
    unit.aperturePositions[a] = integer("Aperture", key, "0");
    std::snprintf(key, sizeof key, "Label%d", a + 1);
    text("Aperture", key, "N/A", unit.apertureLabels[a], sizeof unit.apertureLabels[a]);
  }
  // The position in this list is the index into both search tables, so it must keep the order of
  // the index constants, with MAXDUM ahead of MINDUM. kDefaults runs parallel to it and serves
  // both sections.
  static const char *const kKeys[kSearchParameterCount] = {
      "HOLE1FINDDIST", "HOLE1FINDMAXDUM", "HOLE1FINDMINDUM", "HOLE1FINDDELTA", "HOLE1INTODIST",
      "HOLE1EDGEDIST", "HOLE1EDGEMAXDUM", "HOLE1EDGEMINDUM", "HOLE1EDGEDELTA", "HOLE2FINDDIST",
      "HOLE2FINDMAXDUM", "HOLE2FINDMINDUM", "HOLE2FINDDELTA", "HOLE2INTODIST", "HOLE2EDGEDIST",
      "HOLE2EDGEMAXDUM", "HOLE2EDGEMINDUM", "HOLE2EDGEDELTA", "SETMAXDUM", "SETMINDUM", "SETDELTA"};
  static const char *const kDefaults[kSearchParameterCount] = {
      "480000", "80000", "4000", "1000", "1000", "5000", "80000", "5000", "1000", "3000", "80000",
      "10000", "1000", "10", "2000", "400000", "400000", "1000", "80000", "4000", "1000"};
  for (int i = 0; i < kSearchParameterCount; ++i) {
    unit.waveSearch[i] = integer("wave", kKeys[i], kDefaults[i]);
    unit.apertureSearch[i] = integer("aperture", kKeys[i], kDefaults[i]);
  }
  unit.iniPath = path;
  // With present at 0 the functions for stored positions return kFailed and do not touch the bus.
  unit.simulated = 1;
  unit.present = 0;
  return kOk;
}

// ---- Value accessors ----

void UnitWriteInt(TSpectrographUnit &unit, uint8_t device, uint8_t reg, int32_t value) {
  // Writes lowest byte first with 25 ms before each byte, whatever the pacing flag says, so one
  // value takes at least 100 ms. Register numbers wrap after 255, so reg must be 252 or less for
  // the value to stay in one piece.
  const uint32_t bits = static_cast<uint32_t>(value);
  for (uint32_t i = 0; i < 4; ++i) {
    Micro::DelayMilliseconds(25.0f);
    unit.controller->I2CWrite(device, static_cast<uint8_t>(reg + i), static_cast<uint8_t>(bits >> (8 * i)));
  }
}

void UnitWriteFloat(TSpectrographUnit &unit, uint8_t device, uint8_t reg, float value) {
  UnitWriteInt(unit, device, reg, static_cast<int32_t>(BitsOf(value)));
}

void UnitWriteString(TSpectrographUnit &unit, uint8_t device, uint8_t reg, const char *text, int32_t length) {
  // Writes exactly length bytes. Once the text ends the rest is filled with zeros and text is not
  // read any further: AB with length 5 goes out as A, B, 0, 0, 0. A null text writes zeros
  // throughout.
  bool ended = text == nullptr;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t byte = ended ? 0 : static_cast<uint8_t>(text[i]);
    if (byte == 0) ended = true;
    Micro::DelayMilliseconds(25.0f);
    unit.controller->I2CWrite(device, static_cast<uint8_t>(reg + i), byte);
  }
}

// A failed byte is set to 0 and the others are kept, so the caller cannot tell a partly lost value
// from a real one.
int32_t UnitReadInt(TSpectrographUnit &unit, uint8_t device, uint8_t reg) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    unit.PaceRead();
    uint8_t b = 0;
    if (unit.controller->I2CRead(device, static_cast<uint8_t>(reg + i), &b) != RC_SUCCESS) b = 0;
    bits |= uint32_t{b} << (8 * i);
  }
  return static_cast<int32_t>(bits);
}

float UnitReadFloat(TSpectrographUnit &unit, uint8_t device, uint8_t reg) {
  return FloatOf(static_cast<uint32_t>(UnitReadInt(unit, device, reg)));
}

// maximum includes the terminator, so at most maximum - 1 bytes are read. A failed read counts as
// a zero byte and therefore ends the text.
void UnitReadString(TSpectrographUnit &unit, uint8_t device, uint8_t reg, char *buffer, int32_t maximum) {
  if (!buffer || maximum < 1) return;
  int32_t i = 0;
  for (; i < maximum - 1; ++i) {
    unit.PaceRead();
    uint8_t b = 0;
    if (unit.controller->I2CRead(device, static_cast<uint8_t>(reg + i), &b) != RC_SUCCESS) b = 0;
    buffer[i] = static_cast<char>(b);
    if (b == 0) return;
  }
  buffer[i] = '\0';
}

// ---- Stored positions ----

namespace {

// Sends one frame whose first two bytes are the bank and the register, followed by the data.
uint32_t BlockWrite(TSpectrographUnit &unit, std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> frame(bytes);
  const uint32_t status = unit.controller->I2CBurstWrite(kBlockAddress, static_cast<uint32_t>(frame.size()), frame.data());
  return status == RC_SUCCESS ? kOk : kFailed;
}

// The read's first two buffer bytes carry its bank and register, so a single byte is read as two.
uint32_t BlockRead(TSpectrographUnit &unit, uint8_t bank, uint8_t reg, uint8_t *out, uint32_t length) {
  std::vector<uint8_t> buffer(std::max<uint32_t>(length, 2), 0);
  buffer[0] = bank;
  buffer[1] = reg;
  const uint32_t status =
      unit.controller->I2CBurstRead(kBlockAddress, static_cast<uint32_t>(buffer.size()), buffer.data());
  // Copied whatever the status, so the caller must look at the result before using out.
  std::memcpy(out, buffer.data(), length);
  return status == RC_SUCCESS ? kOk : kFailed;
}

void AfterWrite() { Micro::DelayMilliseconds(25.0f); }

}  // namespace

// Stores the float's bits in registers 238 to 241 of bank 0, right after the step in 234 to 237.
// The banked path reports kOk without knowing whether the bytes arrived, because UnitWriteFloat
// returns nothing.
uint32_t WriteStoredWavelength(TSpectrographUnit &unit, float value) {
  if (!unit.present) return kFailed;
  uint32_t result = kOk;
  if (unit.BlockLayout()) {
    const uint32_t b = BitsOf(value);
    result = BlockWrite(unit, {0, 238, uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)});
  } else {
    UnitWriteFloat(unit, unit.unitAddress, 238, value);
  }
  AfterWrite();
  return result;
}

uint32_t WriteStoredStep(TSpectrographUnit &unit, int32_t value) {
  if (!unit.present) return kFailed;
  uint32_t result = kOk;
  if (unit.BlockLayout()) {
    const uint32_t b = static_cast<uint32_t>(value);
    result = BlockWrite(unit, {0, 234, uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)});
  } else {
    UnitWriteInt(unit, unit.unitAddress, 234, value);
  }
  AfterWrite();
  return result;
}

// Sets value to 0 first, so a record without a unit gives 0 along with kFailed. In the banked
// layout a lost byte reads as 0 and the result is still kOk.
uint32_t ReadStoredStep(TSpectrographUnit &unit, int32_t &value) {
  value = 0;
  if (!unit.present) return kFailed;
  if (!unit.BlockLayout()) {
    value = UnitReadInt(unit, unit.unitAddress, 234);
    return kOk;
  }
  uint8_t b[4] = {};
  const uint32_t result = BlockRead(unit, 0, 234, b, 4);
  // The bytes are widened to unsigned before shifting; a top byte of 128 or more would otherwise
  // be shifted into the sign bit of an int.
  value = static_cast<int32_t>(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  return result;
}

uint32_t ReadStoredWavelength(TSpectrographUnit &unit, float &value) {
  value = 0.0f;
  if (!unit.present) return kFailed;
  if (!unit.BlockLayout()) {
    value = UnitReadFloat(unit, unit.unitAddress, 238);
    return kOk;
  }
  uint8_t b[4] = {};
  const uint32_t result = BlockRead(unit, 0, 238, b, 4);
  value = FloatOf(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  return result;
}

namespace {

// Writes one byte in either layout and, unlike the four-byte writes of the banked layout, reports
// a bus error. The banked path pauses before the write as well as after it.
uint32_t WriteByteRegister(TSpectrographUnit &unit, uint8_t bank, uint8_t reg, uint8_t value) {
  if (!unit.present) return kFailed;
  uint32_t result;
  if (unit.BlockLayout()) {
    result = BlockWrite(unit, {bank, reg, value});
  } else {
    Micro::DelayMilliseconds(25.0f);
    result = unit.controller->I2CWrite(static_cast<uint8_t>(unit.unitAddress + bank), reg, value) == RC_SUCCESS
                 ? kOk
                 : kFailed;
  }
  AfterWrite();
  return result;
}

// Gives 0 and kFailed when no unit is present; a single bus read in the banked layout passes its
// status on.
uint32_t ReadByteRegister(TSpectrographUnit &unit, uint8_t bank, uint8_t reg, uint8_t &value) {
  value = 0;
  if (!unit.present) return kFailed;
  if (unit.BlockLayout()) return BlockRead(unit, bank, reg, &value, 1);
  unit.PaceRead();
  return unit.controller->I2CRead(static_cast<uint8_t>(unit.unitAddress + bank), reg, &value) == RC_SUCCESS ? kOk
                                                                                                            : kFailed;
}

}  // namespace

// The aperture index is register 0 of bank 1, just before the number of apertures in register 1.
uint32_t WriteStoredAperture(TSpectrographUnit &unit, uint8_t value) { return WriteByteRegister(unit, 1, 0, value); }
uint32_t ReadStoredAperture(TSpectrographUnit &unit, uint8_t &value) { return ReadByteRegister(unit, 1, 0, value); }
// The park flag has register 16 of bank 3, clear of the dummies and the pulse delay that
// ReadFields takes from registers 0 to 11.
uint32_t WriteStoredParkFlag(TSpectrographUnit &unit, uint8_t value) { return WriteByteRegister(unit, 3, 16, value); }
uint32_t ReadStoredParkFlag(TSpectrographUnit &unit, uint8_t &value) { return ReadByteRegister(unit, 3, 16, value); }

}  // namespace qpcam
