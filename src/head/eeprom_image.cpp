/*
 * Translates between the head record and the bytes of its EEPROM, with each page's layout stated
 * once for both directions. The layout functions are templates over TPageIo, whose flag turns
 * every field access into a read into the record or a write out of it. For USB heads the block
 * table and UsbLayout decide which pages an image holds and where, and parsing and building walk
 * that list; PCI heads use fixed page numbers. Reading has to follow an order: the version from
 * page 0 steers the other layouts, and the output count from the geometry page steers the block
 * list.
 */
#include "head/eeprom_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"

namespace qpcam {

// TPageIo copies stored numbers with memcpy and swaps no bytes, so on a big-endian machine every
// number of more than one byte would come out wrong.
static_assert(std::endian::native == std::endian::little, "the EEPROM's numbers are little-endian as stored");

namespace {

// Compared with its terminator, six bytes in all, so a longer word that starts with the same five
// letters does not match.
constexpr char kMakerTag[6] = {'N', 'i', 'v', 'r', 'a', '\0'};
constexpr uint32_t kVernierBytes = sizeof(TCameraState::EepromParameterBytes);

bool In(uint32_t value, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), value) != set.end(); }

bool Is1718(uint32_t productId) { return productId == 17 || productId == 18; }

// ---- The block table ----------------------------------------------------------------------------

bool Always(const TEepromFacts &) { return true; }
bool LargeImage(const TEepromFacts &f) { return IsLargeImageProduct(f.ProductId); }
bool Only1718(const TEepromFacts &f) { return Is1718(f.ProductId); }
bool Only9Or15(const TEepromFacts &f) { return f.ProductId == 9 || f.ProductId == 15; }
bool Only7Or8(const TEepromFacts &f) { return f.ProductId == 7 || f.ProductId == 8; }
// Needs exactly two outputs, while the reserved page needs exactly one, so at most one of the two
// rows is present. Either one moves all later pages up by a block.
bool SecondOutput(const TEepromFacts &f) { return f.NoSensorOutputs == 2 && IsLargeImageProduct(f.ProductId); }
bool ReservedPage(const TEepromFacts &f) { return f.NoSensorOutputs == 1 && f.Version >= 41; }
bool FrontEnd(const TEepromFacts &f) { return IsFrontEndVoltageProduct(f.ProductId); }
// The four Big conditions ask for an image that is long enough and a version that is new enough.
// More than 16 blocks means ProductIDs 17, 18, 21, 22 and 26; the limits of 28 and 31 drop
// ProductID 21, which has 22 blocks.
bool Big30(const TEepromFacts &f) { return UsbBlockCount(f.ProductId) > 16 && f.Version >= 30; }
bool Big34(const TEepromFacts &f) { return UsbBlockCount(f.ProductId) > 21 && f.Version >= 34; }
bool Big35(const TEepromFacts &f) { return UsbBlockCount(f.ProductId) > 28 && f.Version >= 35; }
bool Big37(const TEepromFacts &f) { return UsbBlockCount(f.ProductId) > 31 && f.Version >= 37; }
bool HighCapacity(const TEepromFacts &f) { return f.ProductId == 26 && f.Version >= 43; }

// The rows stand in the order of the blocks in the image. A page's block is the sum of the block
// counts of the present rows before it, so moving a row or changing its condition shifts every
// page behind it, also for heads already written. The number after the page tells pages of one
// kind apart, such as the three gains.
constexpr TUsbBlockRow kRows[] = {
    {1, TEepromPage::kIdentity, 0, 1, Always},
    {2, TEepromPage::kGeometry, 0, 1, Always},
    {3, TEepromPage::kGain, 0, 1, Always},
    {4, TEepromPage::kGain, 1, 1, Always},
    {5, TEepromPage::kGain, 2, 1, Always},
    {6, TEepromPage::kHROffset, 0, 1, Always},
    {7, TEepromPage::kSpeedTable, 0, 1, LargeImage},
    {8, TEepromPage::kSpeedTable, 1, 1, Only1718},
    {9, TEepromPage::kIntensifier, 0, 1, Only9Or15},
    {10, TEepromPage::kSpeedTable, 2, 1, Only1718},
    {11, TEepromPage::kColourAfe, 0, 1, Only7Or8},
    {12, TEepromPage::kSpeedTable, 3, 1, SecondOutput},
    {13, TEepromPage::kReserved, 0, 1, ReservedPage},
    {14, TEepromPage::kFrontEndVoltage, 0, 1, FrontEnd},
    {15, TEepromPage::kDigitalPAG, 0, 1, Always},
    {16, TEepromPage::kVGA, 0, 1, Always},
    {17, TEepromPage::kGater, 0, 1, Always},
    {18, TEepromPage::kGateTable, 0, 1, Always},
    {19, TEepromPage::kInterface, 0, 1, Big30},
    {20, TEepromPage::kXCDS, 0, 1, Big30},
    {21, TEepromPage::kXPAGOffset, 0, 1, Big30},
    {22, TEepromPage::kAnaloguePreAmp, 0, 1, Big30},
    {23, TEepromPage::kSensitivity, 0, 1, Big30},
    {24, TEepromPage::kDynamicOffset, 0, 2, Big34},
    {25, TEepromPage::kR2HV, 0, 1, Big35},
    {26, TEepromPage::kTimingChip, 0, 7, Big35},
    {27, TEepromPage::kTimingChipShorten, 0, 1, Big35},
    {28, TEepromPage::kClockConfig, 0, 2, Big37},
    {29, TEepromPage::kPots, 0, 1, Big37},
    {30, TEepromPage::kHighCapacityPAGOffset, 0, 1, HighCapacity},
};

// ---- Field access in both directions ----------------------------------------------------------

