// The head EEPROM through the controller: the write protection and the supply-voltage check on
// simulated USB heads, and the PCI heads' one- and two-byte-address EEPROMs on a simulated card's
// head, written and read through the service exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/intensified_usb_head.h"
#include "api/readout_fixture.h"
#include "api/simulated_pci_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "head/head_controller.h"
#include "head/vernier_tables.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "transport/device_pci.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::PciSimControl;
using testing::SimControl;
using testing::SimSwitch;

constexpr uint32_t kOk = RC_SUCCESS;

std::string IniWith(const std::string &system) {
  const std::string path = platform::TempFolder() + "controller.ini";
  std::ofstream(path) << "[System]\n" << system;
  return path;
}

// ---- USB ------------------------------------------------------------------------------------

struct UsbController {
  UsbController(uint32_t productId, const std::string &system)
      : loaded((LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) + "\n", 1), true)),
        ini(IniWith(system)),
        sim(Libraries::kCyUserOnly),
        micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true) {
    SimControl::Get().clearTrace(0);
  }
  bool loaded;
  std::string ini;
  SimSwitch sim;
  Micro micro;
};

TEST(MicroEeprom, WriteProtectionByProduct) {
  const std::string text = "EEPROMUnlockText=QPCAM-EEPROM-KEY\n";
  struct Case {
    const char *name;
    uint32_t productId;
    std::string system;
    uint32_t unlock;
    uint32_t expected;
    std::vector<std::array<uint32_t, 3>> requests;  // request, index, length
    std::optional<uint8_t> device47;                // register 0 of device 47 afterwards
  } cases[] = {
      {"ProductID 5 unlocks", 5, text, 1, kOk, {{193, 0, 16}}, {}},
      {"ProductID 5 locks", 5, text, 0, kOk, {{194, 0, 16}}, {}},
      {"anything but 1 locks", 5, text, 2, kOk, {{194, 0, 16}}, {}},
      {"ProductID 17 unlocks through device 47", 17, "", 1, kOk, {{177, 47, 2}, {184, 47, 4}}, 0},
      {"ProductID 17 locks", 17, "", 2, kOk, {{177, 47, 2}, {184, 47, 4}}, 255},
      {"ProductIDs 7 and 8 have nothing to unlock", 7, text, 1, kOk, {}, {}},
      // The head stalls the request; the user library answers a stall so.
      {"a wrong unlock text is refused by the head", 5, "EEPROMUnlockText=NOT-THE-RIGHT-KY\n", 1, RC_DEVICE_NOT_OPEN,
       {{193, 0, 16}}, {}},
      {"without the setting the shipped text unlocks", 5, "", 1, kOk, {{193, 0, 16}}, {}},
      {"a shorter text is padded and refused by the head", 5, "EEPROMUnlockText=SHORT\n", 1, RC_DEVICE_NOT_OPEN,
       {{193, 0, 16}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UsbController usb(c.productId, c.system);
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(usb.micro.SetEEPROMWriteProtect(c.unlock), c.expected);
    std::vector<std::array<uint32_t, 3>> seen;
    for (const QpSimTrace &t : SimControl::Get().Trace()) {
      if (t.request == 176) continue;  // product id and status queries of the transport
      seen.push_back({t.request, t.index, t.length});
    }
    EXPECT_EQ(seen, c.requests);
    if (c.device47) {
      EXPECT_EQ(SimControl::Get().reg(0, 47, 0), *c.device47);
    }
    if (c.expected == kOk && c.productId != 7) {
      EXPECT_EQ(SimControl::Get().get(0, "WriteProtected"), c.unlock == 1 ? 0 : 1);
    }
  }
  // A PCI controller has no USB head to unlock.
  Micro pci(0, "", new DevicePCI(nullptr, 0, nullptr), false);
  EXPECT_EQ(pci.SetEEPROMWriteProtect(1), RC_CAMERA_ERROR_STATE);
}

// The supply monitor of a ProductID 15 head brought up through the C interface reads what the
// head's supplies give.
TEST(MicroEeprom, SupplyVoltagesAddTheirBitsAndReportAReadingOutside) {
  struct Case {
    uint8_t readings[3];
    uint32_t flags;
    uint32_t result;
  } cases[] = {
      {{150, 90, 100}, 0x8 | 0x20, RC_SUPPLY_VOLTAGE_ERROR},
      {{140, 113, 93}, 0x38, kOk},
      {{161, 92, 114}, 0, RC_SUPPLY_VOLTAGE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    // Register 66 is channel 0x42, which the 8-bit MCP converter shares.
    std::string supplies = "Mcp8 = " + std::to_string(c.readings[2]) + "\n";
    for (uint8_t i = 0; i < 3; ++i)
      supplies += "Supply" + std::to_string(64 + i) + " = " + std::to_string(c.readings[i]) + "\n";
    test::IntensifiedUsbHead head(test::HeadKind::kProduct15, {}, "", supplies);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(head.controller().mcpDacPresent, 1);
    uint32_t flags = 0x1;  // bits are only ever added
    EXPECT_EQ(head.controller().CheckSupplyVoltages(flags), c.result);
    EXPECT_EQ(flags, 0x1 | c.flags);
  }
  {
    testing::HostUsbHead plain(testing::HostUsbHeadOptions{5});
    ASSERT_EQ(plain.result(), RC_SUCCESS) << plain.log();
    uint32_t flags = 0;
    EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->CheckSupplyVoltages(flags), RC_NOT_USB_INTENSIFIED);
  }
  uint32_t flags = 0;
  Micro pci(0, "", new DevicePCI(nullptr, 0, nullptr), false);
  EXPECT_EQ(pci.CheckSupplyVoltages(flags), RC_DEVICE_NOT_OPEN);
}

// ---- PCI ------------------------------------------------------------------------------------

// A PCI camera whose head keeps its description in the card's head EEPROM (the card's HeadEeprom
// key: 1 one-byte-address pages at 80 to 87, 2 a two-byte-address part at 81, 0 none), brought up
// with the detector ini's head section ("MeMeMe") as its record. Once the host turns the switch
// off, the library's reads go to the EEPROM.
class PciEepromHead : public test::SimulatedPciCamera {
 public:
  explicit PciEepromHead(int kind, const std::string &cardKeys = "")
      : SimulatedPciCamera("HeadEeprom = " + std::to_string(kind) + "\n" + cardKeys) {}

  static PciSimControl &card() { return PciSimControl::Get(); }
  // The library's own record of the head: its fields are read, never written.
  static EETumaData &record() { return *CameraTable().HeadRecords[CurrentCamera()]->Record; }
  // The host turns "MeMeMe" off.
  void ReadFromTheEeprom() {
    ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "MeMeMe", "0", (folder() + "/detector.ini").c_str()));
  }
  static std::vector<uint8_t> Eeprom() { return card().Received(0, "HeadEeprom"); }
  void Mark() {
    mark_ = card().get(0, "Commands");
    card().clearHistory(0);
  }
  // The burst writes (command 29) since the mark: device and length.
  std::vector<std::pair<uint32_t, uint32_t>> BurstWrites() const {
    std::vector<uint32_t> log;
    const std::vector<uint8_t> bytes = card().Received(0, "CommandLog");
    log.resize(bytes.size() / 4);
    std::memcpy(log.data(), bytes.data(), log.size() * 4);
    const size_t count = static_cast<size_t>(card().get(0, "Commands") - mark_);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = log.size() - std::min(log.size(), count * 4); i + 4 <= log.size(); i += 4)
      if (log[i] == kOpI2CBurstWrite) out.emplace_back(log[i + 1], log[i + 2]);
    return out;
  }
  // The values written to the FPGA's EEPROM write enable (register 251) since the mark.
  static std::vector<uint8_t> WriteEnables() { return card().History(0, 251); }

 private:
  int64_t mark_ = 0;
};

