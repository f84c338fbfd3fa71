// The private acquisition tags of the TIFF export: the tag table (number, type and value source),
// the copy of the image header, the layout of the tag value block and its writing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imagefiles/ferno_image.h"
#include "imagefiles/tiff_export.h"

namespace qpcam {

namespace {

constexpr uint16_t kByte = 1, kAscii = 2, kLong = 4, kFloat = 11, kDouble = 12;

// The texts copied from the header for the tags.
struct TTiffTexts {
  std::string userText, version, spectrographSerial, spectrographModel;
};

using TagValue = void (*)(const TFernoImage &, const TTiffTexts &, TTiffPrivateTag &);

// One row per tag. The function fills Value for numbers and single bytes or Text for strings;
// CopyImageHeader derives the count and the placement from the type.
struct TTagRow {
  uint16_t tag;
  uint16_t type;
  TagValue value;
};

// Stops at limit characters, so a header field filled to its last byte, with no zero after it, is
// still read within its bounds.
std::string Bounded(const char *text, size_t limit) { return std::string(text, strnlen(text, limit)); }

// Numbers of every type travel as double and take their stored form only when written: FLOAT is
// narrowed again, while BYTE and LONG pass through Field32. The lambdas capture nothing, which
// lets them convert to the plain function pointer in the row.
#define NUM(tag, type, expr) {tag, type, [](const TFernoImage &im, const TTiffTexts &, TTiffPrivateTag &t) { (void)im; t.Value = double(expr); }}
#define TXT(tag, expr) {tag, kAscii, [](const TFernoImage &im, const TTiffTexts &tx, TTiffPrivateTag &t) { (void)im; (void)tx; t.Text = expr; }}
// A one-byte ASCII tag holds the header byte itself, sign-extended.
#define CHR(tag, expr) {tag, kAscii, [](const TFernoImage &im, const TTiffTexts &, TTiffPrivateTag &t) { t.Value = double(int8_t(expr)); }}
#define B(tag, expr) NUM(tag, kByte, expr)
#define L(tag, expr) NUM(tag, kLong, expr)
#define F(tag, expr) NUM(tag, kFloat, expr)
#define D(tag, expr) NUM(tag, kDouble, expr)
// Makes four rows for output k, two LONG and then two DOUBLE. The bases used are 16 apart, so 4974
// to 4977 are followed by 4990 to 4993, and the numbers between have no rows.
#define OUTPUT(base, k)                                                                   \
  L(base, im.DDG.OutputEnabled[k]), L(base + 1, im.DDG.OutputPolarity[k]),                \
      D(base + 2, static_cast<double>(im.DDG.OutputDelay[k])), D(base + 3, static_cast<double>(im.DDG.OutputWidth[k]))

// WriteHeaderTags writes entries in this order, so the rows must stay in ascending tag order, as
// TIFF requires within an IFD. The rows 4949 and 4950 must also stay neighbours, because
// RewriteComment overwrites both with one seek. Values that may not exist are guarded: thresholds
// beyond their number and the edges of a missing region are recorded as 0. A new DOUBLE or text
// row also needs an item in kBlock, or its entry would point to offset 0.
const TTagRow kTags[] = {
    TXT(4864, "old qmf"),
    B(4865, 18),
    L(4866, im.Type),
    L(4867, im.Active),
    L(4868, im.StructureVersion),
    F(4869, im.Temperature),
    B(4870, im.Head),
    B(4871, im.StoreType),
    B(4872, im.NivraDataType),
    B(4873, im.Mode),
    B(4874, im.TriggerSource),
    F(4875, im.TriggerLevel),
    F(4876, im.ExposureTime),
    F(4877, im.Delay),
    F(4878, im.IntegrationCycleTime),
    D(4879, im.NoIntegrations),
    B(4880, im.Sync),
    F(4881, im.KineticCycleTime),
    F(4882, im.PixelReadOutTime),
    D(4883, im.NoPoints),
    D(4884, im.FastTrackHeight),
    D(4885, im.Gain),
    F(4886, im.GateDelay),
    F(4887, im.GateWidth),
    F(4888, im.GateStep),
    D(4889, im.TrackHeight),
    D(4890, im.NumberImages),
    B(4891, im.ReadPattern),
    B(4892, im.ShutterDelay),
    D(4893, im.CenterRow),
    D(4894, im.RowOffset),
    D(4895, im.Operation),
    D(4896, im.FlipX),
    D(4897, im.FlipY),
    D(4898, im.Clock),
    D(4899, im.AClock),
    D(4900, im.MCP),
    D(4901, im.Prop),
    D(4902, im.IOC),
    F(4903, im.Freq),
    D(4904, im.VertClockAmp),
    F(4905, im.VShiftSpeed),
    D(4906, im.OutputAmp),
    F(4907, im.PreAmpGain),
    D(4908, im.Serial),
    D(4909, im.NumPulses),
    D(4910, im.FrameTransferAcqMode),
    F(4911, im.UnstabilizedTemp),
    D(4912, im.BaselineClamp),
    D(4913, im.Prescans),
    TXT(4914, Bounded(im.HeadModel, sizeof im.HeadModel)),
    D(4915, im.ImageWidth),
    D(4916, im.ImageHeight),
    CHR(4917, im.Shutter.ShutterType),
    CHR(4918, im.Shutter.ShutterMode),
    CHR(4919, im.Shutter.ShutterCustomBgMode),
    CHR(4920, im.Shutter.ShutterCustomMode),
    F(4921, im.Shutter.ShutterClosingTime),
    F(4922, im.Shutter.ShutterOpeningTime),
    D(4923, im.Spectrograph.IsActive),
    D(4924, im.Spectrograph.WavePresent),
    F(4925, im.SpectrographAux.AuxFloat1),
    D(4926, im.Spectrograph.GratPresent),
    D(4927, im.Spectrograph.GratIndex),
    F(4928, im.SpectrographAux.AuxFloat2),
    TXT(4929, Bounded(im.Spectrograph.GratBlaze, sizeof im.Spectrograph.GratBlaze)),
    D(4930, im.Spectrograph.SlitPresent),
    F(4931, im.Spectrograph.SlitWidth),
    D(4932, im.Spectrograph.SecondFlipperPresent),
    D(4933, im.Spectrograph.SecondFlipperPort),
    D(4934, im.Spectrograph.FilterIndex),
    TXT(4935, Bounded(im.Spectrograph.FilterString, sizeof im.Spectrograph.FilterString)),
    D(4936, im.Spectrograph.AccessoryPresent),
    D(4937, im.Spectrograph.PortState[0]),
    D(4938, im.Spectrograph.PortState[1]),
    D(4939, im.Spectrograph.PortState[2]),
    D(4940, im.Spectrograph.PortState[3]),
    D(4941, im.Spectrograph.OutputSlitPresent),
    F(4942, im.Spectrograph.OutputSlitWidth),
    D(4943, im.EMRealGain),
    D(4944, im.BaselineOffset),
    F(4945, im.Shutter.ShutterReserved1),
    B(4946, im.Shutter.ShutterReserved2 != 0 ? 1 : 0),
    CHR(4947, im.Shutter.ExternalShutterMode),
    D(4948, im.Spectrograph.FilterPresent),
    TXT(4949, tx.userText),
    {4950, kDouble, [](const TFernoImage &, const TTiffTexts &tx, TTiffPrivateTag &t) { t.Value = double(tx.userText.size() + 1); }},
    F(4951, im.Sensitivity),
    F(4952, im.DetectionWavelength),
    B(4953, im.CountConvert),
    B(4954, im.CountConvertMode),
    F(4955, im.Threshold),
    B(4956, im.SpuriousNoiseFilterMode),
    B(4957, im.PhotonCountingEnabled),
    B(4958, im.NumberPhotonCountingThresholds),
    F(4959, im.NumberPhotonCountingThresholds > 0 ? im.PhotonCountingThresholds[0] : 0.0f),
    F(4960, im.NumberPhotonCountingThresholds > 1 ? im.PhotonCountingThresholds[1] : 0.0f),
    F(4961, im.NumberPhotonCountingThresholds > 2 ? im.PhotonCountingThresholds[2] : 0.0f),
    F(4962, im.NumberPhotonCountingThresholds > 3 ? im.PhotonCountingThresholds[3] : 0.0f),
    B(4963, im.AveragingFilterMode),
    B(4964, im.AveragingFactor),
    B(4965, im.FrameCount),
    TXT(4966, tx.version),
    L(4967, im.DDG.Valid),
    L(4968, im.DDG.GateMode),
    L(4969, im.DDG.McpGain),
    L(4970, im.DDG.InsertionDelay),
    L(4971, im.DDG.MorvalucentEnabled),
    L(4972, im.DDG.IocEnabled),
    L(4973, im.DDG.IocPulses),
    OUTPUT(4974, 0),
    OUTPUT(4990, 1),
    OUTPUT(5006, 2),
    L(5022, im.DDG.GateDelayStepMode),
    D(5023, static_cast<double>(im.DDG.GateDelay)),
    D(5024, static_cast<double>(im.DDG.GateWidth)),
    D(5025, static_cast<double>(im.DDG.IocPeriod)),
    L(5026, im.ElectronicShutteringMode),
    L(5027, im.NumberRegions ? im.Regions[0].Left : 0),
    L(5028, im.NumberRegions ? im.Regions[0].Right : 0),
    L(5029, im.NumberRegions ? im.Regions[0].Bottom : 0),
    L(5030, im.NumberRegions ? im.Regions[0].Top : 0),
    TXT(5031, Bounded(im.PreAmpGainText, sizeof im.PreAmpGainText)),
    L(5032, im.ReadoutPort),
    TXT(5033, tx.spectrographSerial),
    L(5034, im.ReadoutDirection),
    L(5035, im.AlternatingReadoutDirection),
    L(5036, im.ExposureWindowHeight),
    L(5037, im.ScanSpeedControl),
    F(5038, im.LineScanSpeed),
    TXT(5039, tx.spectrographModel),
    L(5040, im.FastKineticsStorageMode),
    L(5041, im.FastKineticsTimeScanMode),
    L(5042, im.PIVMode != 0 ? 1 : 0),
    L(5043, im.ExtendedDynamicRange != 0 ? 1 : 0),
    L(5044, im.Milliseconds),
    L(5045, im.SpectrographAux.DirectIrisPresent),
    L(5046, im.SpectrographAux.DirectIrisPosition),
    L(5047, im.SpectrographAux.SideIrisPresent),
    L(5048, im.SpectrographAux.SideIrisPosition),
    TXT(5049, Bounded(im.FullSerialNumber, sizeof im.FullSerialNumber)),
    L(5050, im.SpectrographAux.IsActive),
    F(5051, im.SpectrographAux.AuxFloat3),
    F(5052, im.SpectrographAux.AuxFloat4),
};
// With these rows the first IFD of a file has 168 entries in grey, 15 + 153, and 169 with a
// palette.
static_assert(std::size(kTags) == 153);

// The tag value block, in its order: a tag's value, reserved bytes, or a LONG copy of a tag's value.
struct TBlockItem {
  // A kLongCopy is a second copy: the tag's entry already holds the LONG itself, and no entry
  // points to the one in the block.
  enum Kind : uint8_t { kValue, kReserved, kLongCopy } kind;
  uint16_t tag;  // kValue, kLongCopy
  uint16_t bytes;  // kReserved
};
constexpr TBlockItem V(uint16_t tag) { return {TBlockItem::kValue, tag, 0}; }
constexpr TBlockItem R(uint16_t bytes) { return {TBlockItem::kReserved, 0, bytes}; }
constexpr TBlockItem C(uint16_t tag) { return {TBlockItem::kLongCopy, tag, 0}; }

// The order here is the order in the file, and it is not quite tag order: 4904 stands after 4912.
// Two functions walk this list, LayoutHeaderTagValues to assign offsets and WriteHeaderTagValues
// to write, and both must advance by the same sizes. Each tag named here needs a row in kTags. The
// first item is a value, which gives the LONG copies a position to follow.
const TBlockItem kBlock[] = {
    V(4864),
    V(4879), V(4883), V(4884), V(4885), V(4889), V(4890), V(4893), V(4894), V(4895), V(4896), V(4897), V(4898),
    V(4899), V(4900), V(4901), V(4902),
    R(8),
    V(4906), V(4908), V(4909), V(4910), V(4912), V(4904), V(4913),
    V(4914), V(4915), V(4916), V(4923), V(4924), V(4926), V(4927),
    V(4929), V(4930), V(4932), V(4933), V(4934),
    V(4935), V(4936), V(4937), V(4938), V(4939), V(4940), V(4941), V(4943), V(4944), V(4948),
    V(4949), V(4950),
    V(4966),
    C(4967), C(4968), C(4969), C(4970), C(4971), C(4972), C(4973),
    C(4974), C(4975), V(4976), V(4977),
    C(4990), C(4991), V(4992), V(4993),
    C(5006), C(5007), V(5008), V(5009),
    C(5022), V(5023), V(5024), V(5025),
    V(5031), C(5032),
    V(5033), R(20),
    V(5039), R(33),
    V(5049),
};

// The pointer leads into the vector and holds only while tags_ is not resized. The callers in this
// file use it without a null test, relying on kBlock naming only tags that kTags has.
TTiffPrivateTag *Find(std::vector<TTiffPrivateTag> &tags, uint16_t tag) {
  for (auto &t : tags)
    if (t.Tag == tag) return &t;
  return nullptr;
}

std::string VersionText(const TFernoImage &im) {
  char text[64];
  if (im.SWVersion[0] || im.SWVersion[1] || im.SWVersion[2] || im.SWVersion[3]) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", im.SWVersion[0], im.SWVersion[1], im.SWVersion[2], im.SWVersion[3]);
    return text;
  }
  if (im.PackedVersion) {
    const uint32_t p = im.PackedVersion;
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF),
                  int(p & 0xFF));
    return text;
  }
  return "Unknown";
}