// The bytes of one page inside its block(s); every access is bounded by them, so a field that
// would reach past a short block (255-byte blocks, the image's end) is neither read nor written.
template <bool Reading>
class TPageIo {
 public:
  // Lets a layout keep steps for one direction, such as filling in defaults on a read, under if
  // constexpr, so that they are not compiled into the writer.
  static constexpr bool kReading = Reading;
  TPageIo(uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

  // Stored gives the width and sign of the value in the EEPROM, Field is whatever the record uses.
  // A value that does not fit the block leaves the field as it was. Writing narrows to Stored, so
  // the field has to be within its range.
  template <class Stored, class Field>
  void Num(uint32_t at, Field &field) {
    if (!Fits(at, sizeof(Stored))) return;
    Stored stored;
    if constexpr (Reading) {
      // Copied bytewise because many fields sit at odd offsets, such as the float at 109 of the
      // identity page.
      std::memcpy(&stored, bytes_ + at, sizeof stored);
      field = static_cast<Field>(stored);
    } else {
      stored = static_cast<Stored>(field);
      std::memcpy(bytes_ + at, &stored, sizeof stored);
    }
  }
  // count consecutive values of a flat array.
  template <class Stored, class Field>
  void Nums(uint32_t at, Field *first, size_t count) {
    for (size_t i = 0; i < count; ++i) Num<Stored>(static_cast<uint32_t>(at + i * sizeof(Stored)), first[i]);
  }
  template <class Stored, class Array>
  void All(uint32_t at, Array &array) {
    using Element = std::remove_all_extents_t<Array>;
    // Takes an array of any number of dimensions as one run, the last index moving fastest. It has
    // to be given a real array: the count comes from its sizeof.
    Nums<Stored>(at, reinterpret_cast<Element *>(&array), sizeof array / sizeof(Element));
  }
  // A text of width bytes. Read into the zeroed field, at most its size less one so that it is
  // always terminated; written as the field's characters, the rest of the width zero.
  template <size_t N>
  void Text(uint32_t at, uint32_t width, char (&field)[N]) {
    if (!Fits(at, width)) return;
    if constexpr (Reading) {
      std::memset(field, 0, N);
      std::memcpy(field, bytes_ + at, std::min<size_t>(width, N - 1));
    } else {
      // Only the characters are copied. The rest of the width is zero because both builders start
      // from a zeroed page. A field that fills the width is stored without a terminator.
      std::memcpy(bytes_ + at, field, strnlen(field, std::min<size_t>(width, N)));
    }
  }
  uint8_t *Raw(uint32_t at, uint32_t length) { return Fits(at, length) ? bytes_ + at : nullptr; }

 private:
  // Written with a subtraction so that a large length cannot wrap round. In a 255-byte block, 4
  // bytes at 253 do not fit (only 2 are left), and neither does a single byte at 255.
  bool Fits(uint32_t at, size_t length) const { return at <= size_ && length <= size_ - at; }
  uint8_t *bytes_;
  size_t size_;
};

// What a page's layout needs besides the record.
struct TPageContext {
  bool Usb = true;
  uint32_t ProductId = 0;
  int32_t Version = 0;
};

template <class Io>
void U8(Io &io, uint32_t at, uint8_t &f) { io.template Num<uint8_t>(at, f); }
template <class Io, class F>
void Byte(Io &io, uint32_t at, F &f) { io.template Num<uint8_t>(at, f); }
template <class Io, class F>
void U16(Io &io, uint32_t at, F &f) { io.template Num<uint16_t>(at, f); }
template <class Io, class F>
void I16(Io &io, uint32_t at, F &f) { io.template Num<int16_t>(at, f); }
template <class Io, class F>
void U32(Io &io, uint32_t at, F &f) { io.template Num<uint32_t>(at, f); }
template <class Io>
void F32(Io &io, uint32_t at, float &f) { io.template Num<float>(at, f); }

// Sensitivity values of the count converter: through the record's links, the values the page does
// not hold keeping the converter's own.
template <class Io>
void SensitivityValues(Io &io, uint32_t at, const EETumaData &r, uint32_t count) {
  float values[48] = {};
  // The local array holds 48 values, the largest count SensitivityValueCount gives. On a write,
  // the getter's values are what is stored, or zeros when the record has no getter.
  count = std::min<uint32_t>(count, 48);
  if (r.Links.GetSensitivityTable) r.Links.GetSensitivityTable(values, count);
  io.template Nums<float>(at, values, count);
  if constexpr (Io::kReading) {
    if (r.Links.SetSensitivityTable) r.Links.SetSensitivityTable(values, count);
  }
}

// ---- Page layouts ----------------------------------------------------------------------------

template <class Io>
void IdentityFields(Io &io, EETumaData &r, const TPageContext &c) {
  // The maker tag and the version byte are left to the callers, because the version has to be
  // known before this layout can be chosen.
  const int32_t v = c.Version;
  io.Text(11, 8, r.InstrumentVersionInfo);
  io.Text(19, 4, r.Operator);
  io.Text(24, 10, r.DateManufacture);
  io.Text(35, 10, r.LastModified);
  io.Text(45, 5, r.HeadModelPrefix);
  io.Text(50, 5, r.HeadModelNumber);
  io.Text(55, 5, r.HeadModelSuffix);
  Byte(io, 60, r.Cooling);
  io.Text(61, 3, r.Grade);
  io.Text(64, 10, r.SpecialFeatures);
  io.Text(74, 15, r.CCDSerialNumber);
  U8(io, 89, r.EngineVersion);
  U8(io, 90, r.EngineRevision);
  Byte(io, 91, r.HeadType);
  // The same bytes have two meanings: a five-character headboard up to version 23, a two-character
  // system configuration from version 24.
  if (v <= 23) io.Text(92, 5, r.Headboard);
  else io.Text(92, 2, r.SystemConfig);
  Byte(io, 97, r.DDGAddress);
  Byte(io, 98, r.InternalShutter);
  io.Text(99, 10, r.RMA);
  if (v >= 7) {
    F32(io, 109, r.CrystalSpeed);
    // A first value for the tick interval. The interface page, where a head has one, replaces it
    // from version 36 on.
    if constexpr (Io::kReading) r.MetadataTickInterval = r.CrystalSpeed;
  }
  if (v >= 11) {
    for (uint32_t i = 0; i < 2; ++i) {
      // Stored as the signed offset plus 128.
      uint8_t stored = static_cast<uint8_t>(r.TemperatureOffset[i] + 128);
      U8(io, 113 + i, stored);
      if constexpr (Io::kReading) r.TemperatureOffset[i] = static_cast<int8_t>(stored - 128);
    }
  }
  if (v >= 27) Byte(io, 115, r.InternalFan);
  if (v >= 29) Byte(io, 116, r.Fortify);
  I16(io, 117, r.r2hv_dr_v);
  I16(io, 119, r.TempCal);
  // Four rows of four floats, bytes 121 to 184. Heads with an interface page hold eight rows
  // there, which are read later and replace these four.
  for (uint32_t row = 0; row < 4; ++row) io.template Nums<float>(121 + 16 * row, r.SpeedPar[row], 4);
  io.Text(185, 30, r.szCameraFriendlyName);
  U32(io, 215, r.nSerialNumber);
  if (v >= 14) io.template Num<int8_t>(219, r.EMFitTemp);
  U16(io, 253, r.EMCalWrites);
  if (v >= 18) U8(io, 255, r.CCDManufacturer);
}

template <class Io>
void GeometryFields(Io &io, EETumaData &r, const TPageContext &c) {
  const int32_t v = c.Version;
  F32(io, 0, r.PixelWidth);
  F32(io, 4, r.PixelHeight);
  U32(io, 8, r.FormatWidth);
  U32(io, 12, r.FormatHeight);
  U32(io, 16, r.NoDarkColumnsLeft);
  U32(io, 20, r.NoDarkColumnsRight);
  U32(io, 24, r.NoDarkRowsTop);
  U32(io, 28, r.NoDarkRowsBottom);
  U32(io, 32, r.NoOverScanLeft);
  U32(io, 36, r.NoOverScanRight);
  U32(io, 40, r.FTStorageRows);
  U32(io, 44, r.EMCCDRegisterSize);
  F32(io, 48, r.DummyVSSpeed);
  F32(io, 52, r.NormalVSSpeed);
  F32(io, 56, r.DataVSSpeed);
  U32(io, 60, r.EdgeChange);
  U8(io, 64, r.NoSensorOutputs);
  F32(io, 65, r.MaxLSSpeed);
  F32(io, 69, r.MaxHRSpeed);
  F32(io, 73, r.MaxHSSpeed);
  for (uint32_t i = 0; i < 4; ++i) {
    // One character is stored for each channel; the read adds the terminator that makes it a text.
    Byte(io, 77 + i, r.ADChannelName[i][0]);
    if constexpr (Io::kReading) r.ADChannelName[i][1] = '\0';
  }
  io.template All<uint8_t>(81, r.ADPipeLine);
  if (v >= 13) U32(io, 85, r.BaselineClampLevel);
  if (v >= 15) U32(io, 89, r.MinSoftwareVersion);
  if (v >= 16) {
    U8(io, 102, r.AssemblyRevision);
    U8(io, 103, r.MapRevision);
  }
  U8(io, 108, r.KestelHCGLow);
  U8(io, 109, r.KestelHCGHigh);
  io.template Nums<uint8_t>(110, r.KestelReferenceOffset, 3);
  U16(io, 113, r.amp_rst_v);
  U16(io, 115, r.cds_bias_v);
  if (v >= 9) {
    U16(io, 117, r.MaxGain);
    U8(io, 119, r.GainDAC);
  }
  if (v >= 10) U8(io, 120, r.ext_cds_cap);
  U8(io, 121, r.byModelTypeMajor);
  U8(io, 122, r.byModelTypeMinor);
  U8(io, 123, r.byModelTypeRevision);
  U8(io, 124, r.KestelRegisterBits);
  for (uint32_t i = 0; i < 4; ++i) {
    F32(io, 125 + 8 * i, r.ChHRSensitivity[i]);
    F32(io, 129 + 8 * i, r.ChLSSensitivity[i]);
  }
  io.template All<float>(157, r.PreAmpMult);
  // Up to version 3 the EEPROM holds a single prefix, which a read copies to all four channels and
  // a write takes from the first. Later versions hold four, at 203, 209, 215 and 221.
  if (v <= 3) {
    io.Text(173, 6, r.PatternPrefix[0]);
    if constexpr (Io::kReading) {
      for (uint32_t i = 1; i < 4; ++i) std::memcpy(r.PatternPrefix[i], r.PatternPrefix[0], sizeof r.PatternPrefix[i]);
    }
  } else {
    for (uint32_t i = 0; i < 4; ++i) {
      if constexpr (Io::kReading) {
        // An erased prefix (top bit set in its first byte) reads as empty.
        const uint8_t *first = io.Raw(203 + 6 * i, 1);
        // An erased byte reads as 0xFF, which has the top bit set, while a plain ASCII character
        // does not.
        if (first && (*first & 0x80)) {
          std::memset(r.PatternPrefix[i], 0, sizeof r.PatternPrefix[i]);
          continue;
        }
      }
      io.Text(203 + 6 * i, 6, r.PatternPrefix[i]);
    }
  }
  U8(io, 179, r.CompensationRiseDelay);
  U8(io, 180, r.CompensationRiseWidth);
  U8(io, 181, r.CompensationFallDelay);
  U8(io, 182, r.CompensationFallWidth);
  io.template All<uint32_t>(183, r.ADFilter);
  U32(io, 199, r.Baseline);
  if constexpr (Io::kReading) {
    // Depends on the model number from the identity page, so that page has to be read before this
    // one. From version 5 on the name stored at 227 replaces this one, so it lasts only for older
    // versions.
    if (std::string_view(r.HeadModelNumber, strnlen(r.HeadModelNumber, sizeof r.HeadModelNumber)).find("4240") !=
        std::string_view::npos) {
      static constexpr char kMaster4240[] = "master4240.txt";
      std::memset(r.HellMaster, 0, sizeof r.HellMaster);
      std::memcpy(r.HellMaster, kMaster4240, sizeof kMaster4240);
    }
  }
  if (v >= 5) {
    // Ends at byte 255, so it just fits a 255-byte block. The byte after it does not: on USB
    // images of versions 5 to 14 OffsetRangeAdjust is neither read nor written.
    io.Text(227, 28, r.HellMaster);
    U8(io, 255, r.OffsetRangeAdjust);
  }
  if constexpr (Io::kReading) {
    // On USB heads a prefix that does not begin with a letter is emptied; PCI heads keep theirs as
    // stored.
    if (c.Usb) {
      for (auto &prefix : r.PatternPrefix) {
        const char first = prefix[0];
        if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) std::memset(prefix, 0, sizeof prefix);
      }
    }
  }
}

