// The spooler chain's parts on their own: the block codec (round trips and corrupt records), the
// metadata ini's bytes, the index lines and data file layout of a multi-file spool, single-file
// storage widths, and the dispatch queue in front of a slow leaf.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datapath/spool_codec.h"
#include "datapath/spool_compressor.h"
#include "datapath/spool_copy.h"
#include "datapath/spool_files.h"
#include "datapath/spooled_files_metadata.h"
#include "datapath/spooler_dispatch.h"
#include "platform/paths.h"

namespace {

// Returns an empty string when the file cannot be opened, so a missing file shows up in the
// callers as a wrong size or wrong contents. Binary mode keeps the CRLF line ends of the metadata
// file as they are.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes one folder level and ignores mkdir's result, so a folder left by an earlier run is used
// again together with the files in it. The name is joined to TempFolder() without a separator.
std::string Folder(const std::string &name) {
  const std::string f = platform::TempFolder() + name;
  ::mkdir(f.c_str(), 0755);
  return f;
}

// ---- codec ------------------------------------------------------------------------------------

template <class T>
void RoundTrip(const std::vector<T> &image, const std::vector<T> *ref, size_t expectBytes) {
  // Compresses and decompresses with one codec, as a difference image when ref is given.
  // expectBytes 0 means the record's size is not checked, which suits random images whose block
  // widths are not known beforehand.
  const uint32_t n = uint32_t(image.size());
  TSpoolBlockCodec codec(n);
  std::vector<uint8_t> out(size_t(sizeof(T) == 4 ? TSpoolBlockCodec::MaxRecordBytes32(n)
                                                 : TSpoolBlockCodec::MaxRecordBytes16(n)) + 1);
  const size_t bytes = codec.Compress(image.data(), n, out.data(), ref ? ref->data() : nullptr);
  if (expectBytes) EXPECT_EQ(bytes, expectBytes);
  // Prefilled with 7 so that a pixel the decoder leaves out does not pass for a decoded zero.
  std::vector<T> back(n + 1, T(7));
  // An ASSERT returns from this helper alone; the calling test goes on with its next round trip.
  ASSERT_TRUE(codec.Decompress(back.data(), n, n, out.data(), bytes, ref ? ref->data() : nullptr));
  back.resize(n);
  EXPECT_EQ(back, image);
}

TEST(SpoolCodec, RoundTripsAsTheFormatSays) {
  // Width 0: all equal, head and magnitude only.
  RoundTrip<uint32_t>(std::vector<uint32_t>(64, 1234), nullptr, 8);
  RoundTrip<uint16_t>(std::vector<uint16_t>(64, 1234), nullptr, 4);
  // 65 pixels: two blocks, the second of one pixel.
  std::vector<uint32_t> p65(65);
  for (uint32_t i = 0; i < 65; ++i) p65[i] = 100 + i;
  // The first block runs from 100 to 163, a range of 63 that needs 6 bits: 8 bytes of head and
  // magnitude plus 48 of packed values. With the 8 bytes of the lone pixel the record has 64.
  RoundTrip<uint32_t>(p65, nullptr, 8 + 64 * 6 / 8 + 8);  // width 6, then a lone pixel of width 0
  // Every value -2^31: width 1, zero values.
  RoundTrip<uint32_t>(std::vector<uint32_t>(64, 0x80000000u), nullptr, 8 + 8);
  // 16-bit difference of width 17 in 140 bytes: one pixel up by 65535, another down by 65535.
  std::vector<uint16_t> ref(64, 100), img(64, 100);
  // The differences reach from -65535 to +65535. That range of 131070 needs 17 bits, so the block
  // takes 4 bytes of head and magnitude and 64 * 17 / 8 = 136 of values.
  ref[0] = 0;
  img[0] = 65535;
  ref[1] = 65535;
  img[1] = 0;
  RoundTrip<uint16_t>(img, &ref, 140);
  // 32-bit extremes: width 32.
  std::vector<uint32_t> wide(64, 0);
  // As signed values these are -1 and 2^31 - 1, so the range is exactly 2^31 and takes 32 bits: 8
  // + 64 * 4 = 264 bytes.
  wide[3] = 0xFFFFFFFFu;
  wide[4] = 0x7FFFFFFFu;
  RoundTrip<uint32_t>(wide, nullptr, 264);
  // Random images and differences of both widths.
  std::mt19937 rng(5);
  // A single pixel, one short of a block, exactly one block, three blocks with 8 pixels over, and
  // 64 whole blocks.
  for (uint32_t n : {1u, 63u, 64u, 200u, 4096u}) {
    std::vector<uint32_t> a(n), b(n);
    std::vector<uint16_t> c(n), d(n);
    for (uint32_t i = 0; i < n; ++i) {
      a[i] = rng();
      // The difference to a is 0 to 49, so b packs into narrow blocks. The sum may wrap past 2^32;
      // subtracting the reference in unsigned arithmetic undoes that.
      b[i] = a[i] + (rng() % 50);
      c[i] = uint16_t(rng());
      d[i] = uint16_t(rng());
    }
    // The pixel type is spelled out because it cannot be deduced from nullptr.
    RoundTrip<uint32_t>(a, nullptr, 0);
    RoundTrip(b, &a, 0);
    RoundTrip<uint16_t>(c, nullptr, 0);
    RoundTrip(d, &c, 0);
  }
}

// The record of the format written the plain way, value by value through PackBits.
template <class T>
std::vector<uint8_t> ReferenceRecord(const std::vector<T> &image, const std::vector<T> *ref) {
  // For each block of up to 64 values it writes the head, the magnitude of the lowest value and
  // then the packed offsets from that value. The encoder's output is compared with this byte for
  // byte, so a change of the format has to be made here too.
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int bytes) {
    // Lowest byte first, whatever the byte order of the machine.
    for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(v >> (8 * b)));
  };
  for (size_t first = 0; first < image.size(); first += 64) {
    const size_t length = std::min<size_t>(64, image.size() - first);
    uint32_t v[64];
    // high starts at -2^31 + 1, not at -2^31. A block whose values are all -2^31 therefore gets a
    // range of 1 and is stored with width 1 and packed zeros, as RoundTripsAsTheFormatSays expects
    // with its 16 bytes.
    int32_t high = -2147483647, low = 2147483647;
    for (size_t i = 0; i < length; ++i) {
      // Both operands are widened to 32 bits first, so a 16-bit difference keeps its sign: 0 -
      // 65535 becomes -65535 when read as int32_t.
      v[i] = uint32_t(image[first + i]) - (ref ? uint32_t((*ref)[first + i]) : 0u);
      high = std::max(high, int32_t(v[i]));
      low = std::min(low, int32_t(v[i]));
    }
    // Subtracted unsigned, because the range can reach 2^32 - 1, which would overflow a signed
    // int.
    const uint32_t base = uint32_t(low), width = uint32_t(std::bit_width(uint32_t(high) - base));
    // The sign goes into the head's lowest bit and the magnitude is stored positive: a lowest
    // value of -7 gives flag 1 and magnitude 7, a lowest value of 5 gives flag 0 and magnitude 5.
    // Zero counts with the negatives and sets the flag.
    const uint32_t magnitude = low <= 0 ? 0u - base : base;
    // Width 17 with a lowest value below zero gives the head 17 * 2 + 1 = 35. Head and magnitude
    // take 4 bytes each for 32-bit pixels and 2 each for 16-bit ones.
    put((width << 1) | (low <= 0 ? 1u : 0u), sizeof(T) == 4 ? 4 : 2);
    put(magnitude, sizeof(T) == 4 ? 4 : 2);
    // A flat block ends here; the magnitude alone restores its pixels.
    if (!width) continue;
    for (size_t i = 0; i < length; ++i) v[i] -= base;
    uint32_t words[64];
    const size_t n = PackBits(v, uint32_t(length), width, words);
    // Packed values go out as whole 4-byte words for 16-bit pixels too.
    for (size_t w = 0; w < n; ++w) put(words[w], 4);
  }
  return out;
}

