// Registered message ids and posting records to a host's pipe or socket without ever waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/window_messages.h"
#include "qpcam/qpcam.h"

namespace {

void *Window(int fd) { return reinterpret_cast<void *>(intptr_t(fd)); }

TEST(WindowMessages, RegisteredNamesGiveTheHeadersIds) {
  struct Case {
    const char *name;
    uint32_t id;
  } cases[] = {
      {"PEXON_MICROBGCALCULATION", QPCAM_MSG_MICROBGCALCULATION},
      {"PEXON_POSTMICROMESSAGE", QPCAM_MSG_POSTMICROMESSAGE},
      {"PEXON_ABORTACQUISITION", QPCAM_MSG_ABORTACQUISITION},
      {"PEXON_MICROACQUISITIONFINISHED", QPCAM_MSG_MICROACQUISITIONFINISHED},
      {"NIVRA_SPOOLOVERFLOW", QPCAM_MSG_SPOOLOVERFLOW},
      {"NIVRA_PHOSPHORFLAG", QPCAM_MSG_PHOSPHORFLAG},
      {"NIVRA_TECOVERFLAG", QPCAM_MSG_TECOVERFLAG},
      {"NIVRA_FRONTENDOVERFLAG", QPCAM_MSG_FRONTENDOVERFLAG},
      {"nivra_tecoverflag", QPCAM_MSG_TECOVERFLAG},  // names compare without case
      {"NIVRA_TECOVERFLAG ", 0},
      {"WM_USER", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(platform::RegisterWindowMessageA(c.name), c.id) << (c.name ? c.name : "null");
}

enum class Kind { kPipe, kStreamSocket, kDatagramSocket };

struct Channel {
  int read = -1;
  int write = -1;
  ~Channel() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

void Open(Kind kind, Channel &channel) {
  int fds[2];
  if (kind == Kind::kPipe) {
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);  // the smallest pipe fills fast
  } else {
    ASSERT_EQ(socketpair(AF_UNIX, kind == Kind::kStreamSocket ? SOCK_STREAM : SOCK_DGRAM, 0, fds), 0);
  }
  channel.read = fds[0];
  channel.write = fds[1];
}

// Fills the channel to the last byte with writes of our own that do not wait.
void Fill(Kind kind, int fd) {
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const char bytes[8] = {};
  const size_t chunk = kind == Kind::kDatagramSocket ? sizeof bytes : 1;
  for (int i = 0; i < (1 << 22) && write(fd, bytes, chunk) > 0; ++i) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

void Drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char bytes[4096];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

TEST(WindowMessages, PostWritesOneRecordWholeAndDropsWhenFull) {
  for (Kind kind : {Kind::kPipe, Kind::kStreamSocket, Kind::kDatagramSocket}) {
    SCOPED_TRACE(int(kind));
    Channel channel;
    Open(kind, channel);
    const int flags = fcntl(channel.write, F_GETFL);

    ASSERT_TRUE(platform::PostMessageA(Window(channel.write), QPCAM_MSG_POSTMICROMESSAGE, 20017, -3));
    qpcam_window_message record{};
    ASSERT_EQ(read(channel.read, &record, sizeof record), ssize_t(sizeof record));
    EXPECT_EQ(record.message, QPCAM_MSG_POSTMICROMESSAGE);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.wParam, 20017u);
    EXPECT_EQ(record.lParam, -3);

    // A full channel on a blocking descriptor: the post returns at once and drops the message.
    Fill(kind, channel.write);
    EXPECT_FALSE(platform::PostMessageA(Window(channel.write), QPCAM_MSG_TECOVERFLAG, 1, 2));
    EXPECT_EQ(fcntl(channel.write, F_GETFL), flags);  // the host's flags are left alone

    Drain(channel.read);
    ASSERT_TRUE(platform::PostMessageA(Window(channel.write), QPCAM_MSG_PHOSPHORFLAG, 0, 0));
    ASSERT_EQ(read(channel.read, &record, sizeof record), ssize_t(sizeof record));
    EXPECT_EQ(record.message, QPCAM_MSG_PHOSPHORFLAG);
  }
}

TEST(WindowMessages, ClosedOrMissingWindowFailsWithoutSignal) {
  for (Kind kind : {Kind::kPipe, Kind::kStreamSocket}) {
    Channel channel;
    Open(kind, channel);
    close(channel.read);
    channel.read = -1;
    // Without the guard the write would raise SIGPIPE and end the test program.
    EXPECT_FALSE(platform::PostMessageA(Window(channel.write), QPCAM_MSG_POSTMICROMESSAGE, 1, 0));
  }
  EXPECT_FALSE(platform::PostMessageA(nullptr, QPCAM_MSG_POSTMICROMESSAGE, 1, 0));
  EXPECT_FALSE(platform::PostMessageA(Window(-1), QPCAM_MSG_POSTMICROMESSAGE, 1, 0));
  EXPECT_FALSE(platform::PostMessageA(Window(1 << 20), QPCAM_MSG_POSTMICROMESSAGE, 1, 0));  // not open
}

}  // namespace