template <class Io>
void GainFields(Io &io, EETumaData &r, const TPageContext &c, uint32_t g) {
  // These two products store eight values per table and a second set of four tables from byte 128,
  // which fills 256 bytes exactly. PCI pages do not use this form, whatever the ProductID.
  if (c.Usb && Is1718(c.ProductId)) {
    io.template Nums<uint32_t>(0, r.ChNormal[g][0], 8);
    io.template Nums<uint32_t>(32, r.ChMin[g][0], 8);
    io.template Nums<uint32_t>(64, r.ChMax[g][0], 8);
    io.template Nums<uint32_t>(96, r.ChRange[g][0], 8);
    io.template Nums<uint32_t>(128, r.ChNormalADC2[g][0], 8);
    io.template Nums<uint32_t>(160, r.ChMinADC2[g][0], 8);
    io.template Nums<uint32_t>(192, r.ChMaxADC2[g][0], 8);
    io.template Nums<uint32_t>(224, r.ChRangeADC2[g][0], 8);
    return;
  }
  for (uint32_t row = 0; row < 4; ++row)
    for (uint32_t col = 0; col < 4; ++col) {
      // Each row takes 64 bytes: four normals, four minimums, four maximums, four ranges. Row 2,
      // column 3 has its normal at 128 + 12 = 140 and its maximum at 172.
      const uint32_t base = 64 * row + 4 * col;
      U32(io, base, r.ChNormal[g][row][col]);
      U32(io, base + 16, r.ChMin[g][row][col]);
      U32(io, base + 32, r.ChMax[g][row][col]);
      U32(io, base + 48, r.ChRange[g][row][col]);
    }
}