TEST(SpoolCodec, RecordsAreTheFormatsBytesAtEveryWidth) {
  // One block per width (its values spanning exactly that width), whole blocks and a short last one.
  std::mt19937 rng(11);
  for (uint32_t width = 0; width <= 32; ++width) {
    for (uint32_t n : {64u * 33, 64u * 33 + 5}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << n << " pixels");
      // Computed in 64 bits, since width 32 needs a shift by 32. Width 3 gives a span of 7.
      const uint64_t span = width ? (uint64_t{1} << width) - 1 : 0;
      std::vector<uint32_t> a(n), b(n);
      std::vector<uint16_t> c(n), d(n);
      for (uint32_t i = 0; i < n; ++i) {
        // Block 0 starts at -7 modulo 2^32 and block 1 at 65529, so lowest values of both signs
        // occur at the narrow widths.
        const uint32_t base = 0x10000u * (i / 64) - 7;
        // The first two pixels of a block pin the ends of the span and the others fall at random
        // between them. The short last block of 5 pixels holds both ends as well.
        const uint64_t step = i % 64 == 0 ? 0 : i % 64 == 1 ? span : span ? rng() % (span + 1) : 0;
        a[i] = base + uint32_t(step);
        b[i] = rng();
        // The step is capped at the 16-bit maximum and the block's offset may then wrap, which
        // gives the codec just another pixel value.
        c[i] = uint16_t(std::min<uint64_t>(step, 65535) + (i / 64) * 3);
        d[i] = uint16_t(rng());
      }
      const std::vector<uint32_t> *refs32[] = {nullptr, &b};
      for (const auto *ref : refs32) {
        TSpoolBlockCodec codec(n);
        std::vector<uint8_t> out(size_t(TSpoolBlockCodec::MaxRecordBytes32(n)));
        // With a reference the image is a + b, so the differences to b are a again and the
        // difference record has the block widths chosen for a.
        const std::vector<uint32_t> image = ref ? [&] {
          std::vector<uint32_t> sum(n);
          for (uint32_t i = 0; i < n; ++i) sum[i] = a[i] + b[i];
          return sum;
        }() : a;
        // Cut to the size Compress returns, so that the comparison below covers the record's
        // length as well as its bytes.
        out.resize(codec.Compress(image.data(), n, out.data(), ref ? ref->data() : nullptr));
        EXPECT_EQ(out, ReferenceRecord(image, ref));
        std::vector<uint32_t> back(n);
        ASSERT_TRUE(codec.Decompress(back.data(), n, n, out.data(), out.size(), ref ? ref->data() : nullptr));
        EXPECT_EQ(back, image);
      }
      // Differences of 16-bit pixels range over at most 131070, which fits in 17 bits, so larger
      // spans add nothing for this type.
      if (width > 17) continue;
      const std::vector<uint16_t> *refs16[] = {nullptr, &d};
      for (const auto *ref : refs16) {
        TSpoolBlockCodec codec(n);
        std::vector<uint8_t> out(size_t(TSpoolBlockCodec::MaxRecordBytes16(n)));
        out.resize(codec.Compress(c.data(), n, out.data(), ref ? ref->data() : nullptr));
        EXPECT_EQ(out, ReferenceRecord(c, ref));
        std::vector<uint16_t> back(n);
        ASSERT_TRUE(codec.Decompress(back.data(), n, n, out.data(), out.size(), ref ? ref->data() : nullptr));
        EXPECT_EQ(back, c);
      }
    }
  }
}

TEST(SpoolCodec, PacksMostSignificantBitFirst) {
  const uint32_t values[3] = {5, 1, 7};  // width 3: 101 001 111 then zeros
  uint32_t words[1] = {};
  ASSERT_EQ(PackBits(values, 3, 3, words), 1u);
  // Three values of 3 bits fill the top 9 bits of the word; the shift by 32 - 9 = 23 puts them
  // there.
  EXPECT_EQ(words[0], 0b101001111u << 23);
  uint32_t back[3] = {};
  UnpackBits(words, 3, 3, back);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(values, values + 3));
}

