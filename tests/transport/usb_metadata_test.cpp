// The frames' metadata blocks, the history the queries answer from, and both through the simulated
// head's trailers.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "transport/usb_frame_metadata.h"
#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::Libraries;
using testing::Name;
using testing::SimControl;

// A restored block written record by record.
struct Block {
  std::vector<uint8_t> bytes;
  Block &Record(uint32_t type, const std::vector<uint8_t> &value, uint32_t length = UINT32_MAX) {
    const uint32_t l = length == UINT32_MAX ? static_cast<uint32_t>(value.size()) : length;
    for (uint32_t v : {l, type}) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    const size_t start = bytes.size();
    bytes.insert(bytes.end(), value.begin(), value.end());
    // The next record starts the length rounded down to even after the value's start.
    if (l < 0x10000) bytes.resize(start + (l & ~1u), 0);
    return *this;
  }
  Block &Padded(size_t size) {
    bytes.resize(size, 0);
    return *this;
  }
};

std::vector<uint8_t> Little(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<uint8_t> Irig(uint8_t first, size_t n = 16) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(first + i));
  return out;
}

TEST(UsbMetadataBlocks, ParseResultsAndFieldWidths) {
  const struct {
    const char *name;
    Block block;
    int result;
    uint64_t frameCount, tick, version;
    bool irig;
  } cases[] = {
      {"valid",
       Block()
           .Record(2, Little(7, 4))
           .Record(1, Little(123456789012ull, 8))
           .Record(3, Little(4, 2))
           .Record(5, Little(9, 4))
           .Record(11, Irig(1))
           .Record(0, {})
           .Padded(128),
       kMetadataParsed, 7, 123456789012ull, 4, true},
      {"third record of type 12", Block().Record(2, Little(7, 4)).Record(1, Little(5, 8)).Record(12, Little(1, 2)).Padded(64),
       kMetadataBadType, 7, 5, 0, false},
      {"a value past the block", Block().Record(2, Little(7, 4)).Record(1, Little(5, 8), 200).Padded(40),
       kMetadataOverrun, 7, 0, 0, false},
      {"a length near 2^32 does not wrap", Block().Record(2, Little(7, 4)).Record(1, {}, 0xFFFFFFF8u).Padded(64),
       kMetadataOverrun, 7, 0, 0, false},
      {"no end record before the block ends", Block().Record(2, Little(7, 4)).Padded(12), kMetadataOverrun, 7, 0, 0,
       false},
      {"an IRIG record of 15 bytes is ignored", Block().Record(11, Irig(1, 15), 15).Record(0, {}).Padded(64),
       kMetadataParsed, 0, 0, 0, false},
      {"values wider than their field are cut", Block().Record(2, Little(0x1122334455667788ull, 8), 12)
                                                    .Record(3, Little(0x0504, 2), 3)
                                                    .Record(0, {})
                                                    .Padded(64),
       kMetadataParsed, 0x1122334455667788ull, 0, 0x0504, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UsbFrameMetadata m;
    m.fields[kMetaTickCount].value = 0;
    std::vector<uint8_t> bytes = c.block.bytes;
    EXPECT_EQ(ParseMetadataBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), m), c.result);
    if (c.result != kMetadataParsed && c.result != kMetadataBadType) continue;
    EXPECT_EQ(m.value(kMetaFrameCount), c.frameCount);
    EXPECT_EQ(m.value(kMetaTickCount), c.tick);
    EXPECT_EQ(m.value(kMetaVersion), c.version);
    EXPECT_EQ(m.irigPresent, c.irig);
  }
  // Twelve records of non-zero type end a block that has no end record.
  Block twelve;
  for (int i = 0; i < 12; ++i) twelve.Record(7, Little(0, 2));
  twelve.Record(12, Little(0, 2));  // never reached
  UsbFrameMetadata m;
  EXPECT_EQ(ParseMetadataBlock(twelve.bytes.data(), static_cast<uint32_t>(twelve.bytes.size()), m), kMetadataParsed);
  EXPECT_EQ(ParseMetadataBlock(nullptr, 0, m), kMetadataNoBlock);

  // The trailer arrives as 16-bit words, last word first.
  const uint8_t trailer[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  uint8_t restored[6] = {};
  RestoreMetadataBlock(trailer, 6, restored);
  EXPECT_EQ(std::vector<uint8_t>(restored, restored + 6), (std::vector<uint8_t>{0xE, 0xF, 0xC, 0xD, 0xA, 0xB}));
}