template <class Io>
void HROffsetFields(Io &io, EETumaData &r, const TPageContext &c) {
  if (c.Usb && Is1718(c.ProductId)) {
    for (uint32_t g = 0; g < 3; ++g) {
      io.template Nums<uint16_t>(16 * g, r.ChHROffset[g][0], 8);
      io.template Nums<uint16_t>(48 + 16 * g, r.ChHROffsetADC2[g][0], 8);
    }
    return;
  }
  for (uint32_t g = 0; g < 3; ++g)
    for (uint32_t row = 0; row < 4; ++row) {
      // Offsets take the first 8 bytes of a 16-byte step and their ranges the last 8 bytes of the
      // next step, so the two interleave without overlap. Row 1 with g = 2 gives e = 80: offsets
      // at 80 to 87, ranges at 104 to 111.
      const uint32_t e = 16 * (3 * row + g);
      io.template Nums<uint16_t>(e, r.ChHROffset[g][row], 4);
      io.template Nums<uint16_t>(e + 24, r.ChHRRange[g][row], 4);
    }
}

template <class Io>
void IntensifierFields(Io &io, EETumaData &r, const TPageContext &c) {
  const int32_t v = c.Version;
  // The ten gains are bytes at the start of the page up to version 18, and 16-bit values at 116 to
  // 135 from version 19. The old place is then left unused.
  if (v <= 18) io.template Nums<uint8_t>(0, r.IntensifierGain, 10);
  else io.template Nums<uint16_t>(116, r.IntensifierGain, 10);
  io.template All<float>(10, r.IntensifierPhotoElectrons);
  // ProductID 15 has this page too, but only the gains and the photoelectron values in it.
  if (c.ProductId != 9) return;
  io.Text(50, 9, r.IntensifierTypeNo);
  io.Text(59, 8, r.IntensifierSerialNo);
  io.Text(67, 9, r.ANVISPowerSupply);
  U8(io, 76, r.LowByteTempOffset);
  U8(io, 77, r.MinMCPDAC);
  U8(io, 78, r.MaxMCPDAC);
  U32(io, 79, r.MinMCPPot);
  U32(io, 83, r.MaxMCPPot);
  if (v >= 12) U8(io, 87, r.HighByteTempOffset);
  if (v >= 17) {
    U16(io, 96, r.TempTripHigh);
    U16(io, 98, r.TempTripHyst);
  }
  if (v >= 20) U16(io, 136, r.TempTripLow);
}

template <class Io>
void ColourAfeFields(Io &io, EETumaData &r) {
  Byte(io, 88, r.DeltaX);
  Byte(io, 89, r.DeltaY);
  U8(io, 90, r.Options);
  U16(io, 91, r.AutoEMGainLevel);
  U16(io, 93, r.AutoEMGainWindow);
  U8(io, 95, r.AutoEMGainControl);
}

// The head's FPGA from version 20 revision 1 on has the fourth reference offset.
bool FourthReferenceOffset(const EETumaData &r) {
  // Without the link, or when it cannot tell the version, the answer is no. Version 20.0 gives
  // false, 20.1 and 21.0 give true.
  uint8_t version = 0, revision = 0;
  if (!r.Links.FpgaVersion || !r.Links.FpgaVersion(version, revision)) return false;
  return version > 20 || (version == 20 && revision != 0);
}

template <class Io>
void FrontEndFields(Io &io, EETumaData &r, const TPageContext &c) {
  io.template All<uint8_t>(0, r.KestelVoltages);
  io.template All<uint8_t>(100, r.KestelCDSSamples);
  // The geometry page has already given the first three reference offsets. Here the whole array is
  // stored again with the fourth, so on a read these values win.
  if (c.Version >= 15 && FourthReferenceOffset(r)) io.template All<uint8_t>(104, r.KestelReferenceOffset);
  io.template All<uint16_t>(108, r.KestelCDSSamples16);
  if (c.Version >= 22 && r.VoltageAdjust) {
    for (int which = 0; which < 3; ++which) {
      // The three values live in the voltage-adjust object and not in the record: a write asks the
      // object for them, a read hands them to it. With no getter a write stores 0.
      uint8_t value = r.Links.GetVoltageAdjust ? r.Links.GetVoltageAdjust(*r.VoltageAdjust, which) : 0;
      U8(io, 139 + which, value);
      if constexpr (Io::kReading) {
        if (r.Links.SetVoltageAdjust) r.Links.SetVoltageAdjust(*r.VoltageAdjust, which, value);
      }
    }
  }
}

template <class Io>
void DigitalPAGFields(Io &io, EETumaData &r, const TPageContext &c) {
  const int32_t v = c.Version;
  io.template All<uint16_t>(0, r.CDSSamples);
  io.template All<uint16_t>(8, r.DigitalPAGDivider);
  io.template All<uint8_t>(40, r.DigitalPAGOffset);
  I16(io, 56, r.MinTemp);
  I16(io, 58, r.MaxTemp);
  if (v >= 18) {
    io.Text(60, 16, r.STALot);
    io.Text(76, 16, r.STAWafer);
    io.Text(92, 16, r.STAPosition);
  }
  if (v >= 40) io.template All<uint8_t>(108, r.AvailableSpeed);
  if (v >= 25) io.template All<uint8_t>(124, r.DigitalBinPAGOffset);
  if (c.Usb && v >= 21) {
    // Only the lowest bit counts, in both directions, so an erased 0xFF reads as 1.
    uint8_t enable = r.TempRateControlEnable & 1;
    U8(io, 142, enable);
    if constexpr (Io::kReading) r.TempRateControlEnable = enable & 1;
    Byte(io, 143, r.TemperatureRate);
    io.template Num<int8_t>(144, r.TemperatureShutdown);
    Byte(io, 145, r.TemperatureCheckInterval);
  }
  // ProductID 26 has 48 values, but from byte 146 only 27 floats fit a 256-byte block; the bounds
  // check passes over the others. Its sensitivity page, present from version 30, holds all 48.
  if (v >= 28 && !Is1718(c.ProductId)) SensitivityValues(io, 146, r, SensitivityValueCount(c.ProductId));
}

