// The head record's EEPROM access on a simulated USB head brought up through the C interface: the
// simulator builds the head's EEPROM from the head ini with the library's own reader and image
// writer, and the camera's own record reads it back, writes it, clears it, with the simulator's
// faults.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "api/simulated_pci_camera.h"
#include "core/camera_state.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "platform/critical_section.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::SimControl;

constexpr const char *kUnlockText = "QPCAM-EEPROM-KEY";
// Time-outs enough that the head answers nothing more, whichever of the camera's threads asks:
// one time-out could meet another thread's request instead of the transfer under test.
constexpr int64_t kStopsAnswering = 1000;

// A simulated head of the shipped head ini, initialised through the C interface.
struct SimHead {
  explicit SimHead(uint32_t productId, const std::string &simKeys = "",
                   std::map<std::string, std::string> system = {{"EEPROMUnlockText", kUnlockText}})
      : productId(productId), host(testing::HostUsbHeadOptions{productId, simKeys, {}, {}, {}, std::move(system)}) {}

  // The camera's own head record, as Initialize linked it.
  EETumaData &Record() { return *CameraTable().HeadRecords[CurrentCamera()]->Record; }
  const TCameraState &State() { return *CameraTable().CameraStates[CurrentCamera()]; }

  uint8_t Device() const { return productId == 7 || productId == 8 ? 0x52 : 0x51; }
  std::vector<uint8_t> Eeprom(uint32_t at, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    SimControl::Get().eeprom(0, Device(), at, bytes.data(), length, 0);
    return bytes;
  }
  void SetEeprom(uint32_t at, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> copy = bytes;
    SimControl::Get().eeprom(0, Device(), at, copy.data(), static_cast<uint32_t>(copy.size()), 1);
  }
  std::vector<uint8_t> Requests(uint8_t request) {
    std::vector<uint8_t> out;
    for (const QpSimTrace &t : SimControl::Get().Trace())
      if (t.request == request) out.push_back(t.request);
    return out;
  }

  uint32_t productId;
  testing::HostUsbHead host;
};

// The fields of a head record that the comparison below looks at.
struct HeadFacts {
  std::string prefix, number, serial, op, master, pattern, channel;
  uint32_t width = 0;
  float pixel = 0, crystal = 0;
  uint32_t outputs = 0;
  std::string model;
  uint32_t detectorWidth = 0, detectorHeight = 0;
};

HeadFacts Facts(const EETumaData &r, const TCameraState &s) {
  return {r.HeadModelPrefix, r.HeadModelNumber, r.CCDSerialNumber, r.Operator, r.HellMaster, r.PatternPrefix[0],
          r.ADChannelName[1], r.FormatWidth, r.PixelWidth, r.CrystalSpeed, r.NoSensorOutputs,
          s.HeadModel ? s.HeadModel.get() : "", s.DetectorWidth, s.DetectorHeight};
}

