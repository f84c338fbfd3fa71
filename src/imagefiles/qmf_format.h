// The multi-channel image file ("qmf"): a title line, the file version, five channel slots (Signal,
// Reference, Background, Live, Source), each empty ("0" LF) or a channel of settings, calibration
// and image records followed by float pixels, then the XML block with its 8-byte length and
// "QMFX". Text records are written in the "C" number forms whatever the process locale. The
// writers do not check the stream: its failed state is what the callers look at.
#pragma once

#include <cstdint>
#include <ostream>

#include "imagefiles/ferno_image.h"

namespace qpcam {

// The order of the channel slots in a file.
constexpr uint16_t kQmfChannelOrder[5] = {kKindSignal, kKindReference, kKindBackground, kKindLive, kKindSource};

constexpr const char *kQmfTitle = "Nivra Technology Multi-Channel File";
constexpr uint32_t kQmfFileVersion = 65538;

// The title line, the file version and the space before the first channel flag.
std::ostream &WriteQmfFileStart(std::ostream &stream);
std::ostream &WriteFernoRecord(std::ostream &stream, TFernoImageData &data);
std::ostream &WriteShutterRecord(std::ostream &stream, const TShutterImageInfo &shutter);
std::ostream &WriteSpectrographRecord(std::ostream &stream, const TSpectrographImageInfo &spectrograph);
std::ostream &WriteSpectrographAuxRecord(std::ostream &stream, const TSpectrographAuxInfo &aux);
std::ostream &WriteDDGRecord(std::ostream &stream, const TDDGImageInfo &ddg);
std::ostream &WriteSubAreaRecord(std::ostream &stream, TImageSubArea &subArea);
std::ostream &WriteCalibRecord(std::ostream &stream, TCalibImageData &calib);
// With HeaderWritten set, pads so that the per-image lines end at DataOffset (a header written
// again over an existing file). With PixelsWrittenElsewhere clear, the pixels follow.
std::ostream &WriteImageRecord(std::ostream &stream, TNivraImage &image);
std::ostream &WriteRegionRecord(std::ostream &stream, const TReadoutRegion &region, uint32_t offset);
// n bytes of white space: lines of 1023 spaces and LF, then r - 1 spaces and LF.
std::ostream &WritePadding(std::ostream &stream, uint64_t n);

// One channel slot. A kind other than dataKind (the camera's) is written empty and answers 20002.
// The filled slot's pixels come image by image from the retrieval; a failed image is written as
// zeros. Answers the first failure: a retrieval's status, 20010 when the buffer cannot be made,
// 20029 when the stream fails (the remaining images are then not fetched).
uint32_t WriteQmfChannel(std::ostream &stream, uint16_t kind, TFernoImage &image, uint16_t dataKind);

// The XML block of the image for the data kind, its length and "QMFX", at the end of the stream.
void WriteQmfXmlFooter(std::ostream &stream, const TFernoImage *image, uint16_t dataKind);

}  // namespace qpcam
