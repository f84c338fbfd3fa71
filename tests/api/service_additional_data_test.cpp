// The additional-data service exports through the C interface on simulated heads whose record says
// they keep a memory: formatting it, copying the channels' pattern files into it, listing, naming
// and exporting them, and a hostile memory whose names would leave the chosen folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"
#include "controller/micro.h"
#include "core/config_file.h"
#include "head/additional_data.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

using test::EmHeadExtras;
using test::EmHeadOptions;
using test::SimulatedEmHead;

// The text sets the record flag that makes the library treat the head as having the memory; a
// ProductID 17 head started without it answers RC_NOT_SUPPORTED to formatting, copying and
// exporting.
EmHeadExtras WithMemory() { return {{}, "[General16]\nAdditionalDataEnabled=1\n"}; }

// Reads the simulator's EEPROM directly instead of through the kvsys exports, so a check on these
// bytes shows what really reached the memory.
std::vector<uint8_t> MemoryStart(uint32_t length) {
  std::vector<uint8_t> bytes(length);
  EXPECT_EQ(testing::SimControl::Get().eeprom(0, 'R', 0, bytes.data(), length, 0), 0);
  return bytes;
}

// Asks for one name with a stated buffer size. A failure of any kind comes back as an empty
// string, so callers that need to know which failure it was pass code.
std::string Name(uint16_t index, uint16_t size, uint32_t *code = nullptr) {
  std::vector<char> buffer(size + 1, 'x');
  const uint32_t c = kvsys_GetAdditionalDataPatternFileName(index, buffer.data(), size);
  if (code) *code = c;
  return c == RC_SUCCESS ? std::string(buffer.data()) : std::string();
}

