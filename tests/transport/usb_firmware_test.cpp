/*
 * Builds firmware and FPGA files in memory, then checks how they are parsed and how a simulated
 * camera head takes them over USB. The image builders feed the parser tests directly and, written
 * to the temporary folder, the device's load calls. In a device test the simulated head is loaded
 * first, SimSwitch then selects the USB libraries, and the DeviceUSB is created last. Outcomes are
 * judged by return codes and by the simulator's request trace and counters, while waits are
 * measured on a virtual clock held by the fixture.
 */
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "transport/firmware_image.h"
#include "usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimControl;
using testing::SimSwitch;

// One Intel HEX line: byte count, address with its high byte first, type, data, checksum. The
// count is a single byte, so data must stay within 255 bytes. HexRecord(0, 0, {1, 2, 3}) gives
// ":03000000010203F7" and a line end.
std::string HexRecord(uint16_t address, uint8_t type, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address), type};
  b.insert(b.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
  // The two's complement makes all bytes of the record add up to 0 modulo 256: 3 + 1 + 2 + 3 = 9,
  // so the checksum is 0xF7.
  b.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  char two[3];
  for (uint8_t x : b) {
    std::snprintf(two, sizeof two, "%02X", x);
    text += two;
  }
  return text + "\r\n";
}

// An FX3 image with one section, closed by a zero word count and the entry address. Keep bytes a
// multiple of 4: the count is rounded down, but every byte is written. A non-zero declaredWords
// replaces the count and leaves the data alone, which gives a header that promises more than
// follows.
std::string Fx3Image(uint32_t address, uint32_t bytes, uint32_t entry, uint32_t declaredWords = 0) {
  std::string image = "CY";
  image += '\x1C';
  image += '\xB0';
  auto u32 = [&](uint32_t v) {
    // Least significant byte first, whatever the host's byte order: 1250 words (0x4E2) become E2
    // 04 00 00.
    for (int i = 0; i < 4; ++i) image += static_cast<char>(v >> (8 * i));
  };
  u32(declaredWords ? declaredWords : bytes / 4);
  u32(address);
  for (uint32_t i = 0; i < bytes; ++i) image += static_cast<char>(i * 7);
  u32(0);
  u32(entry);
  return image;
}

TEST(FirmwareImages, IntelHexParse) {
  // The record that ends the parse is counted too, so the type 4 case yields 2 of its 3 records.
  // Records completed before a failure stay in the list: without an end record the result is 1
  // with one record held.
  const struct {
    const char *name;
    std::string text;
    int result;
    size_t records;
  } cases[] = {
      {"data then end", HexRecord(0, 0, {1, 2, 3}) + HexRecord(0, 1, {}), 0, 2},
      {"type 4 ends the parse", HexRecord(0, 0, {1}) + HexRecord(0, 4, {0, 0}) + HexRecord(5, 0, {1}), 0, 2},
      {"no end record", HexRecord(0, 0, {1, 2}), 1, 1},
      {"text ends inside a record", ":10000000AABB", 1, 0},
      {"empty", "", 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> text(c.text.begin(), c.text.end());
    std::vector<FirmwareRecord> records;
    EXPECT_EQ(ParseIntelHex(text, records), c.result);
    EXPECT_EQ(records.size(), c.records);
  }
}

TEST(FirmwareImages, Fx3ImageSizesAreCheckedBeforeAllocation) {
  // (2u << 20) / 4 + 1 is 524,289 words, one word above 2 MiB. The 1000-word case declares 4000
  // bytes, within that limit, but only 16 bytes follow its address.
  const struct {
    const char *name;
    std::string image;
    int result;
  } cases[] = {
      {"one section", Fx3Image(0x40000000, 5000, 0x40000100), 0},
      {"no signature", "XY" + Fx3Image(0, 8, 0).substr(2), 9},
      {"section above 2 MiB", Fx3Image(0, 8, 0, (2u << 20) / 4 + 1), 9},
      {"short section", Fx3Image(0, 8, 0, 1000), 9},
      {"nothing after the header", "CY\x1C\xB0", 9},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.image);
    std::vector<Fx3Section> sections;
    uint32_t entry = 0;
    EXPECT_EQ(ReadFx3Image(in, sections, &entry), c.result);
  }
}

