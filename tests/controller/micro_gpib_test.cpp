// The GPIB calls through the simulated GPIB library: what reaches the instrument, the library's
// error number, a reply that fills or overstates the buffer, and the library shared by the
// controllers, the last of which frees it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "accessories/gpib_library.h"
#include "controller/micro.h"
#include "accessories/sim_gpib.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

using testing::SimGpib;

// The sends and receives below are static calls that take no controller. The tests still keep one
// alive, because the GPIB library stays loaded only while a controller uses it.
std::unique_ptr<Micro> Controller(int32_t index) {
  return std::make_unique<Micro>(index, "", new DevicePCI(nullptr, index, nullptr), false);
}

TEST(Gpib, SendReachesTheInstrumentAndReportsTheLibrarysError) {
  SimGpib gpib;
  ASSERT_NE(gpib.handle, nullptr) << dlerror();
  auto m = Controller(0);
  ASSERT_TRUE(TGpibLibrary::Current() && TGpibLibrary::Current()->usable()) << "all 31 functions found";
  EXPECT_EQ(Micro::GPIBSend(0, 5, "*IDN?"), RC_SUCCESS);
  EXPECT_EQ(gpib.Sent(), "*IDN?");
  // Room for four entries, of which two are expected: the instrument's address 5 and the
  // terminator.
  uint16_t list[4] = {};
  ASSERT_EQ(gpib.remote(list, 4), 2);
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(list[1], 0xFFFF) << "the address list ends with its terminator";
  EXPECT_EQ(gpib.count("kv_SendIFC"), 1);
  EXPECT_EQ(Micro::GPIBSend(0, 5, ""), RC_SUCCESS);
  EXPECT_EQ(gpib.Sent(), "") << "an empty text is sent with length 0";
  EXPECT_EQ(gpib.count("kv_Send"), 2);
  // The error number 7 is the same in both rounds and only the error bit differs, which shows that
  // the status decides whether the number is returned.
  gpib.setStatus(KVGPIB_ERR | 0x100, 7);
  EXPECT_EQ(Micro::GPIBSend(0, 5, "X"), 7u) << "the library's own error number";
  gpib.setStatus(0x100, 7);
  EXPECT_EQ(Micro::GPIBSend(0, 5, "X"), RC_SUCCESS) << "no error bit, no error";
}

// The reply goes to offset 4 of a larger buffer filled with 'Z', so the bytes at index 3 and 4 +
// size act as guards on either side. The largest size, 32, puts the upper guard at index 36 of 40.
TEST(Gpib, ReplyStaysInsideTheBuffer) {
  SimGpib gpib;
  ASSERT_NE(gpib.handle, nullptr) << dlerror();
  auto m = Controller(0);
  struct Case {
    const char *name;
    const char *reply;
    int32_t reported;  // -1: what arrived
    int32_t size;
    std::string text;
  };
  // The terminator lands at the reported count or at the last byte, whichever comes first. With
  // size 8, ten letters are cut to seven plus the terminator. A count of 1000 for "ABC" puts it at
  // index 7, so the four fill bytes after the letters remain visible as "ABCZZZZ".
  const Case cases[] = {
      {"a short reply", "HELLO WORLD", 5, 32, "HELLO"},
      {"a reply that fills the buffer", "ABCDEFGHIJ", -1, 8, "ABCDEFG"},
      // A count the library overstates is taken only up to the buffer's last byte.
      {"a count beyond the buffer", "ABC", 1000, 8, "ABCZZZZ"},
      {"a one-byte buffer holds the terminator", "ABC", -1, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gpib.setReply(c.reply, c.reported);
    char buffer[40];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(Micro::GPIBReceive(0, 5, buffer + 4, c.size), RC_SUCCESS);
    EXPECT_STREQ(buffer + 4, c.text.c_str());
    EXPECT_EQ(buffer[3], 'Z');
    EXPECT_EQ(buffer[4 + c.size], 'Z') << "nothing past the buffer";
  }
  char untouched = 'Z';
  EXPECT_EQ(Micro::GPIBReceive(0, 5, &untouched, 0), RC_SUCCESS);
  EXPECT_EQ(untouched, 'Z') << "a size below 1 writes nothing";
}

// Two controllers share one library, and each reset gives up one use. The first leaves the library
// working for the other, the second leaves no current library.
TEST(Gpib, TheLibraryStaysWhileAControllerUsesIt) {
  SimGpib gpib;
  ASSERT_NE(gpib.handle, nullptr) << dlerror();
  auto first = Controller(0);
  auto second = Controller(1);
  EXPECT_EQ(TGpibLibrary::UserCount(), 2u);
  first.reset();
  EXPECT_EQ(Micro::GPIBSend(0, 3, "STILL"), RC_SUCCESS);
  EXPECT_EQ(gpib.Sent(), "STILL") << "the other camera still sends";
  second.reset();
  EXPECT_EQ(TGpibLibrary::Current(), nullptr);
  EXPECT_EQ(Micro::GPIBSend(0, 3, "GONE"), RC_SUCCESS) << "without the library: nothing, and success";
  // The last text is still the earlier one, so the successful call above passed nothing on.
  EXPECT_EQ(gpib.Sent(), "STILL");
  char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(Micro::GPIBReceive(0, 3, buffer, 4), RC_SUCCESS);
  // Without the library a receive still ends the text at the first byte, so the caller reads an
  // empty reply; the bytes after it are left alone.
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'Z');
}

}  // namespace
}  // namespace qpcam
