// Shared helpers of the acquisition-description tests: demo heads whose AD channels read pattern
// files of the test's own, simulated heads whose record the host changes and flashes, and, for the
// few cases no camera reaches, a controller of the test's own that serves a small two-byte-address
// EEPROM and the tables it is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "core/config_file.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_parameter_map.h"
#include "head/head_controller.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam::testing_acq {

class FakeController : public IHeadController {
 public:
  uint32_t Product = 0;
  bool Usb = true;
  uint32_t Verniers = 0;
  bool PerGain = false;
  // The EEPROM at address 81: 256-byte pages, a current address that reads and writes advance.
  std::vector<uint8_t> Eeprom = std::vector<uint8_t>(8 * 256, 0xEE);
  uint32_t EepromAddress = 0;
  std::vector<uint32_t> PagesAddressed;  // the page of every address-setting write
  int Reads = 0;
  std::vector<uint16_t> RowValues, Dividers;
  const PreAmpGainPairs *Pairs = nullptr;
  uint32_t MaxBinning[2] = {1, 1};

  uint32_t ProductID() const override { return Product; }
  bool IsUsbCamera() const override { return Usb; }
  bool I2CBurstWrite(uint8_t device, const uint8_t *bytes, uint32_t length) override {
    if (device != 81 || length < 2) return false;
    EepromAddress = bytes[0] * 256u + bytes[1];
    if (length == 2) PagesAddressed.push_back(bytes[0]);
    for (uint32_t i = 2; i < length; ++i) Eeprom.at(EepromAddress++) = bytes[i];
    return true;
  }
  bool I2CBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) override {
    if (device != 81) return false;
    ++Reads;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = Eeprom.at(EepromAddress++);
    return true;
  }
  uint32_t GetMaximumBinning(uint32_t readMode, uint32_t direction) override {
    return readMode == 4 && direction < 2 ? MaxBinning[direction] : 0;
  }
  void GetNumberVerniers(int32_t, uint32_t &count, bool &perGain) override {
    count = Verniers;
    perGain = PerGain;
  }
  std::span<const uint16_t> PreAmpRowValues(bool) const override { return RowValues; }
  std::span<const uint16_t> PreAmpDividers(bool) const override { return Dividers; }
  const PreAmpGainPairs *GetPreAmpGainPairs() const override { return Pairs; }
};

inline void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One AD channel of a demo head: its token in the head's "ADChannels" list (number and code, "1C")
// and its pattern file's text.
struct ChannelFile {
  std::string token;
  std::string text;
};

// A channel's pattern file: the shipped head's vertical patterns, then one exposure pattern per
// speed tag, conventional ones ("<HS-exp1C10>") then "-HR" ones, in the order given, and the
// digitisation line.
inline std::string PatternText(const std::string &token, int32_t bits, const std::vector<float> &speeds,
                               const std::vector<float> &hrSpeeds = {}) {
  const std::string shipped = blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simhead_1A.txt");
  const size_t groups = shipped.find("/ HS1A1:");
  const size_t begin = shipped.find("<HS-exp1A1>\n"), end = shipped.find("<\\HS-exp1A1>");
  const std::string rows = shipped.substr(begin + 12, end - begin - 12);
  std::string out = shipped.substr(0, groups) + "Digitization=" + std::to_string(bits) + "\n";
  auto tag = [&](float speed, const char *hr) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(speed));
    const std::string name = "HS-exp" + token + text + hr;
    out += "<" + name + ">\n" + rows + "<\\" + name + ">\n";
  };
  for (float speed : speeds) tag(speed, "");
  for (float speed : hrSpeeds) tag(speed, "-HR");
  return out;
}

// A demo head whose channels read the given pattern files (written beside its configuration as
// "<prefix><model number>_<token>.txt", which the head record names), with further head keys; the
// model renames the head section ("SIMhead": prefix "SIM", number "head").
inline test::DemoHead ChannelFileHead(const char *name, const std::vector<ChannelFile> &channels, test::Keys head = {},
                                      test::Keys system = {}, const std::string &model = "SIMhead",
                                      const std::string &filePrefix = "sim") {
  const std::string folder = platform::TempFolder() + "settings_" + name;
  std::filesystem::create_directories(folder);
  std::string list = channels.empty() ? "" : channels.front().token.substr(0, 1);
  for (const ChannelFile &c : channels) {
    const std::string file = filePrefix + model.substr(3) + "_" + c.token + ".txt";
    WriteFile(folder + "/" + file, c.text);
    list += "," + c.token;
    head["AD" + c.token + "PipeLine"] = "3,3,0";
    head["AD" + c.token + "Filter"] = "0";
    head["HellAD" + c.token] = file;
  }
  head["ADChannels"] = list;
  system.emplace("TryDir", "1");
  return {name, std::move(system), std::move(head), model};
}

// One field of the current camera's head record changed through the service exports: the whole
// field (a value or a whole table) read by its id, changed, and written back.
template <class Field, class Change>
void EditRecord(uint32_t id, Change change) {
  EETumaData &record = *CameraTable().HeadRecords[CurrentCamera()]->Record;
  ASSERT_EQ(EepromParameterSize(record, id), sizeof(Field)) << id << " is not one field of its own";
  Field value{};
  ASSERT_EQ(kvsys_EEPRD(id, &value), RC_SUCCESS) << id;
  change(value);
  ASSERT_EQ(kvsys_EEPWR(id, &value), RC_SUCCESS) << id;
}
#define EDIT_RECORD(id, field, change) ::qpcam::testing_acq::EditRecord<decltype(EETumaData::field)>(id, change)

inline void EditRecordText(uint32_t id, const char *text) { ASSERT_EQ(kvsys_EEPWR(id, text), RC_SUCCESS) << id; }

// A simulated USB head of the shipped head ini whose record the host changes through the service
// exports and writes into the head's EEPROM; the library then derives the camera from the EEPROM
// again, as it does after every write.
class FlashedHead {
 public:
  static constexpr const char *kUnlockText = "QPCAM-EEPROM-KEY";
  explicit FlashedHead(uint32_t productId, std::string simKeys = "")
      : host_(testing::HostUsbHeadOptions{productId, std::move(simKeys), {}, {}, {}, {{"EEPROMUnlockText", kUnlockText}}}) {}
  uint32_t result() const { return host_.result(); }
  std::string log() const { return host_.log(); }
  // The record written into the EEPROM and the camera derived from it.
  void Flash() { ASSERT_EQ(kvsys_EEPFL(), RC_SUCCESS) << log(); }
  const TCameraState &state() const { return test::State(); }

 private:
  testing::HostUsbHead host_;
};

}  // namespace qpcam::testing_acq