TEST(SpoolCodec, RefusesCorruptRecords) {
  // Two blocks, of 64 and of 6 pixels. Their ranges of 61551 and 4885 need 16 and 13 bits, so the
  // record has 8 + 128 + 8 + 12 = 156 bytes.
  const uint32_t n = 70;
  std::vector<uint32_t> image(n);
  for (uint32_t i = 0; i < n; ++i) image[i] = i * 977;
  TSpoolBlockCodec codec(n);
  std::vector<uint8_t> rec(size_t(TSpoolBlockCodec::MaxRecordBytes32(n)));
  const size_t bytes = codec.Compress(image.data(), n, rec.data(), nullptr);
  std::vector<uint32_t> dest(n);
  struct Case {
    const char *what;
    std::vector<uint8_t> record;
    // The length told to the decoder, apart from record.size(): rec is allocated at the maximum
    // and Compress fills just its front.
    size_t length;
    // The destination's room in pixels, as told to the decoder, while the image itself stays at n
    // pixels.
    uint32_t room;
  };
  std::vector<uint8_t> wide = rec;
  wide[0] = uint8_t((33u << 1) & 0xFF);  // width 33
  // For a width this large the bit count of a block, 64 times the width, no longer fits in 32
  // bits. The width has to be refused before a length is worked out from it.
  std::vector<uint8_t> huge = rec;
  huge[0] = 0xFE;
  huge[1] = huge[2] = 0xFF;
  huge[3] = 0x7F;  // width 2^30
  std::vector<uint8_t> longer = rec;
  longer.push_back(0);
  const Case cases[] = {
      {"short record", rec, bytes - 1, n},
      {"long record", longer, bytes + 1, n},
      {"width above 32", wide, bytes, n},
      {"width from disk near 2^31", huge, bytes, n},
      {"destination too small", rec, bytes, n - 1},
      {"empty record", rec, 0, n},
  };
  for (const Case &c : cases)
    EXPECT_FALSE(codec.Decompress(dest.data(), c.room, n, c.record.data(), c.length, nullptr)) << c.what;
  // 16-bit: width 18 is refused.
  TSpoolBlockCodec narrow(64);
  std::vector<uint16_t> px(64, 3);
  std::vector<uint8_t> r16(size_t(TSpoolBlockCodec::MaxRecordBytes16(64)));
  const size_t b16 = narrow.Compress(px.data(), 64, r16.data(), nullptr);
  r16[0] = uint8_t(18u << 1);
  // The flat image's record is 4 bytes long. 144 more are what 64 values of 18 bits take, so the
  // length agrees with the forged head and the width is the one reason left to refuse.
  r16.resize(b16 + 4 * 36);
  std::vector<uint16_t> d16(64);
  EXPECT_FALSE(narrow.Decompress(d16.data(), 64, 64, r16.data(), r16.size(), nullptr));
}

// ---- metadata ---------------------------------------------------------------------------------

TEST(SpooledFilesMetadata, WritesTheFileByteForByte) {
  // The setters and SaveFile return 0 when they accept and 1 when they refuse. A refused value
  // leaves the earlier one in place, which the getters and the saved file confirm below.
  TSpooledFilesMetadata m;
  EXPECT_EQ(m.SaveFile(Folder("meta_empty").c_str()), 1) << "a document never filled saves nothing";
  EXPECT_EQ(m.SetFileSize(31457280), 0);
  EXPECT_EQ(m.SetFilesPerDir(10), 0);
  EXPECT_EQ(m.SetImageSizeBytes(512 * 512 * 4), 0);
  EXPECT_EQ(m.writeIfGreaterThanZero("Data", "AOIStride", 2048), 0);
  EXPECT_EQ(m.writeIfGreaterThanZero("Data", "AOIHeight", 512), 0);
  EXPECT_EQ(m.writeIfGreaterThanZero("Data", "AOIWidth", 512), 0);
  EXPECT_EQ(m.SetImageCompression(false), 0);
  // Encoding 2 is written as Mono32 and layout 1 as FractionalMultiImageMultiDir in the expected
  // text; the next higher number of each is refused.
  EXPECT_EQ(m.SetPixelEncoding(2), 0);
  EXPECT_EQ(m.SetStorageLayout(1), 0);
  EXPECT_EQ(m.SetFileSize(0), 1) << "kept";
  EXPECT_EQ(m.SetPixelEncoding(3), 1);
  EXPECT_EQ(m.SetStorageLayout(2), 1);
  int64_t size = 0;
  ASSERT_EQ(m.GetFileSize(&size), 0);
  EXPECT_EQ(size, 31457280);
  int encoding = 0;
  ASSERT_EQ(m.GetPixelEncoding(&encoding), 0);
  EXPECT_EQ(encoding, 2);
  const std::string folder = Folder("meta");
  ASSERT_EQ(m.SaveFile(folder.c_str()), 0);
  // The text starts with the UTF-8 byte order mark. Lines end in CRLF, and two empty lines stand
  // between sections but not after the last one.
  const std::string expected =
      "\xEF\xBB\xBF[MultiImage]\r\nFileSize = 31457280\r\nFilesPerDir = 10\r\n\r\n\r\n"
      "[Data]\r\nImageSizeBytes = 1048576\r\nAOIStride = 2048\r\nAOIHeight = 512\r\nAOIWidth = 512\r\n"
      "ImageCompression = false\r\nPixelEncoding = Mono32\r\n\r\n\r\n"
      "[Storage]\r\nLayout = FractionalMultiImageMultiDir\r\n";
  EXPECT_EQ(ReadAll(folder + "/acquisitionmetadata.ini"), expected);
  // Sizes of 2 GiB and more are written whole.
  EXPECT_EQ(m.SetImageSizeBytes(int64_t{3} << 30), 0);
  int64_t big = 0;
  ASSERT_EQ(m.GetImageSizeBytes(&big), 0);
  EXPECT_EQ(big, int64_t{3} << 30);
  EXPECT_EQ(TSpooledFilesMetadata::MetadataFilePath("D:/spool/run1"), "D:/spool/run1/acquisitionmetadata.ini");
  // Backslashes come out as forward slashes, and a separator already at the end of the folder is
  // not doubled.
  EXPECT_EQ(TSpooledFilesMetadata::MetadataFilePath("D:\\spool\\run1\\"), "D:/spool/run1/acquisitionmetadata.ini");
}