UsbFrameMetadata Frame(uint64_t frameCount, uint64_t tick, uint16_t version, uint16_t missed = 0, uint8_t irig = 0) {
  UsbFrameMetadata m;
  m.fields[kMetaFrameCount].value = frameCount;
  m.fields[kMetaTickCount].value = tick;
  m.fields[kMetaVersion].value = version;
  m.fields[kMetaMissedTriggers].value = missed;
  m.fields[kMetaFifoLevel].value = 33;
  m.irig.fill(irig);
  return m;
}

TEST(UsbMetadataHistory, QueriesAnswerAsTheHistoryHoldsIt) {
  UsbMetadataHistory history;
  uint32_t first = 9, last = 9;
  EXPECT_EQ(history.Range(false, &first, &last), UsbMetadataHistory::kMetadataOff);
  EXPECT_EQ(history.Range(true, &first, &last), UsbMetadataHistory::kNoHistory);
  ASSERT_TRUE(history.Ensure());
  const SYSTEMTIME start{2024, 1, 1, 1, 0, 0, 0, 0};
  uint8_t raw[128] = {};
  raw[0] = 0x5A;
  history.Record(Frame(1, 500, 4, 6, 0x11), raw, start, 12.5f);
  history.Record(Frame(3, 540, 3, 9, 0x22), raw, start, 12.5f);  // version 3: no missed triggers
  history.Record(Frame(1048577, 580, 4, 2, 0x33), raw, start, 12.5f);
  ASSERT_EQ(history.Range(true, &first, &last), UsbMetadataHistory::kOk);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 1048577u);

  // Index 1,048,576 is frame 1,048,577, entry 0: 80 ticks of 12.5 ns after the first frame.
  uint64_t ns = 0;
  EXPECT_EQ(history.RelativeTime(true, 12.5f, &ns, 1048576), UsbMetadataHistory::kOk);
  EXPECT_EQ(ns, 1000u);
  SYSTEMTIME time{};
  float ms = 0;
  EXPECT_EQ(history.Info(true, 12.5f, &time, &ms, 1048576), UsbMetadataHistory::kOk);
  EXPECT_FLOAT_EQ(ms, 0.001f);
  // The first frame came 500 ticks after the time stamps started.
  const SYSTEMTIME local = UtcToLocal(start);
  EXPECT_EQ(time.wYear, local.wYear);
  EXPECT_EQ(time.wHour, local.wHour);
  EXPECT_EQ(time.wMilliseconds, 0);
  uint16_t missed = 7;
  EXPECT_EQ(history.MissedTriggers(true, &missed, 1048576), UsbMetadataHistory::kOk);
  EXPECT_EQ(missed, 2);
  EXPECT_EQ(history.MissedTriggers(true, &missed, 2), UsbMetadataHistory::kOk);
  EXPECT_EQ(missed, 0);  // a version 3 frame
  std::array<uint8_t, 16> irig{};
  EXPECT_EQ(history.Irig(true, irig, 2), UsbMetadataHistory::kOk);
  EXPECT_EQ(irig[0], 0x22);
  uint32_t frameCount = 0;
  uint64_t tick = 0;
  EXPECT_EQ(history.RawInfo(true, &frameCount, &tick, 1048576), UsbMetadataHistory::kOk);
  EXPECT_EQ(frameCount, 1048577u);
  EXPECT_EQ(tick, 580u);
  EXPECT_EQ(history.FifoValue(), 33u);
  EXPECT_EQ(history.FifoUsage(), 4u);

  // Out of range: 3 and zeroed outputs; the first-frame time still answers.
  ns = 5;
  EXPECT_EQ(history.RelativeTime(true, 12.5f, &ns, 0), UsbMetadataHistory::kOutOfRange);
  EXPECT_EQ(ns, 0u);
  ms = 5;
  time = {};
  EXPECT_EQ(history.Info(true, 12.5f, &time, &ms, 1048577), UsbMetadataHistory::kOutOfRange);
  EXPECT_EQ(ms, 0.0f);
  EXPECT_EQ(time.wYear, local.wYear);
  std::array<uint8_t, 128> block{};
  block.fill(1);
  EXPECT_EQ(history.Raw(true, block, 1048577), UsbMetadataHistory::kOutOfRange);
  EXPECT_EQ(block, (std::array<uint8_t, 128>{}));

  // A new series: relative times and missed triggers read as zero; IRIG and raw only when asked.
  for (bool clearIrig : {false, true}) {
    SCOPED_TRACE(clearIrig);
    history.Record(Frame(1048577, 580, 4, 2, 0x33), raw, start, 12.5f);
    history.Clear(clearIrig);
    EXPECT_EQ(history.lastFrameCount(), 0u);
    history.Record(Frame(5, 600, 4, 1, 0x44), raw, start, 12.5f);  // entry 4; entries 0 to 3 are old
    EXPECT_EQ(history.MissedTriggers(true, &missed, 0), UsbMetadataHistory::kOk);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(history.RelativeTime(true, 12.5f, &ns, 0), UsbMetadataHistory::kOk);
    EXPECT_EQ(ns, 0u);
    EXPECT_EQ(history.Irig(true, irig, 0), UsbMetadataHistory::kOk);
    EXPECT_EQ(irig[0], clearIrig ? 0 : 0x33);
    EXPECT_EQ(history.Raw(true, block, 0), UsbMetadataHistory::kOk);
    EXPECT_EQ(block[0], clearIrig ? 0 : 0x5A);
  }
}

