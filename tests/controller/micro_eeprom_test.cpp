// The head EEPROM through the controller: the write protection and the supply-voltage check on
// simulated USB heads, and the PCI heads' one- and two-byte-address page EEPROMs behind the
// controller's I2C commands 27 to 30, on a card whose mailbox serves them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/intensified_usb_head.h"
#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "head/head_controller.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/device_pci.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimControl;
using testing::SimSwitch;

constexpr uint32_t kOk = RC_SUCCESS;
const std::string kDemoHeadIni = QPCAM_SOURCE_DIR "/config/detector.ini";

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

// A PCI card whose micro-controller serves the head's I2C bus: the FPGA register file (device 112,
// register 251 the EEPROM write enable) and the head EEPROM as one device per 256-byte page
// (one-byte addresses, devices 80 to 87) or as one device of sixteen pages (two-byte addresses,
// device 81). EEPROM bytes change only while writing is enabled. A device that is not there
// answers with a controller error.
class PageEepromCard : public DevicePCI {
 public:
  enum class Kind { kOneByte, kTwoByte, kNone };
  explicit PageEepromCard(Kind kind) : DevicePCI(nullptr, 0, nullptr), kind(kind) {}

  Kind kind;
  std::array<uint8_t, 16 * 256> eeprom{};
  std::array<uint8_t, 256> fpga{};
  std::optional<uint32_t> corruptAt;  // this EEPROM byte keeps its old value when written
  int failBurstReadsOfDevice = -1;
  std::vector<std::pair<uint8_t, uint32_t>> burstWrites;  // (device, length)
  std::vector<uint8_t> enableWrites;                       // values written to register 251

  platform::VirtualClock *clock = nullptr;  // moved on by every poll, so a missing reply times out

  uint32_t TestMailboxStatusLow(uint32_t) override { return Poll(), kOk; }
  uint32_t TestMailboxStatusHigh(uint32_t) override { return Poll(), replies_.empty() ? kOk : 101u; }
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    if (mailbox > 1) {
      params_[mailbox - 2] = value;
      return kOk;
    }
    if (!blockOf_) {
      Command(value);
    } else {
      block_.push_back(static_cast<uint8_t>(value));
      if (block_.size() == params_[1] + 1) {  // the bytes and the checksum
        block_.pop_back();
        WriteBlock(*blockOf_, block_);
        blockOf_.reset();
        block_.clear();
      }
    }
    return kOk;
  }
  uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) override {
    if (replies_.empty() || mailbox < 2 || mailbox > 4) return 102;
    *value = replies_.front()[mailbox - 2];
    return kOk;
  }
  uint32_t WriteMailboxControl(uint32_t) override { return kOk; }
  uint32_t MailboxHandshakeOut() override { return kOk; }
  uint32_t MailboxHandshakeIn() override {
    if (!replies_.empty()) replies_.pop_front();
    return kOk;
  }
  uint32_t ResetMailbox() override { return kOk; }
  uint32_t GetProductID(uint32_t *id) override {
    *id = 0;
    return kOk;
  }

  // The page of the two-byte EEPROM, or of a one-byte device.
  uint8_t *Page(uint32_t page) { return eeprom.data() + 256 * page; }

 private:
  bool Present(uint8_t device) const {
    if (device == 112) return true;
    if (kind == Kind::kOneByte) return device >= 80 && device <= 87;
    if (kind == Kind::kTwoByte) return device == 81;
    return false;
  }
  uint32_t Base(uint8_t device) const { return kind == Kind::kOneByte ? 256u * (device - 80) : 0; }
  void Reply(uint32_t opcode, bool ok, uint32_t value = 0) {
    replies_.push_back({ok ? opcode | kReplySucceeded : opcode, ok ? value : 7, 0});
  }
  void Store(uint32_t at, uint8_t value) {
    if (fpga[251] == 1 && at < eeprom.size() && at != corruptAt) eeprom[at] = value;
  }
  void Command(uint32_t opcode) {
    const uint8_t device = static_cast<uint8_t>(params_[0]);
    const bool ok = Present(device);
    switch (opcode) {
      case kOpI2CWrite:
        if (ok && device == 112) {
          fpga[params_[1] & 0xFF] = static_cast<uint8_t>(params_[2]);
          if ((params_[1] & 0xFF) == 251) enableWrites.push_back(static_cast<uint8_t>(params_[2]));
        } else if (ok) {
          Store(Base(device) + (params_[1] & 0xFF), static_cast<uint8_t>(params_[2]));
        }
        Reply(opcode, ok);
        break;
      case kOpI2CRead: {
        uint8_t value = 0;
        if (ok && device == 112) value = fpga[params_[1] & 0xFF];
        if (ok && device != 112) {
          pointer_ = Base(device) + (params_[1] & 0xFF);
          value = eeprom[pointer_++ % eeprom.size()];
        }
        Reply(opcode, ok, value);
        break;
      }
      case kOpI2CBurstWrite:
        Reply(opcode, ok);
        Reply(opcode, ok);
        blockOf_ = device;  // the block follows whether or not the device is there
        break;
      case kOpI2CBurstRead: {
        const bool served = ok && device != failBurstReadsOfDevice;
        Reply(opcode, served);
        for (uint32_t i = 0; served && i < params_[1]; ++i) replies_.push_back({eeprom[pointer_++ % eeprom.size()], 0, 0});
        break;
      }
      default: Reply(opcode, true); break;
    }
  }
  void Poll() {
    if (clock) clock->Advance(1000);
  }
  void WriteBlock(uint8_t device, const std::vector<uint8_t> &bytes) {
    burstWrites.emplace_back(device, static_cast<uint32_t>(bytes.size()));
    if (!Present(device) || device == 112 || bytes.empty()) return;
    size_t data = 1;
    if (kind == Kind::kTwoByte) {
      if (bytes.size() < 2) return;
      pointer_ = bytes[0] * 256u + bytes[1];
      data = 2;
    } else {
      pointer_ = Base(device) + bytes[0];
    }
    for (size_t i = data; i < bytes.size(); ++i) Store(pointer_++, bytes[i]);
  }

  uint32_t params_[3] = {0, 0, 0};
  std::optional<uint8_t> blockOf_;
  std::vector<uint8_t> block_;
  uint32_t pointer_ = 0;
  std::deque<std::array<uint32_t, 3>> replies_;
};