class FirmwareLoad : public ::testing::Test {
 protected:
  // The head text lands inside the [Camera1] section, so it must consist of whole key lines, each
  // with its newline.
  void Load(const std::string &head) { LoadSimulator("[Camera1]\nProductID = 5\n" + head, 1); }
  std::string Ini(bool tryDir) {
    std::string path = platform::TempFolder() + "fw.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Each call overwrites the same file.
    std::ofstream(path) << "[System]\nTryDir=" << (tryDir ? 1 : 0) << "\n";
    return path;
  }
  std::string File(const std::string &name, const std::string &content) {
    std::string path = platform::TempFolder() + name;
    // Binary mode keeps image bytes and the "\r\n" of HEX records unchanged on every platform.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::vector<QpSimTrace> Requests(uint8_t request) {
    std::vector<QpSimTrace> out;
    for (const QpSimTrace &t : SimControl::Get().Trace()) {
      if (t.request == request) out.push_back(t);
    }
    return out;
  }
  platform::VirtualClock clock_;
  // Declared after clock_ so that it is destroyed first, while the clock it was given still
  // exists.
  platform::ScopedClock scope_{&clock_};
};

TEST_F(FirmwareLoad, Fx2InOneOrTwoStagesThenReenumerates) {
  // A single record at 0x2001 is enough to need the second stage. The last case shows that it
  // counts even without data: the same requests are expected as with two bytes.
  const struct {
    const char *name;
    std::string hex;
    bool twoStage;
  } cases[] = {
      {"all below 0x2001", HexRecord(0, 0, {2, 0, 0x80}) + HexRecord(0x80, 0, {1, 2, 3, 4}) + HexRecord(0, 1, {}),
       false},
      {"one record at 0x2001", HexRecord(0, 0, {2, 0, 0x80}) + HexRecord(0x2001, 0, {9, 9}) + HexRecord(0, 1, {}),
       true},
      {"data records without data, in both stages",
       HexRecord(0, 0, {2, 0, 0x80}) + HexRecord(0x80, 0, {}) + HexRecord(0x2001, 0, {}) + HexRecord(0, 1, {}), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Load("Boot = FX2\n");
    SimSwitch sim(Libraries::kCyUserOnly);
    std::string ini = Ini(true);
    DeviceUSB device(nullptr, 0, ini.c_str());
    uint32_t productId = 0;
    device.GetProductID(&productId);
    EXPECT_EQ(productId, 0x8613u);
    // Drops the requests made so far, so that the counts below cover LoadFile alone.
    SimControl::Get().clearTrace(0);
    uint64_t before = clock_.NowMicroseconds();
    EXPECT_EQ(device.LoadFile(File("fw.hex", c.hex).c_str(), 0), 0u);
    EXPECT_GE(clock_.NowMicroseconds() - before, 1'000'000u);  // the re-enumeration wait
    EXPECT_EQ(Requests(163).size(), c.twoStage ? 1u : 0u);
    EXPECT_EQ(Requests(172).size(), c.twoStage ? 1u : 0u);
    // Hold and release around each stage.
    size_t holds = 0;
    for (const QpSimTrace &t : Requests(160)) holds += t.value == 0xE600 ? 1 : 0;
    EXPECT_EQ(holds, c.twoStage ? 4u : 2u);
    ASSERT_EQ(device.OpenUSBDevice(), RC_SUCCESS);
    device.GetProductID(&productId);
    EXPECT_EQ(productId, 5u);
  }
}

TEST_F(FirmwareLoad, LoadErrors) {
  // Results 1 and 9 are the codes ParseIntelHex and ReadFx3Image give for the same faults. A head
  // that stays away gives 7 after an FX2 load and 10 after an FX3 load.
  const struct {
    const char *name;
    const char *head;
    std::string file;  // empty: no such file
    uint32_t result;
  } cases[] = {
      {"no file", "Boot = FX2\n", "", 8},
      {"no end record", "Boot = FX2\n", HexRecord(0, 0, {1}), 1},
      {"loader answers 0", "Boot = FX2\nLoaderAnswersZero = 1\n",
       HexRecord(0x2001, 0, {1}) + HexRecord(0, 1, {}), 6},
      {"never comes back", "Boot = FX2\nReenumerateCount = 100000\n", HexRecord(0, 0, {1}) + HexRecord(0, 1, {}), 7},
      {"FX3 image without signature", "Boot = FX3\n", "XXXXXXXXXXXX", 9},
      {"FX3 never comes back", "Boot = FX3\nReenumerateCount = 100000\n", Fx3Image(0x40000000, 16, 0x40000000),
       10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.head);
    SimSwitch sim(Libraries::kCyUserOnly);
    std::string ini = Ini(true);
    DeviceUSB device(nullptr, 0, ini.c_str());
    // An empty string stands for a missing file, so this table cannot express a file of zero
    // length. HEX text and FX3 images share the name fw.bin, so the expected codes do not depend
    // on the extension.
    std::string path = c.file.empty() ? platform::TempFolder() + "missing.hex" : File("fw.bin", c.file);
    EXPECT_EQ(device.LoadFile(path.c_str(), 0), c.result);
  }
}

TEST_F(FirmwareLoad, Fx3SectionsGoInPiecesThenTheJump) {
  Load("Boot = FX3\n");
  SimSwitch sim(Libraries::kLibUsbOnly);
  std::string ini = Ini(true);
  DeviceUSB device(nullptr, 0, ini.c_str());
  uint32_t productId = 0;
  device.GetProductID(&productId);
  ASSERT_EQ(productId, 243u);
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(device.LoadFile(File("fw.img", Fx3Image(0x40000000, 5000, 0x40000100)).c_str(), 0), 0u);
  std::vector<QpSimTrace> writes = Requests(160);
  // 5000 bytes go as 4096 + 904, and the third request is the jump. Value holds the low 16 bits of
  // the address and index the high 16: the second piece starts at 0x40001000, and the jump to
  // 0x40000100 has no data.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].value, 0x0000);
  EXPECT_EQ(writes[0].index, 0x4000);
  EXPECT_EQ(writes[0].length, 4096u);
  EXPECT_EQ(writes[1].value, 0x1000);
  EXPECT_EQ(writes[1].length, 904u);
  EXPECT_EQ(writes[2].value, 0x0100);
  EXPECT_EQ(writes[2].index, 0x4000);
  EXPECT_EQ(writes[2].length, 0u);
  EXPECT_EQ(SimControl::Get().get(0, "ProductID"), 5);
}

// With "TryDir" clear the copy in the configuration archive is loaded even when a file of that name
// is on disk.
TEST_F(FirmwareLoad, ArchiveCopyUnlessTryDir) {
  for (bool tryDir : {false, true}) {
    SCOPED_TRACE(tryDir ? "TryDir" : "archive");
    Load("Boot = FX2\n");
    SimSwitch sim(Libraries::kCyUserOnly);
    std::string ini = Ini(tryDir);
    DeviceUSB device(nullptr, 0, ini.c_str());
    // On disk: a file without an end record, which would fail.
    std::string path = File("NivraCam.hex", HexRecord(0, 0, {1}));
    // The code tells which copy was read: 1 is the result for the file on disk, 0 for the
    // archive's.
    EXPECT_EQ(device.LoadFile(path.c_str(), 0), tryDir ? 1u : 0u);
  }
}

struct Progress {
  std::vector<std::pair<int32_t, std::string>> calls;
  // Static so that it can be passed as a plain function pointer; self brings back the object. The
  // text is copied into a string, so the caller's buffer need not outlive the call.
  static void Report(void *self, int32_t percent, const char *text) {
    static_cast<Progress *>(self)->calls.emplace_back(percent, text);
  }
  size_t Count(const std::string &text) const {
    size_t n = 0;
    for (const auto &c : calls) n += c.second == text ? 1 : 0;
    return n;
  }
};

TEST_F(FirmwareLoad, ProgramFpgaReportsEachFailure) {
  std::string image(70000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
  // A non-zero flash size also selects the checks below. The pin failure still expects all 70,000
  // bytes in flash, because it shows up only after programming.
  const struct {
    const char *name;
    const char *head;
    std::string file;
    bool exists;
    int32_t result;
    uint32_t flash;
  } cases[] = {
      {"programmed", "", image, true, kFpgaProgrammed, 70000},
      {"no such file", "", "", false, kFpgaFileMissing, 0},
      {"empty file", "", "", true, kFpgaFileEmpty, 0},
      {"configuration pin never set", "FpgaBootFails = 1\n", image, true, kFpgaPinNotSet, 70000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.head);
    SimSwitch sim(Libraries::kCyUserOnly);
    DeviceUSB device(nullptr, 0, nullptr);
    std::string path = platform::TempFolder() + "fpga.bin";
    // The name is shared by all cases, so the file left by the case before would otherwise be
    // found by "no such file".
    std::remove(path.c_str());
    if (c.exists) path = File("fpga.bin", c.file);
    Progress progress;
    EXPECT_EQ(device.ProgramFPGA(path.c_str(), &Progress::Report, &progress), c.result);
    EXPECT_EQ(SimControl::Get().get(0, "FpgaFlashSize"), c.flash);
    if (c.flash) {
      std::vector<uint8_t> flash(c.flash);
      SimControl::Get().flash(0, flash.data(), c.flash);
      EXPECT_EQ(std::memcmp(flash.data(), image.data(), c.flash), 0);
      EXPECT_EQ(progress.Count("Erasing FPGA ..."), 10u);
      // 70,000 bytes make two full pieces and a last one of 4,464.
      EXPECT_EQ(progress.Count("Programming FPGA ..."), 3u);  // 32,768-byte pieces
      EXPECT_EQ(progress.Count("Booting EEPROM ..."), 10u);
      EXPECT_EQ(progress.Count("Checking Configuration Pin ..."), c.result == kFpgaProgrammed ? 10u : 20u);
      // The closing report of 0 and an empty text is expected after a pin failure as well as after
      // success.
      EXPECT_EQ(progress.calls.back(), (std::pair<int32_t, std::string>{0, ""}));
    } else {
      EXPECT_TRUE(progress.calls.empty());
    }
  }
}

TEST_F(FirmwareLoad, FpgaEraseRoundsAndLength) {
  // The minimum times are 26 s and 126 s on the virtual clock; the first term of each sum equals
  // the number of erase reports.
  const struct {
    const char *name;
    const char *head;
    uint32_t erases;
    size_t eraseReports;
    uint64_t minimumSeconds;
  } cases[] = {
      {"ProductID 7 erases twice", "ProductID = 7\n", 2, 20, 20 + 1 + 5},
      {"the long erase", "BandwidthByte = 22\n", 1, 120, 120 + 1 + 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoadSimulator(std::string("[Camera1]\nProductID = 5\n") + c.head, 1);
    SimSwitch sim(Libraries::kCyUserOnly);
    DeviceUSB device(nullptr, 0, nullptr);
    device.OpenAndConfigure(0);
    Progress progress;
    uint64_t before = clock_.NowMicroseconds();
    EXPECT_EQ(device.ProgramFPGA(File("fpga.bin", "abc").c_str(), &Progress::Report, &progress), kFpgaProgrammed);
    EXPECT_GE(clock_.NowMicroseconds() - before, c.minimumSeconds * 1'000'000);
    EXPECT_EQ(SimControl::Get().get(0, "FpgaEraseCount"), c.erases);
    EXPECT_EQ(progress.Count("Erasing FPGA ..."), c.eraseReports);
    // Each round of erase reports climbs from low to 100.
    std::vector<int32_t> erase;
    for (const auto &call : progress.calls) {
      if (call.second == "Erasing FPGA ...") erase.push_back(call.first);
    }
    EXPECT_EQ(erase.back(), 100);
    // The last report of the first round: 20 / 2 - 1 = 9 with two erases, and 120 / 1 - 1 = 119,
    // the final entry, with one.
    EXPECT_EQ(erase[c.eraseReports / c.erases - 1], 100);
  }
}

TEST_F(FirmwareLoad, FpgaPortRoundTrip) {
  Load("");
  SimSwitch sim(Libraries::kCyUserOnly);
  DeviceUSB device(nullptr, 0, nullptr);
  std::vector<uint8_t> data(100);
  // Values 1 to 100 are distinct and never zero, so a byte left unread in the zero-filled back
  // buffer, or one out of place, fails the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  device.WriteBytesToI2C(data.data(), 100);
  std::vector<uint8_t> back(100);
  device.ReadBlockFromI2C(100, back.data());
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace qpcam
