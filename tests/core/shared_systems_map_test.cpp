// The registry of open cameras, through its own interface: reading a text that other processes
// wrote, and the changes this process makes to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/camera_table.h"
#include "core/shared_systems_map.h"
#include "platform/shared_memory.h"
#include "qpcam/qpcam.h"
#include "registry_test_devices.h"

namespace {

using namespace qpcam;

// The simulator serves two USB heads: USB cameras 0 and 1 are devices 0 and 1, a USB index beyond
// them has no device; camera indices from 2 on are PCI cards 0, 1, ...; no trigger index has a
// device in this build. Lines of trigger boards that other processes left are text all the same.

// "$P" is this process, "$F" another one ("1" and this pid, so its line ends like ours), "$Q" our
// parent (alive), "$D" a process id that cannot exist.
std::string Expand(std::string text) {
  const std::string own = std::to_string(getpid());
  const struct {
    const char *token;
    std::string value;
  } tokens[] = {{"$P", own}, {"$F", "1" + own}, {"$Q", std::to_string(getppid())}, {"$D", "999999999"}};
  for (const auto &token : tokens) {
    for (size_t at = text.find(token.token); at != std::string::npos; at = text.find(token.token, at)) {
      text.replace(at, 2, token.value);
      at += token.value.size();
    }
  }
  return text;
}

size_t LinesOf(const std::string &text) {
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    map_ = TSharedSystemsMap::Create();
    ASSERT_NE(map_, nullptr);
    map_->Clear();
    // A second view, through which the tests write as another process would.
    raw_ = platform::NamedSharedMemory::CreateOrOpen("qpcam32d0", kSharedSystemsMapSize);
    ASSERT_NE(raw_, nullptr);
    ASSERT_EQ(CameraTable().UsbHeadCount.load(), 2u);
  }
  void TearDown() override { platform::NamedSharedMemory::Unlink("qpcam32d0"); }
  void WriteRaw(const std::string &text, uint32_t count) {
    unsigned char *bytes = static_cast<unsigned char *>(raw_->data());
    std::memset(bytes, 0, kSharedSystemsMapSize);
    std::memcpy(bytes, &count, 4);
    std::memcpy(bytes + 4, text.data(), std::min(text.size(), kSharedSystemsTextSize));
  }

  registry_test::SimulatedDevices devices_{QPCAM_LIB_DIR, 2};
  std::unique_ptr<TSharedSystemsMap> map_;
  std::unique_ptr<platform::NamedSharedMemory> raw_;
};

TEST_F(RegistryTest, AvailabilityFollowsTheWholeTextOfOtherProcesses) {
  struct Case {
    const char *text;
    uint32_t count;  // what the writer claimed
    char kind;
    uint32_t index;
    uint32_t ret;
    int owner;
    const char *why;
  } cases[] = {
      {"", 0, 'P', 2, RC_SUCCESS, 0, "empty registry"},
      {"$F: P: 0\r\n", 1, 'P', 2, RC_NOT_AVAILABLE, 0, "PCI card 0 held by another process"},
      {"$F: P: 0\r\n", 1, 'P', 3, RC_SUCCESS, 0, "another card"},
      {"$F: P: 0\r\n", 1, 'U', 0, RC_SUCCESS, 0, "same number, other kind"},
      {"$F: U: 0\r\n", 1, 'U', 0, RC_NOT_AVAILABLE, 0, "USB device 0 held"},
      {"$F: U: 0\r\n", 1, 'U', 1, RC_SUCCESS, 0, "the other head is free"},
      {"$F: U: 0\r\n$F: U: 1\r\n", 2, 'U', 1, RC_NOT_AVAILABLE, 0, "the second line is read"},
      {"$P: U: 0\r\n", 1, 'U', 0, RC_SUCCESS, 1, "held by this process"},
      {"$P: U: 0\r\n$F: U: 0\r\n", 2, 'U', 0, RC_SUCCESS, 1, "the first matching line decides"},
      {"$F: U: 0\r\n", 1, 'U', 5, RC_USB_ERROR, 0, "camera without a USB device"},
      {"", 0, 'U', 5, RC_USB_ERROR, 0, "no device, even in an empty registry"},
      {"$F: U: 8\r\n", 1, 'U', 8, RC_SUCCESS, 0, "index beyond the table: not looked up"},
      {"$F: T: 3\r\n", 1, 'T', 3, RC_USB_ERROR, 0, "no trigger board in this build, whatever others hold"},
      {"", 0, 'T', 0, RC_USB_ERROR, 0, "no trigger board, even in an empty registry"},
      {"$F: P: 0\r\n", 0, 'P', 2, RC_NOT_AVAILABLE, 0, "a count of 0 does not hide a line"},
      {"$F: P: 0\r\n", 7, 'P', 3, RC_SUCCESS, 0, "a count of 7 invents no line"},
      {"junk\r\n: P: 0\r\n\r\n\n$F:P:0\n", 2, 'P', 2, RC_NOT_AVAILABLE, 0, "junk skipped, bare line feeds split"},
      {"$F: P: -3\r\n", 1, 'P', 2, RC_SUCCESS, 0, "negative number matches nothing real"},
  };
  for (const Case &c : cases) {
    WriteRaw(Expand(c.text), c.count);
    int owner = -1;
    EXPECT_EQ(map_->IsSystemAvailable(c.kind, c.index, &owner), c.ret) << c.why;
    EXPECT_EQ(owner, c.owner) << c.why;
    EXPECT_EQ(map_->IsSystemAvailable(c.kind, c.index, nullptr), c.ret) << c.why << " (no owner place)";
  }
}