template <class Io>
void VGAFields(Io &io, EETumaData &r) {
  for (uint32_t a = 0; a < 2; ++a)
    for (uint32_t row = 0; row < 4; ++row) {
      // With n = 2 * row + a, the three groups start at 24n, 24n + 16 and 24n + 32, which
      // interleaves the rows without overlap. Row 1 with a = 0 has them at 48, 64 and 80.
      const uint32_t base = 48 * row + 24 * a;
      io.template Nums<uint16_t>(base, r.ChVGA[a][row], 4);
      io.template Nums<uint16_t>(base + 16, r.ChPxGA[a][row], 4);
      io.template Nums<uint16_t>(base + 32, r.ChClamp[a][row], 4);
    }
}

template <class Io>
void SpeedStateFields(Io &io, EETumaData &r) {
  // Used for page 8 of two-byte PCI heads; the USB block table has no row for it.
  io.template All<float>(0, r.SpeedPAGState);
  F32(io, 96, r.BaselineTempCalibration);
}

template <class Io>
void GaterFields(Io &io, EETumaData &r, const TPageContext &c) {
  io.Text(0, 8, r.GaterVersion);
  U32(io, 8, r.MaxRepRate);
  U32(io, 12, r.MinGateWidth);
  U8(io, 16, r.MorvalucentEnabled);
  U8(io, 17, r.DirectGateEnabled);
  U8(io, 18, r.TubeDiameter);
  U8(io, 19, r.GateWidth);
  U8(io, 20, r.TubeOption);
  io.Text(21, 7, r.Photocathode);
  io.Text(28, 4, r.Phosphor);
  io.Text(32, 8, r.TubeSerial);
  Byte(io, 40, r.TubeType);
  io.Text(41, 8, r.DDGSerial);
  Byte(io, 49, r.DDGType);
  io.Text(50, 8, r.DDGVersion);
  U8(io, 58, r.NoOfExternalOutputs);
  U8(io, 59, r.GaterPLD);
  if (c.Version >= 26) {
    U8(io, 60, r.MaxHeatSink);
    U8(io, 61, r.HighHeatSink);
    U8(io, 62, r.HystHeatSink);
    U8(io, 63, r.MaxFrontEnd);
    U8(io, 64, r.HighFrontEnd);
    U8(io, 65, r.HystFrontEnd);
    io.template All<uint8_t>(66, r.PAGAmpRst);
  }
  // Not the same field as TubeOption, the single byte at 20.
  io.Text(78, 2, r.Tube_Option);
}

// At this limit the table needs 17 + 16 * 25 = 417 bytes from version 31 and 9 + 20 * 25 = 509
// before, more than one block. PageSpan therefore gives this page the rest of the image.
constexpr uint32_t kMaxGatePoints = 25;

template <class Io>
void GateTableFields(Io &io, EETumaData &r, const TPageContext &c) {
  const int32_t v = c.Version;
  Byte(io, 1, r.NumberGatePoints);
  F32(io, 5, r.GateOffset[0]);
  if (v >= 31) {
    F32(io, 9, r.GateOffset[1]);
    F32(io, 13, r.GateOffset[2]);
  }
  const uint32_t points = r.NumberGatePoints;
  // A count outside 2 to 25 stops here in both directions. On a read the points in the record stay
  // as they were and the table is marked not valid.
  if (points < 2 || points > kMaxGatePoints) {
    if constexpr (Io::kReading) r.GatingTableValid = 0;
    return;
  }
  // From version 31 each point has four values, kept in rows 0, 5, 6 and 7 of GateParams; older
  // versions have five, in rows 0 to 4. The other rows are not touched by a read.
  static constexpr uint32_t kFour[] = {0, 5, 6, 7};
  for (uint32_t i = 0; i < points; ++i) {
    if (v >= 31) {
      for (uint32_t k = 0; k < 4; ++k) F32(io, 17 + 16 * i + 4 * k, r.GateParams[kFour[k]][i]);
    } else {
      for (uint32_t k = 0; k < 5; ++k) F32(io, 9 + 20 * i + 4 * k, r.GateParams[k][i]);
    }
  }
  if constexpr (Io::kReading) r.GatingTableValid = 1;
}

template <class Io>
void InterfaceFields(Io &io, EETumaData &r, const TPageContext &c) {
  const int32_t v = c.Version;
  U8(io, 0, r.InterfaceType);
  // Three characters are stored; byte 4 stays zero.
  io.Text(1, 3, r.CameraHeadConfiguration);
  for (uint32_t row = 0; row < 8; ++row) io.template Nums<float>(5 + 16 * row, r.SpeedPar[row], 4);
  U8(io, 133, r.TemperatureNumDecimalPoints);
  F32(io, 134, r.TempDACGetM);
  F32(io, 138, r.TempDACGetC);
  F32(io, 142, r.TempDACSetM);
  F32(io, 146, r.TempDACSetC);
  io.template All<uint16_t>(150, r.ColumnCorrection);
  U16(io, 182, r.ColumnCorrectionEnabled);
  U16(io, 184, r.TopoutValueEM);
  U16(io, 186, r.TopoutValueConventional);
  // Fields that newer versions bring read as these defaults before.
  const auto later = [&](int32_t from, auto store, auto fallback) {
    // A write for an older version stores nothing, so the bytes stay zero. The defaults are set
    // only while this page is read; a head without the page keeps what the record already had.
    if (v >= from) store();
    else if constexpr (Io::kReading) fallback();
  };
  later(32, [&] { U16(io, 188, r.AdditionalDataEnabled); }, [&] { r.AdditionalDataEnabled = 0; });
  later(33, [&] { U16(io, 190, r.TemperatureCircuitVersion); }, [&] { r.TemperatureCircuitVersion = 0; });
  later(36, [&] { F32(io, 192, r.MetadataTickInterval); }, [&] { r.MetadataTickInterval = r.CrystalSpeed; });
  later(37, [&] { U8(io, 196, r.FanSpeedLow); }, [&] { r.FanSpeedLow = 140; });
  later(37, [&] { U8(io, 197, r.FanSpeedHigh); }, [&] { r.FanSpeedHigh = 68; });
  later(38, [&] { U8(io, 198, r.PortsAvailablePerSensorHalf); }, [&] { r.PortsAvailablePerSensorHalf = 2; });
  later(38, [&] { U8(io, 199, r.PortsDirection); }, [&] { r.PortsDirection = 2; });
  later(39, [&] { U8(io, 200, r.SensorHighCapacityConfig); }, [&] { r.SensorHighCapacityConfig = 3; });
  if (v >= 42) U8(io, 201, r.LowFreqNoiseSuppression);
}