TEST(UsbMetadataHistory, FirstFrameTimeAddsTheTicksToTheStart) {
  // 2024-02-28 23:59:59.999 and 2 ms: a leap day, a Thursday.
  const SYSTEMTIME late{2024, 2, 3, 28, 23, 59, 59, 999};
  const SYSTEMTIME next = AddHundredNanoseconds(late, 20000);
  EXPECT_EQ(std::vector<int>({next.wYear, next.wMonth, next.wDay, next.wDayOfWeek, next.wHour, next.wMinute,
                              next.wSecond, next.wMilliseconds}),
            std::vector<int>({2024, 2, 29, 4, 0, 0, 0, 1}));
  UsbMetadataHistory history;
  ASSERT_TRUE(history.Ensure());
  const SYSTEMTIME start{2024, 6, 6, 15, 12, 0, 0, 0};
  uint8_t raw[128] = {};
  // 10,000,000 ticks of 12.5 ns: 125 ms after the start.
  history.Record(Frame(1, 10000000, 4), raw, start, 12.5f);
  SYSTEMTIME time{};
  float ms = 0;
  EXPECT_EQ(history.Info(true, 12.5f, &time, &ms, 0), UsbMetadataHistory::kOk);
  const SYSTEMTIME want = AddHundredNanoseconds(UtcToLocal(start), 1250000);
  EXPECT_EQ(time.wSecond, want.wSecond);
  EXPECT_EQ(time.wMilliseconds, 125);
  EXPECT_EQ(time.wHour, want.wHour);
}

// The metadata log writes to the current directory: this test works in a folder of its own.
class UsbMetadataThroughTheHead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    folder_ = platform::TempFolder() + "metadata/";
    ASSERT_EQ(system(("mkdir -p " + folder_).c_str()), 0);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }
  char previous_[4096];
  std::string folder_;
};