// A PCI controller over the card, and the demo's head as its record.
struct PciHead {
  explicit PciHead(PageEepromCard::Kind kind) : card(new PageEepromCard(kind)), micro(0, "", card, false) {
    card->clock = &clock;
    micro.cardInitialised = 1;
    state.NumberAmplifiers = 2;
  }
  std::unique_ptr<EETumaData> Record(const std::string &detectorIni = "") {
    THeadRecordLinks links;
    links.CameraState = &state;
    links.UsbHead = false;
    links.DetectorIniPath = detectorIni;
    links.Controller = &micro.HeadInterface();
    return std::make_unique<EETumaData>(std::move(links));
  }
  // The demo's head from its ini, on this camera.
  std::unique_ptr<EETumaData> DemoRecord() {
    std::unique_ptr<EETumaData> record = Record();
    record->Links.DemoMode = true;
    EXPECT_EQ(record->LoadFromFile(kDemoHeadIni.c_str()), 0) << record->MessageBuffer;
    record->Links.DemoMode = false;
    for (uint32_t i = 0; i < sizeof state.EepromParameterBytes; ++i)
      state.EepromParameterBytes[i] = static_cast<uint8_t>(i * 11 + 1);
    return record;
  }
  platform::VirtualClock clock;
  platform::ScopedClock scoped{&clock};
  PageEepromCard *card;
  Micro micro;
  TCameraState state;
};

TEST(MicroEeprom, OneByteAddressPagesWrittenVerifiedAndReadBack) {
  PciHead head(PageEepromCard::Kind::kOneByte);
  std::unique_ptr<EETumaData> written = head.DemoRecord();
  EXPECT_EQ(written->EepromDeviceAddress, 80);
  EXPECT_EQ(written->WriteToEeprom(), 0) << written->MessageBuffer;
  EXPECT_EQ(head.card->enableWrites, (std::vector<uint8_t>{1, 0}));
  for (uint32_t page : {0u, 1u, 4u, 5u, 6u, 7u}) {
    uint8_t expected[kEepromUnit];
    BuildPciPage(*written, page, expected);
    EXPECT_EQ(std::memcmp(head.card->Page(page), expected, kEepromUnit), 0) << "page " << page;
    uint32_t transfers = 0;
    for (const auto &[device, length] : head.card->burstWrites)
      if (device == 80 + page) transfers += length == 17 ? 1 : 100;
    EXPECT_EQ(transfers, 16u) << "sixteen 17-byte writes to device " << 80 + page;
  }
  // Speed table slots: the entry's name ("%s%g") and its 43 vernier bytes, one byte per transfer.
  const uint8_t *slot = head.card->Page(2) + 50;
  EXPECT_EQ(std::memcmp(slot + 7, head.state.EepromParameterBytes + 43, 43), 0);
  EXPECT_NE(slot[0], 0) << "the second entry's name";

  TCameraState &state = head.state;
  std::memset(state.EepromParameterBytes, 0, sizeof state.EepromParameterBytes);
  std::unique_ptr<EETumaData> read = head.Record();
  EXPECT_EQ(read->ReadFromEeprom(), 0) << read->MessageBuffer;
  EXPECT_STREQ(read->CCDSerialNumber, written->CCDSerialNumber);
  EXPECT_STREQ(read->HellMaster, written->HellMaster);
  EXPECT_EQ(read->FormatWidth, written->FormatWidth);
  EXPECT_EQ(std::memcmp(state.EepromParameterBytes + 43, slot + 7, 43), 0) << "slot of entry 1 read back";
}

