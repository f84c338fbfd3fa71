// The multi-channel file's bytes for hand-built images: a whole file of defaults written out by
// hand, the one-byte items, the comment block, unit texts, time stamps, the padding of a header
// written again, and the XML block with its escapes and trailer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "head/default_pixel_size.h"
#include "imagefiles/qmf_format.h"
#include "imagefiles/qmf_reader.h"
#include "imagefiles/qmf_xml.h"
#include "imagefiles/format_fixture.h"

namespace qpcam::test {
namespace {

using namespace std::string_literals;

// The default pixel size is shared state that ends up in the calibration record, so a test fixes
// it at 26 by 26 for its own duration. The members take the old values before the body sets the
// new ones, and the destructor puts them back for later tests. Declare it before the image, so
// that it covers both building and writing.
class PixelSize {
 public:
  PixelSize() : w_(DefaultPixelWidth().load()), h_(DefaultPixelHeight().load()) { SetDefaultPixelSize(26.0f, 26.0f); }
  ~PixelSize() { SetDefaultPixelSize(w_, h_); }

 private:
  float w_, h_;
};

// The image is one row high with a single region across its width. The fixed AcqTime keeps the
// file the same from run to run; it is the 1700000000 in the expected settings.
std::unique_ptr<TFernoImage> Row(uint32_t images = 1, int32_t width = 1024) {
  const TReadoutRegion r{1, 1, width, 1, 1, 1};
  auto image = std::make_unique<TFernoImage>(TImageRect{1, 1, width, 1}, 1, &r, images, 0, false);
  image->AcqTime = 1700000000;
  return image;
}

// The s suffix is needed because the text holds NUL bytes, at which a plain literal would be cut
// when made into a string. The user text takes 2048 bytes even when empty, here all NUL. The 1024
// after the head model is the width of the row, so this text fits only the default row.
const std::string kDefaultSettings =
    "65567 0 0 1 1700000000 -999 \x00 \x00 \x00 \x05 \x00 0 0 0 0 0 \x00 0 0 0 0 0 0 0 0 0 0 \x00 \x00 "s
    "0 0 0 0 0 0 0 0 0 0 0 0 1.6e-05 0 0 0 0 1 -999 0 0 0 0 0 -1 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
    "7\nUnknown \n 1024 1 0\n \n65538 2048\n"s +
    std::string(2048, '\0') + "\n"s +
    "65538 \x01 \x00 \x02 \x00 0 0\n"s
    "65540 0 0 500 0 0 1200 1200\n0 10\n0 0 0 0 0  0 0 0 0 0 0 10\n0 KT417e\n0 10\n0 10\n0 0 \n"
    "65537 0 500 1200\n0 999 999\n\n"
    "65539 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0\n\n"
    "-1\n"
    "65538 0 0 0 0 0 1 1 1 1\n";
// Each unit text follows its own length and a line feed, and nothing separates it from what comes
// next: "Pixel number6" is the end of one text and the length of "Counts". The two lines of 26 are
// the size set by PixelSize.
const std::string kDefaultCalibration =
    "65540 \x01 \x00 \x01 \x00 \x01 \x00\n0 1 0 0\n0 1 0 0\n0 1 0 0\n0\n26\n26\n1\n12\nPixel number6\nCounts12\nPixel number"s;
// This holds the block alone. The 8 length bytes and the closing mark are added where the whole
// file is put together, so the length can be taken from this string.
const std::string kDefaultXml =
    "<?xml version=\"1.0\" ?><Signals><Signal><TFernoImageData><PreAmpGainText></PreAmpGainText>"
    "<SpectrographSerial></SpectrographSerial><mSec>0</mSec><DIRECT_IRIS_PRESENT>0</DIRECT_IRIS_PRESENT>"
    "<DIRECT_IRIS_POSITION>-1</DIRECT_IRIS_POSITION><SIDE_IRIS_PRESENT>0</SIDE_IRIS_PRESENT>"
    "<SIDE_IRIS_POSITION>-1</SIDE_IRIS_POSITION><FullSerialNumber></FullSerialNumber>"
    "<DARKTHRESHOLD>-999</DARKTHRESHOLD><FAST_KINETICS_OFFSET>-1</FAST_KINETICS_OFFSET></TFernoImageData>"
    "<TFernoImage><IRIGAvailable>0</IRIGAvailable></TFernoImage><TCalibImage><TCalibImageData /><TNivraImage>"
    "<TNivraImageData><ImageFormat>0</ImageFormat><ReadoutPort>-1</ReadoutPort>"
    "<ExposureWindowHeight>0</ExposureWindowHeight><LineScanSpeed>0</LineScanSpeed>"
    "<AlternatingReadoutDirection>0</AlternatingReadoutDirection><ScanSpeedControl>0</ScanSpeedControl>"
    "<ReadoutDirection>-1</ReadoutDirection><FastKineticsStorageMode>0</FastKineticsStorageMode>"
    "<FastKineticsTimeScanMode>-1</FastKineticsTimeScanMode><TickInterval>10</TickInterval><PIVMode>0</PIVMode>"
    "<ExtendedDynamicRange>0</ExtendedDynamicRange></TNivraImageData></TNivraImage></TCalibImage></Signal>"
    "</Signals><References /><Backgrounds /><Lives /><Sources />";

// Shifting gives the least significant byte first whatever the byte order of the machine. A length
// of 300, or 0x12C, becomes 2C 01 and six zero bytes.
std::string Length8(uint64_t n) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(n >> (8 * i)));
  return s;
}

