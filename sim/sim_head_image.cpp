/*
 * Reads a head ini into a record, has the library's writer turn that record into bytes, and lays
 * the bytes into a simulated EEPROM. BuildHeadImage sets the FPGA link before the read and the
 * sensitivity link before the write, then copies the sensor facts out of the same record.
 * LayHeadImage works only from the image the caller kept.
 */
#include "sim_head_image.h"

#include <algorithm>
#include <iterator>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "head/head_ini.h"
#include "head/head_ini_file.h"
#include "sim_eeprom.h"

namespace qpsim {

namespace {

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kImageStart = 8;

// The count converter's sensitivity table as the head section's "Sensitivity%d%d%d" keys give it
// (speed, pre-amp gain and amplifier from 1, the amplifier fastest), in the EEPROM's order. A
// missing key or a negative value leaves 0, as the library's own reading does.
std::vector<float> SensitivityTable(const std::string &path, uint32_t productId) {
  const qpcam::THeadIniFile ini(path);
  qpcam::EETumaData scratch;
  const std::string section = qpcam::THeadIni::SectionFromHeadText(scratch, ini.Text("System", "Head", ""));
  std::vector<float> table(qpcam::SensitivityValueCount(productId), 0.0f);
  constexpr uint32_t kGains = 3, kAmplifiers = 2;
  // The index splits into speed, gain and amplifier: entry 7 gives 7/6+1 = 2, 7/2%3+1 = 1 and
  // 7%2+1 = 2, so its key is Sensitivity212.
  for (uint32_t i = 0; i < table.size(); ++i) {
    const std::string key = "Sensitivity" + std::to_string(i / (kGains * kAmplifiers) + 1) +
                            std::to_string(i / kAmplifiers % kGains + 1) + std::to_string(i % kAmplifiers + 1);
    const double value = ini.Float(section.c_str(), key.c_str(), "0");
    if (value > 0.0) table[i] = static_cast<float>(value);
  }
  return table;
}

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
  // A failed read returns before image or sensor is touched, so the caller's values stay as they
  // were.
  if (qpcam::THeadIni::Read(record, path.c_str(), state, facts.productId) != 0) return false;
  // The image writer takes the table from the camera's converter, which the simulator has not.
  const std::vector<float> sensitivities = SensitivityTable(path, facts.productId);
  // The link holds the table by reference, so the table has to live until BuildUsbImage returns.
  record.Links.GetSensitivityTable = [&sensitivities](float *values, uint32_t count) {
    std::copy_n(sensitivities.begin(), std::min<size_t>(count, sensitivities.size()), values);
  };
  std::vector<uint8_t> buffer = qpcam::BuildUsbImage(record, &state);
  // The built buffer's first byte is left out; image[0] is what lands at EEPROM byte 8.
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
    // A speed of zero or below leaves the period the caller's struct already holds.
    if (record.CrystalSpeed > 0) sensor->clockPeriodNs = record.CrystalSpeed;
  }
  return true;
}

void LayHeadImage(SimEeprom &eeprom, const std::vector<uint8_t> &image) {
  const uint32_t size = static_cast<uint32_t>(image.size());
  eeprom.WriteAt(kImageStart, image.data(), std::min(size, kPiece - kImageStart));
  // An image of 5000 bytes puts bytes 0 to 4087 at 8 to 4095 above, then 904 bytes from offset
  // 4096 at address 4096.
  for (uint32_t at = kPiece; at < size; at += kPiece) eeprom.WriteAt(at, image.data() + at, std::min(kPiece, size - at));
}

}  // namespace qpsim