// The record's distinct verniers for every speed of amplifier 0 (entry k, vernier n), as the host's
// head ini gives them.
uint8_t Vernier(uint32_t k, uint32_t n) { return static_cast<uint8_t>((k * kSpeedRecordVerniers + n) * 11 + 1); }

void WriteVerniers(const std::string &ini, uint8_t (*value)(uint32_t, uint32_t)) {
  for (uint32_t k = 0; k < test::State().NumberHSSpeeds; ++k) {
    char section[64];
    SpeedSectionName(test::State(), 0, k, section);
    for (uint32_t n = 0; n < kSpeedRecordVerniers; ++n) {
      platform::WritePrivateProfileStringA(section, std::to_string(kVernierFirstKey + n).c_str(),
                                           std::to_string(value(k, n)).c_str(), ini.c_str());
    }
  }
}

TEST(MicroEeprom, OneByteAddressPagesWrittenVerifiedAndReadBack) {
  PciEepromHead head(1);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const EETumaData &record = PciEepromHead::record();
  EXPECT_EQ(record.EepromDeviceAddress, 80);
  ASSERT_GE(test::State().NumberHSSpeeds, 2u);
  const std::string ini = head.folder() + "/detector.ini";
  WriteVerniers(ini, Vernier);
  ASSERT_EQ(kvsys_EEPLD(ini.c_str()), RC_SUCCESS);
  const uint32_t stride = test::Controller().HeadInterface().GetTotalNumberVerniers(record.EPROMVersion);

  head.Mark();
  EXPECT_EQ(kvsys_EEPFL(), RC_SUCCESS);
  EXPECT_EQ(PciEepromHead::WriteEnables(), (std::vector<uint8_t>{1, 0}));
  const std::vector<uint8_t> eeprom = PciEepromHead::Eeprom();
  ASSERT_EQ(eeprom.size(), 8u * 256);
  const auto bursts = head.BurstWrites();
  for (uint32_t page : {0u, 1u, 4u, 5u, 6u, 7u}) {
    uint8_t expected[kEepromUnit];
    BuildPciPage(record, page, expected);
    EXPECT_EQ(std::memcmp(eeprom.data() + 256 * page, expected, kEepromUnit), 0) << "page " << page;
    uint32_t transfers = 0;
    for (const auto &[device, length] : bursts)
      if (device == 80 + page) transfers += length == 17 ? 1 : 100;
    EXPECT_EQ(transfers, 16u) << "sixteen 17-byte writes to device " << 80 + page;
  }
  // Speed table slots: the entry's name ("%s%g") and its 43 vernier bytes, one byte per transfer.
  const uint8_t *slot = eeprom.data() + 2 * 256 + 50;
  EXPECT_NE(slot[0], 0) << "the second entry's name";
  for (uint32_t n = 0; n < kSpeedRecordVerniers; ++n) EXPECT_EQ(slot[7 + n], Vernier(1, n)) << n;

  // A new initialisation reads the head from the EEPROM, not from the ini the host changed since.
  const std::string serial = record.CCDSerialNumber, master = record.HellMaster;
  const auto width = record.FormatWidth;
  WriteVerniers(ini, [](uint32_t, uint32_t) { return uint8_t{8}; });
  head.ReadFromTheEeprom();
  ASSERT_EQ(head.Reinitialize(), RC_SUCCESS);
  const EETumaData &read = PciEepromHead::record();
  EXPECT_EQ(read.CCDSerialNumber, serial);
  EXPECT_EQ(read.HellMaster, master);
  EXPECT_EQ(read.FormatWidth, width);
  for (uint32_t n = 0; n < kSpeedRecordVerniers; ++n)
    EXPECT_EQ(test::State().EepromParameterBytes[stride + n], Vernier(1, n)) << "slot of entry 1 read back, " << n;
}