template <class Io>
void XCDSFields(Io &io, EETumaData &r) {
  io.template All<uint16_t>(0, r.XCDSSamples);
  io.template All<uint16_t>(32, r.XDigitalPAGDivider);
  io.template All<uint8_t>(160, r.XCDSControl);
}

template <class Io>
void XPAGOffsetFields(Io &io, EETumaData &r) {
  io.template All<int16_t>(0, r.XDigitalPAGOffset);
  io.template All<int16_t>(128, r.XDigitalBinPAGOffset);
}

template <class Io>
void DynamicOffsetFields(Io &io, EETumaData &r) {
  io.template All<int16_t>(0, r.XDigitalPAGDynamicOffsetMin);
  io.template All<int16_t>(128, r.XDigitalPAGDynamicOffsetMax);
  io.template All<int16_t>(256, r.XDigitalPAGDynamicOffsetRange);
  // Byte 384 lies in the second of this page's two blocks; the layout counts offsets from the
  // start of the first.
  U16(io, 384, r.DynamicCDSOffsetEnabled);
}

template <class Io>
void ClockConfigFields(Io &io, EETumaData &r, const TPageContext &c) {
  U16(io, 0, r.PreHClockEnabled);
  io.template All<uint16_t>(2, r.PreHClockConfig);
  if (c.Version >= 40) {
    io.template All<uint8_t>(386, r.VClockConfig);
    io.template All<uint8_t>(404, r.HClockConfig);
    U16(io, 414, r.ClockConfigsEnabled);
  }
}

template <class Io>
void PotsFields(Io &io, EETumaData &r, const TPageContext &c) {
  U8(io, 0, r.PotsVoltagesEnabled);
  // The flag is read just above, so a head that stores 0 keeps the record's two tables. A write
  // with the flag at 0 leaves their bytes zero.
  if (c.Version >= 41 && r.PotsVoltagesEnabled != 0) {
    io.template All<uint8_t>(1, r.HighSensitivity);
    io.template All<uint8_t>(49, r.HighCapacity);
  }
}

// One page of the USB image or of a PCI head. Pages that hold nothing for this head (another
// product, an older version) are passed over.
template <class Io>
void PageFields(Io &io, EETumaData &r, const TPageContext &c, TEepromPage page, uint32_t index) {
  // A row of the block table says that a page takes up space, this switch whether it holds
  // anything. The gater and gate table blocks are in the layout of every product, but only
  // ProductID 15 has fields in them.
  switch (page) {
    case TEepromPage::kIdentity: IdentityFields(io, r, c); break;
    case TEepromPage::kGeometry: GeometryFields(io, r, c); break;
    case TEepromPage::kGain: GainFields(io, r, c, index); break;
    case TEepromPage::kHROffset: HROffsetFields(io, r, c); break;
    case TEepromPage::kIntensifier: IntensifierFields(io, r, c); break;
    case TEepromPage::kColourAfe: ColourAfeFields(io, r); break;
    case TEepromPage::kFrontEndVoltage: FrontEndFields(io, r, c); break;
    case TEepromPage::kDigitalPAG: DigitalPAGFields(io, r, c); break;
    case TEepromPage::kVGA: VGAFields(io, r); break;
    case TEepromPage::kGater:
      if (c.ProductId == 15 && c.Version >= 23) GaterFields(io, r, c);
      break;
    case TEepromPage::kGateTable:
      if (c.ProductId == 15 && c.Version >= 26) GateTableFields(io, r, c);
      break;
    case TEepromPage::kInterface: InterfaceFields(io, r, c); break;
    case TEepromPage::kXCDS: XCDSFields(io, r); break;
    case TEepromPage::kXPAGOffset: XPAGOffsetFields(io, r); break;
    case TEepromPage::kAnaloguePreAmp: io.template All<int8_t>(0, r.AnaloguePreAmpSetting); break;
    case TEepromPage::kSensitivity: SensitivityValues(io, 0, r, SensitivityValueCount(c.ProductId)); break;
    case TEepromPage::kDynamicOffset: DynamicOffsetFields(io, r); break;
    case TEepromPage::kR2HV:
      U16(io, 0, r.R2HVEnabled);
      io.template All<uint8_t>(2, r.R2HVConfig);
      break;
    case TEepromPage::kTimingChip: io.template All<uint32_t>(0, r.TimingChipRegister); break;
    case TEepromPage::kTimingChipShorten:
      U16(io, 0, r.TimingChipEnabled);
      io.template All<uint8_t>(2, r.TimingChipShortenConfig);
      break;
    case TEepromPage::kClockConfig: ClockConfigFields(io, r, c); break;
    case TEepromPage::kPots: PotsFields(io, r, c); break;
    case TEepromPage::kHighCapacityPAGOffset:
      io.template All<int16_t>(0, r.HighCapacityPAGOffsetStandard);
      io.template All<int16_t>(128, r.HighCapacityPAGOffsetBin);
      break;
    case TEepromPage::kSpeedState: SpeedStateFields(io, r); break;
    // Speed tables belong to the camera state and are moved by ForEachSpeedRecord; the reserved
    // page has no fields.
    case TEepromPage::kSpeedTable:
    case TEepromPage::kReserved: break;
  }
}

// Bytes of the gate table page that its points reach.
size_t GateTableBytes(const EETumaData &r) {
  // A count the layout would refuse is taken as no points, which leaves the 17 bytes before the
  // first point of the newer form.
  const uint32_t points = r.NumberGatePoints >= 2 && r.NumberGatePoints <= kMaxGatePoints ? r.NumberGatePoints : 0;
  return r.EPROMVersion >= 31 ? 17 + 16 * size_t{points} : std::max<size_t>(17, 9 + 20 * size_t{points});
}

// Bytes from a block's start that its page may use: its own blocks, or for the gate table (whose
// points run on into the following blocks) the rest of the image.
size_t PageSpan(const TUsbBlockPlace &place, uint32_t blockSize, size_t imageSize) {
  const size_t start = size_t{place.Block} * blockSize;
  if (start >= imageSize) return 0;
  // ProductID 15 with its gate table at block 12 gets 4096 - 3072 = 1024 bytes. The table is the
  // last page of that product's layout, so its points run into no other page.
  const size_t span = place.Row->Page == TEepromPage::kGateTable ? imageSize - start
                                                                  : size_t{place.Row->Blocks} * blockSize;
  return std::min(span, imageSize - start);
}