// The counts become the floats that the file stores, four bytes each in the machine's own order.
std::string Floats(const std::vector<int32_t> &values) {
  std::string s;
  for (int32_t v : values) {
    const float f = static_cast<float>(v);
    s.append(reinterpret_cast<const char *>(&f), 4);
  }
  return s;
}

// Builds a whole file in memory in the order the format needs: start, channels, XML. Each channel
// kind is written, but only the answer for dataKind, the one that carries the image, reaches
// status.
std::string WriteFile(TFernoImage &image, uint16_t dataKind, uint32_t *status = nullptr) {
  std::ostringstream out;
  WriteQmfFileStart(out);
  image.PixelsWrittenElsewhere = 1;
  for (uint16_t kind : kQmfChannelOrder) {
    const uint32_t s = WriteQmfChannel(out, kind, image, dataKind);
    if (kind == dataKind && status) *status = s;
  }
  WriteQmfXmlFooter(out, &image, dataKind);
  return out.str();
}

TEST(QmfFormat, AWholeFileOfOneRowByHand) {
  // The row's pixels from a simulated head's acquisition of its bottom row.
  SaveCase row{"row", 4, {{1, 1, 1024, 1, 1, 1}}, 1, 1};
  // The series has to stay alive until the file is written, because the channel's pixels are read
  // back from its acquisition and not from the image.
  const SimulatedSeries series(row);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  PixelSize size;
  auto image = Row();
  uint32_t status = 0;
  const std::string file = WriteFile(*image, kKindSignal, &status);
  EXPECT_EQ(status, RC_SUCCESS);
  const std::string expected = "Nivra Technology Multi-Channel File\n65538 1\n" + kDefaultSettings +
                               kDefaultCalibration + "65541 1 1 1024 1 1 1 1024 1024\n65538 1 1 1024 1 1 1 0\n" +
                               "         0\n0\n" + Floats(series.counts()) + "0\n0\n0\n0\n" + kDefaultXml +
                               Length8(kDefaultXml.size()) + "QMFX";
  // Comparing byte by byte before the sizes names the first difference with some text around it,
  // where comparing two strings of many kilobytes would print both. The size check afterwards
  // finds a missing or surplus end.
  for (size_t i = 0; i < std::min(expected.size(), file.size()); ++i)
    ASSERT_EQ(file[i], expected[i]) << "first difference at byte " << i << ": ..." << file.substr(i > 40 ? i - 40 : 0, 80);
  ASSERT_EQ(file.size(), expected.size());
  // The reader takes it apart as well.
  const QmfFile parsed = QmfReader(file).Read();
  EXPECT_EQ(parsed.channels[0].Int("Mode"), 5);
  EXPECT_EQ(parsed.channels[0].Int("Head"), 0);
  EXPECT_EQ(parsed.xml, kDefaultXml);
}