uint32_t Even(uint64_t x) { return static_cast<uint32_t>(x + (x & 1)); }

}  // namespace

// Copies only number and type out of the private table. The array is static, so the pointer stays
// good after the call and the caller must not free it.
const TTiffTagType *TiffPrivateTagTypes(size_t &count) {
  static TTiffTagType types[std::size(kTags)];
  for (size_t i = 0; i < std::size(kTags); ++i) types[i] = {kTags[i].tag, kTags[i].type};
  count = std::size(kTags);
  return types;
}

// Runs once, before the first file is opened, and the continuation files reuse the result. A
// failed allocation is caught in the constructor.
void TExportTIFF::CopyImageHeader() {
  TTiffTexts texts;
  texts.userText = Bounded(image_.UserText, 319);
  texts.version = VersionText(image_);
  // The main record wins when both are active. The auxiliary one supplies a model but no serial
  // number, and with neither active both texts stay empty, which still gives their tags a count of
  // 1 for the closing zero.
  if (image_.Spectrograph.IsActive) {
    texts.spectrographSerial = Bounded(image_.Spectrograph.SpectrographSerialText, 20);
    texts.spectrographModel = Bounded(image_.Spectrograph.SpectrographModel, 32);
  } else if (image_.SpectrographAux.IsActive) {
    texts.spectrographModel = Bounded(image_.SpectrographAux.AuxText, 32);
  }
  // Kept apart from the tag because RewriteComment builds the range text from it and uses its
  // length to stay within the reserved room.
  userText_ = texts.userText;
  tags_.clear();
  tags_.reserve(std::size(kTags));
  for (const TTagRow &row : kTags) {
    TTiffPrivateTag t;
    t.Tag = row.tag;
    t.Type = row.type;
    row.value(image_, texts, t);
    // These five are the rows made with CHR: ASCII by type, but a single byte kept in Value.
    // Without this test they would be treated as empty texts and their byte would be lost. A new
    // CHR row has to be added here.
    const bool byteText = row.tag == 4917 || row.tag == 4918 || row.tag == 4919 || row.tag == 4920 || row.tag == 4947;
    t.Block = row.type == kDouble || (row.type == kAscii && !byteText);
    // The count includes the closing zero, so the seven characters of "old qmf" give 8.
    if (row.type == kAscii && !byteText) t.Count = static_cast<uint32_t>(t.Text.size() + 1);
    tags_.push_back(std::move(t));
  }
}