TEST(MicroEeprom, OneByteVerificationFailureLeavesTheHeadWriteProtected) {
  PciHead head(PageEepromCard::Kind::kOneByte);
  std::unique_ptr<EETumaData> written = head.DemoRecord();
  head.card->corruptAt = 4 * 256 + 37;
  head.card->Page(4)[37] = 0x5A;
  EXPECT_EQ(written->WriteToEeprom(), 6);
  EXPECT_STREQ(written->MessageBuffer, "Error at byte 37");
  EXPECT_EQ(head.card->fpga[251], 0) << "writing disabled again";
  EXPECT_EQ(head.card->enableWrites, (std::vector<uint8_t>{1, 0}));
}

TEST(MicroEeprom, TwoByteAddressHeadIsReadAndWrittenThroughDevice81) {
  PciHead head(PageEepromCard::Kind::kTwoByte);
  std::unique_ptr<EETumaData> written = head.DemoRecord();
  EXPECT_EQ(written->EepromDeviceAddress, 81);
  written->BaselineTempCalibration = 2.5f;
  EXPECT_EQ(written->WriteToEeprom(), 0) << written->MessageBuffer;
  EXPECT_EQ(head.card->fpga[251], 0);
  float calibration = 0;
  std::memcpy(&calibration, head.card->Page(8) + 96, 4);
  EXPECT_EQ(calibration, 2.5f) << "the speed state page of version 14 and later";
  for (const auto &[device, length] : head.card->burstWrites) {
    EXPECT_EQ(device, 81);
    EXPECT_LE(length, 18u);
  }
  std::unique_ptr<EETumaData> read = head.Record();
  EXPECT_EQ(read->ReadFromEeprom(), 0) << read->MessageBuffer;
  EXPECT_STREQ(read->CCDSerialNumber, written->CCDSerialNumber);
  EXPECT_EQ(read->BaselineTempCalibration, 2.5f);
  EXPECT_EQ(read->ReadHeadSerialNumber(), 0) << "the demo head's serial text is 0000";
  EXPECT_EQ(read->ReadEepromU32(8), written->FormatWidth);
}

TEST(MicroEeprom, PciReadFailuresAnswerWithTheirCodes) {
  using Kind = PageEepromCard::Kind;
  const std::string missingIni = platform::TempFolder() + "missing-detector.ini";
  struct Case {
    const char *name;
    Kind kind;
    void (*prepare)(PciHead &);
    std::string detectorIni;
    int code;
  } cases[] = {
      {"neither device answers", Kind::kNone, [](PciHead &) {}, "", 2},
      {"two-byte EEPROM with a wrong tag", Kind::kTwoByte, [](PciHead &) {}, "", 5},
      {"one-byte EEPROM with a wrong tag and no head ini", Kind::kOneByte, [](PciHead &) {}, missingIni, 7},
      {"one-byte EEPROM with a wrong tag loads the head ini", Kind::kOneByte, [](PciHead &) {}, kDemoHeadIni, 0},
      {"a page's burst read fails", Kind::kOneByte,
       [](PciHead &h) {
         std::unique_ptr<EETumaData> r = h.DemoRecord();
         ASSERT_EQ(r->WriteToEeprom(), 0);
         h.card->failBurstReadsOfDevice = 85;
       },
       "", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciHead head(c.kind);
    c.prepare(head);
    std::unique_ptr<EETumaData> record = head.Record(c.detectorIni);
    EXPECT_EQ(record->ReadFromEeprom(), c.code) << record->MessageBuffer;
    if (c.code == 7) {
      EXPECT_EQ(std::string(record->MessageBuffer), c.detectorIni);
    }
  }
  // Nothing answers: the write goes to device 80's pages and their read-back differs.
  PciHead none(Kind::kNone);
  std::unique_ptr<EETumaData> record = none.DemoRecord();
  EXPECT_EQ(record->WriteToEeprom(), 6);
  EXPECT_STREQ(record->MessageBuffer, "Error at byte 0");
  EXPECT_EQ(record->ClearEeprom(), 1);
}

}  // namespace
}  // namespace qpcam