TEST(QmfFormat, ItemsThatLookLikeSeparators) {
  PixelSize size;
  auto image = Row(1, 4);
  // One-byte items holding a space, a line feed and NUL are still single bytes.
  image->Mode = ' ';
  image->ReadPattern = '\n';
  image->Head = 0;
  // Three characters and 2045 NUL bytes fill the same 2048 bytes as an empty text.
  image->SetUserText("abc");
  image->YUnitText.Reset();
  image->HasTimeStamps = 1;
  image->TimeStamps[0] = 0;
  image->RelativeTimes[0] = 1234567;
  // The text holds a space and a line feed, so only the length before it, 9, tells a reader where
  // it ends.
  std::strcpy(image->HeadModel, "head 1\nLF");
  std::strcpy(image->Spectrograph.FilterString, "a b");
  image->PixelsWrittenElsewhere = 1;
  std::ostringstream out;
  WriteFernoRecord(out, *image);
  WriteCalibRecord(out, *image);
  WriteImageRecord(out, *image);
  const std::string s = out.str();
  // Of the three spaces in a row the middle one is Mode itself. A reader that skipped blanks would
  // lose it and misread all that follows.
  EXPECT_NE(s.find(" \x00 \x00 \x00   \x00 "s), std::string::npos) << "Mode 0x20 between two spaces";
  EXPECT_NE(s.find("abc" + std::string(2045, '\0') + "\n65538 "), std::string::npos);
  EXPECT_NE(s.find("9\nhead 1\nLF \n 4 1 "), std::string::npos);
  EXPECT_NE(s.find("12\nPixel number0\n12\nPixel number65541 1 1 4 1 1 1 4 4\n"), std::string::npos)
      << "an absent unit text is its length 0; the image record follows the last text directly";
  // A relative time is padded to 10 characters and a time stamp to 20. The 1 on the line between
  // them says that time stamps follow.
  EXPECT_NE(s.find("\n   1234567\n1\n                   0\n"), std::string::npos);
  EXPECT_NE(s.find(" 3 a b 0 "), std::string::npos);

  SaveCase row{"row", 4, {{1, 1, 4, 1, 1, 1}}, 1, 1};
  const SimulatedSeries series(row);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  // Reading the file back shows that these items do not shift the ones after them.
  const QmfFile parsed = QmfReader(WriteFile(*image, kKindSignal)).Read();
  const QmfChannel &c = parsed.channels[0];
  EXPECT_EQ(c.Int("Mode"), ' ');
  EXPECT_EQ(c.Int("ReadPattern"), '\n');
  EXPECT_EQ(c.headModel, "head 1\nLF");
  EXPECT_EQ(c.filter, "a b");
  EXPECT_EQ(c.unitText[1], "");
  ASSERT_EQ(c.timeStamps.size(), 1u);
  EXPECT_EQ(c.relativeTimes[0], 1234567u);
}

TEST(QmfFormat, NumbersTakeTheirForms) {
  PixelSize size;
  auto image = Row(1, 4);
  image->ExposureTime = 0.001f;
  image->VShiftSpeed = 3.3e-7f;
  image->Freq = 1e12f;
  image->Temperature = -62.5f;
  image->XCal[1] = 0.1;
  // The value is a float's 0.1 widened to a double. At 15 digits its rounding error shows as
  // 0.100000001490116, while the true double above still prints as 0.1.
  image->YCal[1] = 0.1f;
  // The largest unsigned 64-bit number would come out as -1 through a signed type and would be
  // rounded through a double.
  image->DDG.GateDelay = 18446744073709551615ull;
  image->DDG.GateDelayStepCoeff1 = 1.0 / 3.0;
  // The 7 here and the 9 below must both come out as 1, since a flag is written as set or not set
  // and not as its value.
  image->DDG.TriggerInvert = 7;
  image->SubArea.Enabled = 9;
  std::ostringstream out;
  WriteFernoRecord(out, *image);
  WriteCalibRecord(out, *image);
  const std::string s = out.str();
  EXPECT_NE(s.find(" -62.5 "), std::string::npos);
  EXPECT_NE(s.find(" 0.001 "), std::string::npos);
  EXPECT_NE(s.find(" 3.3e-07 "), std::string::npos);
  EXPECT_NE(s.find(" 1e+12 "), std::string::npos);
  EXPECT_NE(s.find(" 18446744073709551615 "), std::string::npos);
  EXPECT_NE(s.find(" 0.333333 "), std::string::npos) << "double step coefficients at 6 digits";
  EXPECT_NE(s.find("\n0 0 1\n\n-1\n65538 1 "), std::string::npos) << "flags as 0 or 1";
  EXPECT_NE(s.find("\n0 0.1 0 0\n0 0.100000001490116 0 0\n"), std::string::npos) << "15 digits";
}