TEepromFacts FactsOf(const EETumaData &r) {
  return TEepromFacts{r.ProductID, r.EPROMVersion, r.NoSensorOutputs};
}

// The image's speed table pages of one set: first and second block (-1: none).
struct TSpeedSetPages {
  int64_t First = -1;
  int64_t Second = -1;
};

// Set 0 has page 0 and, for ProductIDs 17 and 18, page 1. Set 1 has pages 2 and 3 for those two
// products, but starts at page 3 for the others, which have no page 2.
TSpeedSetPages SpeedSet(const std::vector<TUsbBlockPlace> &layout, uint32_t productId, uint32_t set) {
  TSpeedSetPages pages;
  for (const TUsbBlockPlace &p : layout) {
    if (p.Row->Page != TEepromPage::kSpeedTable) continue;
    const uint32_t i = p.Row->Index;
    if (set == 0) {
      if (i == 0) pages.First = p.Block;
      if (i == 1) pages.Second = p.Block;
    } else if (Is1718(productId)) {
      if (i == 2) pages.First = p.Block;
      if (i == 3) pages.Second = p.Block;
    } else if (i == 3) {
      pages.First = p.Block;
    }
  }
  return pages;
}

// Calls move(image offset, state offset, S) for every vernier record the image's speed pages hold.
template <class Move>
void ForEachSpeedRecord(const EETumaData &r, size_t imageSize, const TCameraState &state, Move move) {
  // Parsing and building share this walk, so a record goes back to the place it came from. It
  // needs the state's speed count and the record's version and output count to be set already.
  const std::vector<TUsbBlockPlace> layout = UsbLayout(FactsOf(r));
  const uint32_t blockSize = UsbBlockSize(r.EPROMVersion);
  const uint32_t size = SpeedRecordSize(r.ProductID, r.EPROMVersion);
  // Records do not cross a page: 256 / 43 gives 5 to a page, 256 / 63 gives 4. With 6 speeds of 63
  // bytes, the first page holds 4 and the second the other 2.
  const uint32_t perPage = blockSize / size;
  const uint32_t entries = state.NumberHSSpeeds;
  for (uint32_t set = 0; set < 2; ++set) {
    const TSpeedSetPages pages = SpeedSet(layout, r.ProductID, set);
    if (pages.First < 0) continue;
    uint32_t taken = 0;
    for (int64_t block : {pages.First, pages.Second}) {
      if (block < 0) break;
      for (uint32_t j = 0; j < perPage && taken < entries; ++j, ++taken) {
        const uint64_t at = uint64_t(block) * blockSize + uint64_t{j} * size;
        // In the state the second set follows the first without a gap. With 6 speeds of 63 bytes,
        // record 2 of set 1 is at (6 + 2) * 63 = 504. The sums are 64 bits wide so that the bounds
        // check below sees the true values.
        const uint64_t to = (uint64_t{set} * entries + taken) * size;
        if (at + size > imageSize || to + size > kVernierBytes) continue;
        move(static_cast<size_t>(at), static_cast<size_t>(to), size);
      }
    }
  }
}

}  // namespace

const TUsbBlockRow *UsbBlockRows(size_t &count) {
  count = std::size(kRows);
  return kRows;
}

bool IsLargeImageProduct(uint32_t p) { return In(p, {5, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 26}); }
bool IsFrontEndVoltageProduct(uint32_t p) { return In(p, {5, 12, 13, 14, 15, 17, 18, 21, 22, 26}); }
bool IsTrimmedWriteProduct(uint32_t p) { return In(p, {5, 9, 12, 13, 14, 15, 17, 18, 21, 22, 26}); }

uint32_t UsbBlockCount(uint32_t productId) {
  // The counts have room for every row a product can have. ProductID 22 at version 41 has 31
  // blocks, plus one for either the second output or the reserved page, which makes 32.
  if (Is1718(productId)) return 34;
  if (productId == 26) return 33;
  if (productId == 22) return 32;
  if (productId == 21) return 22;
  if (IsLargeImageProduct(productId)) return 16;
  return 10;
}

// Moves every block but the first: block 5 starts at 1275 up to version 14 and at 1280 after it.
uint32_t UsbBlockSize(int32_t version) { return version <= 14 ? 255 : 256; }

uint32_t UsbWritePayload(uint32_t productId, int32_t version) {
  const uint32_t blocks = UsbBlockCount(productId);
  const uint32_t length = UsbBlockSize(version) * blocks;
  // The 4 KiB EEPROMs end 8 bytes after the image's last byte would; the bigger ones hold each
  // 4 KiB piece after the first at its own address, so the whole image fits.
  if (IsTrimmedWriteProduct(productId) && blocks <= 16) return length - 8 - 1;
  return std::min(length, blocks * kEepromUnit) - (blocks <= 16 ? 1 : 0);
}

std::vector<TUsbBlockPlace> UsbLayout(const TEepromFacts &facts) {
  std::vector<TUsbBlockPlace> places;
  uint32_t block = 0;
  // ProductID 21 with one output at version 33 gets blocks 0 to 6 from the first seven rows, the
  // front-end page at 7, the gate table at 11 and the interface page at 12. The places point into
  // the static table, so they stay valid.
  for (const TUsbBlockRow &row : kRows) {
    if (!row.Present(facts)) continue;
    places.push_back({&row, block});
    block += row.Blocks;
  }
  return places;
}

uint32_t SpeedRecordSize(uint32_t productId, int32_t version) {
  // Also the step between records in the camera state, not just in the image, so the two sides
  // change together.
  return (Is1718(productId) || (productId == 26 && version >= 42)) ? 63 : 43;
}

uint32_t SensitivityValueCount(uint32_t productId) { return (Is1718(productId) || productId == 26) ? 48 : 24; }

bool MakerTagMatches(const uint8_t *bytes, size_t size) {
  return bytes && size >= sizeof kMakerTag && std::memcmp(bytes, kMakerTag, sizeof kMakerTag) == 0;
}

