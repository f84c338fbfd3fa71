/*
 * Fills a detector head record with its defaults and, when links to the hardware are supplied,
 * settles the product id and the EEPROM's bus address from them. Later steps build on earlier
 * ones: the address depends on the product id, as does the voltage adjuster. Reading ini files is
 * passed on to THeadIni, while the temperature settings go out through the burst-write link, for
 * product 9 only.
 */
#include "head/ee_tuma_data.h"

#include <cstring>
#include <utility>

#include "core/array_fill.h"
#include "head/head_controller.h"
#include "head/head_ini.h"
#include "head/head_ini_file.h"

namespace qpcam {

EETumaData::EETumaData() { SetDefaults(); }

// SetDefaults must come first, since it would overwrite any listed field set before it.
EETumaData::EETumaData(THeadRecordLinks links) : Links(std::move(links)) {
  SetDefaults();
  ProductID = ResolveProductID(Links);
  GetEepromAddress();
  LegacyStructure = 1;
  if (!VoltageAdjust && Links.CreateVoltageAdjust) VoltageAdjust = Links.CreateVoltageAdjust(ProductID);
}

EETumaData::~EETumaData() = default;

// Each entry of the .def list expands to one of these macros. HR_OWNED expands to nothing, so
// owned members are left untouched here.
void EETumaData::SetDefaults() {
#define HR_SCALAR(name, type, value) name = value;
#define HR_FILL(name, type, dims, value) FillAll(name, value);
#define HR_LIST(name, type, dims, ...)                   \
  {                                                      \
    static constexpr type kInit dims = {__VA_ARGS__};    \
    std::memcpy(name, kInit, sizeof name);               \
  }
#define HR_TEXT(name, size, value)              \
  {                                             \
    static constexpr char kInit[size] = value;  \
    std::memcpy(name, kInit, size);             \
  }
#define HR_OWNED(name, type)
#include "head/head_record_fields.def"
#undef HR_SCALAR
#undef HR_FILL
#undef HR_LIST
#undef HR_TEXT
#undef HR_OWNED
}

// Products 7 and 8 take 82 even on a USB head, because they are tested first.
uint8_t EETumaData::GetEepromAddress(bool usbHead, uint32_t productId) {
  if (productId == 7 || productId == 8) return 82;
  return usbHead ? 81 : 80;
}

uint8_t EETumaData::GetEepromAddress() {
  uint8_t address = GetEepromAddress(Links.UsbHead, ProductID);
  if (!Links.UsbHead && Links.Controller) {
    uint8_t value = 0;
    // Switches to 81 only if the read at 80 returns false and the one at 81 returns true;
    // otherwise the computed address stands.
    if (!Links.Controller->I2CRead(80, 0, value) && Links.Controller->I2CRead(81, 0, value)) address = 81;
  }
  EepromDeviceAddress = address;
  return address;
}

// Demo mode takes the id from the detector ini instead of asking the device; without a device
// callback the id is 0.
uint32_t EETumaData::ResolveProductID(const THeadRecordLinks &links) {
  if (!links.DemoMode) return links.DeviceProductID ? links.DeviceProductID() : 0;
  return static_cast<uint32_t>(THeadIniFile(links.DetectorIniPath).Int("System", "ProductID", 0));
}

int EETumaData::ReadHeadIni(EETumaData &record, const char *path, const TCameraState &state, uint32_t productId) {
  return THeadIni::Read(record, path, state, productId);
}

void EETumaData::ReadIntensifierIni(EETumaData &record, const char *path, uint32_t productId) {
  THeadIni::ReadIntensifier(record, path, productId);
}

namespace {

bool BurstWrite(const EETumaData &record, uint8_t device, uint8_t reg, uint8_t first, uint8_t second) {
  if (!record.Links.I2CBurstWrite) return false;
  // The register number leads the block, followed by its two data bytes.
  const uint8_t bytes[3] = {reg, first, second};
  return record.Links.I2CBurstWrite(device, bytes, 3);
}

constexpr uint8_t kTempOffsetDevice = 13;
constexpr uint8_t kTempTripDevice = 75;

}  // namespace

// Returns -1 both for another product and for a failed or unavailable transfer.
int EETumaData::WriteIntensifierTempOffset(const EETumaData &record) {
  if (ResolveProductID(record.Links) != 9) return -1;
  return BurstWrite(record, kTempOffsetDevice, 8, record.HighByteTempOffset, record.LowByteTempOffset) ? 0 : -1;
}

void EETumaData::WriteIntensifierTempTrips(const EETumaData &record) {
  if (ResolveProductID(record.Links) != 9) return;
  const auto trip = [&](uint8_t reg, uint16_t value) {
    // High byte first: 0x1234 goes out as 0x12, then 0x34.
    BurstWrite(record, kTempTripDevice, reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
  };
  trip(5, record.TempTripHigh);
  trip(2, record.TempTripHyst);
  trip(4, record.TempTripLow);
}

}  // namespace qpcam
