#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "core/nivra_exception.h"
#include "datapath/file_spooler_fixture.h"
#include "datapath/mapped_file.h"

namespace qpcam {
namespace {

using MappedStream = test::SpoolFolder;
constexpr uint64_t kMiB = 1 << 20;

uint32_t CodeOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const TNivraException &e) {
    return e.code();
  }
  return 0;
}

TEST_F(MappedStream, WrittenFilesKeepTheirLengthAndContentAcrossGrowth) {
  // Long pieces go to the file directly, short ones through the window.
  struct Case {
    uint64_t bytes;
    uint64_t mappingAtLeast;
    size_t piece;
  } cases[] = {{10 * kMiB, 24 * kMiB, 1000003}, {30 * kMiB, 30 * kMiB, 1000003}, {30 * kMiB, 30 * kMiB, 4099}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.piece);
    const std::string path = Stem("w" + std::to_string(c.bytes) + "_" + std::to_string(c.piece));
    std::vector<char> data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
    {
      TNivraFileMap_fstream s(path.c_str());
      ASSERT_TRUE(s.is_open());
      // Written in uneven pieces so that writes straddle the window's ends.
      for (size_t at = 0; at < data.size(); at += c.piece) s.write(data.data() + at, std::min<size_t>(c.piece, data.size() - at));
      ASSERT_TRUE(s.good());
      EXPECT_GE(s.buffer()->mappingSize(), c.mappingAtLeast);
    }
    EXPECT_EQ(std::filesystem::file_size(path), c.bytes);
    EXPECT_TRUE(test::ReadBytes(path) == std::string(data.begin(), data.end()));
  }
}

TEST_F(MappedStream, SeeksLeaveZerosAndReopeningKeepsContent) {
  const std::string path = Stem("seek");
  {
    TNivraFileMap_fstream s(path.c_str());
    s.write("ab", 2);
    s.seekp(10, std::ios::cur);          // inside the window
    s.write("c", 1);
    s.seekp(9 * kMiB, std::ios::beg);    // beyond it
    s.write("d", 1);
    s.seekp(0);
    s.write("A", 1);
    ASSERT_TRUE(s.good());
  }
  std::string b = test::ReadBytes(path);
  ASSERT_EQ(b.size(), 9 * kMiB + 1);
  EXPECT_EQ(b.substr(0, 13), std::string("Ab") + std::string(10, '\0') + "c");
  EXPECT_EQ(b.back(), 'd');
  {
    TNivraFileMap_fstream s(path.c_str());  // out | trunc: emptied
  }
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  std::ofstream(path, std::ios::binary) << std::string("\xff\x01xyz", 5);
  TNivraFileMap_streambuf keep(4096, 8192);
  keep.open(path.c_str(), std::ios::out | std::ios::in | std::ios::binary);
  EXPECT_GE(keep.mappingSize(), 5u);
  keep.close();
  EXPECT_EQ(test::ReadBytes(path), std::string("\xff\x01xyz", 5));

  // Reading: 0xFF is 255, not EOF, and the end of the file is EOF.
  TNivraFileMap_streambuf in(4096, 4096);
  in.open(path.c_str(), std::ios::in | std::ios::binary);
  EXPECT_EQ(in.sbumpc(), 255);
  EXPECT_EQ(in.sbumpc(), 1);
  in.sbumpc(), in.sbumpc(), in.sbumpc();
  EXPECT_EQ(in.sbumpc(), std::char_traits<char>::eof());
}