// A header is written for one number of images, pixels are put behind it, and the header is then
// written again for fewer images. The second header is shorter and must be padded, so that it ends
// exactly at the old start of the pixels.
TEST(QmfFormat, AHeaderWrittenAgainEndsWhereThePixelsBegin) {
  struct Case {
    uint32_t first, again;
    uint32_t timeStamps;
  };
  // Going from 10 images to 4 drops six lines of 11 bytes, 66 in all, and with time stamps six
  // more of 21. From 200 to 1 the gap passes 1024 bytes and needs several padding lines; 3 and 3
  // needs none.
  for (const Case &k : {Case{10, 4, 0}, Case{10, 4, 1}, Case{100, 99, 0}, Case{3, 3, 1}, Case{200, 1, 1}}) {
    SCOPED_TRACE(std::to_string(k.first) + " then " + std::to_string(k.again));
    auto image = Row(k.first, 8);
    image->HasTimeStamps = k.timeStamps;
    image->PixelsWrittenElsewhere = 1;
    std::stringstream file;
    WriteQmfFileStart(file);
    // The records are called one at a time here, so the 1 that stands before the settings in a
    // whole file is written by hand.
    file.write("1\n", 2);
    WriteFernoRecord(file, *image);
    WriteCalibRecord(file, *image);
    WriteImageRecord(file, *image);
    // Both fields must be set before the second pass: they tell the writer that a header exists
    // and where it has to end.
    image->HeaderWritten = 1;
    image->DataOffset = static_cast<uint32_t>(file.tellp());
    // Eight pixels of 4 bytes make 32 bytes an image. The letter P occurs in no padding, so an
    // overrun would show.
    const std::string pixels(size_t{k.first} * 32, 'P');
    file << pixels;

    image->NumberImages = k.again;
    image->SetUserText("a comment of the finished file");
    // Writing from the start replaces bytes in place and does not shorten the stream, so the
    // pixels behind the header remain.
    file.seekp(0);
    WriteQmfFileStart(file);
    file.write("1\n", 2);
    WriteFernoRecord(file, *image);
    WriteCalibRecord(file, *image);
    WriteImageRecord(file, *image);
    EXPECT_EQ(static_cast<uint64_t>(file.tellp()), image->DataOffset);
    const std::string bytes = file.str();
    EXPECT_EQ(bytes.substr(image->DataOffset), pixels);
    // Between the region line and the per-image lines: spaces, each padding line ending in LF.
    std::string lines;
    for (uint32_t n = 0; n < k.again; ++n) lines += "         0\n";
    lines += k.timeStamps ? "1\n" : "0\n";
    for (uint32_t n = 0; k.timeStamps && n < k.again; ++n) lines += std::string(19, ' ') + "0\n";
    // The 20 is the length of the region line searched for, its line feed included.
    const size_t regionEnd = bytes.find("65538 1 1 8 1 1 1 0\n") + 20;
    // The per-image lines stand directly before the pixels, so their start is found by counting
    // back from the data offset. What lies between is the padding.
    const size_t linesStart = image->DataOffset - lines.size();
    ASSERT_GE(linesStart, regionEnd);
    EXPECT_EQ(bytes.substr(linesStart, lines.size()), lines);
    const std::string gap = bytes.substr(regionEnd, linesStart - regionEnd);
    EXPECT_EQ(gap.empty(), k.first == k.again);
    if (!gap.empty()) {
      EXPECT_EQ(gap.back(), '\n');
      EXPECT_EQ(gap.find_first_not_of(" \n"), std::string::npos);
    }
  }
}

TEST(QmfFormat, PaddingLines) {
  for (uint64_t n : {0ull, 1ull, 2ull, 1023ull, 1024ull, 1025ull, 2049ull}) {
    std::ostringstream out;
    WritePadding(out, n);
    const std::string s = out.str();
    ASSERT_EQ(s.size(), n);
    for (size_t i = 0; i < s.size(); ++i) {
      // A line is 1023 spaces and a line feed, and the last byte is a line feed however short its
      // line is. 1025 bytes thus end in two line feeds, and a padding of 1 is a line feed alone.
      const bool lineEnd = (i % 1024 == 1023) || i + 1 == s.size();
      EXPECT_EQ(s[i], lineEnd ? '\n' : ' ') << n << " at " << i;
    }
  }
}