// ---- multi-file spool -------------------------------------------------------------------------

TEST(MultiSpooler, PacksImagesIntoDataFilesAndIndexesThem) {
  const std::string folder = platform::TempFolder() + "multi";
  // M = 3.5 images of 1024 bytes: three images per file, the fourth starts the next file.
  const uint64_t m = 3584;
  // Two data files per folder, which is why the third one lands in SpoolDirectory1.
  const uint32_t f = 2;
  std::vector<uint32_t> image(256);
  {
    // Made for 8 images but given 7, so the counts below must come from what was saved. The inner
    // scope destroys the spooler before its files are examined.
    TMultiSpooler<uint32_t> spooler(folder, m, f, 8);
    for (uint32_t i = 0; i < 7; ++i) {
      for (uint32_t p = 0; p < 256; ++p) image[p] = i * 1000 + p;
      ASSERT_TRUE(spooler.SaveImage(i, image.data(), 256)) << i;
    }
    EXPECT_EQ(spooler.GetNumberImages(), 7u);
    std::vector<uint32_t> back(256);
    // Read back before Finish, while the spool is still open for writing; pixel 5 of image 4 is 4
    // * 1000 + 5.
    ASSERT_TRUE(spooler.LoadImage(4, back.data(), 256));
    EXPECT_EQ(back[5], 4005u);
    EXPECT_FALSE(spooler.LoadImage(4, back.data(), 255)) << "a destination too small";
    EXPECT_FALSE(spooler.HasImage(7));
    spooler.Finish();
  }
  // File 2 is in folder 1 and keeps its number; every data file has exactly M bytes.
  for (const char *name : {"/SpoolDirectory0/SpoolData0.dat", "/SpoolDirectory0/SpoolData1.dat",
                           "/SpoolDirectory1/SpoolData2.dat"}) {
    // Each data file must measure 3584 bytes: the first two hold 3072 bytes of images and the last
    // one just 1024.
    struct stat st {};
    ASSERT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
    EXPECT_EQ(uint64_t(st.st_size), m) << name;
  }
  std::string index;
  for (uint32_t i = 0; i < 7; ++i) {
    // Offsets run through all data files as if each had M bytes, so the unused tail of a file is
    // skipped: image 4 starts at 3584 + 1024 = 4608, not at 4096.
    const uint64_t start = (i / 3) * m + (i % 3) * 1024;
    // The mark for a new data file follows the end entry of the last image in the old one, ahead
    // of the line break.
    if (i % 3 == 0 && i) index += " ***";
    // The line break comes before each entry except the first, so the last image's entry is
    // followed directly by the closing line.
    index += (i ? "\n" : "") + TSpoolFileIndex::StartLine(i, start);
    index += TSpoolFileIndex::EndLine(i, start + 1024);
  }
  // The closing line carries the last image's index and its end offset, 7168 + 1024 = 8192.
  index += TSpoolFileIndex::ClosingLine(6, 2 * m + 1024);
  EXPECT_EQ(ReadAll(folder + "/Header.dat"), index);
  EXPECT_EQ(TSpoolFileIndex::StartLine(41, 31457280),
            "Index =               41   Offset =             31457280");
  // Read back as a spool of unknown length.
  TMultiSpooler<uint32_t> reader(folder, m, f, 0);
  EXPECT_EQ(reader.GetNumberImages(), 7u);
  std::vector<uint32_t> back(256);
  ASSERT_TRUE(reader.LoadImage(6, back.data(), 256));
  EXPECT_EQ(back[255], 6255u);
}

TEST(MultiSpooler, AnIndexFromDiskIsCheckedPairByPair) {
  struct Case {
    const char *what;
    std::string lines;
    // How many images the reader should accept: the pairs before the first unsound one.
    uint32_t images;
  };
  auto pair = [](uint32_t i, uint64_t s, uint64_t e) {
    return (i ? "\n" : "") + TSpoolFileIndex::StartLine(i, s) + TSpoolFileIndex::EndLine(i, e);
  };
  const Case cases[] = {
      {"sound", pair(0, 0, 100) + pair(1, 100, 200), 2},
      {"end before start", pair(0, 0, 100) + pair(1, 150, 120), 1},
      {"across two data files", pair(0, 0, 100) + pair(1, 900, 1100), 1},
      {"overlapping the image before", pair(0, 0, 100) + pair(1, 50, 120), 1},
      {"never finished: stops at the end", pair(0, 0, 100), 1},
  };
  for (const Case &c : cases) {
    const std::string folder = Folder(std::string("index_") + std::to_string(&c - cases));
    // The temporary stream is flushed and closed at the end of this statement, before the reader
    // opens the index.
    std::ofstream(folder + "/Header.dat", std::ios::binary) << c.lines;
    // Data files of 1000 bytes, so the pair from 900 to 1100 crosses the border between the first
    // two.
    TMultiSpooler<uint8_t> reader(folder, 1000, 10, 0);
    EXPECT_EQ(reader.GetNumberImages(), c.images) << c.what;
    uint8_t buffer[1000];
    // The sound case is exempt by the second condition, since no data files exist here for its
    // image 1 to be read from. In the other cases image 1 must be refused.
    EXPECT_FALSE(reader.LoadImage(1, buffer, sizeof buffer) && c.images < 2) << c.what;
  }
}

// ---- single-file spool ------------------------------------------------------------------------

