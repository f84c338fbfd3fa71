// The clipboard stand-in: one holder at a time, data readable back.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clipboard.h"

namespace {

TEST(Clipboard, HoldsDataSetWhileOpen) {
  const uint8_t bitmap[] = {'B', 'M', 1, 2, 3};
  // The refused call must store nothing that matters later, since the clipboard is emptied below
  // before the real data is set.
  EXPECT_FALSE(platform::SetClipboardData(platform::CF_BITMAP, bitmap, sizeof bitmap));  // not open
  ASSERT_TRUE(platform::OpenClipboard());
  bool otherOpened = true;
  // Joining at once makes the attempt finish while this thread still holds the clipboard, and
  // before the flag is read.
  std::thread([&] { otherOpened = platform::OpenClipboard(); }).join();
  EXPECT_FALSE(otherOpened);
  EXPECT_TRUE(platform::EmptyClipboard());
  EXPECT_TRUE(platform::SetClipboardData(platform::CF_BITMAP, bitmap, sizeof bitmap));
  EXPECT_TRUE(platform::CloseClipboard());
  EXPECT_FALSE(platform::CloseClipboard());

  // Reading works with the clipboard closed. Only the format that was set comes back, so asking
  // for CF_DIB yields nothing.
  EXPECT_EQ(platform::GetClipboardData(platform::CF_BITMAP), (std::vector<uint8_t>{'B', 'M', 1, 2, 3}));
  EXPECT_FALSE(platform::GetClipboardData(platform::CF_DIB));

  ASSERT_TRUE(platform::OpenClipboard());
  EXPECT_TRUE(platform::EmptyClipboard());
  EXPECT_TRUE(platform::CloseClipboard());
  EXPECT_FALSE(platform::GetClipboardData(platform::CF_BITMAP));
}

}  // namespace
