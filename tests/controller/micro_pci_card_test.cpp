// The controller's PCI card loading against the simulated card: the program, the FPGA image and
// the DMA page tables, as the card received them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "platform/paths.h"
#include "transport/device_pci.h"
#include "transport/pci_ioctl.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

constexpr uint32_t kOk = RC_SUCCESS;

// A file that cannot be opened gives an empty vector and no error, so a caller that needs the
// content has to check the size.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the controller opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The caller must make sure that four bytes exist at the offset. Each byte is widened before its
// shift, so a top byte of 0x80 or more does not overflow a signed int.
uint32_t Big32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void PutBig32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

std::string Generated(const char *name) { return std::string(QPCAM_BUILD_DIR "/generated/cardfiles/") + name; }

// COFF offsets: the first section header starts at 48, each is 40 bytes, its size at +16 and its
// raw data offset at +20.
constexpr size_t kTextSize = 48 + 16, kTextOffset = 48 + 20, kDataSize = 88 + 16;

// An opened, initialised card behind a controller whose detector ini lies in the test's folder.
class MicroPciCard : public ::testing::Test {
 protected:
  explicit MicroPciCard(const std::string &keys = "") : sim_(CardSection(1, "BoardType = 1\n" + keys), 1) {}
  void SetUp() override {
    folder_ = platform::TempFolder();
    ini_ = folder_ + "detector.ini";
    std::ofstream(ini_) << "[System]\r\nTryDir=1\r\n";
    micro_ = testing::PciController(0, ini_.c_str());
    // The driver has to be open before the device is initialised. A failed assertion here also
    // keeps the test body from running.
    ASSERT_EQ(micro_->device()->OpenDriver(), kOk);
    ASSERT_EQ(micro_->InitialiseDevice(0), kOk);
  }
  testing::PciSimControl &sim() { return sim_.control(); }

  testing::TickingClock clock_;  // a card that stops answering times out instead of hanging the test
  platform::ScopedClock scoped_{&clock_};
  // Declared before micro_, and members are destroyed in reverse order, so the controller goes
  // first while the simulated card and the clock still exist.
  PciSimulator sim_;
  std::string folder_, ini_;
  std::unique_ptr<Micro> micro_;
};

TEST_F(MicroPciCard, ProgramReachesTheCardAsTheDspReadsIt) {
  // Not in the folder: the archive linked into the library has it.
  ASSERT_EQ(micro_->LoadCodeFile((folder_ + "tuma.cof").c_str()), kOk);
  const std::vector<uint8_t> file = ReadFile(Generated("tuma.cof"));
  // Guards the header reads below, which would otherwise run past the end of an empty or very
  // short file.
  ASSERT_GT(file.size(), 200u);
  const uint32_t size = Big32(file, kTextSize), offset = Big32(file, kTextOffset);
  const std::vector<uint8_t> text(file.begin() + offset, file.begin() + offset + size);
  // The comparison is with the file's own byte order, so the reversal within words on the way out
  // must cancel against the card's reading of them.
  EXPECT_EQ(sim().Received(0, "ProgramText"), text) << "every big-endian word arrives whole";
  EXPECT_EQ(sim().Text(0, "ProgramName"), "tuma.cof");
  EXPECT_EQ(sim().Received(0, "ProgramData").size(), 9u) << "a data section of 9 bytes, padded on the way";
  EXPECT_EQ(sim().get(0, "ProgramAddress"), 0x809800);
  EXPECT_EQ(sim().get(0, "ProgramEntry"), 0x809800);
  EXPECT_EQ(sim().get(0, "Opcode1"), 1);
  EXPECT_EQ(sim().get(0, "Opcode6"), 1);
  EXPECT_EQ(sim().get(0, "ChecksumErrors"), 0);
  EXPECT_EQ(micro_->programImage.text.size, size);
  EXPECT_EQ(micro_->programImage.data.size, 9u);
}