TEST(SingleSpooler, StoresEachWidthAndSaturatesSixteenBits) {
  // The stem is a path prefix: a file's name is the stem, the image index in ten digits and
  // ".dat".
  const std::string stem = Folder("single") + "/a_";
  // Plain truncation to 16 bits would store 70000 as 4464; saturation stores 65535.
  const uint32_t image[4] = {0, 70000, 65535, 12};
  TSingleSpooler<uint32_t, uint16_t> narrow(stem, 4);
  ASSERT_TRUE(narrow.SaveImage(7, image, 4));
  const std::string bytes = ReadAll(stem + "0000000007.dat");
  ASSERT_EQ(bytes.size(), 8u);
  uint16_t stored[4];
  std::memcpy(stored, bytes.data(), 8);
  EXPECT_EQ(stored[1], 65535) << "a bright pixel never reads back dim";
  // Room for 6 pixels but 4 in the file: the load succeeds and the last two keep their 9.
  uint32_t back[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(narrow.LoadImage(7, back, 6));
  EXPECT_EQ(back[1], 65535u);
  EXPECT_EQ(back[4], 9u) << "only the file's values";
  const uint16_t small[3] = {1, 2, 65535};
  // The extra "w" in the stem keeps these files apart from those of the narrow spooler in the same
  // folder.
  TSingleSpooler<uint16_t, uint32_t> wide(stem + "w", 3);
  ASSERT_TRUE(wide.SaveImage(0, small, 3));
  EXPECT_EQ(ReadAll(stem + "w0000000000.dat").size(), 12u);
  uint16_t back16[3] = {};
  ASSERT_TRUE(wide.LoadImage(0, back16, 3));
  EXPECT_EQ(back16[2], 65535);
  EXPECT_TRUE(narrow.HasImage(7));
  // After a reset HasImage still finds the file on disk, but LoadImage refuses it as not belonging
  // to the current series.
  narrow.Reset();
  EXPECT_TRUE(narrow.HasImage(7)) << "a file of an earlier series";
  EXPECT_FALSE(narrow.LoadImage(7, back, 6));
}

TEST(SingleSpooler, ConvertsEveryPixelOfLongImagesAtBothWidths) {
  // Values at the edges of the saturation and of the signed halves, in every position of the
  // conversion's runs and in its tail; more pixels than one piece of the conversion holds.
  const uint32_t edges[] = {0, 1, 32767, 32768, 65534, 65535, 65536, 70000, 0x7FFFFFFFu, 0x80000000u, 0x8000FFFFu,
                            0xFFFF0000u, 0xFFFFFFFFu};
  const uint32_t n = 70001;
  std::vector<uint32_t> image(n);
  std::vector<uint16_t> narrowImage(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Two pixels of three step through the 13 edge values, the third is spread over the whole
    // 32-bit range. The pattern repeats every 39 pixels, which shares no factor with a power of
    // two, so each edge value meets each position of such a run.
    image[i] = i % 3 ? edges[(i * 7) % std::size(edges)] : i * 2654435761u;
    narrowImage[i] = uint16_t(image[i] ^ (i >> 3));
  }
  const std::string stem = Folder("single_long") + "/b_";
  TSingleSpooler<uint32_t, uint16_t> narrow(stem, n);
  ASSERT_TRUE(narrow.SaveImage(0, image.data(), n));
  // The vector ends at n pixels, so the refusal has to come before the pixels are read.
  EXPECT_FALSE(narrow.SaveImage(1, image.data(), n + 1)) << "more pixels than the spooler was made for";
  const std::string bytes = ReadAll(stem + "0000000000.dat");
  ASSERT_EQ(bytes.size(), size_t(n) * 2);
  std::vector<uint16_t> stored(n);
  std::memcpy(stored.data(), bytes.data(), bytes.size());
  for (uint32_t i = 0; i < n; ++i)
    ASSERT_EQ(stored[i], image[i] > 65535 ? 65535 : image[i]) << "pixel " << i << " of value " << image[i];
  TSingleSpooler<uint16_t, uint32_t> wide(stem + "w", n);
  ASSERT_TRUE(wide.SaveImage(0, narrowImage.data(), n));
  const std::string wideBytes = ReadAll(stem + "w0000000000.dat");
  ASSERT_EQ(wideBytes.size(), size_t(n) * 4);
  std::vector<uint32_t> widened(n);
  std::memcpy(widened.data(), wideBytes.data(), wideBytes.size());
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(widened[i], narrowImage[i]) << "pixel " << i;
}

TEST(QueueCopy, CopiesEveryByteOfAnyLengthAndPlaceAndNothingElse) {
  // Lengths about the size from which the copy streams past the caches, with the destination and
  // the source off the 64-byte lines by different amounts; guard bytes on both sides of the
  // destination stay as they were.
  constexpr size_t kStream = size_t{4} << 20;
  const size_t lengths[] = {0, 1, 63, 64, 4095, kStream - 1, kStream, kStream + 1, kStream + 63, kStream + 4097};
  // The destination's offset comes first, the source's second.
  const size_t offsets[][2] = {{0, 0}, {1, 0}, {0, 1}, {15, 48}, {63, 17}, {32, 32}};
  const size_t guard = 128;
  // At the largest length and a destination offset of 63 there are still more than 128 guard bytes
  // behind the copy.
  std::vector<uint8_t> source(kStream + 4097 + 64), dest(kStream + 4097 + 64 + 2 * guard);
  // The product alone repeats every 256 bytes. The second term changes it every 4096, so a block
  // copied from a neighbouring page does not compare equal.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + (i >> 12));
  for (const size_t length : lengths) {
    for (const auto &off : offsets) {
      // Filled afresh for each case, or bytes from the case before could hide a gap in the copy or
      // a write into the guards.
      std::fill(dest.begin(), dest.end(), uint8_t{0xA5});
      uint8_t *out = dest.data() + guard + off[0];
      const uint8_t *in = source.data() + off[1];
      QueueCopy(out, in, length);
      ASSERT_EQ(std::memcmp(out, in, length), 0) << length << " bytes at offsets " << off[0] << ", " << off[1];
      // Checks everything before and after the copied range. For length 0 the two ranges together
      // are the whole buffer.
      const bool untouched = std::all_of(dest.data(), out, [](uint8_t b) { return b == 0xA5; }) &&
                             std::all_of(out + length, dest.data() + dest.size(), [](uint8_t b) { return b == 0xA5; });
      ASSERT_TRUE(untouched) << length << " bytes at offsets " << off[0] << ", " << off[1];
    }
  }
}

TEST(SingleSpooler, ConvertsSeriesOfImagesOfManyPiecesInOrder) {
  // One spooler per width through images one after another: more pieces than the conversion's
  // ring holds, fewer than the image before, one piece and a short tail, a single pixel, so that
  // every image's file holds its own pixels in order, never a piece of the image before.
  const uint32_t piece = 32768, room = 41 * piece + 17;
  const uint32_t sizes[] = {room, 3 * piece + 1, room, piece, piece + 1, 1, 2 * piece, room - 8};
  const std::string stem = Folder("single_series") + "/s_";
  // Both are made for the largest image and reused throughout, so pieces of a longer image may
  // still lie in their buffers when a shorter one is written.
  TSingleSpooler<uint32_t, uint16_t> narrow(stem, room);
  TSingleSpooler<uint16_t, uint32_t> wide(stem + "w", room);
  std::vector<uint32_t> image(room);
  std::vector<uint16_t> small(room);
  for (uint32_t k = 0; k < std::size(sizes); ++k) {
    const uint32_t n = sizes[k];
    for (uint32_t i = 0; i < n; ++i) {
      // One pixel in five lies above 65535 and must saturate; the others fit. Both the place of
      // the bright ones and the values of the rest depend on k, so leftovers of another image
      // differ.
      image[i] = (i + k * 977) % 5 == 0 ? 65536u + i : (i * 31 + k * 7) % 65536;
      small[i] = uint16_t(i * 13 + k);
    }
    ASSERT_TRUE(narrow.SaveImage(k, image.data(), n)) << "image " << k;
    ASSERT_TRUE(wide.SaveImage(k, small.data(), n)) << "image " << k;
    char number[16];
    std::snprintf(number, sizeof number, "%010u.dat", k);
    const std::string narrowBytes = ReadAll(stem + number), wideBytes = ReadAll(stem + "w" + number);
    ASSERT_EQ(narrowBytes.size(), size_t(n) * 2) << "image " << k;
    ASSERT_EQ(wideBytes.size(), size_t(n) * 4) << "image " << k;
    std::vector<uint16_t> stored(n);
    std::vector<uint32_t> widened(n);
    std::memcpy(stored.data(), narrowBytes.data(), narrowBytes.size());
    std::memcpy(widened.data(), wideBytes.data(), wideBytes.size());
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(stored[i], std::min<uint32_t>(image[i], 65535)) << "image " << k << " pixel " << i;
      ASSERT_EQ(widened[i], small[i]) << "image " << k << " pixel " << i;
    }
  }
  EXPECT_EQ(narrow.GetNumberImages(), std::size(sizes));
}