TEST(MicroEeprom, OneByteVerificationFailureLeavesTheHeadWriteProtected) {
  PciEepromHead head(1, "StuckEepromByte = " + std::to_string(4 * 256 + 37) + "\n");
  ASSERT_EQ(head.result(), RC_SUCCESS);
  head.Mark();
  EXPECT_EQ(kvsys_EEPFL(), RC_LOAD_ERROR);
  EXPECT_STREQ(PciEepromHead::record().MessageBuffer, "Error at byte 37");
  EXPECT_EQ(PciEepromHead::card().headRegister(0, 112, 251), 0) << "writing disabled again";
  EXPECT_EQ(PciEepromHead::WriteEnables(), (std::vector<uint8_t>{1, 0}));
}

TEST(MicroEeprom, TwoByteAddressHeadIsReadAndWrittenThroughDevice81) {
  PciEepromHead head(2);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const EETumaData &written = PciEepromHead::record();
  EXPECT_EQ(written.EepromDeviceAddress, 81);
  const float calibration = 2.5f;
  ASSERT_EQ(kvsys_EEPWR(65, &calibration), RC_SUCCESS);  // BaselineTempCalibration
  head.Mark();
  EXPECT_EQ(kvsys_EEPFL(), RC_SUCCESS);
  EXPECT_EQ(PciEepromHead::WriteEnables(), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(PciEepromHead::card().headRegister(0, 112, 251), 0);
  const std::vector<uint8_t> eeprom = PciEepromHead::Eeprom();
  ASSERT_EQ(eeprom.size(), 16u * 256);
  float stored = 0;
  std::memcpy(&stored, eeprom.data() + 8 * 256 + 96, 4);
  EXPECT_EQ(stored, 2.5f) << "the speed state page of version 14 and later";
  // Of the EEPROM addresses only 81 is written, in pieces of at most 16 bytes and their address.
  uint32_t transfers = 0;
  for (const auto &[device, length] : head.BurstWrites()) {
    if (device < 80 || device > 87) continue;  // the reload's FPGA set-up after the write
    EXPECT_EQ(device, 81u);
    EXPECT_LE(length, 18u);
    ++transfers;
  }
  EXPECT_GT(transfers, 0u);

  const std::string serial = written.CCDSerialNumber;
  const auto width = written.FormatWidth;
  head.ReadFromTheEeprom();
  ASSERT_EQ(head.Reinitialize(), RC_SUCCESS);
  EETumaData &read = PciEepromHead::record();
  EXPECT_EQ(read.CCDSerialNumber, serial);
  EXPECT_EQ(read.BaselineTempCalibration, 2.5f);
  EXPECT_EQ(read.ReadHeadSerialNumber(), 0) << "the demo head's serial text is 0000";
  EXPECT_EQ(read.ReadEepromU32(8), width);
}

// The two-byte part's speed table: block 2 holds one 50-byte record per speed of the head's one
// amplifier (its name, then its verniers), block 3 stays unwritten, and a new initialisation takes
// the verniers and names back from the blocks.
TEST(MicroEeprom, TwoByteSpeedTableBlocksRoundTrip) {
  PciEepromHead head(2);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(test::State().NumberAmplifiers, 1u);
  const uint32_t speeds = test::State().NumberHSSpeeds;
  ASSERT_GE(speeds, 2u);
  const std::string ini = head.folder() + "/detector.ini";
  WriteVerniers(ini, Vernier);
  ASSERT_EQ(kvsys_EEPLD(ini.c_str()), RC_SUCCESS);
  const int32_t version = PciEepromHead::record().EPROMVersion;
  const uint32_t stride = test::Controller().HeadInterface().GetTotalNumberVerniers(version);
  std::vector<std::string> names;
  for (uint32_t k = 0; k < speeds; ++k) {
    char section[64];
    SpeedSectionName(test::State(), 0, k, section);
    names.push_back(std::string(section).substr(0, kSpeedRecordNameBytes));
  }
  ASSERT_EQ(kvsys_EEPFL(), RC_SUCCESS);
  const std::vector<uint8_t> eeprom = PciEepromHead::Eeprom();
  ASSERT_EQ(eeprom.size(), 16u * 256);
  for (uint32_t k = 0; k < speeds; ++k) {
    SCOPED_TRACE(k);
    const uint8_t *slot = eeprom.data() + kSpeedTableFirstBlock * 256 + kSpeedRecordBytes * k;
    const char *name = reinterpret_cast<const char *>(slot);
    EXPECT_EQ(std::string(name, strnlen(name, kSpeedRecordNameBytes)), names[k]);
    for (uint32_t n = 0; n < kSpeedRecordVerniers; ++n) EXPECT_EQ(slot[kSpeedRecordNameBytes + n], Vernier(k, n)) << n;
  }
  const uint8_t *block3 = eeprom.data() + (kSpeedTableFirstBlock + 1) * 256;
  EXPECT_EQ(std::count(block3, block3 + 256, 0), 256) << "the second amplifier's block";

  WriteVerniers(ini, [](uint32_t, uint32_t) { return uint8_t{8}; });
  head.ReadFromTheEeprom();
  ASSERT_EQ(head.Reinitialize(), RC_SUCCESS);
  for (uint32_t k = 0; k < speeds; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::string(test::State().SpeedNames[k]), names[k]);
    for (uint32_t n = 0; n < kSpeedRecordVerniers; ++n)
      EXPECT_EQ(test::State().EepromParameterBytes[stride * k + n], Vernier(k, n)) << n;
  }
}

