// The head record's EEPROM access on a simulated USB head, through the controller and the real USB
// transport: the simulator builds the head's EEPROM from a head ini with the library's own reader
// and image writer, and the record reads it back, writes it, clears it, with faults injected.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "platform/paths.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimControl;
using testing::SimSwitch;

const std::string kDemoHeadIni = QPCAM_SOURCE_DIR "/config/detector.ini";
constexpr const char *kUnlockText = "QPCAM-EEPROM-KEY";

std::string LibraryIni(const std::string &system) {
  const std::string path = platform::TempFolder() + "library.ini";
  std::ofstream(path) << "[System]\nDemoMode=0\n" << system;
  return path;
}

// A simulated head and its controller over the real transport.
struct SimHead {
  explicit SimHead(uint32_t productId, const std::string &simKeys = "",
                   const std::string &system = std::string("EEPROMUnlockText=") + kUnlockText + "\n",
                   const std::string &headIni = kDemoHeadIni)
      : productId(productId),
        loaded((LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) +
                                  (headIni.empty() ? "" : "\nHeadIni = " + headIni) + "\n" + simKeys,
                              1),
                true)),
        ini(LibraryIni(system)),
        sim(Libraries::kCyUserOnly),
        controller(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true) {}

  std::unique_ptr<EETumaData> Record() {
    THeadRecordLinks links;
    links.CameraState = &state;
    links.UsbHead = true;
    links.DetectorIniPath = ini;
    Micro *owner = &controller;
    links.DeviceProductID = [owner] { return owner->GetProductID(); };
    links.I2CBurstWrite = [owner](uint8_t device, const uint8_t *bytes, uint32_t length) {
      return owner->I2CBurstWrite(device, length, bytes) == RC_SUCCESS;
    };
    links.Controller = &controller.HeadInterface();
    links.FpgaVersion = [owner](uint8_t &version, uint8_t &revision) {
      return owner->I2CRead(112, 0, &version) == RC_SUCCESS && owner->I2CRead(112, 255, &revision) == RC_SUCCESS;
    };
    return std::make_unique<EETumaData>(std::move(links));
  }

  std::vector<uint8_t> Eeprom(uint32_t at, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    SimControl::Get().eeprom(0, productId == 7 || productId == 8 ? 0x52 : 0x51, at, bytes.data(), length, 0);
    return bytes;
  }
  void SetEeprom(uint32_t at, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> copy = bytes;
    SimControl::Get().eeprom(0, productId == 7 || productId == 8 ? 0x52 : 0x51, at, copy.data(),
                             static_cast<uint32_t>(copy.size()), 1);
  }
  std::vector<uint8_t> Requests(uint8_t request) {
    std::vector<uint8_t> out;
    for (const QpSimTrace &t : SimControl::Get().Trace())
      if (t.request == request) out.push_back(t.request);
    return out;
  }

  uint32_t productId;
  bool loaded;
  std::string ini;
  SimSwitch sim;
  Micro controller;
  TCameraState state;
};

// The demo's head, once from the simulated head's EEPROM and once from the head ini it was built
// from: the same head.
TEST(HeadEepromOnUsb, TheSimulatedHeadReadsAsItsHeadIni) {
  for (uint32_t productId : {5u, 7u, 17u, 26u}) {
    SCOPED_TRACE(productId);
    SimHead head(productId, "FpgaVersion = 21\n");
    ASSERT_EQ(SimControl::Get().get(0, "HeadIniLoaded"), 1);
    std::unique_ptr<EETumaData> fromEeprom = head.Record();
    EXPECT_EQ(fromEeprom->EepromDeviceAddress, productId == 7 ? 82 : 81);
    SimControl::Get().clearTrace(0);
    const int code = fromEeprom->ReadFromEeprom();
    EXPECT_EQ(code, 0) << fromEeprom->MessageBuffer;
    EXPECT_FALSE(head.Requests(178).empty()) << "read from the EEPROM";

    TCameraState iniState;
    EETumaData fromIni;
    fromIni.ProductID = productId;
    fromIni.Links.CameraState = &iniState;
    fromIni.Links.DemoMode = true;
    ASSERT_EQ(fromIni.LoadFromFile(kDemoHeadIni.c_str()), 0) << fromIni.MessageBuffer;

    EXPECT_EQ(fromEeprom->EPROMVersion, 36);
    EXPECT_EQ(fromEeprom->LegacyStructure, 1);
    for (const auto &[a, b] : std::vector<std::pair<const char *, const char *>>{
             {fromEeprom->HeadModelPrefix, fromIni.HeadModelPrefix},
             {fromEeprom->HeadModelNumber, fromIni.HeadModelNumber},
             {fromEeprom->CCDSerialNumber, fromIni.CCDSerialNumber},
             {fromEeprom->Operator, fromIni.Operator},
             {fromEeprom->HellMaster, "master.txt"},
             {fromEeprom->PatternPrefix[0], fromIni.PatternPrefix[0]},
             {fromEeprom->ADChannelName[1], "B"}})
      EXPECT_STREQ(a, b);
    EXPECT_EQ(fromEeprom->FormatWidth, 1024u);
    EXPECT_EQ(fromEeprom->PixelWidth, fromIni.PixelWidth);
    EXPECT_EQ(fromEeprom->NoSensorOutputs, fromIni.NoSensorOutputs);
    EXPECT_EQ(fromEeprom->CrystalSpeed, fromIni.CrystalSpeed);
    ASSERT_TRUE(head.state.HeadModel && iniState.HeadModel);
    EXPECT_STREQ(head.state.HeadModel.get(), iniState.HeadModel.get());
    EXPECT_EQ(head.state.DetectorWidth, iniState.DetectorWidth);
    EXPECT_EQ(head.state.DetectorHeight, iniState.DetectorHeight);
  }
}