// ---- dispatch ---------------------------------------------------------------------------------

// A leaf that writes slowly and keeps what it was given.
template <class T>
class SlowLeaf : public TLegacySpooler<T> {
 public:
  // The sleep lies outside the lock, so HasImage does not wait for the slow part of a write. An
  // index in fail is refused without storing anything.
  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::lock_guard<std::mutex> g(lock);
    if (fail.count(index)) return false;
    // Grows but does not shrink. Skipped or failed indexes below the highest one stay as empty
    // vectors, which HasImage reports as absent.
    images.resize(std::max<size_t>(images.size(), index + 1));
    images[index].assign(data, data + pixels);
    return true;
  }
  // The leaf answers no reads and reports no images, so what a dispatch returns for those while
  // this leaf is behind it comes from the dispatch itself.
  bool GetImageSize(uint32_t, uint32_t *) override { return false; }
  bool HasImage(uint32_t index) override {
    std::lock_guard<std::mutex> g(lock);
    return index < images.size() && !images[index].empty();
  }
  bool LoadImage(uint32_t, T *, uint32_t) override { return false; }
  void GetPath(char *dest) override { dest[0] = 0; }
  void Finish() override { ++finishes; }
  uint32_t GetNumberImages() override { return 0; }
  void Reset() override {}

  // Guards images, which the worker writes and the test's thread reads.
  std::mutex lock;
  std::vector<std::vector<T>> images;
  std::set<uint32_t> fail;
  std::atomic<int> finishes{0};
};

TEST(SpoolerDispatch, ASlowLeafBehindARingOfFourSlotsGetsEveryImageWhole) {
  TSpoolerDispatchThread<uint32_t> worker;
  ASSERT_TRUE(worker.started());
  SlowLeaf<uint32_t> leaf;
  TSpoolLossCounter losses;
  const uint32_t pixels = 512, images = 100;
  // Declared after the leaf, the worker and the loss counter, so it is destroyed before the things
  // it points to.
  TSpoolerDispatch<uint32_t> dispatch(&leaf, &worker, 20, pixels, &losses);
  std::vector<uint32_t> ring(4 * pixels);
  for (uint32_t i = 0; i < images; ++i) {
    // The slot is refilled after four images, while the leaf needs at least 300 microseconds for
    // each. SaveImage must have taken its own copy before it returns, or late writes would store a
    // newer image's pixels.
    uint32_t *slot = ring.data() + (i % 4) * pixels;
    for (uint32_t p = 0; p < pixels; ++p) slot[p] = i * 10000 + p;
    ASSERT_TRUE(dispatch.SaveImage(i, slot, pixels));
    uint32_t back[512];
    // The queue is asked before the leaf: an image may be written between the two calls, and the
    // other order could then miss it in both places.
    EXPECT_TRUE(dispatch.LoadImage(i, back, pixels) || leaf.HasImage(i));
  }
  EXPECT_EQ(dispatch.GetNumberImages(), images);
  dispatch.Finish();
  EXPECT_EQ(leaf.finishes.load(), 1);
  // Read without the leaf's lock, which relies on Finish returning after the queue has been
  // written out.
  ASSERT_EQ(leaf.images.size(), images);
  for (uint32_t i = 0; i < images; ++i) {
    ASSERT_EQ(leaf.images[i].size(), pixels);
    EXPECT_EQ(leaf.images[i][0], i * 10000) << "image " << i << " holds another's pixels";
    EXPECT_EQ(leaf.images[i][pixels - 1], i * 10000 + pixels - 1);
  }
  EXPECT_EQ(losses.Count(), 0u);
}

