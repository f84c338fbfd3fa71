/*
 * Checks the code that turns a head record into an EEPROM image and back, as one image of blocks
 * for USB heads and page by page for PCI. A test usually fills a record from a seed with
 * Randomise, builds the bytes with Image, may patch some of them, and reads them with Parse into a
 * fresh record whose defaults show what was not taken. Writing, reading and writing again shows
 * that both directions agree; offsets worked out by hand catch a mistake that writer and reader
 * share. Randomise and Fields expand the same field table as the record's own tests, so a field
 * added there joins the checks.
 */
#include "head/eeprom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"

namespace qpcam {
namespace {

// ---- A record full of distinct values ------------------------------------------------------

template <class T>
void RandomiseElements(T *values, size_t count, std::mt19937 &random) {
  // The element type picks the kind of value, so one helper serves numbers, single characters and,
  // through RandomiseArray, flattened arrays.
  for (size_t i = 0; i < count; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      // Gives multiples of 0.125 from -1250 to 1250. These are exact in binary and never NaN, so
      // the tests may compare floats with == after a round trip.
      values[i] = static_cast<T>(static_cast<int>(random() % 20001) - 10000) / 8;
    } else if constexpr (std::is_same_v<T, char>) {
      // Letters only, hence no terminator: a text kept in a plain char array has none until
      // Randomise puts one in.
      values[i] = static_cast<char>('a' + random() % 26);
    } else {
      // The cast keeps the low bits that fit the type, so wide integers get values their EEPROM
      // place may be too narrow for; Randomise trims those afterwards.
      values[i] = static_cast<T>(random());
    }
  }
}

// Takes the array by reference so that its full size is known, whatever the number of dimensions.
template <class A>
void RandomiseArray(A &array, std::mt19937 &random) {
  using Element = std::remove_all_extents_t<A>;
  // Treats the array as one flat run: a float[8][4] has 128 / 4 = 32 elements.
  RandomiseElements(reinterpret_cast<Element *>(&array), sizeof array / sizeof(Element), random);
}

// N must be at least 2, because N - 1 is the divisor when the length is drawn.
template <size_t N>
void RandomText(char (&text)[N], std::mt19937 &random) {
  // Clearing first makes the bytes behind the terminator zero, so whole fields are the same for
  // the same seed.
  std::memset(text, 0, N);
  // Gives 1 to N - 1 characters, never an empty text, which could pass for a default. With N = 10
  // the longest text fills bytes 0 to 8 and leaves byte 9 as terminator.
  const size_t length = 1 + random() % (N - 1);
  for (size_t i = 0; i < length && i + 1 < N; ++i) text[i] = static_cast<char>('A' + random() % 26);
}

// Every field random, then what the format needs to recognise the head set.
void Randomise(EETumaData &r, uint32_t productId, int32_t version, uint8_t outputs, uint32_t seed) {
  // The seed fixes the whole record, so a failing case fails again with the same bytes. The values
  // are drawn in the order of the field table; reordering the table changes the record a seed
  // gives.
  std::mt19937 random(seed);
#define HR_SCALAR(name, type, value) RandomiseElements(&r.name, 1, random);
#define HR_FILL(name, type, dims, value) RandomiseArray(r.name, random);
#define HR_LIST(name, type, dims, ...) RandomiseArray(r.name, random);
#define HR_TEXT(name, size, value) RandomText(r.name, random);
// Expands to nothing, so a pointer field keeps what the constructor gave it; random bits would not
// be a valid pointer.
#define HR_OWNED(name, type)
#include "head/head_record_fields.def"
#undef HR_SCALAR
#undef HR_FILL
#undef HR_LIST
#undef HR_TEXT
#undef HR_OWNED
  // The fixed values have to come after the field table, which has just overwritten every one of
  // these fields with random data.
  std::snprintf(r.MakerTag, sizeof r.MakerTag, "Nivra");
  // Product, version and number of outputs together decide which pages an image has and where they
  // lie.
  r.ProductID = productId;
  r.EPROMVersion = version;
  r.NoSensorOutputs = outputs;
  // Cuts the name to one character, as the random letters carry no terminator of their own.
  for (auto &name : r.ADChannelName) name[1] = '\0';
  // Six characters are what the image has room for: the prefixes of neighbouring channels start
  // six bytes apart, at 203 and 209 of block 1.
  for (auto &prefix : r.PatternPrefix) prefix[6] = '\0';
  r.TempRateControlEnable &= 1;
  // Gives 2 to 25, the counts for which the gate table is valid; any other count would make the
  // reader drop the points.
  r.NumberGatePoints = 2 + random() % 24;
  r.PotsVoltagesEnabled = 1;
  // Narrower in the EEPROM than in the record.
  for (uint32_t *narrow : {&r.Cooling, &r.HeadType, &r.DDGAddress, &r.InternalShutter, &r.InternalFan, &r.Fortify,
                           &r.TubeType, &r.DDGType, &r.DeltaX, &r.DeltaY, &r.TemperatureRate,
                           &r.TemperatureCheckInterval})
    *narrow &= 0xFF;
  // Kept as one signed byte, so the value is cut and sign-extended here: 200 becomes -56, which is
  // what comes back from the image.
  r.TemperatureShutdown = static_cast<int8_t>(r.TemperatureShutdown);
  // One byte up to version 18, two from version 19: a gain of 0x12345 is trimmed to 0x45 or to
  // 0x2345.
  for (int32_t &gain : r.IntensifierGain) gain &= version <= 18 ? 0xFF : 0xFFFF;
}

// ---- The fields of the record by name ---------------------------------------------------------

struct TFieldBytes {
  const char *Name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing. The
  // address it returns lies inside the record passed in and lives no longer than that.
  const void *(*Get)(const EETumaData &);
  size_t Size;
  bool Scalar;  // a single value or a text
  // Texts are compared up to their terminator, other values byte for byte.
  bool Text;
};

// Built once from the field table, with the field's own name as text. Owned pointers are left out,
// because their bits say nothing about the EEPROM.
const std::vector<TFieldBytes> &Fields() {
  static const std::vector<TFieldBytes> fields = {
#define HR_SCALAR(name, type, value) \
  {#name, [](const EETumaData &r) -> const void * { return &r.name; }, sizeof(type), true, false},
#define HR_FILL(name, type, dims, value) \
  {#name, [](const EETumaData &r) -> const void * { return &r.name; }, sizeof(EETumaData::name), false, false},
#define HR_LIST(name, type, dims, ...) \
  {#name, [](const EETumaData &r) -> const void * { return &r.name; }, sizeof(EETumaData::name), false, false},
#define HR_TEXT(name, size, value) \
  {#name, [](const EETumaData &r) -> const void * { return r.name; }, size, true, true},
#define HR_OWNED(name, type)
#include "head/head_record_fields.def"
#undef HR_SCALAR
#undef HR_FILL
#undef HR_LIST
#undef HR_TEXT
#undef HR_OWNED
  };
  return fields;
}

// Drops the offset byte that leads the USB buffer, so an index into the result is an EEPROM
// address. Without a state the caller supplies no speed tables to write.
std::vector<uint8_t> Image(const EETumaData &r, const TCameraState *state = nullptr) {
  std::vector<uint8_t> buffer = BuildUsbImage(r, state);
  return std::vector<uint8_t>(buffer.begin() + 1, buffer.end());
}

// The ProductID has to be set before parsing: the image does not hold it, yet the block layout
// depends on it. The parser's result is dropped, so tests that need it call ParseUsbImage
// themselves.
void Parse(EETumaData &r, const std::vector<uint8_t> &image, uint32_t productId) {
  r.ProductID = productId;
  ParseUsbImage(r, image.data(), image.size());
}

// ---- Round trips ----------------------------------------------------------------------------

struct TBand {
  uint32_t productId;
  int32_t version;
  uint8_t outputs;
};

// ProductIDs of every block-count class and product group, at the versions where the format
// changes.
const TBand kBands[] = {
    {1, 3, 1},   {1, 15, 2},  {5, 4, 2},   {5, 14, 2},  {5, 15, 1},  {5, 22, 2},  {5, 28, 2},  {5, 40, 1},
    {7, 15, 2},  {7, 36, 1},  {8, 41, 1},  {9, 12, 2},  {9, 18, 1},  {9, 19, 2},  {9, 20, 2},  {12, 25, 2},
    {13, 21, 2}, {14, 33, 1}, {15, 23, 1}, {15, 26, 2}, {15, 31, 1}, {17, 30, 2}, {17, 37, 1}, {17, 42, 2},
    {18, 40, 2}, {21, 30, 2}, {21, 34, 1}, {21, 43, 1}, {22, 35, 2}, {22, 41, 1}, {22, 43, 2}, {26, 37, 2},
    {26, 42, 1}, {26, 43, 2},
};

// Whatever the record holds, the image of the record read back from an image is that image: the
// reader takes every byte from where the writer put it.
TEST(EepromImage, ReadingAnImageAndWritingItAgainGivesTheSameImage) {
  for (const TBand &band : kBands) {
    SCOPED_TRACE("ProductID " + std::to_string(band.productId) + " version " + std::to_string(band.version) +
                 " outputs " + std::to_string(band.outputs));
    EETumaData written;
    // The seed differs for every product and version pair in the list, for example 515 for
    // ProductID 5 at version 15.
    Randomise(written, band.productId, band.version, band.outputs, band.productId * 100 + band.version);
    const std::vector<uint8_t> image = Image(written);
    // The image is as long as all blocks at 256 bytes, even for versions that use 255 of them: 16
    // blocks give 4096 bytes for ProductID 5.
    ASSERT_EQ(image.size(), UsbBlockCount(band.productId) * 256u);
    // Starts from defaults, so a stored field that the reader misses shows up as a difference in
    // the second image.
    EETumaData read;
    Parse(read, image, band.productId);
    EXPECT_EQ(read.EPROMVersion, band.version);
    const std::vector<uint8_t> again = Image(read);
    // Stops at the first differing byte, whose number leads straight to the block and field; later
    // differences often just follow from it.
    for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(again[i], image[i]) << "image byte " << i;
  }
}

// The single fields (values and texts) that a head of each kind keeps in its EEPROM come back;
// the others keep the fresh record's values.
TEST(EepromImage, EveryStoredFieldComesBack) {
  // The loop below takes each single value or text of the field table and expects it back unless
  // it is named here or in its case. A new field without a place in the EEPROM therefore has to be
  // added to one of these sets.
  const std::set<std::string> kNeverStored = {
      "BaselineCorrection", "BaselineTempCalibration", "ReservedWord", "HellLoopMaster", "GatingTableValid",
      "EepromDeviceAddress", "ProductID", "LegacyStructure", "MessageBuffer"};
  const std::set<std::string> kGater = {"GaterVersion", "MaxRepRate", "MinGateWidth", "MorvalucentEnabled",
                                        "DirectGateEnabled", "TubeDiameter", "GateWidth", "TubeOption",
                                        "Tube_Option", "Photocathode", "Phosphor", "TubeSerial", "TubeType",
                                        "DDGSerial", "DDGType", "DDGVersion", "NoOfExternalOutputs", "GaterPLD",
                                        "MaxHeatSink", "HighHeatSink", "HystHeatSink", "MaxFrontEnd",
                                        "HighFrontEnd", "HystFrontEnd", "NumberGatePoints"};
  const std::set<std::string> kIntensifier9 = {"IntensifierTypeNo", "IntensifierSerialNo", "ANVISPowerSupply",
                                               "LowByteTempOffset", "HighByteTempOffset", "MinMCPDAC", "MaxMCPDAC",
                                               "MinMCPPot", "MaxMCPPot", "TempTripHigh", "TempTripHyst",
                                               "TempTripLow"};
  const std::set<std::string> kColour = {"DeltaX", "DeltaY", "Options", "AutoEMGainLevel", "AutoEMGainWindow",
                                         "AutoEMGainControl"};
  const std::set<std::string> kBigOnly = {
      "InterfaceType", "CameraHeadConfiguration", "TemperatureNumDecimalPoints", "TempDACGetM", "TempDACGetC",
      "TempDACSetM", "TempDACSetC", "ColumnCorrectionEnabled", "TopoutValueEM", "TopoutValueConventional",
      "AdditionalDataEnabled", "TemperatureCircuitVersion", "FanSpeedLow", "FanSpeedHigh",
      "PortsAvailablePerSensorHalf", "PortsDirection", "SensorHighCapacityConfig", "DynamicCDSOffsetEnabled",
      "LowFreqNoiseSuppression", "TimingChipEnabled", "R2HVEnabled", "PreHClockEnabled", "ClockConfigsEnabled",
      "PotsVoltagesEnabled", "MetadataTickInterval"};
  struct Case {
    TBand band;
    // The groups this head does not store. ProductID 15 does not list the gater set, so there the
    // gater fields must come back.
    std::vector<const std::set<std::string> *> absent;
    std::set<std::string> alsoAbsent;
  } cases[] = {
      {{26, 43, 2}, {&kGater, &kIntensifier9, &kColour}, {"Headboard"}},
      {{17, 42, 1}, {&kGater, &kIntensifier9, &kColour}, {"Headboard"}},
      {{15, 31, 2}, {&kIntensifier9, &kColour, &kBigOnly}, {"Headboard"}},
      {{9, 20, 2},
       {&kGater, &kColour, &kBigOnly},
       {"SystemConfig", "InternalFan", "Fortify", "TempRateControlEnable", "TemperatureRate", "TemperatureShutdown",
        "TemperatureCheckInterval"}},
      {{7, 40, 2}, {&kGater, &kIntensifier9, &kBigOnly}, {"Headboard"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("ProductID " + std::to_string(c.band.productId) + " version " + std::to_string(c.band.version));
    EETumaData written;
    Randomise(written, c.band.productId, c.band.version, c.band.outputs, 7 + c.band.productId);
    EETumaData read;
    const EETumaData fresh;
    Parse(read, Image(written), c.band.productId);
    for (const TFieldBytes &field : Fields()) {
      // Arrays are passed over here; the round trip above compares them through their bytes in the
      // image.
      if (!field.Scalar) continue;
      const std::string name = field.Name;
      bool absent = kNeverStored.count(name) > 0 || c.alsoAbsent.count(name) > 0;
      for (const auto *set : c.absent) absent = absent || set->count(name) > 0;
      // An absent field must equal the default, which also catches a reader that fills it from
      // some other field's bytes.
      const EETumaData &expected = absent ? fresh : written;
      if (name == "MetadataTickInterval" && absent) continue;  // read from CrystalSpeed then
      // Parse sets the ProductID itself, and the reader works out GatingTableValid from the number
      // of points, so neither matches the fresh record these names would be compared with.
      if (name == "ProductID" || name == "EepromDeviceAddress" || name == "GatingTableValid") continue;
      const bool same = field.Text ? std::strncmp(static_cast<const char *>(field.Get(read)),
                                                  static_cast<const char *>(field.Get(expected)), field.Size) == 0
                                   : std::memcmp(field.Get(read), field.Get(expected), field.Size) == 0;
      EXPECT_TRUE(same) << name << (absent ? " should keep its value" : " did not come back");
    }
  }
}

// ---- The layout of the block table ---------------------------------------------------------

uint32_t BlockOf(const TEepromFacts &facts, TEepromPage page, uint32_t index = 0) {
  for (const TUsbBlockPlace &p : UsbLayout(facts))
    if (p.Row->Page == page && p.Row->Index == index) return p.Block;
  // Stands for a page this head does not have, and lies above every block number in use. Callers
  // that multiply the result into an address must ask for a page that exists.
  return 999;
}

TEST(EepromImage, BlocksFollowTheTableWithTheirConditions) {
  struct Case {
    const char *name;
    // Given as product, version and outputs, the same order as in TBand.
    TEepromFacts facts;
    TEepromPage page;
    uint32_t index;
    // Counted from 0; 999 means that the page must be missing.
    uint32_t block;
  } cases[] = {
      {"gater of a ProductID 15 head with one output", {15, 26, 1}, TEepromPage::kGater, 0, 11},
      {"its gate table", {15, 26, 1}, TEepromPage::kGateTable, 0, 12},
      {"its intensifier page", {15, 26, 1}, TEepromPage::kIntensifier, 0, 7},
      {"its front-end voltage page", {15, 26, 1}, TEepromPage::kFrontEndVoltage, 0, 8},
      {"its VGA page", {15, 26, 1}, TEepromPage::kVGA, 0, 10},
      {"interface page behind the reserved block", {22, 43, 1}, TEepromPage::kInterface, 0, 13},
      {"reserved block of one output from version 41", {22, 43, 1}, TEepromPage::kReserved, 0, 7},
      {"no reserved block before version 41", {22, 40, 1}, TEepromPage::kInterface, 0, 12},
      {"second output's speed table page", {5, 30, 2}, TEepromPage::kSpeedTable, 3, 7},
      {"ProductID 17 speed set 0 continued", {17, 40, 2}, TEepromPage::kSpeedTable, 1, 7},
      {"ProductID 17 speed set 1", {17, 40, 2}, TEepromPage::kSpeedTable, 2, 8},
      {"ProductID 17 pots page is the last block", {17, 40, 2}, TEepromPage::kPots, 0, 33},
      {"colour page of ProductID 7", {7, 20, 1}, TEepromPage::kColourAfe, 0, 7},
      {"a small head has no speed table page", {1, 20, 2}, TEepromPage::kDigitalPAG, 0, 6},
      {"a small head has no interface page", {1, 40, 2}, TEepromPage::kInterface, 0, 999},
      {"interface pages need version 30", {21, 29, 2}, TEepromPage::kInterface, 0, 999},
      {"dynamic offset pages need 22 blocks", {21, 34, 2}, TEepromPage::kDynamicOffset, 0, 18},
      {"no dynamic offset pages in 16 blocks", {15, 34, 2}, TEepromPage::kDynamicOffset, 0, 999},
      {"timing-chip pages need more than 28 blocks", {21, 43, 2}, TEepromPage::kTimingChip, 0, 999},
      {"high-capacity page of ProductID 26", {26, 43, 1}, TEepromPage::kHighCapacityPAGOffset, 0, 32},
  };
  for (const Case &c : cases) EXPECT_EQ(BlockOf(c.facts, c.page, c.index), c.block) << c.name;

  struct Count {
    uint32_t productId, blocks;
  } counts[] = {{17, 34}, {18, 34}, {26, 33}, {22, 32}, {21, 22}, {5, 16}, {9, 16}, {15, 16}, {1, 10}, {3, 10}};
  for (const Count &c : counts) EXPECT_EQ(UsbBlockCount(c.productId), c.blocks) << c.productId;
  // Versions up to 14 pack the blocks 255 bytes apart, so every block after the first moves when
  // the version crosses to 15.
  EXPECT_EQ(UsbBlockSize(14), 255u);
  EXPECT_EQ(UsbBlockSize(15), 256u);
  // 4088 bytes on the wire for a ProductID 5 image of version 15: the offset byte and 4087 more.
  EXPECT_EQ(UsbWritePayload(5, 15) + 1, 4088u);
  EXPECT_EQ(UsbWritePayload(7, 15) + 1, 4096u);
  // The payload leaves out the offset byte: 33 blocks make 8448 bytes here, against 4095 for
  // ProductID 7 above.
  EXPECT_EQ(UsbWritePayload(26, 43), 33u * 256);
}

// ---- Field positions --------------------------------------------------------------------------

uint32_t U32At(const std::vector<uint8_t> &image, size_t at) {
  // Copied rather than cast, because fields start at odd addresses such as 215.
  uint32_t v;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}
// Low byte first: 0x34 followed by 0x12 reads as 0x1234.
uint16_t U16At(const std::vector<uint8_t> &image, size_t at) { return static_cast<uint16_t>(image[at] | image[at + 1] << 8); }

TEST(EepromImage, FieldsSitWhereTheLayoutPutsThem) {
  EETumaData r;
  Randomise(r, 17, 42, 2, 1);
  const std::vector<uint8_t> image = Image(r);
  const size_t B = 256;
  // The length of 6 is given so that the terminator is compared as well; a plain literal would end
  // before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.data()), 6), std::string("Nivra\0", 6));
  EXPECT_EQ(image[10], 42);
  EXPECT_EQ(U32At(image, 215), r.nSerialNumber);
  // Stored with 128 added so that a signed offset fits an unsigned byte: -60 is kept as 68.
  EXPECT_EQ(image[113], static_cast<uint8_t>(r.TemperatureOffset[0] + 128));
  // At most 30 characters from byte 185, which end at 214, just before the serial number at 215.
  EXPECT_EQ(std::memcmp(image.data() + 185, r.szCameraFriendlyName, strnlen(r.szCameraFriendlyName, 30)), 0);
  EXPECT_EQ(image[255], r.CCDManufacturer);
  EXPECT_EQ(image[B + 64], 2);                                         // NoSensorOutputs
  EXPECT_EQ(U32At(image, B + 183 + 4 * 2), r.ADFilter[2]);
  // Channel 1: 203 for the first prefix plus 6 for one step.
  EXPECT_EQ(std::memcmp(image.data() + B + 209, r.PatternPrefix[1], 6), 0);
  EXPECT_EQ(U32At(image, 2 * B + 160 + 4 * 5), r.ChMinADC2[0][0][5]);  // ProductID 17 gain page, amplifier 0
  EXPECT_EQ(U16At(image, 5 * B + 48 + 16 * 2 + 2 * 7), r.ChHROffsetADC2[2][0][7]);
  // Interface page (block 15 of this head): speed parameters of row 7 and the 42nd version's byte.
  const size_t ifc = BlockOf({17, 42, 2}, TEepromPage::kInterface) * B;
  float par;
  // Rows of four floats, 16 bytes each, start at byte 5: row 7, column 3 is at 5 + 112 + 12 = 129
  // of the page.
  std::memcpy(&par, image.data() + ifc + 5 + 16 * 7 + 4 * 3, 4);
  EXPECT_EQ(par, r.SpeedPar[7][3]);
  EXPECT_EQ(image[ifc + 201], r.LowFreqNoiseSuppression);
  EXPECT_EQ(image[ifc + 4], 0) << "the writer leaves byte 4 of the head configuration zero";

  // The non-17/18 tables interleave: the range quad of an entry in the next 16-byte group's
  // second half.
  EETumaData five;
  Randomise(five, 5, 30, 2, 2);
  const std::vector<uint8_t> small = Image(five);
  // Rows are 64 bytes apart and the range values sit 48 bytes into them: 192 + 8 + 48 = 248 within
  // block 2.
  EXPECT_EQ(U32At(small, 2 * B + 64 * 3 + 4 * 2 + 48), five.ChRange[0][3][2]);
  const uint32_t e = 16 * (3 * 2 + 1);  // amplifier 1, row 2
  // A row takes three 16-byte groups and the amplifier picks the group to start from, so e is 16 *
  // 7 = 112 and the value is at 118 of block 5.
  EXPECT_EQ(U16At(small, 5 * B + e + 2 * 3), five.ChHROffset[1][2][3]);
  // The added 24 steps over one group and half of the next: 112 + 24 + 2 = 138.
  EXPECT_EQ(U16At(small, 5 * B + e + 24 + 2 * 1), five.ChHRRange[1][2][1]);
  const size_t vga = BlockOf({5, 30, 2}, TEepromPage::kVGA) * B;
  // 144 + 24 + 32 + 6 = 206, so this last clamp value takes bytes 206 and 207.
  EXPECT_EQ(U16At(small, vga + 48 * 3 + 24 * 1 + 32 + 2 * 3), five.ChClamp[1][3][3]);
  EXPECT_EQ(vga + 48 * 3 + 24 * 1 + 32 + 8, vga + 208) << "the VGA page ends at byte 207";
}

// ---- Edge cases of the reader -----------------------------------------------------------------

TEST(EepromImage, ShortBlocksOfVersion14) {
  EETumaData r;
  Randomise(r, 5, 14, 2, 3);
  std::vector<uint8_t> image = Image(r);
  image[255] = 0x77;  // would be CCDManufacturer in a 256-byte block: here the first byte of block 1
  float width;
  // The expected width is taken from the patched bytes, so it includes the 0x77. On a
  // little-endian host that is the lowest byte of the fraction, and the float stays finite.
  std::memcpy(&width, image.data() + 255, 4);
  EETumaData read;
  Parse(read, image, 5);
  EXPECT_EQ(read.PixelWidth, width) << "block 1 starts at image byte 255";
  // A 255-byte block ends at byte 254 and has no place for this field, so the default must
  // survive.
  EXPECT_EQ(read.CCDManufacturer, EETumaData().CCDManufacturer);

  // Both versions use 256-byte blocks, but of the two only 18 has the manufacturer in byte 255; at
  // 15 that byte must be ignored.
  for (int32_t version : {15, 18}) {
    Randomise(r, 5, version, 2, 3);
    image = Image(r);
    std::memcpy(&width, image.data() + 256, 4);
    EETumaData read256;
    Parse(read256, image, 5);
    EXPECT_EQ(read256.PixelWidth, width) << "block 1 starts at image byte 256";
    EXPECT_EQ(read256.CCDManufacturer, version >= 18 ? r.CCDManufacturer : EETumaData().CCDManufacturer);
  }
}

TEST(EepromImage, ErasedAndWrongTagged) {
  std::vector<uint8_t> erased(16 * 256, 0xFF);
  EETumaData read;
  read.ProductID = 5;
  // Without the maker's tag the parser refuses the image and reports it through its result.
  EXPECT_FALSE(ParseUsbImage(read, erased.data(), erased.size()));
  EXPECT_EQ(read.EPROMVersion, 0) << "the version of a new record";
  EXPECT_STREQ(read.InstrumentVersionInfo, "") << "block 0 is not taken";

  EETumaData r;
  Randomise(r, 5, 30, 2, 4);
  std::vector<uint8_t> image = Image(r);
  image[256 + 203] = 0xFF;  // erased prefix of channel 0
  image[256 + 209] = '7';   // a prefix that is no name
  EETumaData prefixes;
  Parse(prefixes, image, 5);
  // A fresh record holds "PAT" here, so the empty text proves that the reader cleared the prefix
  // instead of skipping it.
  EXPECT_STREQ(prefixes.PatternPrefix[0], "");
  EXPECT_STREQ(prefixes.PatternPrefix[1], "");
  EXPECT_EQ(std::string(prefixes.PatternPrefix[2]), std::string(r.PatternPrefix[2]));

  image[113] = 128;
  image[114] = 0;
  EETumaData offsets;
  Parse(offsets, image, 5);
  // The reader takes 128 off again: byte 128 gives 0 and byte 0 gives -128, the lowest offset.
  EXPECT_EQ(offsets.TemperatureOffset[0], 0);
  EXPECT_EQ(offsets.TemperatureOffset[1], -128);
}

TEST(EepromImage, GateTableNeedsTwoToTwentyFivePoints) {
  // Both limits, each with its neighbour just outside.
  for (uint32_t points : {1u, 2u, 25u, 26u}) {
    SCOPED_TRACE(points);
    EETumaData r;
    Randomise(r, 15, 31, 1, 5);
    r.NumberGatePoints = points;
    std::vector<uint8_t> image = Image(r);
    const size_t table = BlockOf({15, 31, 1}, TEepromPage::kGateTable) * 256;
    // The writer stores no points for an invalid count; put some there to see they are not read.
    if (points < 2 || points > 25) std::fill(image.begin() + table + 17, image.begin() + table + 64, 0x41);
    // Forces the count into the table's second byte whatever the writer put there, so the reader
    // is sure to meet the invalid counts too.
    image[table + 1] = static_cast<uint8_t>(points);
    EETumaData read;
    Parse(read, image, 15);
    const bool valid = points >= 2 && points <= 25;
    EXPECT_EQ(read.GatingTableValid, valid ? 1 : 0);
    // Four bytes of 0x41 make a float of about 12.08, so points read in spite of a bad count would
    // not pass for 0.
    EXPECT_EQ(read.GateParams[7][0], valid ? r.GateParams[7][0] : 0.0f);
    if (points == 25) {
      EXPECT_EQ(read.GateParams[6][24], r.GateParams[6][24]) << "the last point runs into block 13";
    }
  }
}

TEST(EepromImage, SpeedTablesFillTheirPagesThenTheContinuation) {
  struct Case {
    uint32_t productId;
    int32_t version;
    uint32_t speeds;
    uint32_t recordSize;
    std::vector<std::pair<uint32_t, uint32_t>> set0;  // (block, record in block) of each entry
  } cases[] = {
      {17, 40, 6, 63, {{6, 0}, {6, 1}, {6, 2}, {6, 3}, {7, 0}, {7, 1}}},
      {5, 30, 7, 43, {{6, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}}},
      {26, 42, 3, 63, {{6, 0}, {6, 1}, {6, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    EETumaData r;
    // Two outputs, so that the second speed set has a page of its own.
    Randomise(r, c.productId, c.version, 2, 6);
    TCameraState written;
    // The number of speeds sets how many entries each set takes in the state's table, so writer
    // and reader must be given the same one.
    written.NumberHSSpeeds = c.speeds;
    std::mt19937 random(c.productId);
    RandomiseArray(written.EepromParameterBytes, random);
    const std::vector<uint8_t> image = Image(r, &written);
    for (size_t k = 0; k < c.set0.size(); ++k) {
      // For ProductID 17, four records of 63 bytes fill 252 bytes of block 6, so entry 4 starts
      // block 7 at 1792 and entry 5 follows at 1855.
      const size_t at = c.set0[k].first * 256 + c.set0[k].second * c.recordSize;
      EXPECT_EQ(std::memcmp(image.data() + at, written.EepromParameterBytes + k * c.recordSize, c.recordSize), 0)
          << "entry " << k;
    }
    TCameraState read;
    read.NumberHSSpeeds = c.speeds;
    // A marker to show which bytes the copy leaves alone.
    std::memset(read.EepromParameterBytes, 0xAB, sizeof read.EepromParameterBytes);
    EETumaData parsed;
    Parse(parsed, image, c.productId);
    // Needs the parsed record, so it has to follow Parse.
    CopyUsbSpeedTables(parsed, image.data(), image.size(), read);
    for (uint32_t k = 0; k < c.speeds; ++k) {
      const bool stored = k < c.set0.size();
      for (uint32_t b = 0; b < c.recordSize; ++b) {
        const uint8_t expected = stored ? written.EepromParameterBytes[k * c.recordSize + b] : 0xAB;
        // ProductID 5 has seven speeds, but five records of 43 bytes fill 215 bytes and a sixth
        // would need 258. Entries 5 and 6 have no place in the image and must keep the marker.
        ASSERT_EQ(read.EepromParameterBytes[k * c.recordSize + b], expected) << "entry " << k << " byte " << b;
      }
    }
    // Set 1 (the second output's page) follows set 0's entries in the state's table.
    const size_t set1 = size_t{c.speeds} * c.recordSize;
    // Set 1 starts after all speeds of set 0, stored or not: at 7 * 43 = 301 for ProductID 5 and 6
    // * 63 = 378 for ProductID 17.
    EXPECT_EQ(read.EepromParameterBytes[set1], written.EepromParameterBytes[set1]);
  }
}

TEST(EepromImage, PciPagesRoundTrip) {
  EETumaData r;
  Randomise(r, 0, 25, 2, 8);
  EETumaData read;
  // Each page is built and parsed on its own, and all of them add to the same record.
  for (uint32_t page : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    uint8_t bytes[kEepromUnit];
    BuildPciPage(r, page, bytes);
    EXPECT_TRUE(ParsePciPage(read, page, bytes)) << page;
  }
  EXPECT_STREQ(read.CCDSerialNumber, r.CCDSerialNumber);
  EXPECT_EQ(read.ChNormal[2][3][3], r.ChNormal[2][3][3]);
  EXPECT_EQ(read.ChHRRange[0][1][2], r.ChHRRange[0][1][2]);
  EXPECT_EQ(read.SpeedPAGState[3][2][1], r.SpeedPAGState[3][2][1]);
  // The USB image never holds this value, so this is where its way through the EEPROM is checked.
  EXPECT_EQ(read.BaselineTempCalibration, r.BaselineTempCalibration);
  EXPECT_EQ(read.DigitalBinPAGOffset[15], r.DigitalBinPAGOffset[15]);
  EXPECT_EQ(read.TemperatureRate, EETumaData().TemperatureRate) << "the temperature bytes are USB only";
  EXPECT_STREQ(read.PatternPrefix[0], r.PatternPrefix[0]);

  uint8_t erased[kEepromUnit];
  std::memset(erased, 0xFF, sizeof erased);
  EETumaData none;
  // As with the USB image, an erased first page is refused and the record keeps the version of a
  // new one.
  EXPECT_FALSE(ParsePciPage(none, 0, erased));
  EXPECT_EQ(none.EPROMVersion, 0);
}

}  // namespace
}  // namespace qpcam
