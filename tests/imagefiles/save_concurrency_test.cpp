// Saves of a simulated head's acquisition on several host threads while others replace the
// comments they read: every file carries one whole comment, and the sanitizer builds see no race
// or freed memory.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/qmf_reader.h"
#include "imagefiles/save_fixture.h"
#include "imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

// A setter thread keeps replacing the library's comment while one thread saves with a comment of
// its own and another saves with the shared one, reads the file back and looks its comment up in a
// set built beforehand. The text length runs through 0 to 600 plus signs with i, so a mix of two
// comments matches no entry: Comment(0, 8) ends in 100 of them, Comment(0, 9) in 200.
std::string Comment(int thread, int i) { return "comment " + std::to_string(thread) + "." + std::to_string(i) + std::string(static_cast<size_t>(i % 7) * 100, '+'); }

TEST(SaveConcurrency, CommentsReplacedWhileSaving) {
  SimulatedCamera camera("concurrency");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(1, 1, 1, 8, 1, 2), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(1), RC_SUCCESS);
  const Acquisition acquisition(1, 16);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  constexpr int kRounds = 40;
  std::set<std::string> written;
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < kRounds; ++i) written.insert(Comment(t, i));
  // The setter passes null in rounds 4, 9, 14 and so on, so a plain save may rightly find no
  // comment.
  written.insert("");

  // Each saving thread appends to its own list and the lists are read after the joins, so they
  // need no lock.
  std::vector<std::string> failures[3];
  std::thread setter([&] {
    // The temporary string dies when the call returns; a library that kept the pointer would read
    // freed memory.
    for (int i = 0; i < kRounds; ++i) ::SetQmfComment(i % 5 == 4 ? nullptr : Comment(0, i).c_str());
  });
  std::thread commented([&] {
    const std::string path = SavePath("commented.qmf");
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t status = ::SaveAsCommentedQmf(path.c_str(), Comment(1, i).c_str());
      if (status != RC_SUCCESS) failures[1].push_back("status " + std::to_string(status));
    }
  });
  std::thread plain([&] {
    const std::string path = SavePath("plain.qmf");
    for (int i = 0; i < kRounds; ++i) {
      if (const uint32_t status = ::SaveAsQmf(path.c_str()); status != RC_SUCCESS) {
        failures[2].push_back("status " + std::to_string(status));
        continue;
      }
      const std::string comment = QmfReader(FileBytes(path)).Read().channels[0].userText.c_str();
      if (!written.count(comment)) failures[2].push_back("torn comment: " + comment);
    }
  });
  setter.join();
  commented.join();
  plain.join();
  for (const auto &list : failures)
    for (const std::string &f : list) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace qpcam::test