TEST(SpoolerDispatch, FailedWritesAreCountedAndReportedOncePerSeries) {
  TSpoolerDispatchThread<uint16_t> worker;
  SlowLeaf<uint16_t> leaf;
  leaf.fail = {2, 5};
  // Static so that the lambda can use it without a capture. It is set to 0 again because a static
  // keeps its value when the test is repeated in one process.
  static std::atomic<int> posts{0};
  posts = 0;
  TSpoolLossCounter losses({[](void *) { ++posts; }, nullptr});
  TSpoolerDispatch<uint16_t> dispatch(&leaf, &worker, 20, 8, &losses);
  uint16_t px[8] = {};
  // SaveImage succeeds for images 2 and 5 as well: it reports the queuing, and the leaf refuses
  // them later on the worker.
  for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(dispatch.SaveImage(i, px, 8));
  EXPECT_FALSE(dispatch.SaveImage(8, px, 9)) << "more than a queue buffer holds";
  dispatch.Finish();
  // Images 2 and 5, failed by the leaf, and image 8, refused at the queue. The three losses lead
  // to a single post.
  EXPECT_EQ(losses.Count(), 3u);
  EXPECT_EQ(posts.load(), 1);
  dispatch.Reset();
  EXPECT_EQ(dispatch.GetNumberImages(), 0u);
  EXPECT_EQ(losses.Count(), 0u);
  // Index 2 is still in the leaf's fail set, so this write fails too. Reset has cleared the count
  // and allows one more report.
  ASSERT_TRUE(dispatch.SaveImage(2, px, 8));
  dispatch.Finish();
  EXPECT_EQ(posts.load(), 2) << "once more for the new series";
}

TEST(SpoolerDispatch, ResetDiscardsWhatIsQueued) {
  TSpoolerDispatchThread<uint32_t> worker;
  SlowLeaf<uint32_t> leaf;
  TSpoolLossCounter losses;
  TSpoolerDispatch<uint32_t> dispatch(&leaf, &worker, 20, 64, &losses);
  std::vector<uint32_t> px(64, 1);
  // Writing all 20 takes at least 6 milliseconds, so the reset comes while most of them are still
  // queued.
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(dispatch.SaveImage(i, px.data(), 64));
  dispatch.Reset();
  EXPECT_EQ(dispatch.GetNumberImages(), 0u);
  // This count has to be final. If Reset returned with a write still in hand, the image would
  // reach the leaf after this and change the size.
  const size_t written = [&] {
    std::lock_guard<std::mutex> g(leaf.lock);
    return leaf.images.size();
  }();
  // More than three times the 6 milliseconds that the leaf's sleeps would add up to for the whole
  // old series.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> g(leaf.lock);
  EXPECT_EQ(leaf.images.size(), written) << "nothing of the old series is written after the reset";
  EXPECT_LT(written, 20u);
}

// ---- compressor -------------------------------------------------------------------------------

TEST(SpoolCompressor, KeyAndDifferenceImagesReadBackThroughTheSpool) {
  const std::string folder = platform::TempFolder() + "compressed";
  const uint32_t n = 100;
  TMultiSpooler<uint8_t> leaf(folder, 1 << 20, 10, 20);
  TSpoolCompressor<uint32_t> compressor(&leaf, n, 51);
  std::vector<uint32_t> image(n);
  for (uint32_t i = 0; i < 16; ++i) {
    if (i == 4) continue;  // dropped: image 5 is stored as a key image
    for (uint32_t p = 0; p < n; ++p) image[p] = 1000 * i + p * p;
    ASSERT_TRUE(compressor.SaveImage(i, image.data(), n));
  }
  // A second compressor on the same leaf, with no memory of what was encoded, so it has to rebuild
  // the pixels from the stored records.
  TSpoolCompressor<uint32_t> reader(&leaf, n, 1);
  std::vector<uint32_t> back(n);
  // The same image twice, then back to the key image after the gap, back to the first image, and
  // forward to the last, so reading cannot rely on going in order.
  for (uint32_t i : {13u, 13u, 5u, 0u, 15u}) {
    ASSERT_TRUE(reader.LoadImage(i, back.data(), n)) << i;
    // Pixel 7 is 1000 * i + 7 * 7.
    EXPECT_EQ(back[7], 1000 * i + 49) << i;
  }
  EXPECT_FALSE(reader.LoadImage(4, back.data(), n));
  EXPECT_FALSE(reader.LoadImage(3, back.data(), n - 1)) << "a destination too small";
}