TEST_F(UsbMetadataThroughTheHead, TrailersReachTheHistoryAndTheLog) {
  // An odd pixel count (2-byte pixels padded to even before the trailer) and a block above the
  // 128 bytes a raw entry holds.
  const struct {
    uint32_t blockSize;
    Libraries libraries;
  } cases[] = {{128, Libraries::kCyUserOnly}, {200, Libraries::kLibUsbOnly}, {64, Libraries::kCyUserOnly}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.blockSize) + " bytes through " + Name(c.libraries));
    HeadImage image;
    image.width = 5;
    image.height = 3;
    std::remove("MetadataLog0.txt");
    // An FPGA whose trailer is the size the case needs; the library programs the frames.
    const std::string keys = "FpgaVersion = 3\nFirstFrameCount = 1048575\nMissedTriggers = 2\nTrailerBytes = " +
                             std::to_string(c.blockSize) + "\n";
    const testing::HeadProgram program = testing::ProgramHead(5, keys, c.libraries, image, 3, 3);
    ASSERT_TRUE(program.ok);
    ASSERT_EQ(chdir(folder_.c_str()), 0);  // the metadata log goes to the test's folder
    AcquisitionRig rig(5, keys, c.libraries, "LogMetadata=1\n", true);
    rig.ReadFpgaVersion(3);
    rig.micro->framePixelCount = image.pixels();
    rig.micro->frameTotal = 3;
    TCircularBufferType<uint16_t> &ring = rig.MakeRing16(image.pixels(), 1);
    ASSERT_EQ(rig.device->SetAcquisitionParameters({1, 3, 3, 0, ring.GetNumberSlots(), 0, program.framesPerTransfer, 0}),
              RC_SUCCESS);
    rig.device->SetFrameExtraSize(c.blockSize);
    rig.device->SetTimestampTickLength(12.5f);
    ASSERT_EQ(rig.device->SetMetaData(1), RC_SUCCESS);
    ASSERT_EQ(rig.device->StartDeviceThreads(), RC_SUCCESS);
    ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(rig.WaitIdle());
    for (uint32_t k = 0; k < 3; ++k) {
      for (uint32_t p = 0; p < image.pixels(); ++p) {
        ASSERT_EQ(ring.SlotStart(k)[p], image.Wire(p % 5, p / 5, k + 1)) << "image " << k << " pixel " << p;
      }
    }
    // Frames 1,048,575 to 1,048,577: the last one writes entry 0.
    uint32_t first = 0, last = 0;
    if (c.blockSize == 64) {
      // A block too small for the head's records is invalid: nothing is recorded, the frames are kept.
      EXPECT_EQ(rig.device->GetMetaDataRange(&first, &last), 0u);
      EXPECT_EQ(last, 0u);
      continue;
    }
    ASSERT_EQ(rig.device->GetMetaDataRange(&first, &last), 0u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 1048577u);
    uint64_t ns = 0;
    EXPECT_EQ(rig.device->GetRelativeImageTimes(&ns, 1048576), 0u);
    EXPECT_EQ(ns, 160u * 12500 / 1000);  // two frames of 80 ticks after the time stamps started
    uint16_t missed = 0;
    EXPECT_EQ(rig.device->GetNumberMissedExternalTriggers(&missed, 1048575), 0u);
    EXPECT_EQ(missed, 2);
    std::array<uint8_t, 16> irig{};
    EXPECT_EQ(rig.device->GetIRIGData(irig, 1048576), 0u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(irig[i], static_cast<uint8_t>(1048577u * 7 + i));
    // The raw entry holds the trailer as it arrived: restored, it parses to the same frame.
    std::array<uint8_t, 128> raw{};
    EXPECT_EQ(rig.device->GetMetaData(raw, 1048576), 0u);
    const uint32_t kept = std::min<uint32_t>(c.blockSize, 128);
    std::vector<uint8_t> restored(kept);
    if (c.blockSize <= 128) {
      RestoreMetadataBlock(raw.data(), kept, restored.data());
      UsbFrameMetadata m;
      ASSERT_EQ(ParseMetadataBlock(restored.data(), kept, m), kMetadataParsed);
      EXPECT_EQ(m.value(kMetaFrameCount), 1048577u);
    }
    uint32_t frameCount = 0;
    uint64_t tick = 0;
    EXPECT_EQ(rig.device->GetRawMetaDataInfo(&frameCount, &tick, 1048576), 0u);
    EXPECT_EQ(frameCount, 1048577u);
    EXPECT_EQ(rig.device->GetFIFOUsage(), 4u);
    rig.Close();  // the device and its log
    std::ifstream log("MetadataLog0.txt");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    size_t entries = 0;
    for (size_t at = text.find(": Camera(0): {Version = 0x04"); at != std::string::npos;
         at = text.find(": Camera(0): {Version = 0x04", at + 1)) {
      ++entries;
    }
    EXPECT_EQ(entries, 3u);
    EXPECT_NE(text.find("FrameCount = 0x00100001"), std::string::npos);
  }
}