// Starts from 999 so that an export that answers success without writing its output cannot pass
// for a real count.
uint16_t Count() {
  uint16_t n = 999;
  EXPECT_EQ(kvsys_GetAdditionalDataPatternFileCount(&n), RC_SUCCESS);
  return n;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The library's own copy of a configuration file (the folder, else the archive).
std::string Original(const std::string &name) {
  TConfigFile file(name.c_str(), DetectorIniPath, OwnModule());
  std::istream *in = file.Open(false);
  // A name found nowhere gives an empty string; the tests use that both to reject a missing
  // original and to prove that a file is really gone.
  if (!in) return {};
  std::ostringstream s;
  s << in->rdbuf();
  return s.str();
}

// A set makes the comparison independent of the order readdir gives. Names with a leading dot are
// left out, which drops "." and "..", and a folder that cannot be opened counts as empty.
std::set<std::string> Entries(const std::string &folder) {
  std::set<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Makes one level only, so a parent must be made before its child. The result of mkdir is ignored
// because the folder may remain from an earlier run; its entries are removed instead. The returned
// path ends in a slash, so callers append file names directly.
std::string NewFolder(const std::string &name) {
  const std::string folder = platform::TempFolder() + name + "/";
  mkdir(folder.c_str(), 0755);
  for (const std::string &e : Entries(folder)) std::remove((folder + e).c_str());
  return folder;
}

// The steps build on each other: an uninitialised library, an unformatted memory, a formatted but
// empty one, a filled one, and last a copy that fails. Moving a step changes the answers expected
// after it.
TEST(AdditionalDataService, TheHeadKeepsItsPatternFiles) {
  EXPECT_EQ(kvsys_IsAdditionalDataAvailable(), 0u) << "before Initialize: a truth value";
  EXPECT_EQ(kvsys_IsAdditionalDataEnabled(), 0u);
  EXPECT_EQ(kvsys_CopyPatternFilesToCamera(), RC_NOT_INITIALIZED);
  SimulatedEmHead head(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""}, WithMemory());
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  EXPECT_EQ(kvsys_IsAdditionalDataEnabled(), 1u);
  EXPECT_EQ(kvsys_IsAdditionalDataAvailable(), 0u) << "an unformatted memory";
  // The 9 shows that a refused count still writes 0 to the caller's variable.
  uint16_t n = 9;
  EXPECT_EQ(kvsys_GetAdditionalDataPatternFileCount(&n), RC_NOT_SUPPORTED);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(kvsys_InitialiseAdditionalDataHardware(), RC_SUCCESS);
  // Read as little-endian 16-bit words these bytes are 1, 1 and 0, the same values the version and
  // count exports give below.
  EXPECT_EQ(MemoryStart(6), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(kvsys_IsAdditionalDataAvailable(), 1u);
  uint16_t major = 0, minor = 0;
  ASSERT_EQ(kvsys_GetAdditionalDataVersionInfo(&major, &minor), RC_SUCCESS);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 1u);
  EXPECT_EQ(Count(), 0u);

  ASSERT_EQ(kvsys_CopyPatternFilesToCamera(), RC_SUCCESS);
  const TCameraState &s = head.state();
  std::vector<std::string> expected;
  // At most four channels are expected, in channel order, and a file shared by two channels would
  // be expected twice. Only name and extension are kept, since the head lists files without their
  // folder.
  for (uint32_t c = 0; c < s.NumberADChannels && c < 4; ++c) {
    const platform::PathParts p = platform::SplitPath(s.ADChannels[c].PatternFileName.get());
    expected.push_back(p.fname + p.ext);
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(Count(), expected.size());
  for (uint16_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    const uint16_t length = static_cast<uint16_t>(expected[i].size());
    uint32_t code = 0;
    // The size must include the terminator: a name of 14 characters succeeds with 15 and fails
    // with 14.
    EXPECT_EQ(Name(i, length + 1, &code), expected[i]);
    EXPECT_EQ(code, RC_SUCCESS);
    Name(i, length, &code);
    EXPECT_EQ(code, RC_USB_ERROR) << "no room for the terminator";
  }
  uint32_t code = 0;
  Name(static_cast<uint16_t>(expected.size()), 64, &code);
  EXPECT_EQ(code, RC_USB_ERROR) << "past the list";
  // Index 0 exists at this point, so the refusal comes from the null buffer, and its code differs
  // from the one for a buffer that is too small.
  EXPECT_EQ(kvsys_GetAdditionalDataPatternFileName(0, nullptr, 10), RC_NOT_SUPPORTED);

  const std::string out = NewFolder("ocp_out");
  ASSERT_EQ(kvsys_ExportOnCameraPatternFiles(out.c_str()), RC_SUCCESS);
  for (const std::string &name : expected) {
    SCOPED_TRACE(name);
    const std::string original = Original(name);
    // ReadFile gives an empty string for a file it cannot open, so without this check a missing
    // original and a missing export would compare equal.
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(ReadFile(out + "OCP_" + name), original);
  }
  EXPECT_EQ(kvsys_ExportOnCameraPatternFiles(nullptr), RC_P1_INVALID);

  // A fresh chain reads the same list from the memory.
  ASSERT_EQ(kvsys_SetupAdditionalDataObjects(), RC_SUCCESS);
  EXPECT_EQ(Count(), expected.size());
  // The configuration opener finds them in the head.
  std::unique_ptr<std::istream> stored = head.controller().OpenAdditionalDataFile(expected[0].c_str());
  ASSERT_NE(stored, nullptr);
  std::ostringstream text;
  text << stored->rdbuf();
  EXPECT_EQ(text.str(), Original(expected[0]));

  // A write that fails part-way is a failure of the memory.
  SimulatedEmHead::Set("FailEepromWrite", 3);
  EXPECT_EQ(kvsys_CopyPatternFilesToCamera(), RC_USB_ERROR);
  SimulatedEmHead::Set("FailEepromWrite", 0);
}

TEST(AdditionalDataService, AHeadWithoutTheMemory) {
  for (uint32_t product : {17u, 26u}) {
    SCOPED_TRACE(product);
    // ProductID 17 without the record's flag; ProductID 26 has no such EEPROMs.
    SimulatedEmHead head(EmHeadOptions{product, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""},
                         product == 26 ? WithMemory() : EmHeadExtras{});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    uint16_t n = 9, major = 0, minor = 0;
    EXPECT_EQ(kvsys_GetAdditionalDataPatternFileCount(&n), RC_NOT_SUPPORTED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kvsys_CopyPatternFilesToCamera(), RC_NOT_SUPPORTED);
    EXPECT_EQ(kvsys_ExportOnCameraPatternFiles("x"), RC_NOT_SUPPORTED);
    // n serves here merely as two writable bytes, so that the refusal is not the one for a null
    // buffer.
    EXPECT_EQ(kvsys_GetAdditionalDataPatternFileName(0, reinterpret_cast<char *>(&n), 2), RC_NOT_SUPPORTED);
    EXPECT_EQ(kvsys_IsAdditionalDataAvailable(), 0u);
    // Asserted only for the head whose record lacks the flag; the ProductID 26 head gets the flag
    // through WithMemory.
    if (product == 17) {
      EXPECT_EQ(kvsys_InitialiseAdditionalDataHardware(), RC_NOT_SUPPORTED);
      EXPECT_EQ(kvsys_GetAdditionalDataVersionInfo(&major, &minor), RC_NOT_SUPPORTED);
      EXPECT_EQ(kvsys_IsAdditionalDataEnabled(), 0u);
    }
  }
}

// Names another program left in the memory: only plain file names are written, and only in the
// chosen folder.
TEST(AdditionalDataService, AHostileMemoryWritesNothingOutsideTheFolder) {
  SimulatedEmHead head(EmHeadOptions{18, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""}, WithMemory());
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  ASSERT_EQ(kvsys_InitialiseAdditionalDataHardware(), RC_SUCCESS);
  // Storing through the controller's own object allows names that the copy export would not take
  // from a channel's pattern file.
  IAdditionalDataPatternFile *files = head.controller().additionalDataFiles();
  ASSERT_NE(files, nullptr);
  // 32 characters fill the stored name completely, leaving no terminator in the memory; the reader
  // therefore needs a buffer of 33.
  const std::string full(32, 'f');
  const std::vector<std::string> names = {"../x", "a/b", "a\\b", "..", "tab\tname", full, "good.txt"};
  for (const std::string &name : names)
    ASSERT_EQ(files->Store(TByteBuffer(name.data(), static_cast<uint32_t>(name.size())), TByteBuffer("data", 4)), 0u)
        << name;
  // Rebuilds the objects so that the list checked below is read back from the memory.
  ASSERT_EQ(kvsys_SetupAdditionalDataObjects(), RC_SUCCESS);
  ASSERT_EQ(Count(), names.size());
  uint32_t code = 0;
  EXPECT_EQ(Name(5, 33), full) << "measured within its 32 bytes";
  Name(5, 32, &code);
  EXPECT_EQ(code, RC_USB_ERROR) << "no room for a terminator";
  EXPECT_EQ(Name(6, 200), "good.txt");

  const std::string root = NewFolder("ocp_hostile");
  const std::string out = NewFolder("ocp_hostile/inner");
  // The export answers success although it leaves out six of the seven names, the 32-character one
  // among them.
  ASSERT_EQ(kvsys_ExportOnCameraPatternFiles(out.c_str()), RC_SUCCESS);
  EXPECT_EQ(Entries(out), (std::set<std::string>{"OCP_good.txt"}));
  EXPECT_EQ(Entries(root), (std::set<std::string>{"inner"})) << "nothing beside the folder";
  EXPECT_EQ(ReadFile(out + "OCP_good.txt"), "data");
}

// A head whose pattern files the library does not ship: they are in the library's folder for the
// first Initialize, then only in the head.
class StoredPatternFiles : public ::testing::Test {
 protected:
  // Each pair holds the shipped file that supplies the content, then the name it is given in the
  // library's folder and in the head's keys.
  static constexpr const char *kFiles[2][2] = {{"simhead_1A.txt", "simstore_1A.txt"}, {"simhead_2B.txt", "simstore_2B.txt"}};
  void SetUp() override {
    // The result of this start is not asserted: the pattern files its keys name are written only
    // afterwards, and the Initialize below is the one that must succeed.
    head_.emplace(EmHeadOptions{17,
                                {{"Fortify", "1"}, {"HellAD1A", kFiles[0][1]}, {"HellAD2B", kFiles[1][1]}},
                                "SIMstore_SIMQE",
                                ""},
                  EmHeadExtras{{{"TryDir", "1"}}, "[General16]\nAdditionalDataEnabled=1\n"});
    // Only now: the fixture made the folder.
    for (const auto &f : kFiles)
      std::ofstream(head_->library() + "/" + f[1], std::ios::binary)
          << ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/" + f[0]);
    ShutDown();
    ASSERT_EQ(Initialize(head_->library().c_str()), RC_SUCCESS) << blackbox::ReadFile(head_->log());
    ASSERT_EQ(kvsys_InitialiseAdditionalDataHardware(), RC_SUCCESS);
    ASSERT_EQ(kvsys_CopyPatternFilesToCamera(), RC_SUCCESS);
  }
  void TearDown() override { head_.reset(); }
  std::string Disk(int i) const { return head_->library() + "/" + kFiles[i][1]; }
  std::optional<SimulatedEmHead> head_;
};

// Only the second file is removed, so the first can still be read. A copy that cleared the memory
// before it had read every file would lose the stored list here.
TEST_F(StoredPatternFiles, AFailedCopyKeepsTheFilesTheHeadHad) {
  const uint16_t before = Count();
  ASSERT_GE(before, 2u);
  const std::string original = ReadFile(Disk(1));
  ASSERT_EQ(std::remove(Disk(1).c_str()), 0);
  EXPECT_EQ(kvsys_CopyPatternFilesToCamera(), RC_USB_ERROR) << "a file that cannot be read";
  EXPECT_EQ(Count(), before) << "nothing was cleared";
  const std::string out = NewFolder("ocp_kept");
  ASSERT_EQ(kvsys_ExportOnCameraPatternFiles(out.c_str()), RC_SUCCESS);
  // The file is no longer on disk, so matching content can only have come from the head.
  EXPECT_EQ(ReadFile(out + "OCP_" + kFiles[1][1]), original);
}

// The speed is taken while the files are still on disk, then compared after a restart that has
// only the head's copies to read.
TEST_F(StoredPatternFiles, AHeadInitialisesFromItsOwnFiles) {
  float speed = 0.0f;
  ASSERT_EQ(GetHSSpeed(0, 0, 0, &speed), RC_SUCCESS);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(std::remove(Disk(i).c_str()), 0);
  ASSERT_TRUE(Original(kFiles[0][1]).empty()) << "neither on disk nor in the archive";
  ShutDown();
  ASSERT_EQ(Initialize(head_->library().c_str()), RC_SUCCESS) << blackbox::ReadFile(head_->log());
  EXPECT_EQ(kvsys_IsAdditionalDataAvailable(), 1u);
  // Starts at -1 so that a value left unwritten cannot match; the last check also rules out two
  // speeds that agree only because both are zero.
  float again = -1.0f;
  ASSERT_EQ(GetHSSpeed(0, 0, 0, &again), RC_SUCCESS);
  EXPECT_EQ(again, speed) << "the speeds come from the stored pattern file";
  EXPECT_GT(again, 0.0f);
}

}  // namespace
}  // namespace qpcam