// Assigns offsets without touching the file and returns the end of the block, from which
// LayoutImage places the IFD. With start 5494, tag 4864 gets 5494 and takes 8 bytes, 4879 gets
// 5502 and takes 8, and 4883 gets 5510.
uint32_t TExportTIFF::LayoutHeaderTagValues(uint32_t start) {
  uint64_t at = Even(start);
  for (const TBlockItem &item : kBlock) {
    switch (item.kind) {
      // Reserved bytes and LONG copies only move the position; no tag offset is set for them, so
      // WriteHeaderTagValues has to find the copies again.
      case TBlockItem::kReserved: at += item.bytes; break;
      case TBlockItem::kLongCopy: at += 4; break;
      case TBlockItem::kValue: {
        TTiffPrivateTag *t = Find(tags_, item.tag);
        t->Offset = static_cast<uint32_t>(at);
        if (t->Type == kDouble) {
          at += 8;
        } else {
          at += t->Count;
          // Room for the image-range comment that replaces the user text in a file of several images.
          if (item.tag == 4949) at += 30;
        }
        break;
      }
    }
  }
  return static_cast<uint32_t>(at);
}

// Adds one entry for each element of tags_, the number WriteIfd has already put in the IFD's
// count. Offsets must have been laid out before, since block tags are written as pointers to them.
void TExportTIFF::WriteHeaderTags() {
  for (const TTiffPrivateTag &t : tags_) {
    // Noted before the entry is written, so it marks the start of 4949, where RewriteComment later
    // returns.
    if (t.Tag == 4949) commentEntries_ = Tell();
    // The count includes the zero, so this takes texts of up to three characters: "ab" has count 3
    // and is stored as a, b, 0, 0.
    if (t.Block && t.Type == kAscii && t.Count <= 4) {
      // A text that fits the entry's four bytes is the entry's value: readers take it from there,
      // never from an offset. Its copy in the block keeps the block's layout.
      char inline_[4] = {};
      std::memcpy(inline_, t.Text.data(), std::min<size_t>(t.Text.size(), 4));
      Write16(t.Tag);
      Write16(t.Type);
      Write32(t.Count);
      Write(inline_, 4);
      ++entries_;
      continue;
    }
    // Values outside the block go into the entry itself. A negative single byte such as -1 becomes
    // 0xFFFFFFFF, whose first byte in the file, 0xFF, is the one that counts.
    WriteIfdEntry(t.Tag, t.Type, t.Count, t.Block ? double(t.Offset) : t.Value);
  }
}