TEST(UsbMetadataSeries, OnlyAStartAfterAnAbortBeginsANewHistory) {
  // ProductID 22 clears its IRIG and raw entries with a new series, others keep them; frames the
  // head drops leave their entries as the last series wrote them.
  for (uint32_t productId : {5u, 22u}) {
    SCOPED_TRACE(productId);
    HeadImage image;
    const std::string keys = "TrailerBytes = 128\nMissedTriggers = 3\n";
    const testing::HeadProgram program = testing::ProgramHead(productId, keys, Libraries::kCyUserOnly, image, 5, 0);
    ASSERT_TRUE(program.ok);
    AcquisitionRig rig(productId, keys, Libraries::kCyUserOnly, "", true);
    rig.micro->framePixelCount = image.pixels();
    TCircularBufferType<uint16_t> &ring = rig.MakeRing16(image.pixels(), 1);
    // Mode 5 runs until the host aborts.
    ASSERT_EQ(rig.device->SetAcquisitionParameters({1, 3, 5, 0, ring.GetNumberSlots(), 0, program.framesPerTransfer, 0}),
              RC_SUCCESS);
    rig.device->SetFrameExtraSize(128);
    ASSERT_EQ(rig.device->SetMetaData(1), RC_SUCCESS);
    ASSERT_EQ(rig.device->StartDeviceThreads(), RC_SUCCESS);
    ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(testing::WaitFor([&] { return rig.device->frameCount() == 3; }));
    // A second start without an abort continues the count and the history.
    ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(testing::WaitFor([&] { return rig.device->frameCount() == 6; }));
    uint32_t first = 0, last = 0;
    EXPECT_EQ(rig.device->GetMetaDataRange(&first, &last), 0u);
    EXPECT_EQ(last, 6u);
    EXPECT_EQ(rig.device->AbortAcquisition(), RC_SUCCESS);
    EXPECT_EQ(rig.device->frameCount(), 0u);

    ASSERT_EQ(SimControl::Get().set(0, "DropFrames", 2), 0);
    ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(testing::WaitFor([&] { return rig.device->frameCount() == 1; }));
    EXPECT_EQ(rig.device->GetMetaDataRange(&first, &last), 0u);
    EXPECT_EQ(last, 3u);  // frames 1 and 2 dropped in the head
    std::array<uint8_t, 16> irig{};
    EXPECT_EQ(rig.device->GetIRIGData(irig, 0), 0u);
    EXPECT_EQ(irig[0], productId == 22 ? 0 : static_cast<uint8_t>(1 * 7));
    uint16_t missed = 1;
    EXPECT_EQ(rig.device->GetNumberMissedExternalTriggers(&missed, 1), 0u);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(rig.device->AbortAcquisition(), RC_SUCCESS);
    int64_t dropped = 0;
    dropped = SimControl::Get().get(0, "FramesDropped");
    EXPECT_EQ(dropped, 2);
  }
}

}  // namespace
}  // namespace qpcam