TEST(MicroEeprom, PciReadFailuresAnswerWithTheirCodes) {
  struct Case {
    const char *name;
    int kind;
    void (*prepare)(PciEepromHead &);
    int code;
  } cases[] = {
      {"neither device answers", 0, [](PciEepromHead &) {}, 2},
      {"two-byte EEPROM with a wrong tag", 2, [](PciEepromHead &) {}, 5},
      {"one-byte EEPROM with a wrong tag and no head ini", 1,
       [](PciEepromHead &h) {
         ASSERT_EQ(std::rename((h.folder() + "/detector.ini").c_str(), (h.folder() + "/gone.ini").c_str()), 0);
       },
       7},
      {"one-byte EEPROM with a wrong tag loads the head ini", 1, [](PciEepromHead &) {}, 0},
      {"a page's burst read fails", 1,
       [](PciEepromHead &) {
         ASSERT_EQ(kvsys_EEPFL(), RC_SUCCESS);
         ASSERT_EQ(PciEepromHead::card().set(0, "FailBurstReadDevice", 85), 0);
       },
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciEepromHead head(c.kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    head.ReadFromTheEeprom();
    c.prepare(head);
    EXPECT_EQ(kvsys_EEPUP(), c.code == 0 ? RC_SUCCESS : RC_NOT_INITIALIZED);
    EETumaData &record = PciEepromHead::record();
    EXPECT_EQ(record.ReadFromEeprom(), c.code) << record.MessageBuffer;
    if (c.code == 7) {
      EXPECT_EQ(std::string(record.MessageBuffer), head.folder() + "/detector.ini");
    }
  }
  // Nothing answers: the write goes to device 80's pages and their read-back differs.
  PciEepromHead none(0);
  ASSERT_EQ(none.result(), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPFL(), RC_LOAD_ERROR);
  EXPECT_STREQ(PciEepromHead::record().MessageBuffer, "Error at byte 0");
  EXPECT_EQ(kvsys_EEPCL(), RC_SUCCESS) << "a PCI head has nothing to clear";
  EXPECT_EQ(PciEepromHead::record().ClearEeprom(), 1);
  EXPECT_TRUE(PciEepromHead::Eeprom().empty());
}

}  // namespace
}  // namespace qpcam