bool ParseUsbImage(EETumaData &r, const uint8_t *image, size_t size) {
  if (!image) return false;
  std::vector<uint8_t> copy(image, image + size);  // the reading accessors take writable bytes
  uint8_t *bytes = copy.data();
  // Block 0: the tag, then (when it is right) the version that sizes the blocks, and the rest.
  TPageIo<true> tag(bytes, std::min<size_t>(size, kEepromUnit));
  tag.Text(0, 10, r.MakerTag);
  const bool tagged = MakerTagMatches(bytes, size);
  if (tagged) tag.Num<uint8_t>(kVersionByte, r.EPROMVersion);
  // Without the tag the version stays what the record had before. The identity fields are then
  // skipped, the other pages are still read with that version, and the result is false.
  const uint32_t blockSize = UsbBlockSize(r.EPROMVersion);
  TPageContext context{true, r.ProductID, r.EPROMVersion};
  if (tagged) {
    TPageIo<true> block0(bytes, std::min<size_t>(size, blockSize));
    IdentityFields(block0, r, context);
  }
  // Block 1 next: its output count decides rows 12 and 13 of the layout.
  if (size > blockSize) {
    TPageIo<true> block1(bytes + blockSize, std::min<size_t>(size - blockSize, blockSize));
    GeometryFields(block1, r, context);
  }
  for (const TUsbBlockPlace &place : UsbLayout(FactsOf(r))) {
    // These two are already in the record, read above because the layout depends on them.
    if (place.Row->Page == TEepromPage::kIdentity || place.Row->Page == TEepromPage::kGeometry) continue;
    const size_t span = PageSpan(place, blockSize, size);
    if (span == 0) continue;
    TPageIo<true> io(bytes + size_t{place.Block} * blockSize, span);
    PageFields(io, r, context, place.Row->Page, place.Row->Index);
  }
  return tagged;
}

void CopyUsbSpeedTables(const EETumaData &r, const uint8_t *image, size_t size, TCameraState &state) {
  if (!image) return;
  ForEachSpeedRecord(r, size, state, [&](size_t at, size_t to, uint32_t length) {
    std::memcpy(state.EepromParameterBytes + to, image + at, length);
  });
}

std::vector<uint8_t> BuildUsbImage(const EETumaData &constRecord, const TCameraState *state) {
  // The layouts take the record by reference in both directions; writing only reads it.
  EETumaData &r = const_cast<EETumaData &>(constRecord);
  const uint32_t blocks = UsbBlockCount(r.ProductID);
  // Always 256 bytes for each block, even when the blocks are 255 bytes long; the surplus stays
  // zero at the end. The extra byte in front is the start offset sent ahead of the image.
  std::vector<uint8_t> buffer(size_t{blocks} * kEepromUnit + 1, 0);
  buffer[0] = kUsbImageStart;
  uint8_t *image = buffer.data() + 1;
  const size_t size = buffer.size() - 1;
  const uint32_t blockSize = UsbBlockSize(r.EPROMVersion);
  const TPageContext context{true, r.ProductID, r.EPROMVersion};
  for (const TUsbBlockPlace &place : UsbLayout(FactsOf(r))) {
    const size_t span = PageSpan(place, blockSize, size);
    if (span == 0) continue;
    // Each page is built into a zeroed buffer of its own, then copied in.
    std::vector<uint8_t> page(span, 0);
    TPageIo<false> io(page.data(), span);
    if (place.Row->Page == TEepromPage::kIdentity) {
      io.Text(0, 10, r.MakerTag);
      uint8_t version = static_cast<uint8_t>(r.EPROMVersion);
      io.Num<uint8_t>(kVersionByte, version);
    }
    PageFields(io, r, context, place.Row->Page, place.Row->Index);
    uint8_t *at = image + size_t{place.Block} * blockSize;
    if (place.Row->Page == TEepromPage::kGateTable) {
      // The point table runs on into the following blocks: only the bytes it uses are copied.
      std::memcpy(at, page.data(), std::min<size_t>(span, GateTableBytes(r)));
    } else {
      std::memcpy(at, page.data(), span);
    }
  }
  // Has to follow the page loop, which copies the speed pages as zeros. Without a state they stay
  // zero.
  if (state) {
    ForEachSpeedRecord(r, size, *state, [&](size_t at, size_t from, uint32_t length) {
      std::memcpy(image + at, state->EepromParameterBytes + from, length);
    });
  }
  return buffer;
}

bool ParsePciPage(EETumaData &r, uint32_t page, const uint8_t (&constBytes)[kEepromUnit]) {
  uint8_t bytes[kEepromUnit];
  std::memcpy(bytes, constBytes, sizeof bytes);
  TPageIo<true> io(bytes, sizeof bytes);
  // Page 0 has to be parsed before the others, since they take the version from the record. Pages
  // 2 and 3 are no part of this: the controller-side code moves the speed tables. False comes from
  // page 0 alone.
  TPageContext context{false, r.ProductID, r.EPROMVersion};
  switch (page) {
    case 0:
      io.Text(0, 10, r.MakerTag);
      if (!MakerTagMatches(bytes, sizeof bytes)) return false;
      io.Num<uint8_t>(kVersionByte, r.EPROMVersion);
      // The context was made before the version was read and still holds the old one.
      context.Version = r.EPROMVersion;
      IdentityFields(io, r, context);
      return true;
    case 1: GeometryFields(io, r, context); return true;
    case 4:
    case 5:
    case 6: GainFields(io, r, context, page - 4); return true;
    case 7: HROffsetFields(io, r, context); return true;
    case 8: SpeedStateFields(io, r); return true;
    case 9: DigitalPAGFields(io, r, context); return true;
    default: return true;
  }
}

void BuildPciPage(const EETumaData &constRecord, uint32_t page, uint8_t (&bytes)[kEepromUnit]) {
  EETumaData &r = const_cast<EETumaData &>(constRecord);
  // Every byte of the page gets a defined value, which the write path relies on when it compares
  // the page read back with this one.
  std::memset(bytes, 0, sizeof bytes);
  TPageIo<false> io(bytes, sizeof bytes);
  const TPageContext context{false, r.ProductID, r.EPROMVersion};
  switch (page) {
    case 0: {
      io.Text(0, 10, r.MakerTag);
      uint8_t version = static_cast<uint8_t>(r.EPROMVersion);
      io.Num<uint8_t>(kVersionByte, version);
      IdentityFields(io, r, context);
      break;
    }
    case 1: GeometryFields(io, r, context); break;
    case 4:
    case 5:
    case 6: GainFields(io, r, context, page - 4); break;
    case 7: HROffsetFields(io, r, context); break;
    case 8: SpeedStateFields(io, r); break;
    case 9: DigitalPAGFields(io, r, context); break;
    default: break;
  }
}

}  // namespace qpcam