// The shipped head, once from the simulated head's EEPROM and once as the demo camera of the head
// ini the EEPROM was built from: the same head.
TEST(HeadEepromOnUsb, TheSimulatedHeadReadsAsItsHeadIni) {
  for (uint32_t productId : {5u, 7u, 17u, 26u}) {
    SCOPED_TRACE(productId);
    HeadFacts fromEeprom;
    {
      SimHead head(productId);
      ASSERT_EQ(head.host.result(), RC_SUCCESS) << head.host.log();
      ASSERT_EQ(SimControl::Get().get(0, "HeadIniLoaded"), 1);
      EETumaData &record = head.Record();
      EXPECT_EQ(record.EepromDeviceAddress, productId == 7 ? 82 : 81);
      SimControl::Get().clearTrace(0);
      EXPECT_EQ(record.ReadFromEeprom(), 0) << record.MessageBuffer;
      EXPECT_FALSE(head.Requests(178).empty()) << "read from the EEPROM";
      EXPECT_EQ(record.EPROMVersion, 36);
      EXPECT_EQ(record.LegacyStructure, 1);
      EXPECT_STREQ(record.HellMaster, "master.txt");
      EXPECT_STREQ(record.ADChannelName[1], "B");
      EXPECT_EQ(record.FormatWidth, 1024u);
      fromEeprom = Facts(record, head.State());
    }
    test::DemoCamera demo(test::Head("eeprom_as_ini", static_cast<int>(productId)));
    ASSERT_EQ(demo.result(), RC_SUCCESS);
    const HeadFacts fromIni = Facts(*CameraTable().HeadRecords[CurrentCamera()]->Record, demo.state());
    EXPECT_EQ(fromEeprom.prefix, fromIni.prefix);
    EXPECT_EQ(fromEeprom.number, fromIni.number);
    EXPECT_EQ(fromEeprom.serial, fromIni.serial);
    EXPECT_EQ(fromEeprom.op, fromIni.op);
    EXPECT_EQ(fromEeprom.pattern, fromIni.pattern);
    EXPECT_EQ(fromEeprom.pixel, fromIni.pixel);
    EXPECT_EQ(fromEeprom.outputs, fromIni.outputs);
    EXPECT_EQ(fromEeprom.crystal, fromIni.crystal);
    EXPECT_FALSE(fromEeprom.model.empty());
    EXPECT_EQ(fromEeprom.model, fromIni.model);
    EXPECT_EQ(fromEeprom.detectorWidth, fromIni.detectorWidth);
    EXPECT_EQ(fromEeprom.detectorHeight, fromIni.detectorHeight);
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
      // The head stops answering (every request times out) at once, or after the first piece.
      {"the only piece times out", 5, [](SimHead &) { SimControl::Get().set(0, "Timeouts", kStopsAnswering); }, 2, ""},
      {"the second piece times out", 22,
       [](SimHead &) {
         SimControl::Get().set(0, "FaultAfter", 1);
         SimControl::Get().set(0, "Timeouts", kStopsAnswering);
       },
       2, ""},
      {"the EEPROM does not answer", 17, [](SimHead &) { SimControl::Get().set(0, "NakDevice", 0x51); }, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimHead head(c.productId);
    ASSERT_EQ(head.host.result(), RC_SUCCESS) << head.host.log();
    EETumaData &record = head.Record();
    // An update would make the camera's model text anew.
    const char *model = head.State().HeadModel.get();
    std::memset(record.MessageBuffer, 0, sizeof record.MessageBuffer);
    {
      // The lock the service exports hold: the camera's own threads send the head nothing meanwhile,
      // so the faults meet the record's transfers.
      NivraUtility::TAutoNivraCriticalSection quiet(ApiLock());
      c.prepare(head);
      EXPECT_EQ(record.ReadFromEeprom(), c.code);
    }
    EXPECT_STREQ(record.MessageBuffer, c.message);
    if (c.code == 2) {
      EXPECT_EQ(static_cast<const void *>(head.State().HeadModel.get()), static_cast<const void *>(model))
          << "nothing configured from a broken image";
    }
    if (c.code == 9) {
      EXPECT_EQ(record.LegacyStructure, 0);
    }
    // The export answers the same failures alike: the camera state stays.
    c.prepare(head);
    EXPECT_EQ(kvsys_EEPUP(), RC_NOT_INITIALIZED);
    SimControl::Get().set(0, "Timeouts", 0);  // the head answers again for its shut-down
  }
}

// With "MeMeMe" the head comes from the detector ini and the EEPROM is not touched.
TEST(HeadEepromOnUsb, MeMeMeLoadsTheDetectorIni) {
  SimHead head(5, "", {{"MeMeMe", "1"}});
  ASSERT_EQ(head.host.result(), RC_SUCCESS) << head.host.log();
  EETumaData &record = head.Record();
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(record.ReadFromEeprom(), 0) << record.MessageBuffer;
  EXPECT_TRUE(head.Requests(178).empty());
  EXPECT_STREQ(record.HeadModelNumber, "head");

  const std::string missing = platform::TempFolder() + "no-such.ini";
  EXPECT_EQ(record.LoadFromFile(missing.c_str()), 7);
  EXPECT_EQ(std::string(record.MessageBuffer), missing);
  EXPECT_EQ(kvsys_EEPLD(missing.c_str()), RC_LOAD_ERROR);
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
  using System = std::map<std::string, std::string>;
  const System withText = {{"EEPROMUnlockText", kUnlockText}};
  struct Case {
    const char *name;
    uint32_t productId;
    uint32_t failingPiece;  // 0: no fault
    System system;
    int code;
    uint8_t protectRequest;  // the request that lifts and restores protection (177: device 47)
  } cases[] = {
      {"ProductID 5", 5, 0, withText, 0, 193},
      {"ProductID 5, the burst fails", 5, 1, withText, 2, 193},
      {"ProductID 22, the second piece fails", 22, 2, withText, 2, 193},
      {"ProductID 17 through device 47", 17, 0, {}, 0, 177},
      {"ProductID 17, the last piece fails", 17, 3, {}, 2, 177},
      {"a wrong unlock text", 5, 0, {{"EEPROMUnlockText", "NOT-THE-RIGHT-KY"}}, 2, 193},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimHead head(c.productId, "WriteProtect = 1\n", c.system);
    ASSERT_EQ(head.host.result(), RC_SUCCESS) << head.host.log();
    EETumaData &record = head.Record();
    // The lock the service exports hold (the exports below take it again): the camera's own threads
    // send the head nothing while the record's transfers are counted and faulted.
    NivraUtility::TAutoNivraCriticalSection quiet(ApiLock());
    const uint32_t faultAfter = c.failingPiece ? RequestsBeforePiece(record, c.failingPiece) : 0;
    const std::vector<uint8_t> before = head.Eeprom(0, 16384);
    char serial[16];
    std::snprintf(serial, sizeof serial, "WRITTEN.%u", c.productId);
    ASSERT_EQ(kvsys_EEPWR(12, serial), RC_SUCCESS);
    decltype(EETumaData::XDigitalBinPAGOffset) offsets{};
    ASSERT_EQ(kvsys_EEPRD(627, &offsets), RC_SUCCESS);
    offsets[10] = 1234;
    ASSERT_EQ(kvsys_EEPWR(627, &offsets), RC_SUCCESS);
    SimControl::Get().clearTrace(0);
    if (c.failingPiece) {
      // The EEPROM stops acknowledging from that piece on; the head's other devices still answer.
      SimControl::Get().set(0, "FaultAfter", faultAfter);
      SimControl::Get().set(0, "NakDevice", record.EepromDeviceAddress);
    }
    EXPECT_EQ(record.WriteToEeprom(), c.code);
    SimControl::Get().set(0, "NakDevice", -1);
    EXPECT_EQ(SimControl::Get().get(0, "WriteProtected"), 1) << "protection restored";
    if (c.protectRequest == 193) {
      EXPECT_EQ(head.Requests(193).size(), 1u);
      EXPECT_EQ(head.Requests(194).size(), 1u);
    }
    const int reread = record.ReadFromEeprom();
    if (c.code == 0) {
      EXPECT_EQ(reread, 0);
      EXPECT_STREQ(record.CCDSerialNumber, serial);
      if (c.productId == 17) {
        EXPECT_EQ(record.XDigitalBinPAGOffset[10], 1234);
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
    ASSERT_EQ(head.host.result(), RC_SUCCESS) << head.host.log();
    EETumaData &record = head.Record();
    NivraUtility::TAutoNivraCriticalSection quiet(ApiLock());  // as in the write test above
    const std::vector<uint8_t> before = head.Eeprom(0, 4096);
    if (fails) {
      // The EEPROM stops acknowledging; the head's other devices still answer.
      SimControl::Get().set(0, "NakDevice", record.EepromDeviceAddress);
    }
    EXPECT_EQ(record.ClearEeprom(), fails ? 2 : 0);
    SimControl::Get().set(0, "NakDevice", -1);
    EXPECT_EQ(SimControl::Get().get(0, "WriteProtected"), 1);
    const std::vector<uint8_t> after = head.Eeprom(0, 4096);
    if (fails) {
      EXPECT_EQ(after, before);
      continue;
    }
    // EEPROM bytes 8 to 4094: the offset byte and 4087 zeros on the wire.
    for (uint32_t i = 8; i <= 4094; ++i) ASSERT_EQ(after[i], 0) << i;
    EXPECT_EQ(after[4095], before[4095]);
    EXPECT_EQ(record.ReadFromEeprom(), 5);
  }
}

// A PCI head is not cleared: the record refuses, and the export has nothing to do.
TEST(HeadEepromOnPci, ClearIsRefusedOnAPciHead) {
  test::SimulatedPciCamera card;
  ASSERT_EQ(card.result(), RC_SUCCESS);
  EETumaData &record = *CameraTable().HeadRecords[CurrentCamera()]->Record;
  EXPECT_EQ(record.ClearEeprom(), 1);
  EXPECT_EQ(kvsys_EEPCL(), RC_SUCCESS);
}

// A record without a controller: every transfer fails, so the read-back of device 80's first page
// differs. The library never makes such a record (each camera's record has its controller), so a
// record of no camera stands here.
TEST(HeadEepromOnPci, WriteWithoutAControllerFailsItsReadBack) {
  THeadRecordLinks links;
  links.UsbHead = false;
  EETumaData unlinked(links);
  EXPECT_EQ(unlinked.ClearEeprom(), 1);
  EXPECT_EQ(unlinked.WriteToEeprom(), 6);
}

TEST(HeadEepromOnUsb, SingleReadsOfTheController) {
  SimHead head(5);
  ASSERT_EQ(head.host.result(), RC_SUCCESS) << head.host.log();
  EETumaData &record = head.Record();
  head.SetEeprom(8 + 11, {'0', '0', '0', '1', '2', '3', '4', '5', 'A'});
  EXPECT_EQ(record.ReadHeadSerialNumber(), 12345);
  head.SetEeprom(8 + 11, {'X'});
  EXPECT_EQ(record.ReadHeadSerialNumber(), 0);
  EXPECT_EQ(record.ReadEepromU32(8), 1024u) << "the sensor format's width";
  EXPECT_EQ(record.GetEepromBlockSize(), 256u);
  EXPECT_EQ(record.GetStructureBlockIndex(), 12u) << "one output, version 36";
  head.SetEeprom(8 + 12 * 256 + 190, {0x34, 0x12});
  EXPECT_EQ(record.ReadStructureWord190(), 0x1234);
  head.SetEeprom(8 + kVersionByte, {14});
  EXPECT_EQ(record.GetEepromBlockSize(), 255u);
  EXPECT_EQ(record.ReadStructureWord190(), 0) << "before version 33";
  EXPECT_EQ(record.ReadEepromByte(64, 1), static_cast<int8_t>(head.Eeprom(8 + 255 + 64, 1)[0]))
      << "page 1 starts at the block size";
}

}  // namespace
}  // namespace qpcam
