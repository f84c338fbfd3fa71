// The configuration archive reader and the configuration-file handle: the archive the build links in,
// crafted archives (damaged, lying, unsupported) and the choice between disk, archive and camera.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/config_file.h"
#include "platform/module_resource.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the stream buffer from its current position, so line ends and zero bytes come through
// unchanged. An empty stream sets the fail bit on the local text only, and the result is an empty
// string.
std::string Slurp(std::istream &in) {
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Built byte by byte, low byte first, so p needs no alignment: the bytes 0x50 0x4b give 0x4b50.
// The caller must have checked that both bytes exist.
uint16_t Get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened before the shift, so a top bit that is set never lands in a signed
// int.
uint32_t Get32(const unsigned char *p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
// Keeps the low 16 bits and drops the rest, so a wider count passed in is cut without notice.
void Put16(Bytes &out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(Bytes &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Unpacks raw deflate data into a buffer one byte larger than the stated size. Data longer than
// stated then comes back with size + 1 bytes instead of looking exactly right, and ended tells
// whether the stream's own end mark was reached.
std::string Inflate(const unsigned char *packed, size_t packedSize, size_t size, bool &ended) {
  std::string out(size + 1, '\0');
  z_stream zs{};
  // Negative window bits mean raw deflate without a zlib header or checksum, which is how ZIP
  // entries are stored. Deflate below uses the same setting.
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  zs.next_in = const_cast<Bytef *>(packed);
  zs.avail_in = static_cast<uInt>(packedSize);
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  ended = inflate(&zs, Z_FINISH) == Z_STREAM_END;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string Deflate(const std::string &data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete without
  // a loop that enlarges the buffer.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One entry of a crafted archive; the stated sizes may lie.
struct Entry {
  std::string name = {};
  std::string data = {};
  // Pack compresses the data for method 8 only; with another value the bytes go in as they are.
  uint16_t method = 8;
  uint16_t version = 20;
  // Goes into both headers in place of the true packed size, while the packed bytes themselves are
  // still written whole. statedSize works the same way for the unpacked size.
  std::optional<uint32_t> statedPacked = std::nullopt;
  std::optional<uint32_t> statedSize = std::nullopt;
  // Changes the local header only; the central record keeps the true length. The name itself is
  // written in full in both.
  std::optional<uint16_t> statedNameLength = std::nullopt;
  std::string extra = {};
};

// The bytes of a crafted archive with the position that the tests use to tell the entries from the
// directory behind them.
struct Archive {
  Bytes bytes;
  size_t localEnd = 0;  // where the central directory starts
};

// Builds the local part and the central directory side by side, one entry at a time, then appends
// the directory and the end record. CRC and sizes come from the real data unless the entry states
// others, so each case can be wrong in exactly one field.
Archive Pack(const std::vector<Entry> &entries) {
  Archive a;
  Bytes central;
  for (const Entry &e : entries) {
    std::string packed = e.method == 8 ? Deflate(e.data) : e.data;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Taken before the entry's local header is appended, because the central record has to point
    // at the start of that header.
    uint32_t offset = static_cast<uint32_t>(a.bytes.size());
    for (Bytes *out : {&a.bytes, &central}) {
      bool local = out == &a.bytes;
      Put32(*out, local ? 0x04034b50 : 0x02014b50);
      if (!local) Put16(*out, 20);
      Put16(*out, e.version);
      Put16(*out, 0);
      Put16(*out, e.method);
      Put16(*out, 0);
      Put16(*out, 0x21);
      Put32(*out, crc);
      Put32(*out, e.statedPacked.value_or(static_cast<uint32_t>(packed.size())));
      Put32(*out, e.statedSize.value_or(static_cast<uint32_t>(e.data.size())));
      Put16(*out, local ? e.statedNameLength.value_or(static_cast<uint16_t>(e.name.size())) : e.name.size());
      Put16(*out, local ? e.extra.size() : 0);
      if (!local) {
        for (int i = 0; i < 4; ++i) Put16(*out, 0);
        Put32(*out, 0);
        Put32(*out, offset);
      }
      out->insert(out->end(), e.name.begin(), e.name.end());
      if (local) {
        out->insert(out->end(), e.extra.begin(), e.extra.end());
        out->insert(out->end(), packed.begin(), packed.end());
      }
    }
  }
  a.localEnd = a.bytes.size();
  uint32_t centralOffset = static_cast<uint32_t>(a.bytes.size());
  a.bytes.insert(a.bytes.end(), central.begin(), central.end());
  Put32(a.bytes, 0x06054b50);
  Put16(a.bytes, 0);
  Put16(a.bytes, 0);
  Put16(a.bytes, entries.size());
  Put16(a.bytes, entries.size());
  Put32(a.bytes, static_cast<uint32_t>(central.size()));
  Put32(a.bytes, centralOffset);
  Put16(a.bytes, 0);
  return a;
}

// The entry's bytes from the archive, or nullopt for a null stream.
std::optional<std::string> ReadEntry(const Bytes &archive, const char *path) {
  // The override lasts until this function returns, so the stream is read out into a string while
  // the crafted bytes are still in force.
  platform::ScopedArchiveOverride use({archive.data(), archive.size()});
  std::unique_ptr<std::iostream> s = qpcam::OpenEmbeddedArchiveFile("ConfigFiles", path, qpcam::OwnModule());
  if (!s) return std::nullopt;
  // A fresh stream must stand at its start; otherwise Slurp would return only a tail of the entry.
  EXPECT_EQ(static_cast<std::streamoff>(s->tellg()), 0);
  return Slurp(*s);
}

// Walks the linked-in archive header by header with this file's own parser and zlib, then asks the
// reader for the same entry. A build step that packs the archive in another form fails here,
// before a camera looks for its configuration.
TEST(EmbeddedArchive, EveryEntryIsInTheFormTheReaderReads) {
  platform::ResourceBytes archive = platform::FindModuleResource(qpcam::OwnModule(), "zip", "ConfigFiles");
  ASSERT_GT(archive.size(), 30u);
  size_t pos = 0, entries = 0;
  // The length is checked before the signature is read. The walk ends at the first header that is
  // not a local one, and the checks after the loop make sure that this was the central directory.
  while (pos + 30 <= archive.size() && Get32(&archive[pos]) == 0x04034b50) {
    const unsigned char *h = &archive[pos];
    uint32_t packed = Get32(h + 18), size = Get32(h + 22);
    uint16_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
    // Must stop the test on failure, since the name and the packed data below are read with these
    // lengths.
    ASSERT_LE(pos + 30 + nameLength + extraLength + packed, archive.size());
    std::string name(reinterpret_cast<const char *>(h + 30), nameLength);
    SCOPED_TRACE(name);
    // The reader drops the folders of the path it is asked for, so an entry stored with a folder
    // in its name could not be found.
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos);
    EXPECT_EQ(Get16(h + 8), 8) << "method";
    EXPECT_LE(Get16(h + 4) & 0xFF, 62) << "version needed";
    // With this flag set, ZIP puts the sizes behind the data and the local header need not hold
    // them, so neither this walk nor one by local headers could find the next entry.
    EXPECT_EQ(Get16(h + 6) & 0x8, 0) << "sizes after the data";
    bool ended = false;
    std::string data = Inflate(h + 30 + nameLength + extraLength, packed, size, ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(data.size(), size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())),
              Get32(h + 14));

    // The reader gives the same bytes, the name asked for in upper case behind a Windows folder.
    std::string asked = "C:\\any\\";
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char c : name) asked += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::unique_ptr<std::iostream> s = qpcam::OpenEmbeddedArchiveFile("CONFIGFILES", asked.c_str(), nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(Slurp(*s), data);

    pos += 30 + nameLength + extraLength + packed;
    ++entries;
  }
  // Without this an archive whose first header is not a local one would pass, as the loop body
  // would not have run.
  EXPECT_GT(entries, 0u);
  ASSERT_LE(pos + 4, archive.size());
  EXPECT_EQ(Get32(&archive[pos]), 0x02014b50u) << "local headers end at the central directory";
}

// Type and name match in any letter case, and both must match. A null module finds nothing here,
// although the test above gets its streams from OpenEmbeddedArchiveFile with a null module.
TEST(EmbeddedArchive, OnlyTheConfigurationArchiveIsAResource) {
  const void *own = qpcam::OwnModule();
  EXPECT_FALSE(platform::FindModuleResource(own, "ZIP", "CONFIGFILES").empty());
  EXPECT_FALSE(platform::FindModuleResource(own, "Zip", "configfiles").empty());
  EXPECT_TRUE(platform::FindModuleResource(own, "ZIP", "OTHER").empty());
  EXPECT_TRUE(platform::FindModuleResource(own, "BIN", "CONFIGFILES").empty());
  EXPECT_TRUE(platform::FindModuleResource(nullptr, "ZIP", "CONFIGFILES").empty());
  EXPECT_EQ(qpcam::OpenEmbeddedArchiveFile("Other", "detector.ini", own), nullptr);
}

const std::string kLong(200, 'x');
// 20 bytes with Windows line ends, so a reader that translates line ends changes the text and
// fails the comparison.
const std::string kText = "[Pattern]\r\nLines=3\r\n";

TEST(CraftedArchive, FindsEntriesAndRejectsWhatItCannotRead) {
  const std::string big(5000, 'q');  // inflates past a power-of-two buffer of its stated 4096
  struct Case {
    const char *what;
    Entry entry;
    std::string asked;
    std::optional<std::string> expected;
  };
  // Each row departs from a good entry in one respect. For example, version 0x0314 has the low
  // byte 0x14, which is 20, and is accepted, while 62 is the highest accepted value and 63 gives
  // null. A stated size must be exact: for the 20 bytes of kText both 5 and 4096 give null.
  const Case cases[] = {
      {"upper case asked, lower case stored", {.name = "pattern.txt", .data = kText}, "PATTERN.TXT", kText},
      {"folders of the path are dropped",
       {.name = "Pattern.Txt", .data = kText},
       "C:\\cfg\\sub/pattern.TXT",
       kText},
      {"name longer than 80", {.name = kLong + ".pat", .data = kText}, kLong + ".PAT", kText},
      {"extra field skipped", {.name = "a.ini", .data = kText, .extra = "extrafield"}, "a.ini", kText},
      {"empty file", {.name = "empty.txt"}, "empty.txt", std::string()},
      {"version needed 62", {.name = "a.ini", .data = kText, .version = 62}, "a.ini", kText},
      {"only the low byte of the version counts",
       {.name = "a.ini", .data = kText, .version = 0x0314},
       "a.ini",
       kText},
      {"only a prefix of the name", {.name = "a.ini", .data = kText}, "a.in", std::nullopt},
      {"stored, not deflated", {.name = "a.ini", .data = kText, .method = 0}, "a.ini", std::nullopt},
      {"version needed 63", {.name = "a.ini", .data = kText, .version = 63}, "a.ini", std::nullopt},
      {"stated size too small", {.name = "a.ini", .data = kText, .statedSize = 5}, "a.ini", std::nullopt},
      {"stated size too large", {.name = "a.ini", .data = kText, .statedSize = 4096}, "a.ini", std::nullopt},
      {"stated size a power of two below",
       {.name = "a.ini", .data = big, .statedSize = 4096},
       "a.ini",
       std::nullopt},
      {"stated size near 2^32",
       {.name = "a.ini", .data = kText, .statedSize = 0xFFFFFFFFu},
       "a.ini",
       std::nullopt},
      {"packed size past the end",
       {.name = "a.ini", .data = kText, .statedPacked = 0x7FFFFFFFu},
       "a.ini",
       std::nullopt},
      {"packed size short of the data",
       {.name = "a.ini", .data = kText, .statedPacked = 3},
       "a.ini",
       std::nullopt},
      {"name length past the end",
       {.name = "a.ini", .data = kText, .statedNameLength = 0xFFFF},
       "a.ini",
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The entry under test comes second, so the reader also has to step over a good entry by its
    // lengths before it reaches the altered one.
    Archive a = Pack({{.name = "first.bin", .data = std::string(300, '\x01')}, c.entry});
    EXPECT_EQ(ReadEntry(a.bytes, c.asked.c_str()), c.expected);
  }
}

TEST(CraftedArchive, DamagedDeflateDataGivesNull) {
  Archive a = Pack({{.name = "a.ini", .data = kText}});
  // The local header has 30 bytes and the name "a.ini" 5, so the packed data starts at byte 35.
  size_t data = 30 + 5;
  // The headers stay whole and only the data is spoilt. A first byte of 0xFF asks for block type
  // 3, which deflate reserves, so inflating fails at once.
  for (size_t i = data; i < a.localEnd; ++i) a.bytes[i] = 0xFF;
  EXPECT_EQ(ReadEntry(a.bytes, "a.ini"), std::nullopt);
}

// Every cut of an archive, in an exact-size buffer: the entry or null, never a read past the end.
TEST(CraftedArchive, EveryTruncationIsSafe) {
  Archive a = Pack({{.name = "first.bin", .data = std::string(100, 'z')}, {.name = "a.ini", .data = kText}});
  for (size_t cut = 0; cut <= a.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    Bytes part(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::optional<std::string> got = ReadEntry(part, "a.ini");
    // Once the last local entry is complete it must be found, even with no byte of the central
    // directory present: the reader depends on the local headers alone.
    if (cut >= a.localEnd) {
      EXPECT_EQ(got, kText);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

// The central directory lies on a page that cannot be read: an absent name must end the walk at the
// first header that is not a local one, without touching what follows.
TEST(CraftedArchive, AbsentNameStopsAtTheCentralDirectory) {
  Archive a = Pack({{.name = "one.ini", .data = kText},
                    {.name = "two.pat", .data = std::string(700, 'p')},
                    {.name = "three.ini", .data = kText}});
  const size_t readable = a.localEnd + 30;  // the last walk step reads one header
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The copied part has to fit into the first page; the 700 equal letters pack down to a few
  // bytes.
  ASSERT_LT(readable, page);
  void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *base = static_cast<unsigned char *>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  // Places the data so that its last readable byte is the last byte of the first page. Reading one
  // byte further touches the protected page and ends the test with a fault.
  unsigned char *start = base + page - readable;
  std::memcpy(start, a.bytes.data(), readable);
  {
    // The size given is that of the full archive, so the reader is told of bytes it cannot touch.
    // Only stopping at the right header keeps it off the second page.
    platform::ScopedArchiveOverride use({start, a.bytes.size()});
    EXPECT_EQ(qpcam::OpenEmbeddedArchiveFile("ConfigFiles", "missing.ini", nullptr), nullptr);
    std::unique_ptr<std::iostream> two = qpcam::OpenEmbeddedArchiveFile("ConfigFiles", "TWO.PAT", nullptr);
    ASSERT_TRUE(two);
    EXPECT_EQ(Slurp(*two), std::string(700, 'p'));
  }
  // Comes after the inner block, so that the override and the stream are gone before the memory is
  // unmapped.
  munmap(map, 2 * page);
}

// When the inner override ends, the outer one must be in force again, not the linked-in archive.
TEST(CraftedArchive, OverridesNestAndRestore) {
  Archive outer = Pack({{.name = "a.ini", .data = "outer"}});
  Archive inner = Pack({{.name = "a.ini", .data = "inner"}});
  platform::ScopedArchiveOverride useOuter({outer.bytes.data(), outer.bytes.size()});
  {
    platform::ScopedArchiveOverride useInner({inner.bytes.data(), inner.bytes.size()});
    EXPECT_EQ(Slurp(*qpcam::OpenEmbeddedArchiveFile("ConfigFiles", "a.ini", nullptr)), "inner");
  }
  EXPECT_EQ(Slurp(*qpcam::OpenEmbeddedArchiveFile("ConfigFiles", "a.ini", nullptr)), "outer");
}

// Each open works on its own state: threads may read the archive at once.
TEST(CraftedArchive, ThreadsOpenAtTheSameTime) {
  Archive a = Pack({{.name = "a.ini", .data = kText}, {.name = "b.pat", .data = std::string(4000, 'b')}});
  // Set on the main thread but expected by the workers, so an override has to hold for the whole
  // process and not just for the thread that made it.
  platform::ScopedArchiveOverride use({a.bytes.data(), a.bytes.size()});
  std::vector<std::thread> threads;
  // Each thread writes its own slot and the slots are read after the joins, so no lock is needed.
  int failures[4] = {};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 50; ++i) {
        auto s = qpcam::OpenEmbeddedArchiveFile("ConfigFiles", (t % 2) ? "B.PAT" : "a.ini", nullptr);
        if (!s || Slurp(*s) != ((t % 2) ? std::string(4000, 'b') : kText)) ++failures[t];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// A detector ini and a configuration file in a folder of the test's own, and an archive that holds
// the same file with other content.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Puts the fixture's own state into slot 0 of the global camera table and makes it current,
  // after saving what was there. TearDown must undo each of these.
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp/");
    if (dir_.back() != '/') dir_ += '/';
    iniPath_ = dir_ + "detector.ini";
    archive_ = Pack({{.name = "pattern.txt", .data = "archive"}, {.name = "other.txt", .data = "other"}});
    use_.emplace(platform::ResourceBytes(archive_.bytes.data(), archive_.bytes.size()));
    // A file left by an earlier run would otherwise be taken for the disk copy when TryDir is 1.
    std::remove((dir_ + "pattern.txt").c_str());
    previousIndex_ = qpcam::CameraTable().CurrentCameraIndex.load();
    previousState_ = qpcam::CameraTable().CameraStates[0];
    qpcam::CameraTable().CurrentCameraIndex = 0;
    qpcam::CameraTable().CameraStates[0] = &state_;
    qpcam::SetCameraFileOpener(&FakeCameraOpener);
    cameraAsked.clear();
  }
  // The table must let go of state_ before the fixture is destroyed, or slot 0 would point at a
  // dead object for later tests.
  void TearDown() override {
    qpcam::SetCameraFileOpener(nullptr);
    qpcam::CameraTable().CameraStates[0] = previousState_;
    qpcam::CameraTable().CurrentCameraIndex = previousIndex_;
  }
  void WriteIni(int tryDir) {
    std::ofstream(iniPath_) << "[System]\r\nDebug=0\r\nTryDir=" << tryDir << "\r\n";
  }
  void WriteDisk(const char *name, const char *text) { std::ofstream(dir_ + name) << text; }

  // Stands in for the camera's file system: it records each name asked for, has no "absent.txt",
  // and answers any other name with "camera". It is static because a plain function is registered,
  // hence the static list too.
  static std::unique_ptr<std::istream> FakeCameraOpener(const char *name) {
    cameraAsked.push_back(name);
    if (std::string(name) == "absent.txt") return nullptr;
    return std::make_unique<std::istringstream>("camera");
  }
  static inline std::vector<std::string> cameraAsked;

  std::string dir_, iniPath_;
  Archive archive_;
  // Declared after archive_, so it is destroyed first and the override ends while the bytes it
  // refers to still exist.
  std::optional<platform::ScopedArchiveOverride> use_;
  qpcam::TCameraState state_;
  qpcam::TCameraState *previousState_ = nullptr;
  uint32_t previousIndex_ = 0;
};

// With TryDir 0 the disk file is ignored even when it exists. With 1 the disk comes first, in any
// letter case, and the archive is the fallback. fromArchive is true as soon as the archive was the
// place looked in, even if nothing was found.
TEST_F(ConfigFileTest, TryDirChoosesBetweenDiskAndArchive) {
  struct Case {
    int tryDir;
    const char *onDisk;  // written beside the ini, or null
    const char *asked;
    const char *expected;  // null: no stream
    bool fromArchive;
  };
  const Case cases[] = {
      {0, "pattern.txt", "pattern.txt", "archive", true}, {1, "pattern.txt", "pattern.txt", "disk", false},
      {1, "pattern.txt", "PATTERN.TXT", "disk", false},   {1, nullptr, "pattern.txt", "archive", true},
      {1, nullptr, "nowhere.txt", nullptr, true},         {0, "nowhere.txt", "nowhere.txt", nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "TryDir " << c.tryDir << " " << c.asked);
    WriteIni(c.tryDir);
    std::remove((dir_ + "pattern.txt").c_str());
    std::remove((dir_ + "nowhere.txt").c_str());
    if (c.onDisk) WriteDisk(c.onDisk, "disk");
    qpcam::TConfigFile file((dir_ + c.asked).c_str(), iniPath_.c_str(), qpcam::OwnModule());
    std::istream *s = file.OpenLocal();
    EXPECT_EQ(file.fromArchive(), c.fromArchive);
    if (c.expected == nullptr) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(Slurp(*s), c.expected);
    }
  }
}

// Source 0 tries the local file and then the camera, 1 the local file only, 2 the camera only, and
// 3 gives no stream. Where the camera is not allowed, the rows for 2 and 3 fall back to the local
// file. TryDir is 0, so local means the archive.
TEST_F(ConfigFileTest, CameraFileSourceChoosesWhereOpenLooks) {
  WriteIni(0);
  struct Case {
    uint32_t source;
    bool allowCamera;
    const char *asked;
    const char *expected;  // null: no stream
    bool cameraAsked;
  };
  const Case cases[] = {
      {0, true, "pattern.txt", "archive", false}, {0, true, "C:\\cfg\\missing.txt", "camera", true},
      {0, true, "absent.txt", nullptr, true},     {0, false, "missing.txt", nullptr, false},
      {1, true, "missing.txt", nullptr, false},   {1, true, "pattern.txt", "archive", false},
      {2, true, "pattern.txt", "camera", true},   {2, false, "pattern.txt", "archive", false},
      {3, true, "pattern.txt", nullptr, false},   {3, false, "pattern.txt", "archive", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << " camera " << c.allowCamera << " "
                                    << c.asked);
    state_.CameraFileSource = c.source;
    cameraAsked.clear();
    qpcam::TConfigFile file(c.asked, iniPath_.c_str(), qpcam::OwnModule());
    std::istream *s = file.Open(c.allowCamera);
    if (c.expected == nullptr) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(Slurp(*s), c.expected);
      EXPECT_EQ(file.fromArchive(), std::string(c.expected) == "archive");
    }
    // Checks the calls as well as the result: a name found in the archive under source 0 must not
    // cost a request to the camera.
    ASSERT_EQ(cameraAsked.size(), c.cameraAsked ? 1u : 0u);
    if (c.cameraAsked) {
      // The camera is asked for the name with its extension, without folders.
      EXPECT_EQ(cameraAsked[0].find_first_of("/\\"), std::string::npos);
      EXPECT_NE(std::string(c.asked).find(cameraAsked[0]), std::string::npos);
    }
  }
}

// With source 0 a name missing from the archive is asked of the camera, so getting "camera" shows
// which source was assumed.
TEST_F(ConfigFileTest, WithoutACameraStateTheSourceIsZero) {
  WriteIni(0);
  qpcam::CameraTable().CameraStates[0] = nullptr;
  qpcam::TConfigFile file("missing.txt", iniPath_.c_str(), qpcam::OwnModule());
  std::istream *s = file.Open(true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Slurp(*s), "camera");
}

TEST_F(ConfigFileTest, OpenKeepsAGoodStreamAndReplacesASpentOne) {
  WriteIni(0);
  state_.CameraFileSource = 2;
  qpcam::TConfigFile file("pattern.txt", iniPath_.c_str(), qpcam::OwnModule());
  std::istream *first = file.Open(true);
  ASSERT_NE(first, nullptr);
  // A stream that is still good is handed back as it is, with the same pointer and no second
  // request to the camera.
  EXPECT_EQ(file.Open(true), first);
  EXPECT_EQ(cameraAsked.size(), 1u);
  std::string word;
  *first >> word >> word;  // reads past the end
  ASSERT_FALSE(first->good());
  std::istream *again = file.Open(true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Slurp(*again), "camera");
  EXPECT_EQ(cameraAsked.size(), 2u);

  // Slurp reads through the stream buffer and leaves the state of the stream good, so without
  // Close the next Open would keep the used-up camera stream and ignore the new source.
  file.Close();
  state_.CameraFileSource = 0;
  std::istream *local = file.Open(true);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(Slurp(*local), "archive");
}

}  // namespace