TEST_F(RegistryTest, TextWithoutTerminatorIsReadWithinItsBytes) {
  // 480 bytes of lines and no terminator: the last, cut line and anything beyond are never read.
  std::string text;
  while (text.size() < kSharedSystemsTextSize) text += Expand("$F: P: 1\r\n");
  text.resize(kSharedSystemsTextSize);
  WriteRaw(text, 999);
  EXPECT_EQ(map_->IsSystemAvailable('P', 3, nullptr), RC_NOT_AVAILABLE);
  EXPECT_EQ(map_->Text().size(), kSharedSystemsTextSize - 1);
  EXPECT_EQ(map_->AddSystemToSharedMemory('P', 2), -1) << "full";
}

TEST_F(RegistryTest, ChangesKeepWholeLinesAndACountThatMatchesTheText) {
  enum Op { kAdd, kRemove, kRemoveMine, kRemoveDead };
  struct Case {
    const char *before;
    Op op;
    char kind;
    uint32_t index;
    int ret;  // of add and remove; 0 for the others
    const char *after;
    const char *why;
  } cases[] = {
      {"", kAdd, 'P', 2, 0, "$P: P: 0\r\n", "add to an empty registry"},
      {"$F: U: 0\r\n", kAdd, 'U', 1, 0, "$F: U: 0\r\n$P: U: 1\r\n", "appended at the end"},
      {"", kAdd, 'U', 5, -1, "", "no device: nothing added"},
      {"$F: T: 0\r\n", kAdd, 'T', 0, -1, "$F: T: 0\r\n", "no trigger board: nothing added"},
      {"$F: P: 0\r\n$P: P: 0\r\n", kRemove, 'P', 2, 0, "$F: P: 0\r\n", "our line goes, the longer pid stays whole"},
      {"$P: P: 0\r\n$F: P: 0\r\n", kRemove, 'P', 2, 0, "$F: P: 0\r\n", "text after the line is joined"},
      {"$F: P: 0\r\n", kRemove, 'P', 2, -1, "$F: P: 0\r\n", "our line only as the tail of another: no match"},
      {"$P: P: 0\r\n$P: P: 0\r\n", kRemove, 'P', 2, 0, "$P: P: 0\r\n", "one line per remove"},
      {"$P: U: 0\r\n", kRemove, 'U', 5, -1, "$P: U: 0\r\n", "no device: nothing removed"},
      {"$P: T: 0\r\n", kRemove, 'T', 0, -1, "$P: T: 0\r\n", "no trigger board: its old line stays"},
      {"$F: U: 0\r\n$P: P: 0\r\n$Q: T: 20\r\n$P: T: 21\r\n", kRemoveMine, 0, 0, 0, "$F: U: 0\r\n$Q: T: 20\r\n",
       "others keep their order"},
      {"$P: P: 0\r\n$D: P: 1\r\nnot a line\r\n$Q: U: 10\r\n", kRemoveDead, 0, 0, 0, "$P: P: 0\r\n$Q: U: 10\r\n",
       "lines of processes that are gone, and junk, are dropped"},
  };
  for (const Case &c : cases) {
    std::string before = Expand(c.before);
    WriteRaw(before, uint32_t(LinesOf(before)));
    int ret = 0;
    switch (c.op) {
      case kAdd: ret = map_->AddSystemToSharedMemory(c.kind, c.index); break;
      case kRemove: ret = map_->RemoveSystemFromSharedMemory(c.kind, c.index); break;
      case kRemoveMine: EXPECT_EQ(map_->RemoveMySystemsFromSharedMemory(), RC_SUCCESS); break;
      case kRemoveDead: map_->RemoveDeadProcessLines(); break;
    }
    std::string after = Expand(c.after);
    EXPECT_EQ(ret, c.ret) << c.why;
    EXPECT_EQ(map_->Text(), after) << c.why;
    EXPECT_EQ(map_->LineCount(), LinesOf(after)) << c.why;
  }
}

