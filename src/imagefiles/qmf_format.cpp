/*
 * Writes the records of a QMF file: mostly text items with single separators, mixed with raw bytes
 * and blocks of 32-bit float pixels. Each record is gathered in a TRecordText and sent to the
 * stream in one call; the Append functions build the parts that the large record shares with the
 * stand-alone writers. WriteQmfChannel writes a presence mark, the three records of an image and
 * then its pixels, fetched one image at a time. WriteQmfXmlFooter adds a trailer that can be found
 * from the end of the file. Item order and separators are the format itself, so changing either
 * changes what a reader meets.
 */
#include "imagefiles/qmf_format.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "head/ini_number_format.h"
#include "imagefiles/qmf_xml.h"
#include "imagefiles/save_sources.h"

namespace qpcam {

namespace {

// One record's text, built in memory and written in one call. The item forms are the file's: U, I,
// L, J decimal; F and D "%.6g", F15 and D15 "%.15g"; B one raw byte; O "1" or "0"; T raw text.
class TRecordText {
 public:
  TRecordText &U(uint32_t v) { return Append(ininum::FormatUnsigned(v)); }
  TRecordText &I(int32_t v) { return Append(ininum::FormatInt(v)); }
  // A 32-bit unsigned field written in the signed form.
  TRecordText &Iu(uint32_t v) { return I(static_cast<int32_t>(v)); }
  TRecordText &L(uint64_t v) { return Append(ininum::FormatUnsigned(v)); }
  TRecordText &J(int64_t v) { return Append(ininum::FormatInt(v)); }
  TRecordText &F(float v) { return Append(ininum::FormatG(v, 6)); }
  TRecordText &D(double v) { return Append(ininum::FormatG(v, 6)); }
  TRecordText &F15(float v) { return Append(ininum::FormatG(v, 15)); }
  TRecordText &D15(double v) { return Append(ininum::FormatG(v, 15)); }
  // The byte goes in as it is, not as digits, so a value of 0 puts a NUL into the record and the
  // record cannot be handled as a C string.
  TRecordText &B(uint8_t v) {
    text_.push_back(static_cast<char>(v));
    return *this;
  }
  TRecordText &O(uint8_t v) { return Append(v ? "1" : "0"); }
  // A null text writes nothing, and N gives 0 for it, so a length and its text still agree.
  TRecordText &T(const char *text) { return Append(text ? text : ""); }
  // The length of a text and the separator that follows it.
  TRecordText &N(const char *text) { return U(static_cast<uint32_t>(text ? std::strlen(text) : 0)); }
  TRecordText &Raw(const char *bytes, size_t n) {
    text_.append(bytes, n);
    return *this;
  }
  // Pads on the left to a fixed width, so that a later value takes the same space. The widths
  // used, 10 and 20, hold the largest 32-bit and 64-bit values, 4294967295 and
  // 18446744073709551615.
  TRecordText &W(uint64_t v, size_t width) {
    const std::string digits = ininum::FormatUnsigned(v);
    if (digits.size() < width) text_.append(width - digits.size(), ' ');
    return Append(digits);
  }
  TRecordText &SP() { return Append(" "); }
  TRecordText &LF() { return Append("\n"); }
  void WriteTo(std::ostream &stream) {
    stream.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    // Emptied so that the same object can collect the next part, as WriteImageRecord does.
    text_.clear();
  }