// The compressed chain as the library builds it: the producer's queue of copies in front, the
// encoding on its worker, the records queued to the byte worker. The producer refills a ring of
// four slots at once and a host thread reads images back while the series flows; every image
// decodes to its own pixels.
TEST(SpoolCompressor, EncodedOnTheWorkerBehindTheProducersQueue) {
  const std::string folder = platform::TempFolder() + "compressed_queue";
  const uint32_t n = 4096, images = 64;
  TSpoolerDispatchThread<uint16_t> worker;
  TSpoolerDispatchThread<uint8_t> bytesWorker;
  ASSERT_TRUE(worker.started() && bytesWorker.started());
  TSpoolLossCounter losses;
  // The chain is built from the leaf upwards: front hands pixels to the compressor, which hands
  // records to bytes, which hands them to the leaf. Destruction runs the other way, so no part
  // outlives the one it writes to.
  TMultiSpooler<uint8_t> leaf(folder, 1 << 20, 10, images);
  TSpoolerDispatch<uint8_t> bytes(&leaf, &bytesWorker, 10, 0, &losses);
  TSpoolCompressor<uint16_t> compressor(&bytes, n, 11);
  TSpoolerDispatch<uint16_t> front(&compressor, &worker, 20, n, &losses);
  // Images that share a ring slot differ by 4 * 37 = 148 in each pixel, so one encoded after its
  // slot was refilled is noticed.
  auto pixel = [](uint32_t i, uint32_t p) { return uint16_t((i * 37 + p * 3 + (p / 64) * 11) % 60000); };
  std::atomic<bool> done{false};
  // The host thread counts wrong pixels here, and the main thread checks the count after the join.
  std::atomic<uint32_t> readWrong{0};
  std::thread host([&] {
    std::vector<uint16_t> back(n);
    while (!done.load()) {
      const uint32_t have = front.GetNumberImages();
      // Asks for the newest image, wherever in the chain it is at that moment. A failed load is
      // passed over; wrong pixels are what counts.
      if (have > 0 && front.LoadImage(have - 1, back.data(), n))
        for (uint32_t p = 0; p < n; p += 97)
          if (back[p] != pixel(have - 1, p)) ++readWrong;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::vector<uint16_t> ring(4 * n);
  for (uint32_t i = 0; i < images; ++i) {
    uint16_t *slot = ring.data() + (i % 4) * n;
    for (uint32_t p = 0; p < n; ++p) slot[p] = pixel(i, p);
    ASSERT_TRUE(front.SaveImage(i, slot, n));
  }
  // done is set after Finish, so the host goes on reading while the queues are written out as
  // well.
  front.Finish();
  done = true;
  host.join();
  EXPECT_EQ(losses.Count(), 0u);
  EXPECT_EQ(readWrong.load(), 0u);
  std::vector<uint16_t> back(n);
  for (uint32_t i = 0; i < images; ++i) {
    ASSERT_TRUE(front.LoadImage(i, back.data(), n)) << i;
    for (uint32_t p = 0; p < n; ++p) ASSERT_EQ(back[p], pixel(i, p)) << "image " << i << " pixel " << p;
  }
}


// A large image is encoded in parts on several threads; the record must be the one the codec makes
// of the whole image, byte for byte, for key and difference images, a short last block, extreme
// values that widen a block to the type's full width, and flat blocks of width 0. A part's copy of
// its pixels is the next image's reference, so a wrong copy shows in the next record.
template <class T>
void ExpectPartedRecordsAreWholeRecords() {
  constexpr uint32_t kPart = TSpoolCompressor<T>::kMinPartPixels;
  const uint32_t top = std::numeric_limits<T>::max();
  // Exactly two parts; three parts and a short block of 17; four parts, three blocks and a lone
  // pixel; and five whole parts.
  for (const uint32_t n : {2 * kPart, 3 * kPart + 17, 4 * kPart + 3 * 64 + 1, 5 * kPart}) {
    SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << "-bit, " << n << " pixels");
    SlowLeaf<uint8_t> leaf;
    TSpoolCompressor<T> compressor(&leaf, n, 2);
    // On a machine with one hardware thread the image may be encoded whole, and the comparison
    // below still applies.
    if (std::thread::hardware_concurrency() > 1)
      EXPECT_GT(compressor.PartCount(), 1u) << "the image is not encoded in parts";
    std::vector<std::vector<T>> images(11, std::vector<T>(n));
    std::mt19937 random(n);
    for (uint32_t i = 0; i < images.size(); ++i)
      for (uint32_t p = 0; p < n; ++p) {
        // The kind of content changes from block to block with a period of 7, so neighbouring
        // blocks differ in width and a part joined at the wrong place shifts all that follows.
        const uint32_t block = p / 64;
        T v;
        // Flat blocks hold 1000 in every image, so their differences are 0 and the width is 0 in
        // key and difference images alike. The alternating blocks swap 0 and top from one image to
        // the next, so their differences reach both +top and -top.
        if (block % 7 == 0) v = T(1000);                                   // flat
        else if (block % 7 == 1) v = (p + i) % 2 ? T(top) : T(0);          // the widest difference
        else if (block % 7 == 2) v = T(top - (random() % 4));              // at the top
        else v = T((p * 3 + i * 101 + random() % 50) & top);
        images[i][p] = v;
      }
    std::vector<uint8_t> expected(size_t(TSpoolCompressor<T>::BufferBytes(n)));
    // Encodes each image in one piece as the yardstick for the record the compressor sends to the
    // leaf.
    TSpoolBlockCodec whole(n);
    int last = -1;
    for (uint32_t i = 0; i < images.size(); ++i) {
      if (i == 3) continue;  // dropped: image 4 is a key image
      ASSERT_TRUE(compressor.SaveImage(i, images[i].data(), n));
      // A difference needs the image directly before it to have been saved, and falls at no
      // multiple of the key interval. For image 4 last is still 2, not 3, so a key record is
      // expected; image 5 may be a difference again.
      const bool difference = i % TSpoolCompressor<T>::kKeyInterval != 0 && last == int(i) - 1;
      const size_t bytes = whole.Compress(images[i].data(), n, expected.data(), difference ? images[i - 1].data() : nullptr);
      // The size is asserted first, because the comparison below reads that many bytes from the
      // leaf's copy.
      ASSERT_EQ(leaf.images[i].size(), bytes) << "image " << i;
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + bytes, leaf.images[i].begin())) << "image " << i;
      last = int(i);
    }
  }
}

TEST(SpoolCompressor, AnImageEncodedInPartsIsTheRecordOfTheWholeImage) {
  ExpectPartedRecordsAreWholeRecords<uint16_t>();
  ExpectPartedRecordsAreWholeRecords<uint32_t>();
}

}  // namespace