// A long write over bytes the window holds, and short writes after it into the same pages: every
// byte ends where it was last written, and the file's length counts both kinds.
TEST_F(MappedStream, LongAndShortWritesMeetInTheSamePages) {
  const std::string path = Stem("mixed");
  const std::string head(100, 'h'), tail(10, 't');
  const std::vector<char> block(5 * kMiB + 7, 'b');
  {
    TNivraFileMap_fstream s(path.c_str());
    s.write(head.data(), static_cast<std::streamsize>(head.size()));
    s.seekp(50);
    s.write(block.data(), static_cast<std::streamsize>(block.size()));  // past the window's end
    s.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    s.seekp(60);
    s.write("x", 1);
    s.seekp(0, std::ios::end);
    s.write("e", 1);
    ASSERT_TRUE(s.good());
  }
  const std::string b = test::ReadBytes(path);
  ASSERT_EQ(b.size(), 50 + block.size() + tail.size() + 1);
  EXPECT_EQ(b.substr(0, 50), head.substr(0, 50));
  EXPECT_EQ(b.substr(50, 10), std::string(10, 'b'));
  EXPECT_EQ(b[60], 'x');
  EXPECT_EQ(b.substr(61, block.size() - 11), std::string(block.size() - 11, 'b'));
  EXPECT_EQ(b.substr(50 + block.size(), tail.size()), tail);
  EXPECT_EQ(b.back(), 'e');
}

TEST_F(MappedStream, FailuresThrowTheirCodes) {
  TNivraFileMap_streambuf b(4096, 4096);
  EXPECT_EQ(CodeOf([&] { b.open(nullptr, std::ios::out); }), 100u);
  EXPECT_EQ(CodeOf([&] { b.open(Stem("absent").c_str(), std::ios::in); }), 7u);
  EXPECT_EQ(CodeOf([&] { TNivraFileMap_fstream s(Stem("no/such/folder").c_str()); }), 10001u);
}

TEST_F(MappedStream, ViewsAlignToTheGranularityAndStayInsideTheFile) {
  const std::string path = Stem("view");
  TMappedFile file(path.c_str(), TMappedFile::kCreate, 3 * 4096);
  ASSERT_TRUE(file.Open());
  {
    TMappedFileView<uint16_t> w(&file, 4097, 10, true);  // byte 8194: inside the third page
    ASSERT_TRUE(w.Map());
    w.data()[0] = 0xBEEF;
    EXPECT_TRUE(w.Flush());
  }
  TMappedFileView<uint16_t> r(&file, 4097, 10, false);
  ASSERT_TRUE(r.Map());
  EXPECT_EQ(r.data()[0], 0xBEEF);
  EXPECT_FALSE(r.Flush());
  EXPECT_EQ(r.status(), 4u);
  TMappedFileView<uint32_t> past(&file, 3 * 1024 - 1, 2, true);  // one element beyond the end
  EXPECT_FALSE(past.Map());
  EXPECT_EQ(past.status(), 3u);
  TMappedFileView<uint8_t> unmapped(nullptr, 0, 1, true);
  EXPECT_FALSE(unmapped.Map());
  EXPECT_EQ(unmapped.status(), 2u);
  EXPECT_FALSE(unmapped.Flush());
  EXPECT_EQ(unmapped.status(), 1u);
  EXPECT_EQ(test::ReadBytes(path).substr(8194, 2), std::string("\xef\xbe", 2));
}

// A disk that fills: the file size limit stands in for it, in a child process of its own.
// Written in long pieces (straight to the file) and in short ones (through the window).
TEST_F(MappedStream, AFullDiskIsAnExceptionNotAFault) {
  for (const size_t piece : {size_t{kMiB}, size_t{4099}}) {
    SCOPED_TRACE(piece);
    const std::string path = Stem("full" + std::to_string(piece));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {30 * kMiB, 30 * kMiB};
      setrlimit(RLIMIT_FSIZE, &limit);
      uint32_t code = 0;
      try {
        TNivraFileMap_fstream s(path.c_str());
        std::vector<char> block(piece, 'x');
        for (uint64_t done = 0; done < 64 * kMiB && s.good(); done += piece) s.write(block.data(), block.size());
        code = s.bad() ? 1 : 0;
      } catch (const TNivraException &e) {
        code = e.code();
      }
      _exit(code == 10001 || code == 10000 || code == 1 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The file keeps no more than was written before the disk refused.
    EXPECT_LE(std::filesystem::file_size(path), 30 * kMiB);
  }
}

}  // namespace
}  // namespace qpcam
