// The registry and the initialisation semaphore are shared by the processes of every local user:
// whatever the creator's umask, another user's process opens both, sees the claims and waits its
// turn on the same lock.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/attach.h"
#include "core/shared_systems_map.h"
#include "platform/child_process.h"
#include "platform/named_semaphore.h"
#include "platform/shared_memory.h"
#include "qpcam/qpcam.h"

namespace {

using namespace qpcam;

// Keeps the permission bits with setuid, setgid and sticky. A path that cannot be read gives 0, so
// a missing object fails the comparison with 0666.
unsigned ModeOf(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

class RegistryOtherUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The narrowest umask a host may run with: nothing for group or others.
    const mode_t saved = umask(077);
    map_ = TSharedSystemsMap::Create();
    semaphore_ = platform::NamedSemaphore::Create(kInitSemaphoreName);
    // Restored before the assertions: a failing ASSERT returns from SetUp at once and would leave
    // the process with umask 077.
    umask(saved);
    ASSERT_NE(map_, nullptr);
    ASSERT_NE(semaphore_, nullptr);
    ASSERT_FALSE(map_->alreadyExisted()) << "each test process has registry names of its own";
    map_->Clear();
  }
  void TearDown() override {
    map_.reset();
    semaphore_.reset();
    // Both tests may run in one process, and SetUp insists on a new registry, so the names must go
    // after each test.
    platform::NamedSharedMemory::Unlink(std::string(kSharedSystemsMapBaseName) + "0");
    platform::NamedSemaphore::Unlink(kInitSemaphoreName);
  }
  std::unique_ptr<TSharedSystemsMap> map_;
  std::unique_ptr<platform::NamedSemaphore> semaphore_;
};

TEST_F(RegistryOtherUserTest, CreatedReadableAndWritableByEveryUser) {
  const std::string registry = "/dev/shm/" + platform::IpcObjectName(std::string(kSharedSystemsMapBaseName) + "0");
  const std::string lock = "/dev/shm/" + platform::IpcObjectName(kInitSemaphoreName) + ".lock";
  // Under umask 077 a plain create with 0666 would end as 0600, so this holds only if the mode is
  // set regardless of the umask.
  EXPECT_EQ(ModeOf(registry), 0666u) << registry;
  EXPECT_EQ(ModeOf(lock), 0666u) << lock;
}

TEST_F(RegistryOtherUserTest, AnotherUsersProcessClaimsAndWaitsOnTheSameObjects) {
  const passwd *nobody = getpwnam("nobody");
  // The helper exits with 3 unless it may change its groups, gid and uid.
  if (geteuid() != 0 || !nobody || nobody->pw_uid == 0) GTEST_SKIP() << "needs root and a user 'nobody'";

  // Taken before the helper starts, so that its first try, limited to 50 ms, finds the semaphore
  // held.
  platform::SemaphoreHold hold = semaphore_->Acquire(1000);
  ASSERT_TRUE(hold);
  ChildProcess other;
  ASSERT_TRUE(other.Start("registry_other_user_helper",
                          {std::to_string(nobody->pw_uid), std::to_string(nobody->pw_gid)}));
  EXPECT_EQ(other.ReadLine(), "registry " + std::to_string(RC_SUCCESS));
  EXPECT_EQ(other.ReadLine(), "semaphore busy") << "the same lock as this process holds";
  // Released only after "busy" was read, so the release cannot let the helper's first try succeed.
  hold.reset();
  ASSERT_TRUE(other.WriteLine("go"));
  EXPECT_EQ(other.ReadLine(), "semaphore held");
  EXPECT_EQ(other.Wait(10000), 0);

  int owner = -1;
  // The helper exits without removing its claim, so the line is still there to read; owner starts
  // at -1 to show that 0 was written.
  EXPECT_EQ(map_->IsSystemAvailable('P', 0, &owner), RC_NOT_AVAILABLE) << map_->Text();
  EXPECT_EQ(owner, 0);
}

}  // namespace
