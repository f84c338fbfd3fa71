// The additional-data store over the controller's internal bus on a simulated ProductID 17 head
// (four 64 KiB EEPROMs behind device 47): the memory's layout byte for byte, transfers split at the
// EEPROMs' ends, the field list, named pattern files through the plain, caching and compressing
// layers, and hostile memories and failed writes.
#include "head/additional_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/nivra_exception.h"
#include "head/usb_head_rig.h"

namespace qpcam {
namespace {

using testing::SimControl;
using testing::UsbHeadRig;

using Bytes = std::vector<uint8_t>;

TByteBuffer Buffer(const std::string &text) { return TByteBuffer(text.data(), uint32_t(text.size())); }
// Of and Text both copy by pointer and size, so zero bytes inside a buffer survive the comparison.
// Buffer takes its length from the string in the same way and adds no terminating zero.
Bytes Of(const TByteBuffer &b) { return Bytes(b.data(), b.data() + b.size()); }
std::string Text(const TByteBuffer &b) { return std::string(reinterpret_cast<const char *>(b.data()), b.size()); }
void Append(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

// The rig's list names the four EEPROMs in memory order. Every test builds its own rig first, so
// that the bus and the list outlive the layers that are given pointers to them.
struct StoreRig : UsbHeadRig {
  StoreRig() : UsbHeadRig(17, "") {}
  // The memory as the controller's re-initialisation leaves it.
  void Initialise() {
    // The device layer is used on its own here because TAdditionalData refuses to be constructed
    // until the version stands in the memory. The two zero bytes at logical offset 0 are the end
    // mark of an empty field list.
    TAdditionalDataEEPROM eeprom(&i2c(), &list);
    ASSERT_EQ(eeprom.Write(0, TByteBuffer(2)), 0u);
    ASSERT_EQ(eeprom.SetVersion(0x10001), 0u);
  }
  // The memory from physical offset 0 across the EEPROMs.
  Bytes Memory(uint32_t offset, uint32_t length) {
    Bytes out;
    for (uint32_t i = 0; i < length; ++i) {
      // Offsets here are physical, four higher than the logical offsets of the device layer, whose
      // first four bytes hold the version. The quotient picks the EEPROM and the remainder the
      // byte in it: 65,536 gives list[1], device 83, byte 0. An offset of 4 * 65,536 or more would
      // index past the list.
      const uint32_t p = offset + i;
      out.push_back(Eeprom(list[p / 65536].Address, p % 65536, 1)[0]);
    }
    return out;
  }
  void SetMemory(uint32_t offset, const Bytes &bytes) {
    // Writes through the simulator, not through the layers under test, so a test can plant bytes
    // that those layers would refuse to store.
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint32_t p = offset + uint32_t(i);
      SetEeprom(list[p / 65536].Address, p % 65536, {bytes[i]});
    }
  }
  TEepromInfoList list = {{82, 65536}, {83, 65536}, {86, 65536}, {87, 65536}};
};

// The whole stack, built as the controller builds it.
struct Stack {
  // Each layer takes the address of the one before it, and members are built in the order of their
  // declaration, so the declarations below must stay in this order. TAdditionalData reads the
  // version and the list as it is built: without Initialise() on the rig, this constructor throws.
  explicit Stack(StoreRig &rig)
      : eeprom(&rig.i2c(), &rig.list), data(&eeprom), files(&data), plain(&files), cache(&plain), compress(&cache) {}
  TAdditionalDataEEPROM eeprom;
  TAdditionalData data;
  TAdditionalDataPatternFile files;
  TAdditionalDataPatternFileDecorator plain;
  TAdditionalDataPatternFileCache cache;
  TAdditionalDataPatternFileCompress compress;
};

// Turns the exception into text with its code in brackets, as in "... is invalid (100)", so that
// one string comparison checks both. An exception of another type is not caught here and fails the
// test.
template <typename F>
std::string Thrown(F make) {
  try {
    make();
  } catch (const TNivraException &e) {
    return std::string(e.what()) + " (" + std::to_string(e.code()) + ")";
  }
  return "nothing thrown";
}

TEST(AdditionalData, ConstructorsRefuseWhatTheyCannotWorkOn) {
  StoreRig rig;
  // Three bytes are fewer than the four the version takes, so the tiny list is refused for its
  // size just as the empty one is.
  const TEepromInfoList none, tiny = {{82, 3}};
  struct Case {
    const char *name;
    // A plain function pointer, so the outer lambdas cannot capture anything; the rig and the two
    // lists reach them as arguments.
    std::string (*make)(StoreRig &, const TEepromInfoList &, const TEepromInfoList &);
    std::string expected;
  } cases[] = {
      {"no I2C access", [](StoreRig &, const TEepromInfoList &n, const TEepromInfoList &) {
         return Thrown([&] { TAdditionalDataEEPROM e(nullptr, &n); });
       }, "TAdditionalDataEEPROM parameter (i2cInterface) is invalid (100)"},
      {"no list", [](StoreRig &r, const TEepromInfoList &, const TEepromInfoList &) {
         return Thrown([&] { TAdditionalDataEEPROM e(&r.i2c(), nullptr); });
       }, "TAdditionalDataEEPROM parameter (EepromInfoList) is invalid (100)"},
      {"an empty list", [](StoreRig &r, const TEepromInfoList &n, const TEepromInfoList &) {
         return Thrown([&] { TAdditionalDataEEPROM e(&r.i2c(), &n); });
       }, "TAdditionalDataEEPROM parameter (EepromInfoList) invalid size (100)"},
      {"a first EEPROM of three bytes", [](StoreRig &r, const TEepromInfoList &, const TEepromInfoList &t) {
         return Thrown([&] { TAdditionalDataEEPROM e(&r.i2c(), &t); });
       }, "TAdditionalDataEEPROM parameter (EepromInfoList) invalid size (100)"},
      {"no device", [](StoreRig &, const TEepromInfoList &, const TEepromInfoList &) {
         return Thrown([&] { TAdditionalData d(nullptr); });
       }, "TAdditionalData parameter (AdditionalDataDevice) is invalid (100)"},
      {"a memory that is not version 1.1", [](StoreRig &r, const TEepromInfoList &, const TEepromInfoList &) {
         // This test never calls Initialise(), so the memory does not hold version 1.1. The device
         // layer is built outside Thrown because it must succeed: only the field list checks the
         // version.
         TAdditionalDataEEPROM e(&r.i2c(), &r.list);
         return Thrown([&] { TAdditionalData d(&e); });
       }, "TAdditionalData invalid version information (5)"},
      {"no store", [](StoreRig &, const TEepromInfoList &, const TEepromInfoList &) {
         return Thrown([&] { TAdditionalDataPatternFile f(nullptr); });
       }, "TAdditionalDataPatternFile parameter (AdditionalData) is invalid (100)"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.make(rig, none, tiny), c.expected) << c.name;
}

TEST(AdditionalData, ReinitialisedMemoryHoldsTheVersionAndAnEmptyList) {
  StoreRig rig;
  rig.Initialise();
  // Two little-endian words of 1 are the version, the next two zero bytes are the end mark, and
  // the 0xFF bytes after them are erased memory that nothing has written.
  EXPECT_EQ(rig.Memory(0, 8), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
  Stack stack(rig);
  EXPECT_EQ(stack.data.GetNumberFields(), 0);
  uint16_t first = 0, second = 0;
  EXPECT_EQ(stack.eeprom.GetVersion(first, second), 0u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(rig.Get("WriteProtected"), 1) << "device 47 protects the EEPROMs again";
}

TEST(AdditionalData, TransfersSplitAtTheEepromsEnds) {
  StoreRig rig;
  TAdditionalDataEEPROM eeprom(&rig.i2c(), &rig.list);
  EXPECT_EQ(eeprom.totalSize(), 4u * 65536);
  // Logical offset plus 4 is the physical one. Six bytes from 65,530 begin at 65,534, so two land
  // in the first EEPROM and four in the second. totalSize() counts the version bytes too, which
  // makes 4 * 65,536 - 5 the last usable logical offset.
  struct Case {
    const char *name;
    uint32_t offset;
    Bytes bytes;
    uint32_t physical;  // where they land
  } cases[] = {
      {"across the end of the first EEPROM", 65530, {1, 2, 3, 4, 5, 6}, 65534},
      {"logical 65,532 is the first byte of the second", 65532, {7}, 65536},
      {"the last byte of the first, alone", 65531, {8}, 65535},
      {"across the second and third", 2 * 65536 - 6, {9, 10, 11, 12}, 2 * 65536 - 2},
      {"the very last byte", 4 * 65536 - 5, {13}, 4 * 65536 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eeprom.Write(c.offset, TByteBuffer(c.bytes.data(), uint32_t(c.bytes.size()))), 0u);
    // The rig reads at the physical offset without the device layer. A wrong split that Write and
    // Read had in common would pass the read-back below but fail here.
    EXPECT_EQ(rig.Memory(c.physical, uint32_t(c.bytes.size())), c.bytes);
    TByteBuffer back(uint32_t(c.bytes.size()));
    EXPECT_EQ(eeprom.Read(c.offset, back), 0u);
    EXPECT_EQ(Of(back), c.bytes);
  }
  // Each chunk opens and closes the protection: the crossing write took two.
  SimControl::Get().clearTrace(0);
  // The trace is cleared first so that it holds this write alone. For each chunk {0, 0} opens
  // device 47 and {0, 255} closes it again, hence four records for the chunks of two and four
  // bytes.
  eeprom.Write(65530, TByteBuffer(6));
  const auto writes = SimControl::Get().I2CWrites();
  const std::vector<SimControl::I2CWriteRecord> protect = {
      {47, {0, 0}}, {47, {0, 255}}, {47, {0, 0}}, {47, {0, 255}}};
  EXPECT_EQ(writes, protect);
  // 4 * 65,536 - 4 is the logical size, so even one byte there is too many. 0xFFFFFFF0 + 32 wraps
  // to 16 in 32 bits, which a check of the plain sum would let through. Result 2 stands for the
  // range, 3 for the empty buffer.
  struct Refused {
    const char *name;
    uint32_t offset, size, result;
  } refused[] = {
      {"one byte past the memory", 4 * 65536 - 4, 1, 2},
      {"an offset far past it", 0xFFFFFFF0u, 32, 2},
      {"an empty buffer", 0, 0, 3},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.name);
    SimControl::Get().clearTrace(0);
    TByteBuffer buffer(r.size);
    EXPECT_EQ(eeprom.Read(r.offset, buffer), r.result);
    EXPECT_EQ(eeprom.Write(r.offset, buffer), r.result);
    EXPECT_EQ(SimControl::Get().Trace().size(), 0u) << "no I2C traffic";
  }
}

TEST(AdditionalData, PatternFilesLieInTheMemoryByteForByte) {
  StoreRig rig;
  rig.Initialise();
  {
    Stack stack(rig);
    EXPECT_EQ(stack.files.Store(Buffer("a.pat"), Buffer("hello")), 0u);
  }
  // After the version come a field header of type 1, a second word of 1 and the length 37, which
  // is the 32-byte name plus the five bytes of "hello". The name is five characters and 27 zeros,
  // and the last two zero bytes end the list.
  Bytes golden = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 37, 0, 0, 0};
  Append(golden, "a.pat");
  golden.resize(golden.size() + 27, 0);
  Append(golden, "hello");
  golden.insert(golden.end(), {0x00, 0x00});
  EXPECT_EQ(rig.Memory(0, uint32_t(golden.size())), golden);

  // The compressor's form under the name, read back through both layers of a fresh stack.
  std::string contents;
  // Each row is six bytes, so the contents are 2,400 bytes, or 0x0960, and the header below must
  // hold 0x60, 0x09, 0, 0. The expected header takes two bytes from the size, so the contents have
  // to stay below 65,536 bytes.
  for (int i = 0; i < 400; ++i) contents += "ROW " + std::to_string(i % 7) + "\n";
  {
    Stack stack(rig);
    EXPECT_EQ(stack.compress.Store(Buffer("b.pat"), Buffer(contents)), 0u);
  }
  // The cache of the stack that stored the file would answer from its own copy. A new stack starts
  // with an empty cache and has to read the EEPROMs.
  Stack fresh(rig);
  ASSERT_EQ(fresh.data.GetNumberFields(), 2);
  TByteBuffer loaded, raw;
  EXPECT_EQ(fresh.compress.Load(Buffer("b.pat"), loaded), 0u);
  EXPECT_EQ(Text(loaded), contents);
  EXPECT_EQ(fresh.files.Load(Buffer("b.pat"), raw), 0u);
  // Guards the eight-byte header slice and the subtraction for avail_in below, which would wrap on
  // a shorter buffer.
  ASSERT_GT(raw.size(), 8u);
  const Bytes lz = Of(raw);
  EXPECT_EQ(Bytes(lz.begin(), lz.begin() + 8),
            (Bytes{'L', 'Z', 1, 0, uint8_t(contents.size()), uint8_t(contents.size() >> 8), 0, 0}));
  EXPECT_LT(raw.size(), contents.size() / 4) << "the contents are deflated";
  // The stream after the header is raw deflate: no zlib header, no checksum.
  std::string inflated(contents.size(), '\0');
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate with a window of 32 KiB. With a positive
  // value, inflate would look for a zlib header and fail on this stream.
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = raw.data() + 8;
  z.avail_in = raw.size() - 8;
  z.next_out = reinterpret_cast<Bytef *>(inflated.data());
  z.avail_out = uInt(inflated.size());
  // The output has exactly the size of the contents, so Z_STREAM_END means the stream ends within
  // that length. No input left over shows that no checksum or padding follows it.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  EXPECT_EQ(inflated, contents);
  std::vector<TByteBuffer> names;
  EXPECT_EQ(fresh.compress.ListNames(names), 0u);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].size(), 32u);
  // Reading the name as a C string works because "b.pat" is padded with zeros to 32 bytes. A name
  // that fills all 32 would have no terminator and would need its length instead.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(names[1].data())), "b.pat");
}

TEST(AdditionalData, NamesAndContentsAreChecked) {
  StoreRig rig;
  rig.Initialise();
  Stack stack(rig);
  const std::string name32(32, 'n');
  // Store and Load share their codes: 2 for a name that is empty or longer than 32 bytes, 3 for
  // empty contents, 4 for a name not found. Empty contents store nothing, so loading that name
  // afterwards gives 4. Exactly 32 bytes is the longest name and leaves no room for a zero.
  struct Case {
    const char *name;
    IAdditionalDataPatternFile *layer;
    std::string file, contents;
    uint32_t store, load;
  } cases[] = {
      {"a 33-byte name", &stack.files, std::string(33, 'n'), "x", 2, 2},
      {"an empty name", &stack.compress, "", "x", 2, 2},
      {"empty contents", &stack.files, "e.pat", "", 3, 4},
      {"empty contents through the compressor", &stack.compress, "e.pat", "", 3, 4},
      {"a name of exactly 32 bytes", &stack.compress, name32, "thirty-two", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.layer->Store(Buffer(c.file), Buffer(c.contents)), c.store);
    TByteBuffer out;
    EXPECT_EQ(c.layer->Load(Buffer(c.file), out), c.load);
  }
  TByteBuffer out;
  EXPECT_EQ(stack.compress.Load(Buffer("never.pat"), out), 4u);
  EXPECT_EQ(stack.files.Load(Buffer("never.pat"), out), 4u);
}

TEST(AdditionalData, AStoredNameTwiceKeepsBothFields) {
  StoreRig rig;
  rig.Initialise();
  Stack stack(rig);
  EXPECT_EQ(stack.compress.Store(Buffer("same.pat"), Buffer("first")), 0u);
  // The second Store appends a field and does not replace the first. The caching layer now holds
  // "second", while a search of the memory from the start meets "first".
  EXPECT_EQ(stack.compress.Store(Buffer("same.pat"), Buffer("second")), 0u);
  TByteBuffer out;
  EXPECT_EQ(stack.compress.Load(Buffer("same.pat"), out), 0u);
  EXPECT_EQ(Text(out), "second") << "the cache of the stack that stored them";
  Stack fresh(rig);
  EXPECT_EQ(fresh.data.GetNumberFields(), 2);
  EXPECT_EQ(fresh.compress.Load(Buffer("same.pat"), out), 0u);
  EXPECT_EQ(Text(out), "first") << "a fresh stack finds the first field";
}

// A field header is eight bytes, little-endian: the type, a word of 1 and a 32-bit length. A
// length of 300,000, or 0x000493E0, becomes E0 93 04 00.
Bytes Field(uint16_t type, uint32_t length) {
  return {uint8_t(type), uint8_t(type >> 8), 1, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
          uint8_t(length >> 24)};
}

TEST(AdditionalData, HostileMemoriesAreRefusedOrBounded) {
  // The next header lies at offset + 8 + length. From offset 0, 0xFFFFFFF8 wraps that to 0, the
  // same field again; 300,000 passes the 262,144 bytes of the memory; 3 * 65,536 stays inside but
  // leads to erased 0xFF bytes, which are no valid header.
  struct Case {
    const char *name;
    Bytes list;  // from logical offset 0
    std::string constructed;
  } cases[] = {
      {"a length that wraps the offset in 32 bits", Field(1, 0xFFFFFFF8u), "TAdditionalData failed to get field header information (5)"},
      {"a field past the memory", Field(1, 300000), "TAdditionalData failed to get field header information (5)"},
      {"a field followed by erased memory", Field(1, 3 * 65536), "TAdditionalData failed to get field header information (5)"},
      {"a field and the end", [] {
         Bytes b = Field(1, 4);
         b.insert(b.end(), {1, 2, 3, 4, 0, 0});
         return b;
       }(), "nothing thrown"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    rig.Initialise();
    // Physical offset 4 is logical 0, so the version stays valid and the end mark is overwritten
    // by the planted list.
    rig.SetMemory(4, c.list);
    TAdditionalDataEEPROM eeprom(&rig.i2c(), &rig.list);
    EXPECT_EQ(Thrown([&] { TAdditionalData data(&eeprom); }), c.constructed);
  }
}

TEST(AdditionalData, HostileCompressedFilesGiveOneBeforeAllocating) {
  auto lz = [](uint16_t magic, uint16_t version, uint32_t length, Bytes stream) {
    Bytes b(8 + stream.size());
    // The words are little-endian, so 0x5A4C lies in the memory as 'L', 'Z'. The 32-bit length of
    // the unpacked contents follows at byte 4 and the stream at byte 8.
    b[0] = uint8_t(magic), b[1] = uint8_t(magic >> 8), b[2] = uint8_t(version), b[3] = uint8_t(version >> 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(length >> (8 * i));
    std::copy(stream.begin(), stream.end(), b.begin() + 8);
    return b;
  };
  // "abc" as a raw deflate stream (one fixed-Huffman block).
  const Bytes abc = {0x4B, 0x4C, 0x4A, 0x06, 0x00};
  // Deflate expands by at most about 1,032 to 1, so five stream bytes cannot give 5,161. The
  // stream unpacks to three bytes, and a stated length of 4 or of 2 is refused alike: the length
  // must match exactly.
  struct Case {
    const char *name;
    Bytes stored;
    uint32_t result;
  } cases[] = {
      {"a good stream", lz(0x5A4C, 1, 3, abc), 0},
      {"a huge length", lz(0x5A4C, 1, 0xFFFFFFF0u, abc), 1},
      {"more than deflate can expand the bytes to", lz(0x5A4C, 1, 1032 * 5 + 1, abc), 1},
      {"a length the stream does not reach", lz(0x5A4C, 1, 4, abc), 1},
      {"a length shorter than the stream", lz(0x5A4C, 1, 2, abc), 1},
      {"another magic", lz(0x5A4D, 1, 3, abc), 1},
      {"another version", lz(0x5A4C, 2, 3, abc), 1},
      {"a header cut short", Bytes{'L', 'Z', 1}, 1},
      {"a broken stream", lz(0x5A4C, 1, 3, {0xFF, 0xFF, 0xFF}), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    rig.Initialise();
    Stack stack(rig);
    // Stored through the plain file layer, so the bytes are not compressed again and the cache
    // above never sees them. The Load below therefore has to parse what lies in the memory.
    ASSERT_EQ(stack.files.Store(Buffer("x.pat"), TByteBuffer(c.stored.data(), uint32_t(c.stored.size()))), 0u);
    TByteBuffer out = Buffer("untouched");
    EXPECT_EQ(stack.compress.Load(Buffer("x.pat"), out), c.result);
    // The buffer was filled beforehand to show that a refused file leaves the caller's contents as
    // they were.
    EXPECT_EQ(Text(out), c.result == 0 ? "abc" : "untouched");
  }
}

TEST(AdditionalData, AFailedChunkLeavesTheEepromsProtectedAndTheListWhole) {
  // The FailEepromWrite value chooses which EEPROM write fails, the first or the second. The
  // NakDevice value is the address that stops answering: 47 for the protection, 82 for the first
  // EEPROM, where this field would go.
  struct Case {
    const char *name;
    const char *key;
    int64_t value;
  } cases[] = {
      {"the EEPROM refuses the chunk", "FailEepromWrite", 1},
      {"the EEPROM refuses a later chunk", "FailEepromWrite", 2},
      {"device 47 does not answer", "NakDevice", 47},
      {"the EEPROM does not answer", "NakDevice", 82},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    rig.Initialise();
    Stack stack(rig);
    ASSERT_EQ(stack.files.Store(Buffer("kept.pat"), Buffer("kept")), 0u);
    const Bytes before = rig.Memory(0, 64);
    rig.Set(c.key, c.value);
    EXPECT_EQ(stack.files.Store(Buffer("lost.pat"), Buffer("lost")), 1u);
    EXPECT_EQ(stack.data.GetNumberFields(), 1);
    // The device must answer again before the memory is read through a new stack. FailEepromWrite
    // can stay set, since the remaining steps only read.
    rig.Set("NakDevice", -1);
    EXPECT_EQ(rig.Get("WriteProtected"), 1) << "device 47 protects them again";
    // 48 bytes are the version (4), the header (8), the name (32) and "kept" (4). The end mark
    // behind them is checked by the fresh stack, which still counts one field.
    EXPECT_EQ(rig.Memory(0, 48), Bytes(before.begin(), before.begin() + 48)) << "the first field is intact";
    Stack fresh(rig);
    TByteBuffer out;
    EXPECT_EQ(fresh.data.GetNumberFields(), 1);
    EXPECT_EQ(fresh.compress.Load(Buffer("kept.pat"), out), 1u) << "stored plain, not in the LZ form";
    EXPECT_EQ(fresh.files.Load(Buffer("kept.pat"), out), 0u);
    EXPECT_EQ(Text(out), "kept");
  }
}

TEST(AdditionalData, ClearForgetsEveryField) {
  StoreRig rig;
  rig.Initialise();
  Stack stack(rig);
  ASSERT_EQ(stack.files.Store(Buffer("a.pat"), Buffer("a")), 0u);
  // Clear writes the end mark at the start of the list and keeps the version, so fields can be
  // added again without another initialisation.
  EXPECT_EQ(stack.data.Clear(), 0u);
  EXPECT_EQ(stack.data.GetNumberFields(), 0);
  EXPECT_EQ(rig.Memory(0, 6), (Bytes{1, 0, 1, 0, 0, 0}));
  TByteBuffer out;
  EXPECT_EQ(stack.data.ReadField(0, out, 0, 0), 5u);
  uint16_t type = 0, id = 0;
  EXPECT_EQ(stack.data.GetFieldInfo(0, type, id), 5u);
  EXPECT_EQ(stack.data.AddField(2, 1, Buffer("x")), 4u);
  EXPECT_EQ(stack.data.AddField(1, 1, TByteBuffer()), 6u);
  // The arguments of ReadField after the buffer are an offset and a length, and length 0 means up
  // to the field's end. In "abcdef", offset 2 with length 3 gives "cde" and offset 4 with length 0
  // gives "ef".
  ASSERT_EQ(stack.data.AddField(1, 7, Buffer("abcdef")), 0u);
  EXPECT_EQ(stack.data.ReadField(0, out, 2, 3), 0u);
  EXPECT_EQ(Text(out), "cde");
  EXPECT_EQ(stack.data.ReadField(0, out, 4, 0), 0u);
  EXPECT_EQ(Text(out), "ef");
  EXPECT_EQ(stack.data.ReadField(0, out, 0, 7), 6u);
  EXPECT_EQ(stack.data.ReadField(0, out, 4, 3), 6u) << "past the field's end";
  // Offset 9 lies behind the six bytes, so there is no rest to read; 6 - 9 in unsigned arithmetic
  // would be a huge length.
  EXPECT_EQ(stack.data.ReadField(0, out, 9, 0), 6u);
}

}  // namespace
}  // namespace qpcam
