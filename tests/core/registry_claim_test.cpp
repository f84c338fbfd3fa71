// Two processes share the registry: what one holds is refused to the other until it releases it,
// or until it has died and a process attaches.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/camera_table.h"
#include "core/shared_systems_map.h"
#include "core/system_selection.h"
#include "platform/shared_memory.h"
#include "qpcam/qpcam.h"
#include "registry_test_devices.h"

extern char **environ;

namespace {

using namespace qpcam;

// The helper program with a pipe to its stdin and one from its stdout. Every read is bounded.
class THelperProcess {
 public:
  THelperProcess(char kind, uint32_t index) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = std::string(QPCAM_TEST_BIN_DIR) + "/registry_claim_helper";
    std::string kindText(1, kind), indexText = std::to_string(index);
    std::string libraries = QPCAM_LIB_DIR;
    char *argv[] = {program.data(), kindText.data(), indexText.data(), libraries.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~THelperProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
  }

  // One line of the helper's output, or "" after 10 s.
  std::string ReadLine() {
    std::string line;
    char c;
    while (true) {
      pollfd fd{fromChild_, POLLIN, 0};
      if (poll(&fd, 1, 10000) <= 0 || read(fromChild_, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }
  void Send(const char *text) { (void)!write(toChild_, text, strlen(text)); }
  void Kill() { kill(pid_, SIGKILL); }
  // Waits for the helper to end, at most 10 s; its exit status, or -1.
  int Reap() {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

class RegistryClaimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(registry_test::AttachRegistry()); }
  void TearDown() override {
    SetSharedSystemsMap(nullptr);
    platform::NamedSharedMemory::Unlink("qpcam32d0");
  }
  registry_test::SimulatedDevices devices_{QPCAM_LIB_DIR, 1};

  // Claims as the Initialize and TriggerBoard_Initialize of this process would.
  uint32_t Claim(char kind, uint32_t index, int *owner) {
    if (kind == 'T') {
      CameraTable().CurrentTriggerIndex = index;
      return SetCurrentTriggerIndex(owner);
    }
    CameraTable().CurrentCameraIndex = index;
    return SetCurrentSystemIndex(owner);
  }
};

TEST_F(RegistryClaimTest, WhatOneProcessHoldsIsRefusedToTheOtherUntilReleased) {
  struct Case {
    char kind;
    uint32_t index;
    bool killed;  // the holder dies instead of releasing
  } cases[] = {{'U', 0, false}, {'P', 1, false}, {'U', 0, true}, {'P', 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " " + std::to_string(c.index) + (c.killed ? " killed" : " released"));
    THelperProcess holder(c.kind, c.index);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.ReadLine(), "claimed 20002 0");

    int owner = -1;
    EXPECT_EQ(Claim(c.kind, c.index, &owner), RC_NOT_AVAILABLE);
    EXPECT_EQ(owner, 0);
    EXPECT_EQ(SharedSystemsMap()->LineCount(), 1u) << "a refused claim adds nothing";
    // Another device stays free for this process.
    const char otherKind = c.kind == 'U' ? 'P' : 'U';
    const uint32_t otherIndex = c.kind == 'U' ? 1 : 0;
    EXPECT_EQ(SharedSystemsMap()->IsSystemAvailable(otherKind, otherIndex, nullptr), RC_SUCCESS);

    if (c.killed) {
      holder.Kill();
      EXPECT_NE(holder.Reap(), -1);
      EXPECT_EQ(Claim(c.kind, c.index, &owner), RC_NOT_AVAILABLE) << "its line outlives it";
      // The next process to attach drops what the dead one left.
      ASSERT_TRUE(registry_test::AttachRegistry());
    } else {
      holder.Send("release\n");
      EXPECT_EQ(holder.ReadLine(), "released 0");
      EXPECT_EQ(holder.Reap(), 0);
    }

    EXPECT_EQ(Claim(c.kind, c.index, &owner), RC_SUCCESS);
    EXPECT_EQ(owner, 0) << "free, now claimed";
    EXPECT_EQ(Claim(c.kind, c.index, &owner), RC_SUCCESS);
    EXPECT_EQ(owner, 1) << "already ours";
    EXPECT_EQ(SharedSystemsMap()->LineCount(), 1u);

    // Now the other process is refused.
    THelperProcess refused(c.kind, c.index);
    ASSERT_TRUE(refused.started());
    EXPECT_EQ(refused.ReadLine(), "claimed 20992 0");
    refused.Send("release\n");
    EXPECT_EQ(refused.ReadLine(), "released -1") << "it removes no line of ours";
    EXPECT_EQ(refused.Reap(), 0);

    EXPECT_EQ(SharedSystemsMap()->RemoveMySystemsFromSharedMemory(), RC_SUCCESS);
    EXPECT_EQ(SharedSystemsMap()->LineCount(), 0u);
  }
}

// Without a trigger board on the bus there is no trigger device: neither process claims one, and
// neither leaves a line.
TEST_F(RegistryClaimTest, TriggerBoardsHaveNoDeviceToClaimInEitherProcess) {
  for (uint32_t index : {0u, 3u}) {
    SCOPED_TRACE(index);
    THelperProcess other('T', index);
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.ReadLine(), "claimed " + std::to_string(RC_USB_ERROR) + " 0");
    int owner = -1;
    EXPECT_EQ(Claim('T', index, &owner), RC_USB_ERROR);
    EXPECT_EQ(owner, 0);
    EXPECT_EQ(SharedSystemsMap()->LineCount(), 0u);
    other.Send("release\n");
    EXPECT_EQ(other.ReadLine(), "released -1");
    EXPECT_EQ(other.Reap(), 0);
  }
}

}  // namespace
