#include "sim_head_image.h"

#include <algorithm>
#include <iterator>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "head/head_ini.h"
#include "sim_eeprom.h"

namespace qpsim {

namespace {

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kImageStart = 8;

}  // namespace

bool BuildHeadImage(const std::string &path, const SimHeadFacts &facts, std::vector<uint8_t> &image,
                    SimHeadSensor *sensor) {
  qpcam::TCameraState state;
  qpcam::EETumaData record;
  record.ProductID = facts.productId;
  record.EepromDeviceAddress = qpcam::EETumaData::GetEepromAddress(true, facts.productId);
  const uint8_t version = facts.fpgaVersion, revision = facts.fpgaRevision;
  record.Links.FpgaVersion = [version, revision](uint8_t &v, uint8_t &r) {
    v = version;
    r = revision;
    return true;
  };
  if (qpcam::THeadIni::Read(record, path.c_str(), state, facts.productId) != 0) return false;
  std::vector<uint8_t> buffer = qpcam::BuildUsbImage(record, &state);
  image.assign(buffer.begin() + 1, buffer.end());
  if (sensor) {
    sensor->columns = record.FormatWidth;
    sensor->rows = record.FormatHeight;
    const uint32_t dummy[4] = {record.NoDarkColumnsRight, record.NoDarkColumnsLeft, record.NoDarkRowsTop,
                               record.NoDarkRowsBottom};
    std::copy(std::begin(dummy), std::end(dummy), sensor->dummyPixels);
    sensor->noOverScanLeft = record.NoOverScanLeft;
    sensor->storageRows = record.FTStorageRows;
    sensor->emRegister = record.EMCCDRegisterSize;
    if (record.CrystalSpeed > 0) sensor->clockPeriodNs = record.CrystalSpeed;
  }
  return true;
}

void LayHeadImage(SimEeprom &eeprom, const std::vector<uint8_t> &image) {
  const uint32_t size = static_cast<uint32_t>(image.size());
  eeprom.WriteAt(kImageStart, image.data(), std::min(size, kPiece - kImageStart));
  for (uint32_t at = kPiece; at < size; at += kPiece) eeprom.WriteAt(at, image.data() + at, std::min(kPiece, size - at));
}

}  // namespace qpsim