// Other processes may end their lines with a bare CR or LF, or leave the last one without a line
// end: a claim still goes on a line of its own, is seen, and can be removed again.
TEST_F(RegistryTest, ClaimsStandOnTheirOwnLinesWhateverTheLineEndsAround) {
  struct Case {
    const char *before;
    const char *added;  // the text after AddSystemToSharedMemory('U', 0); null: no add
    const char *removed;  // after RemoveSystemFromSharedMemory('U', 0)
    const char *why;
  } cases[] = {
      {"$F: U: 1", "$F: U: 1\r\n$P: U: 0\r\n", "$F: U: 1\r\n", "last line without a line end"},
      {"$F: U: 1\r", "$F: U: 1\r$P: U: 0\r\n", "$F: U: 1\r", "last line ends with a bare CR"},
      {"$F: U: 1\n", "$F: U: 1\n$P: U: 0\r\n", "$F: U: 1\n", "last line ends with a bare LF"},
      {"$F: U: 1\r\n", "$F: U: 1\r\n$P: U: 0\r\n", "$F: U: 1\r\n", "CR LF"},
      {"$F: U: 1\r$P: U: 0\r$Q: T: 20\r", nullptr, "$F: U: 1\r$Q: T: 20\r", "our line between bare CRs"},
      {"$P: U: 0\n$F: U: 1\n", nullptr, "$F: U: 1\n", "our line with a bare LF"},
      {"$F: U: 1\r\n$P: U: 0", nullptr, "$F: U: 1\r\n", "our line last, without a line end"},
      {"$F: U: 1\r\n1$P: U: 0\r\n", nullptr, nullptr, "our line only as the tail of another: no match"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string before = Expand(c.before);
    WriteRaw(before, 1);
    int owner = -1;
    if (c.added) {
      ASSERT_EQ(map_->AddSystemToSharedMemory('U', 0), 0);
      EXPECT_EQ(map_->Text(), Expand(c.added));
    }
    EXPECT_EQ(map_->IsSystemAvailable('U', 0, &owner), c.removed || c.added ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(owner, c.removed ? 1 : 0) << "the claim is seen as ours";
    EXPECT_EQ(map_->IsSystemAvailable('U', 1, nullptr), RC_NOT_AVAILABLE) << "the other claim is still seen";
    EXPECT_EQ(map_->RemoveSystemFromSharedMemory('U', 0), c.removed ? 0 : -1);
    EXPECT_EQ(map_->Text(), c.removed ? Expand(c.removed) : before);
    if (!c.removed) continue;
    EXPECT_EQ(map_->IsSystemAvailable('U', 0, &owner), RC_SUCCESS);
    EXPECT_EQ(owner, 0) << "the claim is gone";
    EXPECT_EQ(map_->IsSystemAvailable('U', 1, nullptr), RC_NOT_AVAILABLE);
  }
}

TEST_F(RegistryTest, InitialiseShutDownInitialiseLeavesOneLineAndAFullTextRefusesMore) {
  ASSERT_EQ(map_->AddSystemToSharedMemory('P', 2), 0);
  ASSERT_EQ(map_->RemoveSystemFromSharedMemory('P', 2), 0);
  ASSERT_EQ(map_->AddSystemToSharedMemory('P', 2), 0);
  EXPECT_EQ(map_->Text(), Expand("$P: P: 0\r\n"));
  EXPECT_EQ(map_->LineCount(), 1u);

  // Fill up to the 479 characters the text may hold; an add that would pass them changes nothing.
  int added = 0;
  while (map_->AddSystemToSharedMemory('U', 1) == 0) ++added;
  std::string full = map_->Text();
  EXPECT_LE(full.size(), kSharedSystemsTextSize - 1);
  EXPECT_GT(full.size() + Expand("$P: U: 1\r\n").size(), kSharedSystemsTextSize - 1);
  EXPECT_EQ(map_->LineCount(), uint32_t(added) + 1);
  EXPECT_EQ(map_->AddSystemToSharedMemory('U', 1), -1);
  EXPECT_EQ(map_->Text(), full);
  EXPECT_EQ(map_->LineCount(), uint32_t(added) + 1);
}

}  // namespace
