// Named shared memory between two processes, and the sizes and names that reach the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process.h"
#include "platform/shared_memory.h"

namespace {

using platform::NamedSharedMemory;

// Tests named shared memory across processes and across several mappings in one process. A helper
// program opens the same name, reports the text it found, writes a new one and exits, while the
// test keeps its own mapping and compares. The segment outlives the process that created it, so
// the fixture unlinks the name around each test. The last test covers refused requests and the
// suffix taken from the environment.
constexpr const char *kName = "qpcam_shm_test";

class SharedMemoryTest : public testing::Test {
 protected:
  // A segment left behind by an interrupted run would make the first opener report that it already
  // existed.
  void SetUp() override { NamedSharedMemory::Unlink(kName); }
  void TearDown() override { NamedSharedMemory::Unlink(kName); }

  // Failures come back as text, so the caller's comparison prints them. Waiting for the helper's
  // exit ensures that its write, made after composing the report, is finished.
  static std::string RunWriter(const std::string &text) {
    ChildProcess writer;
    if (!writer.Start("shared_memory_writer_helper", {kName, "484", text})) return "not started";
    std::string line = writer.ReadLine();
    if (writer.Wait() != 0) return "failed: " + line;
    return line;
  }
};

TEST_F(SharedMemoryTest, ProcessesShareTheSegmentAndTellWhoCreatedIt) {
  EXPECT_EQ(RunWriter("from child"), "existed=0 found=");

  std::unique_ptr<NamedSharedMemory> memory = NamedSharedMemory::CreateOrOpen(kName, 484);
  ASSERT_TRUE(memory);
  EXPECT_TRUE(memory->alreadyExisted());
  EXPECT_EQ(memory->size(), 484u);
  EXPECT_EQ(memory->name(), platform::WithIpcSuffix(kName));
  const char *bytes = static_cast<const char *>(memory->data());
  EXPECT_STREQ(bytes, "from child");
  // Starts at index 10, the terminator of the text, and runs to the last byte, 483.
  for (size_t i = std::strlen("from child"); i < 484; ++i) ASSERT_EQ(bytes[i], 0) << "a new segment is zeroed";

  std::strcpy(static_cast<char *>(memory->data()), "from test");
  EXPECT_EQ(RunWriter("again"), "existed=1 found=from test");
  EXPECT_STREQ(bytes, "again") << "the mapping sees the child's write";
}

// Openers asking for other sizes neither shrink a segment under a larger mapping nor map past its end.
TEST_F(SharedMemoryTest, LaterOpenersNeverShrinkTheSegment) {
  std::unique_ptr<NamedSharedMemory> small = NamedSharedMemory::CreateOrOpen(kName, 64);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->alreadyExisted());
  std::unique_ptr<NamedSharedMemory> large = NamedSharedMemory::CreateOrOpen(kName, 65536);
  ASSERT_TRUE(large);
  // Touches the last byte, which faults if the segment was not grown from 64 to 65536 bytes.
  static_cast<char *>(large->data())[65535] = 'x';
  std::unique_ptr<NamedSharedMemory> again = NamedSharedMemory::CreateOrOpen(kName, 64);
  ASSERT_TRUE(again);
  // Had the third opener cut the segment back to 64 bytes, this write would lie beyond its end and
  // raise SIGBUS.
  static_cast<char *>(large->data())[65534] = 'y';
  EXPECT_EQ(static_cast<char *>(large->data())[65535], 'x');
  static_cast<char *>(small->data())[0] = 'z';
  EXPECT_EQ(static_cast<char *>(again->data())[0], 'z');
}

TEST(SharedMemoryName, RefusesEmptyRequestsAndKeepsTheSuffixInOneName) {
  EXPECT_FALSE(NamedSharedMemory::CreateOrOpen("", 16));
  EXPECT_FALSE(NamedSharedMemory::CreateOrOpen(kName, 0));

  const char *saved = std::getenv("QPCAM_IPC_SUFFIX");
  // Copied, because setenv below may invalidate the pointer from getenv. From then on saved only
  // tells whether the variable was set.
  const std::string previous = saved ? saved : "";
  struct Row {
    const char *suffix;
    const char *name;
    const char *withSuffix;
    const char *objectName;
  } rows[] = {
      {"", "qpcam32d0", "qpcam32d0", "qpcam32d0"},
      {"_t42", "qpcam32d0", "qpcam32d0_t42", "qpcam32d0_t42"},
      {"/../etc\\x", "sem", "sem/../etc\\x", "sem_.._etc_x"},
  };
  for (const Row &row : rows) {
    setenv("QPCAM_IPC_SUFFIX", row.suffix, 1);
    EXPECT_EQ(platform::WithIpcSuffix(row.name), row.withSuffix);
    // Slashes of both kinds become '_', so a suffix can't add path components to the object name.
    EXPECT_EQ(platform::IpcObjectName(row.name), row.objectName);
  }
  if (saved) setenv("QPCAM_IPC_SUFFIX", previous.c_str(), 1); else unsetenv("QPCAM_IPC_SUFFIX");
}

}  // namespace