 private:
  TRecordText &Append(const std::string &s) {
    text_ += s;
    return *this;
  }
  TRecordText &Append(const char *s) {
    text_ += s;
    return *this;
  }
  std::string text_;
};

// A fixed text field up to its terminator (or its whole width).
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Ends without a separator, leaving the caller to add what follows.
void AppendShutter(TRecordText &t, const TShutterImageInfo &s) {
  t.U(65538).SP().B(s.ShutterType).SP().B(s.ShutterMode).SP().B(s.ShutterCustomBgMode).SP();
  t.B(s.ShutterCustomMode).SP().F(s.ShutterClosingTime).SP().F(s.ShutterOpeningTime);
}

void AppendSpectrograph(TRecordText &t, const TSpectrographImageInfo &s) {
  // Only the filter text is written with its length. The blaze and model texts are ended by the
  // line feed alone, so a line feed inside one of them would shift the items after it.
  const std::string blaze = FieldText(s.GratBlaze), model = FieldText(s.SpectrographModel),
                    filter = FieldText(s.FilterString);
  t.U(65540).SP().I(s.IsActive).SP().I(s.WavePresent).SP().F(s.Wave).SP().I(s.GratPresent).SP();
  t.I(s.GratIndex).SP().F(s.GratLines).SP().T(blaze.c_str()).LF();
  t.I(s.SlitPresent).SP().F(s.SlitWidth).LF();
  t.I(s.SecondFlipperPresent).SP().I(s.SecondFlipperPort).SP().I(s.FilterPresent).SP().I(s.FilterIndex).SP();
  t.N(filter.c_str()).SP().T(filter.c_str()).SP().I(s.AccessoryPresent).SP();
  for (int32_t port : s.PortState) t.I(port).SP();
  t.I(s.OutputSlitPresent).SP().F(s.OutputSlitWidth).LF();
  t.I(s.AccessoryExtra).SP().T(model.c_str()).LF();
  t.I(s.SecondSlitPresent).SP().F(s.SecondSlitWidth).LF();
  t.I(s.SecondOutputSlitPresent).SP().F(s.SecondOutputSlitWidth).LF();
  // This part ends in a space, and the large record adds a line feed after it.
  t.I(s.FlipperPresent).SP().I(s.FlipperPort).SP();
}

void AppendSpectrographAux(TRecordText &t, const TSpectrographAuxInfo &a) {
  const std::string text = FieldText(a.AuxText);
  t.U(65537).SP().I(a.IsActive).SP().F(a.AuxFloat1).SP().F(a.AuxFloat2).LF();
  // No separator stands between the text and AuxFloat3; only the length written before the text
  // shows where the number starts.
  t.N(text.c_str()).SP().T(text.c_str()).F(a.AuxFloat3).SP().F(a.AuxFloat4).LF();
}

void AppendDDG(TRecordText &t, const TDDGImageInfo &d) {
  // Fields written with Iu appear in signed form, so 4294967295 comes out as -1.
  t.U(65539).SP().Iu(d.Valid).SP().Iu(d.GateMode).SP().U(d.McpGain).SP().Iu(d.InsertionDelay).SP();
  t.Iu(d.MorvalucentEnabled).SP().L(d.GateDelay).SP().L(d.GateWidth).SP().Iu(d.IocEnabled).SP();
  t.L(d.IocPeriod).SP().U(d.IocPulses).SP().Iu(d.GateDelayStepMode).SP().D(d.GateDelayStepCoeff1).SP();
  t.D(d.GateDelayStepCoeff2).SP().Iu(d.GateWidthStepMode).SP().D(d.GateWidthStepCoeff1).SP();
  t.D(d.GateWidthStepCoeff2).LF();
  for (int k = 0; k < 3; ++k)
    t.Iu(d.OutputEnabled[k]).SP().Iu(d.OutputPolarity[k]).SP().L(d.OutputDelay[k]).SP().L(d.OutputWidth[k]).LF();
  t.F(d.DDGTriggerLevel).SP().Iu(d.TriggerTermination).SP().O(d.TriggerInvert).LF();
}

void AppendSubArea(TRecordText &t, TImageSubArea &s) {
  // Width and Height are worked out again from the inclusive corners and stored in the caller's
  // structure, which is why it is not const: X0 = 1 and X1 = 512 give 512. X1 and Y1 are not
  // written, but follow from the origin and the size.
  s.Width = s.X1 - s.X0 + 1;
  s.Height = s.Y1 - s.Y0 + 1;
  t.U(65538).SP().O(s.Enabled).SP().I(s.Value1).SP().I(s.Value2).SP().I(s.Width).SP().I(s.Height).SP();
  t.I(s.Factor1).SP().I(s.Factor2).SP().I(s.X0).SP().I(s.Y0);
}

// Floats of the file are little-endian IEEE values.
void ToLittleEndian(uint32_t *words, size_t n) {
  if constexpr (std::endian::native != std::endian::little) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t w = words[i];
      // Reverses the four bytes: 0x3F800000, the float 1.0, becomes 0x0000803F, which a big-endian
      // machine stores as 00 00 80 3F.
      words[i] = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
    }
  }
}

}  // namespace

