// A reader of multi-channel files for the tests, written from the format's reading rules and not
// from the writer: tokens end at SP or LF and runs of white space between them are skipped; a
// one-byte item is the byte after the single SP that follows the previous token; a length item is
// followed by one separator and exactly that many bytes; the comment is 2048 bytes; a channel's
// pixels are NumberImages * PixelsPerImage floats right after its image record; the XML block is
// found from the end of the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qpcam::test {

// Parses a whole multi-channel file held in memory into a QmfFile. Read first takes the XML block
// off the end, which fixes end_ as the limit of the forward scan, then walks the title, the
// version and five channel flags, handing each present channel to ReadChannel. The small token,
// byte and text helpers share the cursor p_, so their calls must stand in exactly the order in
// which the file stores its items. Broken structure ends in an exception where a check or a number
// conversion meets it.
struct QmfRegion {
  int32_t left, top, right, bottom, vbin, hbin;
  uint32_t offset;
};

struct QmfChannel {
  // Stays false for a channel whose flag is 0; its other members then keep their defaults.
  bool present = false;
  // Items of the settings and calibration records by name (one-byte items as their decimal value).
  std::map<std::string, std::string> items;
  std::string userText;  // the 2048 bytes
  std::string headModel, fileName, gratBlaze, model, filter, auxText;
  std::string unitText[3];
  int32_t fullRect[4] = {};
  uint32_t images = 0, regionCount = 0, perImage = 0;
  // Kept as read and not compared here, so that a test can hold it against images * perImage.
  uint64_t totalPixels = 0;
  std::vector<QmfRegion> regions;
  std::vector<uint32_t> relativeTimes;
  uint32_t hasTimeStamps = 0;
  std::vector<uint64_t> timeStamps;
  std::vector<float> pixels;  // every image, image 1 first
  // A name that ReadChannel has not stored makes at() throw std::out_of_range, so a misspelt item
  // fails loudly.
  int64_t Int(const std::string &name) const { return std::stoll(items.at(name)); }
  double Real(const std::string &name) const { return std::stod(items.at(name)); }
};

struct QmfFile {
  std::string title;
  uint32_t version = 0;
  QmfChannel channels[5];  // in file order: Signal, Reference, Background, Live, Source
  std::string xml;
  uint64_t xmlLength = 0;
};

class QmfReader {
 public:
  explicit QmfReader(std::string bytes) : b_(std::move(bytes)) {}

