/*
 * Fills the records that travel with an image and turns per-frame bytes into hexadecimal text. A
 * holder is used in order: Allocate, then the caller sets its counts and fills the records, then a
 * Format call. The returned text lives in the holder's own buffer and lasts until the next call
 * that changes that buffer.
 */
#include "imagefiles/image_records.h"

#include <algorithm>

#include "core/camera_state.h"

namespace qpcam {

namespace {

// A byte as lowercase hexadecimal without leading zeros, then ",".
void AppendHex(std::string &out, uint8_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The high digit is left out when it is zero: 10 gives "a,", 255 gives "ff," and 0 gives "0,".
  if (value >= 16) out.push_back(kDigits[value >> 4]);
  out.push_back(kDigits[value & 15]);
  out.push_back(',');
}

void AppendIrigFrame(std::string &out, const std::vector<uint8_t> &record) {
  // Missing bytes count as 0, so a frame always has 17 entries, however short its record.
  for (size_t i = 0; i < 16; ++i) AppendHex(out, i < record.size() ? record[i] : 0);
  AppendHex(out, 0);
  out.push_back('|');
}

}  // namespace

TSpectrographImageInfo::TSpectrographImageInfo() {
  CopyText(GratBlaze, "1200");
  CopyText(SpectrographModel, "KT417e");
}

void TDDGImageInfo::Fill(const TDDGSettings &s) {
  GateMode = s.GateMode;
  McpGain = s.ImageMcpGain;
  MorvalucentEnabled = s.MorvalucentEnabled;
  GateDelay = s.GateDelay;
  GateWidth = s.GateWidth;
  IocEnabled = s.IOCEnabled;
  IocPulses = s.IOCRequestedPulses;
  IocPeriod = s.IOCPeriodRequested;
  for (uint32_t k = 0; k < 3; ++k) {
    OutputEnabled[k] = s.ExternalOutputs.Enabled[k];
    OutputPolarity[k] = s.ExternalOutputs.Polarity[k];
    OutputDelay[k] = static_cast<uint64_t>(s.ExternalOutputs.Times[k].Delay);
    OutputWidth[k] = static_cast<uint64_t>(s.ExternalOutputs.Times[k].Width);
  }
  auto step = [](const TDDGStepSequence &q, uint32_t &mode, double &c1, double &c2) {
    mode = q.Kind;
    // Kind is also the index into P1 and P2. When it is off, or 4 and above, the mode is still
    // recorded but the coefficients keep their earlier values.
    if (q.Kind != TDDGStepSequence::kOff && q.Kind < 4) {
      c1 = q.P1[q.Kind];
      c2 = q.P2[q.Kind];
    }
  };
  step(s.GateDelayStep, GateDelayStepMode, GateDelayStepCoeff1, GateDelayStepCoeff2);
  step(s.GateWidthStep, GateWidthStepMode, GateWidthStepCoeff1, GateWidthStepCoeff2);
  Valid = 1;
}

void TIrigDataHolder::Allocate(int32_t count) {
  if (count <= 0) return;
  FrameRecords.assign(static_cast<size_t>(count), std::vector<uint8_t>(kRecordBytes, 0));
  TextBuffer.clear();
  ScratchBuffer.assign(kRecordBytes, '\0');
}

void TIrigDataHolder::Free(int32_t count) {
  if (count <= 0) return;
  FrameRecords.clear();
  TextBuffer.clear();
  ScratchBuffer.clear();
}

const char *TIrigDataHolder::FormatAll() {
  TextBuffer.clear();
  // Limited by both the stated count and the records present, as the two are set separately; a
  // negative count gives empty text.
  const size_t frames = std::min(static_cast<size_t>(std::max(FrameCountHeld, 0)), FrameRecords.size());
  for (size_t i = 0; i < frames; ++i) AppendIrigFrame(TextBuffer, FrameRecords[i]);
  return TextBuffer.c_str();
}

const char *TIrigDataHolder::FormatOne(int32_t index) {
  ScratchBuffer.clear();
  // An index outside the held frames returns an empty string, not null.
  if (FrameCountHeld > 0 && index >= 0 && index < FrameCountHeld && static_cast<size_t>(index) < FrameRecords.size())
    AppendIrigFrame(ScratchBuffer, FrameRecords[static_cast<size_t>(index)]);
  return ScratchBuffer.c_str();
}

void TMetaDataHolder::Allocate(int32_t count, int32_t bytesPerFrame) {
  if (count <= 0 || bytesPerFrame <= 0) return;
  const size_t record = static_cast<size_t>(bytesPerFrame) + 1;
  FrameRecords.assign(static_cast<size_t>(count), std::vector<uint8_t>(record, 0));
  TextBuffer.clear();
  ScratchBuffer.assign(record, 0);
}

void TMetaDataHolder::Free(int32_t count) {
  if (count <= 0) return;
  FrameRecords.clear();
  TextBuffer.clear();
  ScratchBuffer.clear();
}

const char *TMetaDataHolder::FormatAll() {
  TextBuffer.clear();
  const size_t frames = std::min(static_cast<size_t>(std::max(FrameCountHeld, 0)), FrameRecords.size());
  for (size_t i = 0; i < frames; ++i) {
    const std::vector<uint8_t> &record = FrameRecords[i];
    // BytesPerFrame leaves out the extra byte that Allocate adds to each record, so that byte is
    // not printed.
    const size_t bytes = std::min(static_cast<size_t>(std::max(BytesPerFrame, 0)), record.size());
    for (size_t b = 0; b < bytes; ++b) AppendHex(TextBuffer, record[b]);
    TextBuffer.push_back('|');
  }
  return TextBuffer.c_str();
}

}  // namespace qpcam