TEST_F(MicroPciCard, ProgramFilesThatCannotBeReadAreRefusedBeforeTheCardSeesThem) {
  const std::vector<uint8_t> good = ReadFile(Generated("tuma.cof"));
  // The first section header starts at byte 48, so 30 bytes end before any section is described.
  std::vector<uint8_t> noData = good, textPastTheEnd = good, headersOnly(good.begin(), good.begin() + 30);
  PutBig32(noData, kDataSize, 0);
  // The size is still positive as a signed 32-bit number, so the refusal must come from comparing
  // it with the file's length.
  PutBig32(textPastTheEnd, kTextSize, 0x7FFFFFFF);
  struct Row {
    const char *name;
    const std::vector<uint8_t> *bytes;  // null: no such file
    uint32_t result;
    int64_t textCommands, dataCommands;
  } rows[] = {
      {"no such file", nullptr, RC_LOAD_ERROR, 0, 0},
      {"a text section beyond the file", &textPastTheEnd, RC_LOAD_ERROR, 0, 0},
      {"headers cut short", &headersOnly, RC_LOAD_ERROR, 0, 0},
      {"no data section: command 1 only", &noData, kOk, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder_ + "test_program.cof";
    // Removes the file of the row before, so that a row without bytes really finds none. A failure
    // to remove is of no interest when no file was there.
    std::remove(path.c_str());
    if (row.bytes) WriteFile(path, *row.bytes);
    // The simulator's counters run on through the rows, so each row compares the increase.
    const int64_t text = sim().get(0, "Opcode1"), data = sim().get(0, "Opcode6");
    EXPECT_EQ(micro_->LoadCodeFile(path.c_str()), row.result);
    EXPECT_EQ(sim().get(0, "Opcode1") - text, row.textCommands);
    EXPECT_EQ(sim().get(0, "Opcode6") - data, row.dataCommands);
  }
}

TEST_F(MicroPciCard, FpgaImageGoesOutWithTheInterruptsMaskedAndTheCardJudgesIt) {
  micro_->fpgaHead = 1;
  // Taken from the test's clock, which has to move by at least 4,000,000 microseconds, or 4
  // seconds, during the load.
  const uint64_t before = clock_.NowMicroseconds();
  ASSERT_EQ(micro_->LoadControllerFPGA((folder_ + "tuma40.rbf").c_str()), kOk);
  EXPECT_EQ(sim().Text(0, "ImageName"), "tuma40.rbf");
  EXPECT_EQ(sim().get(0, "ImageAccepted"), 1);
  // Rounds up to whole 32-bit words: 1001 bytes would become 1004 and 1004 would stay.
  EXPECT_EQ(sim().Received(0, "Image").size(), (ReadFile(Generated("tuma40.rbf")).size() + 3) / 4 * 4);
  EXPECT_EQ(sim().get(0, "InterruptMasks"), 1) << "masked for the transfer";
  EXPECT_EQ(sim().get(0, "InterruptsMasked"), 0) << "and unmasked after it";
  EXPECT_GE(clock_.NowMicroseconds() - before, 4000000u) << "a Tuma head's FPGA starts meanwhile";

  std::vector<uint8_t> foreign(1001);
  for (size_t i = 0; i < foreign.size(); ++i) foreign[i] = uint8_t(i * 7);
  WriteFile(folder_ + "foreign.rbf", foreign);
  // The whole image is transferred before the card turns it down, so the received size below is
  // that of the refused file.
  EXPECT_EQ(micro_->LoadControllerFPGA((folder_ + "foreign.rbf").c_str()), RC_FPGA_PROGRAMMING_ERROR);
  EXPECT_EQ(sim().Received(0, "Image").size(), 1004u) << "the length rounded up to whole words";
  EXPECT_EQ(sim().get(0, "ImageAccepted"), 0);

  // A file found neither in the folder nor in the library gives a code of its own, apart from the
  // card's refusal.
  EXPECT_EQ(micro_->LoadControllerFPGA((folder_ + "no_such.rbf").c_str()), RC_FPGA_FILE_ERROR);
  sim().set(0, "RefuseImage", 1);
  EXPECT_EQ(micro_->LoadControllerFPGA((folder_ + "tuma.rbf").c_str()), RC_FPGA_PROGRAMMING_ERROR);
  EXPECT_EQ(sim().get(0, "InterruptsMasked"), 0) << "also after a refusal";
}

// The card accepts a table only when its entries lie inside the locked chunk and cover it.
TEST_F(MicroPciCard, PageTablesOfEveryWidthPassTheCardsCheck) {
  // The sizes cover rows shorter than a page, exactly a page and longer than one. 1000 x 300 also
  // ends inside a page: 1,200,000 bytes need 293 pages.
  struct Size {
    uint32_t width, height;
  } sizes[] = {{512, 512}, {1000, 300}, {1024, 1024}, {2048, 2048}};
  for (const Size &size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    // Widened before multiplying, so the byte count is worked out in 64 bits.
    const uint64_t bytes = uint64_t{size.width} * size.height * 4;
    const uint32_t pages = uint32_t((bytes + 4095) / 4096);
    ASSERT_EQ(micro_->device()->AllocateDMAMemory(size.width * size.height, 1), kOk);
    ASSERT_EQ(micro_->SetupDMAPageTable(size.width, size.height), kOk);
    for (int buffer = 0; buffer < 2; ++buffer) {
      const std::string b = std::to_string(buffer);
      EXPECT_EQ(sim().get(0, ("TableValid" + b).c_str()), 1) << buffer;
      EXPECT_EQ(sim().get(0, ("TableEntries" + b).c_str()), pages) << buffer;
    }
    if (size.width == 1024) {
      EXPECT_EQ(pages, 1024u) << "1,024 entries a buffer (8,192 bytes)";
    }

    // The table as entries of one image row per page: the card accepts it only for 1,024 pixels.
    std::array<uint8_t, 8> chunk{};
    // The lock answers with eight bytes: the chunk's 32-bit address, then its 32-bit length.
    ASSERT_EQ(micro_->device()->LockImageBuffer(0, uint32_t(bytes), pages, chunk), kOk);
    uint32_t address = 0, length = 0;
    std::memcpy(&address, chunk.data(), 4);
    std::memcpy(&length, chunk.data() + 4, 4);
    std::vector<uint32_t> rows;
    // One entry for each page, but stepping by image rows. At 1,024 pixels a row is 4,096 bytes
    // and both agree. At 512, 256 entries of 2,048 bytes cover half of a 1 MiB chunk; at 2,048 the
    // entries run past the chunk's end.
    for (uint32_t k = 0; k < length / 4096; ++k) {
      rows.push_back(address + k * size.width * 4);
      rows.push_back(size.width * 4);
    }
    MicroReply reply;
    ASSERT_EQ(micro_->SendCommand(MicroCommand{35, uint32_t(rows.size() * 4), 0, 0}, reply,
                                  reinterpret_cast<uint8_t *>(rows.data()), rows.size() * 4),
              kOk);
    // The command itself succeeds even when the card rejects the table, so only the reply's first
    // value, 0 for accepted, tells the two apart.
    EXPECT_EQ(reply.value1 == 0, size.width == 1024);
  }
}

// Failures before and after the table is sent give the same result code, so the count of command
// 35 shows how far the set-up got.
TEST_F(MicroPciCard, PageTablesTheCardCannotUseAnswer20055) {
  struct Row {
    const char *name;
    const char *key;
    uint32_t dmaPixels;  // of the 512 x 512 image's 262,144
    bool sent;
  } rows[] = {
      {"a chunk shorter than the image", "LockShort", 512 * 512, false},
      {"DMA memory for a smaller image", "", 512 * 256, false},
      {"a lock the driver refuses", "RefuseLock", 512 * 512, false},
      {"a table the card refuses", "RefuseTable", 512 * 512, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // LockShort takes 4, the two refusing keys 1. The key is set back to 0 at the end of the row,
    // or it would spoil the next one.
    if (*row.key) sim().set(0, row.key, row.key[0] == 'L' ? 4 : 1);
    ASSERT_EQ(micro_->device()->AllocateDMAMemory(row.dmaPixels, 1), kOk);
    const int64_t tables = sim().get(0, "Opcode35");
    EXPECT_EQ(micro_->SetupDMAPageTable(512, 512), RC_CONTROLLER_SETUP_ERROR);
    EXPECT_EQ(sim().get(0, "Opcode35") > tables, row.sent);
    if (*row.key) sim().set(0, row.key, 0);
  }
  EXPECT_EQ(micro_->SetupDMAPageTable(0, 512), RC_CONTROLLER_SETUP_ERROR);
  // 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32 bits, and four bytes a pixel make 2^34.
  // The size therefore has to be checked in wider arithmetic.
  EXPECT_EQ(micro_->SetupDMAPageTable(65536, 65536), RC_CONTROLLER_SETUP_ERROR) << "beyond 32 bits";
}

}  // namespace
}  // namespace qpcam