  QmfFile Read() {
    QmfFile f;
    // The trailer is 12 bytes: eight of length, then the four of the mark. The size test comes
    // first because size() - 4 would wrap on a shorter file.
    if (b_.size() < 12 || b_.compare(b_.size() - 4, 4, "QMFX") != 0) throw std::runtime_error("no QMFX mark");
    // The lowest byte comes first: 10 01 and six zeros (hex) give 0x110, 272. The cast to uint8_t
    // keeps bytes above 127 from being sign-extended over the higher ones.
    for (int i = 0; i < 8; ++i) f.xmlLength |= uint64_t{static_cast<uint8_t>(b_[b_.size() - 12 + i])} << (8 * i);
    if (f.xmlLength > b_.size() - 12) throw std::runtime_error("XML length beyond the file");
    const size_t xmlStart = b_.size() - 12 - f.xmlLength;
    f.xml = b_.substr(xmlStart, f.xmlLength);
    // Needed before the first Token: end_ starts at 0, and a scan bounded by it would find
    // nothing.
    end_ = xmlStart;
    const size_t lf = b_.find('\n');
    f.title = b_.substr(0, lf);
    p_ = lf + 1;
    f.version = static_cast<uint32_t>(std::stoul(Token()));
    for (QmfChannel &c : f.channels) {
      // The flag is there for an absent channel too; after a 0 the next token is already the next
      // channel's flag.
      const std::string flag = Token();
      if (flag == "0") continue;
      if (flag != "1") throw std::runtime_error("bad channel flag " + flag);
      c.present = true;
      ReadChannel(c);
    }
    SkipSpace();
    // An item too many or too few in a channel shifts the cursor, and this catches a shift that no
    // earlier check has met.
    if (p_ != end_) throw std::runtime_error("bytes between the channels and the XML block");
    return f;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (b_[p_] == ' ' || b_[p_] == '\n')) ++p_;
  }
  // Leaves the cursor on the delimiter, not past it. Byte, Counted and ToLineEnd rely on that to
  // step over exactly one separator.
  std::string Token() {
    SkipSpace();
    const size_t start = p_;
    while (p_ < end_ && b_[p_] != ' ' && b_[p_] != '\n') ++p_;
    // Nothing is left before end_, since any other byte that stops SkipSpace starts a token.
    if (start == p_) throw std::runtime_error("missing token at " + std::to_string(p_));
    return b_.substr(start, p_ - start);
  }
  // Must not skip white space: the item itself may have the value 32 or 10 and would be lost as a
  // separator.
  uint8_t Byte() {
    if (p_ >= end_ || b_[p_] != ' ') throw std::runtime_error("no SP before a one-byte item");
    ++p_;
    return static_cast<uint8_t>(b_[p_++]);
  }
  std::string Bytes(size_t n) {
    if (p_ + n > end_) throw std::runtime_error("text beyond the file");
    std::string s = b_.substr(p_, n);
    p_ += n;
    return s;
  }
  // A length, one separator, the text.
  std::string Counted() {
    // For "5 abc d" the token is 5, one step passes the SP, and the five bytes "abc d" are taken
    // with their inner space.
    const size_t n = std::stoul(Token());
    ++p_;
    return Bytes(n);
  }
  // A text without length: after the one SP, up to the next LF.
  std::string ToLineEnd() {
    ++p_;
    const size_t lf = b_.find('\n', p_);
    std::string s = b_.substr(p_, lf - p_);
    p_ = lf;
    return s;
  }
  // The list order is the file order. A name left out or added moves every later value to the
  // wrong name.
  void Items(QmfChannel &c, std::initializer_list<const char *> names) {
    for (const char *n : names) c.items[n] = Token();
  }
  // Stored as decimal text so that Int reads them like the other items: the byte 65 becomes "65".
  void ByteItems(QmfChannel &c, std::initializer_list<const char *> names) {
    for (const char *n : names) c.items[n] = std::to_string(Byte());
  }

  void ReadChannel(QmfChannel &c) {
    Items(c, {"FernoVersion", "Type", "Active", "StructureVersion", "AcqTime", "Temperature"});
    ByteItems(c, {"Head", "StoreType", "NivraDataType", "Mode", "TriggerSource"});
    Items(c, {"TriggerLevel", "ExposureTime", "Delay", "IntegrationCycleTime", "NoIntegrations"});
    ByteItems(c, {"Sync"});
    Items(c, {"KineticCycleTime", "PixelReadOutTime", "NoPoints", "FastTrackHeight", "Gain", "GateDelay",
              "GateWidth", "GateStep", "TrackHeight", "Reserved1"});
    ByteItems(c, {"ReadPattern", "ShutterDelay"});
    Items(c, {"CenterRow", "RowOffset", "Operation", "FlipX", "FlipY", "Clock", "AClock", "MCP", "Prop", "IOC",
              "Freq", "VertClockAmp", "VShiftSpeed", "OutputAmp", "PreAmpGain", "Serial", "NumPulses",
              "FrameTransferAcqMode", "UnstabilizedTemp", "BaselineClamp", "Prescans", "EMRealGain",
              "BaselineOffset", "PackedVersion", "GateMode", "SWVersion0", "SWVersion1", "SWVersion2",
              "SWVersion3", "TrackSkip", "NumberSubframes", "Reserved2", "CountConvert", "CountConvertMode",
              "Sensitivity", "DetectionWavelength", "SpuriousNoiseFilterMode", "Threshold",
              "PhotonCountingEnabled", "NumberPhotonCountingThresholds", "PCT0", "PCT1", "PCT2", "PCT3",
              "AveragingFilterMode", "AveragingFactor", "FrameCount"});
    c.headModel = Counted();
    Items(c, {"ImageWidth", "ImageHeight"});
    c.fileName = Counted();
    Items(c, {"UserTextVersion", "UserTextSize"});
    // Only this one LF is stepped over. Skipping white space would eat leading blanks of the
    // comment and shift the 2048 bytes.
    if (b_[p_] != '\n') throw std::runtime_error("no LF before the comment");
    ++p_;
    c.userText = Bytes(2048);
    Items(c, {"ShutterVersion"});
    ByteItems(c, {"ShutterType", "ShutterMode", "ShutterCustomBgMode", "ShutterCustomMode"});
    Items(c, {"ShutterClosingTime", "ShutterOpeningTime"});
    Items(c, {"SpectrographVersion", "IsActive", "WavePresent", "Wave", "GratPresent", "GratIndex", "GratLines"});
    // This text has no length and may hold spaces, so the line end is its only limit.
    c.gratBlaze = ToLineEnd();
    Items(c, {"SlitPresent", "SlitWidth", "SecondFlipperPresent", "SecondFlipperPort", "FilterPresent",
              "FilterIndex"});
    c.filter = Counted();
    Items(c, {"AccessoryPresent", "Port0", "Port1", "Port2", "Port3", "OutputSlitPresent", "OutputSlitWidth",
              "AccessoryExtra"});
    c.model = ToLineEnd();
    Items(c, {"SecondSlitPresent", "SecondSlitWidth", "SecondOutputSlitPresent", "SecondOutputSlitWidth",
              "FlipperPresent", "FlipperPort", "AuxVersion", "AuxIsActive", "AuxFloat1", "AuxFloat2"});
    c.auxText = Counted();
    Items(c, {"AuxFloat3", "AuxFloat4", "DDGVersion", "Valid", "DDGGateMode", "McpGain", "InsertionDelay",
              "MorvalucentEnabled", "DDGGateDelay", "DDGGateWidth", "IocEnabled", "IocPeriod", "IocPulses",
              "GateDelayStepMode", "GDC1", "GDC2", "GateWidthStepMode", "GWC1", "GWC2"});
    for (int k = 0; k < 3; ++k) {
      const std::string n = std::to_string(k);
      // The temporary names live until the whole call ends, and Items copies them into the map
      // keys before that.
      Items(c, {("OutEnabled" + n).c_str(), ("OutPolarity" + n).c_str(), ("OutDelay" + n).c_str(),
                ("OutWidth" + n).c_str()});
    }
    Items(c, {"DDGTriggerLevel", "TriggerTermination", "TriggerInvert", "ElectronicShutteringMode",
              "SubAreaVersion", "Enabled", "Value1", "Value2", "Width", "Height", "Factor1", "Factor2", "X0",
              "Y0"});
    // Calibration.
    Items(c, {"CalibVersion"});
    ByteItems(c, {"XType", "XUnit", "YType", "YUnit", "ZType", "ZUnit"});
    Items(c, {"XCal0", "XCal1", "XCal2", "XCal3", "YCal0", "YCal1", "YCal2", "YCal3", "ZCal0", "ZCal1", "ZCal2",
              "ZCal3", "RayleighWaveLength", "PixelLength", "PixelHeight", "CalibrationActive"});
    for (std::string &text : c.unitText) text = Counted();
    // Image record: its version follows the last unit text directly.
    const size_t versionStart = p_;
    while (p_ < end_ && b_[p_] >= '0' && b_[p_] <= '9') ++p_;
    // No white space is skipped before the digits, so a separator here would leave the version
    // empty.
    c.items["ImageVersion"] = b_.substr(versionStart, p_ - versionStart);
    for (int32_t &v : c.fullRect) v = std::stoi(Token());
    c.images = static_cast<uint32_t>(std::stoul(Token()));
    c.regionCount = static_cast<uint32_t>(std::stoul(Token()));
    c.totalPixels = std::stoull(Token());
    c.perImage = static_cast<uint32_t>(std::stoul(Token()));
    for (uint32_t i = 0; i < c.regionCount; ++i) {
      // Every region opens with its own version token, followed by six coordinates and binnings
      // and the offset.
      if (Token() != "65538") throw std::runtime_error("bad region version");
      QmfRegion r{};
      r.left = std::stoi(Token());
      r.top = std::stoi(Token());
      r.right = std::stoi(Token());
      r.bottom = std::stoi(Token());
      r.vbin = std::stoi(Token());
      r.hbin = std::stoi(Token());
      r.offset = static_cast<uint32_t>(std::stoul(Token()));
      c.regions.push_back(r);
    }
    for (uint32_t i = 0; i < c.images; ++i) c.relativeTimes.push_back(static_cast<uint32_t>(std::stoul(Token())));
    c.hasTimeStamps = static_cast<uint32_t>(std::stoul(Token()));
    if (c.hasTimeStamps == 1)
      for (uint32_t i = 0; i < c.images; ++i) c.timeStamps.push_back(std::stoull(Token()));
    // The first pixel's bytes may themselves look like SP or LF, so exactly one LF is passed and
    // no more.
    if (b_[p_] != '\n') throw std::runtime_error("no LF before the pixels");
    ++p_;
    // Widened before multiplying, as a 32-bit product could wrap. Four images of 50 pixels take
    // 800 bytes.
    const size_t bytes = size_t{c.images} * c.perImage * 4;
    const std::string raw = Bytes(bytes);
    c.pixels.resize(bytes / 4);
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      uint32_t w = 0;
      // Builds the word from its lowest byte up, whatever the host's byte order: 00 00 80 3F gives
      // 0x3F800000, whose bits are the float 1.0.
      for (int k = 0; k < 4; ++k) w |= uint32_t{static_cast<uint8_t>(raw[4 * i + k])} << (8 * k);
      std::memcpy(&c.pixels[i], &w, 4);
    }
  }

  std::string b_;
  // The next unread byte; every helper starts here and moves it on.
  size_t p_ = 0;
  // The first byte of the XML block, one past the last byte the forward scan may take.
  size_t end_ = 0;
};

}  // namespace qpcam::test