// Raw images the head may hold, and a read that does not arrive whole.
TEST(HeadEepromOnUsb, ReadFailuresAnswerWithTheirCodes) {
  struct Case {
    const char *name;
    uint32_t productId;
    void (*prepare)(SimHead &);
    int code;
    const char *message;
  } cases[] = {
      {"unknown structure version", 5, [](SimHead &h) { h.SetEeprom(8 + kVersionByte, {44}); }, 9,
       "Structure 44 Not Recognised"},
      {"erased", 5, [](SimHead &h) { h.SetEeprom(0, std::vector<uint8_t>(16384, 0xFF)); }, 5, "Error in EEPROM"},
      {"wrong tag", 22, [](SimHead &h) { h.SetEeprom(8, {'N', 'o', 'p', 'e'}); }, 5, "Error in EEPROM"},
      {"the only piece times out", 5, [](SimHead &) { SimControl::Get().set(0, "Timeouts", 1); }, 2, ""},
      {"the second piece times out", 22,
       [](SimHead &) {
         SimControl::Get().set(0, "FaultAfter", 1);
         SimControl::Get().set(0, "Timeouts", 1);
       },
       2, ""},
      {"the EEPROM does not answer", 17, [](SimHead &) { SimControl::Get().set(0, "NakDevice", 0x51); }, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimHead head(c.productId);
    std::unique_ptr<EETumaData> record = head.Record();
    c.prepare(head);
    EXPECT_EQ(record->ReadFromEeprom(), c.code);
    EXPECT_STREQ(record->MessageBuffer, c.message);
    if (c.code == 2) {
      EXPECT_FALSE(head.state.HeadModel) << "nothing configured from a broken image";
    }
    if (c.code == 9) {
      EXPECT_EQ(record->LegacyStructure, 0);
    }
  }
}

// With "MeMeMe" the head comes from the detector ini and the EEPROM is not touched.
TEST(HeadEepromOnUsb, MeMeMeLoadsTheDetectorIni) {
  SimHead head(5, "", "MeMeMe=1\n");
  std::ifstream demo(kDemoHeadIni);
  std::string text((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
  // The demo's head under this test's [System] switches.
  text.replace(text.find("\n[System]"), 9, "\n[System]\nMeMeMe=1");
  std::ofstream(head.ini) << text;
  std::unique_ptr<EETumaData> record = head.Record();
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(record->ReadFromEeprom(), 0) << record->MessageBuffer;
  EXPECT_TRUE(head.Requests(178).empty());
  EXPECT_STREQ(record->HeadModelNumber, "head");

  record->Links.DetectorIniPath = platform::TempFolder() + "no-such.ini";
  EXPECT_EQ(record->LoadFromFile(record->Links.DetectorIniPath.c_str()), 7);
  EXPECT_EQ(std::string(record->MessageBuffer), record->Links.DetectorIniPath);
}

// Vendor requests a write makes before its nth piece of the EEPROM image (from 1), seen on a write
// of the record as it is.
uint32_t RequestsBeforePiece(EETumaData &record, uint32_t piece) {
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(record.WriteToEeprom(), 0);
  const std::vector<QpSimTrace> trace = SimControl::Get().Trace();
  uint32_t seen = 0;
  for (uint32_t i = 0; i < trace.size(); ++i)
    if (trace[i].request == 178 && trace[i].index == record.EepromDeviceAddress && ++seen == piece) return i;
  ADD_FAILURE() << "the write has no piece " << piece;
  return 0;
}

// A record written to the head reads back; the protection is lifted for the write and restored on
// every path, also when the transfer fails midway.
TEST(HeadEepromOnUsb, WritesLiftAndRestoreTheProtection) {
  const std::string withText = std::string("EEPROMUnlockText=") + kUnlockText + "\n";
  struct Case {
    const char *name;
    uint32_t productId;
    uint32_t failingPiece;  // 0: no fault
    std::string system;
    int code;
    uint8_t protectRequest;  // the request that lifts and restores protection (177: device 47)
  } cases[] = {
      {"ProductID 5", 5, 0, withText, 0, 193},
      {"ProductID 5, the burst fails", 5, 1, withText, 2, 193},
      {"ProductID 22, the second piece fails", 22, 2, withText, 2, 193},
      {"ProductID 17 through device 47", 17, 0, "", 0, 177},
      {"ProductID 17, the last piece fails", 17, 3, "", 2, 177},
      {"a wrong unlock text", 5, 0, "EEPROMUnlockText=NOT-THE-RIGHT-KY\n", 2, 193},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimHead head(c.productId, "WriteProtect = 1\n", c.system);
    std::unique_ptr<EETumaData> record = head.Record();
    ASSERT_EQ(record->ReadFromEeprom(), 0) << record->MessageBuffer;
    const uint32_t faultAfter = c.failingPiece ? RequestsBeforePiece(*record, c.failingPiece) : 0;
    const std::vector<uint8_t> before = head.Eeprom(0, 16384);
    std::snprintf(record->CCDSerialNumber, sizeof record->CCDSerialNumber, "WRITTEN.%u", c.productId);
    record->XDigitalBinPAGOffset[10] = 1234;
    SimControl::Get().clearTrace(0);
    if (c.failingPiece) {
      SimControl::Get().set(0, "FaultAfter", faultAfter);
      SimControl::Get().set(0, "Timeouts", 1);
    }
    EXPECT_EQ(record->WriteToEeprom(), c.code);
    EXPECT_EQ(SimControl::Get().get(0, "WriteProtected"), 1) << "protection restored";
    if (c.protectRequest == 193) {
      EXPECT_EQ(head.Requests(193).size(), 1u);
      EXPECT_EQ(head.Requests(194).size(), 1u);
    }
    std::unique_ptr<EETumaData> back = head.Record();
    const int reread = back->ReadFromEeprom();
    if (c.code == 0) {
      EXPECT_EQ(reread, 0);
      EXPECT_STREQ(back->CCDSerialNumber, record->CCDSerialNumber);
      if (c.productId == 17) {
        EXPECT_EQ(back->XDigitalBinPAGOffset[10], 1234);
      }
    } else if (c.failingPiece <= 1) {
      EXPECT_EQ(head.Eeprom(0, 16384), before) << "nothing was written";
    }
  }
}

TEST(HeadEepromOnUsb, ClearWritesZerosAndRestoresTheProtection) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the transfer fails" : "cleared");
    SimHead head(5, "WriteProtect = 1\n");
    std::unique_ptr<EETumaData> record = head.Record();
    ASSERT_EQ(record->ReadFromEeprom(), 0);
    const std::vector<uint8_t> before = head.Eeprom(0, 4096);
    if (fails) {
      SimControl::Get().set(0, "FaultAfter", 1);
      SimControl::Get().set(0, "Timeouts", 1);
    }
    EXPECT_EQ(record->ClearEeprom(), fails ? 2 : 0);
    EXPECT_EQ(SimControl::Get().get(0, "WriteProtected"), 1);
    const std::vector<uint8_t> after = head.Eeprom(0, 4096);
    if (fails) {
      EXPECT_EQ(after, before);
      continue;
    }
    // EEPROM bytes 8 to 4094: the offset byte and 4087 zeros on the wire.
    for (uint32_t i = 8; i <= 4094; ++i) ASSERT_EQ(after[i], 0) << i;
    EXPECT_EQ(after[4095], before[4095]);
    std::unique_ptr<EETumaData> cleared = head.Record();
    EXPECT_EQ(cleared->ReadFromEeprom(), 5);
  }
  // A PCI head is not cleared.
  EETumaData pci;
  pci.Links.UsbHead = false;
  EXPECT_EQ(pci.ClearEeprom(), 1);
  EXPECT_EQ(pci.WriteToEeprom(), 6) << "no card: the read-back of device 80's first page differs";
}

TEST(HeadEepromOnUsb, SingleReadsOfTheController) {
  SimHead head(5);
  std::unique_ptr<EETumaData> record = head.Record();
  head.SetEeprom(8 + 11, {'0', '0', '0', '1', '2', '3', '4', '5', 'A'});
  EXPECT_EQ(record->ReadHeadSerialNumber(), 12345);
  head.SetEeprom(8 + 11, {'X'});
  EXPECT_EQ(record->ReadHeadSerialNumber(), 0);
  EXPECT_EQ(record->ReadEepromU32(8), 1024u) << "the sensor format's width";
  EXPECT_EQ(record->GetEepromBlockSize(), 256u);
  EXPECT_EQ(record->GetStructureBlockIndex(), 12u) << "one output, version 36";
  head.SetEeprom(8 + 12 * 256 + 190, {0x34, 0x12});
  EXPECT_EQ(record->ReadStructureWord190(), 0x1234);
  head.SetEeprom(8 + kVersionByte, {14});
  EXPECT_EQ(record->GetEepromBlockSize(), 255u);
  EXPECT_EQ(record->ReadStructureWord190(), 0) << "before version 33";
  EXPECT_EQ(record->ReadEepromByte(64, 1), static_cast<int8_t>(head.Eeprom(8 + 255 + 64, 1)[0]))
      << "page 1 starts at the block size";
}

}  // namespace
}  // namespace qpcam