std::ostream &WriteQmfFileStart(std::ostream &stream) {
  TRecordText t;
  // The version is followed by a space, not a line feed, so the next item continues on the same
  // line.
  t.T(kQmfTitle).LF().I(static_cast<int32_t>(kQmfFileVersion)).SP();
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteShutterRecord(std::ostream &stream, const TShutterImageInfo &shutter) {
  TRecordText t;
  AppendShutter(t, shutter);
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteSpectrographRecord(std::ostream &stream, const TSpectrographImageInfo &spectrograph) {
  TRecordText t;
  AppendSpectrograph(t, spectrograph);
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteSpectrographAuxRecord(std::ostream &stream, const TSpectrographAuxInfo &aux) {
  TRecordText t;
  AppendSpectrographAux(t, aux);
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteDDGRecord(std::ostream &stream, const TDDGImageInfo &ddg) {
  TRecordText t;
  AppendDDG(t, ddg);
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteSubAreaRecord(std::ostream &stream, TImageSubArea &subArea) {
  TRecordText t;
  AppendSubArea(t, subArea);
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteFernoRecord(std::ostream &stream, TFernoImageData &d) {
  // The caller's structure is updated along with the file. The leading item 65567 equals 1 * 65536
  // + 31, the same pair of numbers, so the two should be changed together.
  d.Version[0] = 1;
  d.Version[1] = 31;
  const std::string head = FieldText(d.HeadModel), file = FieldText(d.Filename);
  TRecordText t;
  t.U(65567).SP().U(d.Type).SP().U(d.Active).SP().U(d.StructureVersion).SP().J(d.AcqTime).SP();
  t.F(d.Temperature).SP().B(d.Head).SP().B(d.StoreType).SP().B(d.NivraDataType).SP().B(d.Mode).SP();
  t.B(d.TriggerSource).SP().F(d.TriggerLevel).SP().F(d.ExposureTime).SP().F(d.Delay).SP();
  t.F(d.IntegrationCycleTime).SP().I(d.NoIntegrations).SP().B(d.Sync).SP().F(d.KineticCycleTime).SP();
  t.F(d.PixelReadOutTime).SP().I(d.NoPoints).SP().I(d.FastTrackHeight).SP().I(d.Gain).SP();
  t.F(d.GateDelay).SP().F(d.GateWidth).SP().F(d.GateStep).SP().I(d.TrackHeight).SP().I(d.Reserved1).SP();
  t.B(d.ReadPattern).SP().B(d.ShutterDelay).SP().I(d.CenterRow).SP().I(d.RowOffset).SP().I(d.Operation).SP();
  t.I(d.FlipX).SP().I(d.FlipY).SP().I(d.Clock).SP().I(d.AClock).SP().I(d.MCP).SP().I(d.Prop).SP();
  t.I(d.IOC).SP().F(d.Freq).SP().I(d.VertClockAmp).SP().F(d.VShiftSpeed).SP().I(d.OutputAmp).SP();
  t.F(d.PreAmpGain).SP().I(d.Serial).SP().I(d.NumPulses).SP().I(d.FrameTransferAcqMode).SP();
  t.F(d.UnstabilizedTemp).SP().I(d.BaselineClamp).SP().I(d.Prescans).SP().I(d.EMRealGain).SP();
  t.I(d.BaselineOffset).SP().U(d.PackedVersion).SP().I(d.GateMode).SP();
  for (uint32_t v : d.SWVersion) t.U(v).SP();
  t.I(d.TrackSkip).SP().I(d.NumberSubframes).SP().I(d.Reserved2).SP().U(d.CountConvert).SP();
  t.I(d.CountConvertMode).SP().F(d.Sensitivity).SP().F(d.DetectionWavelength).SP();
  t.U(d.SpuriousNoiseFilterMode).SP().F(d.Threshold).SP().I(d.PhotonCountingEnabled).SP();
  t.I(d.NumberPhotonCountingThresholds).SP();
  for (float v : d.PhotonCountingThresholds) t.F(v).SP();
  t.I(d.AveragingFilterMode).SP().I(d.AveragingFactor).SP().I(d.FrameCount).SP();
  // The length comes first, then a line feed and the text. The spaces and line feeds after the
  // text are part of the layout although they separate nothing visible.
  t.N(head.c_str()).LF().T(head.c_str()).SP().LF().SP();
  t.I(d.ImageWidth).SP().I(d.ImageHeight).SP().N(file.c_str()).LF().T(file.c_str()).SP().LF();
  t.U(65538).SP().U(static_cast<uint32_t>(kUserTextSize)).LF();
  // The whole fixed block is written, including NULs and whatever follows them, so its size always
  // matches the number on the line before.
  t.Raw(d.UserText, kUserTextSize).LF();
  AppendShutter(t, d.Shutter);
  t.LF();
  AppendSpectrograph(t, d.Spectrograph);
  t.LF();
  AppendSpectrographAux(t, d.SpectrographAux);
  t.LF();
  AppendDDG(t, d.DDG);
  t.LF().I(d.ElectronicShutteringMode).LF();
  AppendSubArea(t, d.SubArea);
  t.LF();
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteCalibRecord(std::ostream &stream, TCalibImageData &c) {
  c.Version[0] = 1;
  c.Version[1] = 4;
  TRecordText t;
  t.U(65540).SP();
  t.B(c.XType).SP().B(c.XUnit).SP().B(c.YType).SP().B(c.YUnit).SP().B(c.ZType).SP().B(c.ZUnit).LF();
  // Calibration coefficients get 15 significant digits instead of 6: a third is written as
  // 0.333333333333333, not 0.333333.
  t.D15(c.XCal[0]).SP().D15(c.XCal[1]).SP().D15(c.XCal[2]).SP().D15(c.XCal[3]).LF();
  t.F15(c.YCal[0]).SP().F15(c.YCal[1]).SP().F15(c.YCal[2]).SP().F15(c.YCal[3]).LF();
  t.F15(c.ZCal[0]).SP().F15(c.ZCal[1]).SP().F15(c.ZCal[2]).SP().F15(c.ZCal[3]).LF();
  t.F(c.RayleighWaveLength).LF().F(c.PixelLength).LF().F(c.PixelHeight).LF();
  t.Iu(c.CalibrationActive).LF();
  // Nothing follows a text, so the next length stands directly against it: "nm", "um" and "counts"
  // give 2, line feed, nm2, line feed, um6, line feed, counts. The record after this one also
  // starts without a break.
  for (const TOwnedText *text : {&c.XUnitText, &c.YUnitText, &c.ZUnitText}) t.N(text->get()).LF().T(text->get());
  t.WriteTo(stream);
  return stream;
}

std::ostream &WriteRegionRecord(std::ostream &stream, const TReadoutRegion &r, uint32_t offset) {
  TRecordText t;
  t.U(65538).SP().I(r.Left).SP().I(r.Top).SP().I(r.Right).SP().I(r.Bottom).SP().I(r.VBin).SP().I(r.HBin).SP();
  t.U(offset).LF();
  t.WriteTo(stream);
  return stream;
}

std::ostream &WritePadding(std::ostream &stream, uint64_t n) {
  static const std::string block = std::string(1023, ' ') + "\n";
  for (; n >= 1024; n -= 1024) stream.write(block.data(), 1024);
  // The rest is taken from the end of the block, so the padding closes with a line feed whatever
  // its length: n = 10 gives nine spaces and a line feed.
  if (n > 0) stream.write(block.data() + (1024 - n), static_cast<std::streamsize>(n));
  return stream;
}

std::ostream &WriteImageRecord(std::ostream &stream, TNivraImage &image) {
  image.TNivraImageData::Version[0] = 1;
  image.TNivraImageData::Version[1] = 5;
  TRecordText t;
  const TImageRect &f = image.FullRect;
  t.U(65541).SP().I(f.Left).SP().I(f.Top).SP().I(f.Right).SP().I(f.Bottom).SP().U(image.NumberImages).SP();
  t.U(image.NumberRegions).SP().L(image.TotalPixels).SP().U(image.PixelsPerImage).LF();
  // Sent before the regions because WriteRegionRecord writes to the stream itself; text kept back
  // here would land after them.
  t.WriteTo(stream);
  for (uint32_t i = 0; image.Regions && i < image.NumberRegions; ++i)
    WriteRegionRecord(stream, image.Regions[i], image.RegionOffsets[i]);

  const uint64_t images = image.NumberImages;
  // When the header is written again, padding keeps the first pixel byte at DataOffset.
  // HeaderWritten and DataOffset are only read here, so they must be set after the first write.
  if (image.HeaderWritten && images > 0) {
    // Counts the bytes still to come before the pixels: 10 digits and a line feed per relative
    // time, 2 for the flag line, and 20 digits and a line feed per time stamp. 100 images with
    // time stamps need 1100 + 2 + 2100 = 3202, so at position 5000 with DataOffset 10000 the
    // padding is 1798 bytes. Any change to the widths below has to be made here too.
    const uint64_t reserve = 11 * images + 2 + (image.HasTimeStamps == 1 ? 21 * images : 0);
    const std::streamoff position = stream.tellp();
    // A negative position means the stream could not report one. A header that already reaches
    // DataOffset gets no padding.
    if (position >= 0 && static_cast<uint64_t>(position) + reserve < image.DataOffset)
      WritePadding(stream, image.DataOffset - (static_cast<uint64_t>(position) + reserve));
  }
  for (uint32_t i = 0; image.RelativeTimes && i < image.NumberImages; ++i) t.W(image.RelativeTimes[i], 10).LF();
  t.Iu(image.HasTimeStamps).LF();
  // The time stamp lines exist only for a flag of exactly 1, the same test as in the reserve
  // above.
  if (image.HasTimeStamps == 1)
    for (uint32_t i = 0; image.TimeStamps && i < image.NumberImages; ++i) t.W(image.TimeStamps[i], 20).LF();
  t.WriteTo(stream);

  if (!image.PixelsWrittenElsewhere) {
    std::vector<uint32_t> words;
    for (uint32_t n = 1; n <= image.NumberImages; ++n) {
      float *data = image.GetFloatData(n);
      if (!data) {
        // An image without pixels keeps the block's size: zeros.
        words.assign(image.PixelsPerImage, 0);
      } else {
        words.resize(image.PixelsPerImage);
        // The bits are copied out unchanged, so the byte swap does not touch the image's own
        // floats and the reference can be given back before the write.
        std::memcpy(words.data(), data, words.size() * sizeof(uint32_t));
        image.ReleaseFloatData(n);
      }
      ToLittleEndian(words.data(), words.size());
      stream.write(reinterpret_cast<const char *>(words.data()),
                   static_cast<std::streamsize>(words.size() * sizeof(uint32_t)));
    }
  }
  return stream;
}

uint32_t WriteQmfChannel(std::ostream &stream, uint16_t kind, TFernoImage &image, uint16_t dataKind) {
  if (kind != dataKind) {
    // A channel of another kind leaves only this mark, so a reader knows that no records follow.
    stream.write("0\n", 2);
    return RC_SUCCESS;
  }
  stream.write("1\n", 2);
  WriteFernoRecord(stream, image);
  WriteCalibRecord(stream, image);
  // The pixels written below are meant to follow this record directly, so the image should arrive
  // with PixelsWrittenElsewhere set; otherwise the record would already contain a pixel block of
  // its own.
  WriteImageRecord(stream, image);
  if (!stream) return RC_FILE_SAVE_ERROR;

  const uint32_t pixels = image.PixelsPerImage;
  // One image's worth of memory serves the whole series. At least one element is requested, so an
  // image without pixels still gets a valid buffer.
  std::unique_ptr<int32_t[]> buffer(new (std::nothrow) int32_t[pixels > 0 ? pixels : 1]);
  if (!buffer) return RC_FILE_OR_SETUP_ERROR;
  uint32_t status = RC_SUCCESS;
  for (uint32_t n = 1; n <= image.NumberImages; ++n) {
    int32_t first = 0, last = 0;
    const uint32_t got =
        GetImagesForSave(static_cast<int32_t>(n), static_cast<int32_t>(n), buffer.get(), pixels, &first, &last);
    uint32_t *words = reinterpret_cast<uint32_t *>(buffer.get());
    if (got != RC_SUCCESS) {
      // The first read error is kept and returned at the end, but the loop goes on. The failed
      // image is written as zeros, so the images after it stay at their expected offsets.
      if (status == RC_SUCCESS) status = got;
      // Whatever the failed read left in the buffer is not this image's.
      std::memset(words, 0, size_t{pixels} * sizeof(uint32_t));
    } else {
      // Converts in place: each count is read, turned into a float and stored as that float's bits
      // in the same 4 bytes, so a count of 1 becomes 0x3F800000.
      for (uint32_t i = 0; i < pixels; ++i) words[i] = std::bit_cast<uint32_t>(static_cast<float>(buffer[i]));
      ToLittleEndian(words, pixels);
    }
    stream.write(reinterpret_cast<const char *>(words), static_cast<std::streamsize>(size_t{pixels} * 4));
    // A failed write ends the loop, since nothing more can be stored, but an earlier read error is
    // still the one reported.
    if (!stream) return status != RC_SUCCESS ? status : RC_FILE_SAVE_ERROR;
  }
  return status;
}

void WriteQmfXmlFooter(std::ostream &stream, const TFernoImage *image, uint16_t dataKind) {
  if (!image) return;
  const std::string xml = BuildQmfXml(image, dataKind);
  // The trailer must be the last thing in the file. A reader takes the final 4 bytes as the mark,
  // the 8 before them as the length, and steps back that far to the start of the XML.
  stream.seekp(0, std::ios::end);
  const std::streamoff before = stream.tellp();
  stream.write(xml.data(), static_cast<std::streamsize>(xml.size()));
  const std::streamoff after = stream.tellp();
  // The length is measured from the stream positions, so it counts the bytes the stream really
  // moved on; the size of the string is used only when the positions are unusable.
  uint64_t length = before >= 0 && after >= before ? static_cast<uint64_t>(after - before) : xml.size();
  unsigned char bytes[8];
  // Lowest byte first on every machine: a length of 1000 is stored as E8 03 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(length >> (8 * i));
  stream.write(reinterpret_cast<const char *>(bytes), 8);
  stream.write("QMFX", 4);
}

}  // namespace qpcam