// Works in two passes: values go to the offsets set by the layout, then a second walk places the
// LONG copies, which have no offset of their own. Reserved bytes are passed over and never
// written.
void TExportTIFF::WriteHeaderTagValues() {
  for (const TBlockItem &item : kBlock) {
    if (item.kind == TBlockItem::kReserved) continue;
    TTiffPrivateTag *t = Find(tags_, item.tag);
    if (item.kind == TBlockItem::kLongCopy) continue;  // placed below, after its predecessor's end
    Seek(t->Offset);
    // Two cases are enough, since the value items of kBlock are all DOUBLE or text. A text is
    // written even when its entry also holds it inline, and RewriteComment relies on that place
    // for 4949.
    if (t->Type == kDouble)
      WriteDouble(t->Value);
    else
      Write(t->Text.c_str(), t->Text.size() + 1);
  }
  // The LONG copies follow the value before them in the block.
  uint64_t at = 0;
  for (const TBlockItem &item : kBlock) {
    if (item.kind == TBlockItem::kReserved) {
      at += item.bytes;
      continue;
    }
    TTiffPrivateTag *t = Find(tags_, item.tag);
    if (item.kind == TBlockItem::kValue) {
      // The end of this value, by the same sizes as in LayoutHeaderTagValues, including the 30
      // spare bytes after the user text. If the two differed, the copies would land on other
      // values.
      at = t->Offset + (t->Type == kDouble ? 8 : t->Count + (item.tag == 4949 ? 30 : 0));
      continue;
    }
    // If the version text starts at 7000 with a count of 8, tag 4967 is copied to 7008, 4968 to
    // 7012, and so on in steps of four.
    Seek(at);
    // Going through int64_t keeps negative values defined: -1 is stored as 0xFFFFFFFF.
    Write32(static_cast<uint32_t>(static_cast<int64_t>(t->Value)));
    at += 4;
  }
}

}  // namespace qpcam