TEST(QmfFormat, XmlBlockEscapesAndTrailer) {
  auto image = Row(1, 4);
  std::strcpy(image->PreAmpGainText, "Gain 1 & <2>");
  image->Spectrograph.IsActive = 0;
  // With the first spectrograph inactive, the serial number has to come from the auxiliary one.
  image->SpectrographAux.IsActive = 1;
  std::strcpy(image->SpectrographAux.SpectrographSerialText, "SR-7");
  image->MetaData.Available = 1;
  image->MetaData.Allocate(1, 2);
  image->MetaData.FrameCountHeld = 1;
  image->MetaData.BytesPerFrame = 2;
  // Only the first of the two bytes is set. They are expected as ab and 0: hexadecimal without
  // leading zeros, a comma after each and a bar after the frame.
  image->MetaData.FrameRecords[0][0] = 0xAB;
  image->Irig.Available = 1;
  image->Irig.Allocate(1);
  image->Irig.FrameCountHeld = 1;
  // The kind chooses the group that holds the image; the other groups stay as empty elements.
  const std::string xml = BuildQmfXml(image.get(), kKindBackground);
  EXPECT_NE(xml.find("<PreAmpGainText>Gain 1 &amp; &lt;2&gt;</PreAmpGainText>"), std::string::npos);
  EXPECT_NE(xml.find("<SpectrographSerial>SR-7</SpectrographSerial>"), std::string::npos);
  EXPECT_NE(xml.find("<Signals /><References /><Backgrounds><Background><TFernoImageData>"), std::string::npos);
  EXPECT_NE(xml.find("<IRIGAvailable>1</IRIGAvailable><IRIGData>0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,|</IRIGData>"
                     "<MetaDataLength>2</MetaDataLength><MetaData>ab,0,|</MetaData></TFernoImage>"),
            std::string::npos);
  const std::string end = "</Background></Backgrounds><Lives /><Sources />";
  EXPECT_EQ(xml.substr(xml.size() - end.size()), end);

  // The trailer: the block's length in 8 bytes, least significant first, then the mark.
  std::strcpy(image->PreAmpGainText, std::string(99, 'g').c_str());
  std::ostringstream out("prefix");
  // A string stream made with initial text starts writing at its beginning, so without this seek
  // the block would overwrite the prefix.
  out.seekp(0, std::ios::end);
  WriteQmfXmlFooter(out, image.get(), kKindSignal);
  const std::string s = out.str();
  const std::string block = BuildQmfXml(image.get(), kKindSignal);
  EXPECT_EQ(s, "prefix" + block + Length8(block.size()) + "QMFX");
  std::ostringstream none;
  // Without an image nothing is written at all, not even the length and the mark.
  WriteQmfXmlFooter(none, nullptr, kKindSignal);
  EXPECT_TRUE(none.str().empty());
}

TEST(QmfFormat, AFailedRetrievalIsWrittenAsZerosAndAnswered) {
  // A record of three images over an acquisition of two: the third cannot be read back.
  SaveCase two{"two", 4, {{1, 1, 4, 1, 1, 1}}, 2, 3};
  const SimulatedSeries series(two);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  const std::vector<int32_t> &counts = series.counts();
  PixelSize size;
  // The record claims three images of 4 pixels, so the channel must hold 12 values although the
  // series supplies only 8.
  auto image = Row(3, 4);
  uint32_t status = 0;
  const QmfFile parsed = QmfReader(WriteFile(*image, kKindSignal, &status)).Read();
  EXPECT_EQ(status, RC_NO_NEW_DATA) << "the failure is answered";
  const QmfChannel &c = parsed.channels[0];
  ASSERT_EQ(c.pixels.size(), 12u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(c.pixels[i], static_cast<float>(counts[i])) << i;
  // The zeros keep the channel at its full length, so the reader still finds what follows the
  // pixels.
  for (uint32_t i = 8; i < 12; ++i) EXPECT_EQ(c.pixels[i], 0.0f) << "not what the failed read left, " << i;
}

}  // namespace
}  // namespace qpcam::test
