// Track read-out support: the master file's FIHCDN block, the random-track check against the
// sequencer's blocks and the multi-track scan's check against the sensor.
#include <cstdint>
#include <iterator>
#include <string>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "patterns/master_block_index.h"
#include "patterns/pattern_file.h"
#include "patterns/pattern_set.h"
#include "patterns/random_track_sequence.h"

namespace qpcam {

namespace {

// The folder of the camera's detector ini, where its master file is looked up.
std::string ConfigFolder(const TCameraState &state) {
  const std::string path = state.DetectorIniPath;
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

const char *MasterFile(const TCameraState &state) { return state.MasterFileName ? state.MasterFileName.get() : ""; }

// The AD channel of the current read-out speed; 0 when the speed or its channel is out of range.
int32_t MinimumChannelWidth(const TCameraState &state) {
  const int32_t speed = state.HSSpeedIndex;
  int32_t channel = 0;
  if (speed >= 0 && speed < static_cast<int32_t>(std::size(state.HSSpeedChannel))) channel = state.HSSpeedChannel[speed];
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords)) channel = 0;
  return state.ADChannels[channel].MinimumImageWidth;
}

bool UsbOrNewEngine(const Micro &controller, const TCameraState &state) {
  return controller.isUSB != 0 || state.HeadEngineVersion[0] > 100;
}

}  // namespace

bool Micro::MasterFileHasFIHCDN(const TCameraState &state) {
  if (state.EMSensor == 0 || state.DetectorWidth == 0 || state.RegisterSize / state.DetectorWidth != 1) return false;
  TPatternFile master(MasterFile(state), ConfigFolder(state), true);
  return master.isOpen() && master.FindLabel("FIHCDN") == 0;
}

uint32_t Micro::ValidateRandomTracks(const TCameraState &state, const uint32_t *tracks, int32_t count) {
  if (!tracks || count < 1) return RC_RANDOM_TRACK_ERROR;
  std::string label = "SINCIN";
  if (state.AcquisitionMode == 6 || state.AcquisitionMode == 7) label[0] = 'F';
  switch (state.TriggerMode) {
    case 0: break;
    case 1: label[1] = 'E'; break;
    case 6: label[1] = 'S'; break;
    default: return RC_RANDOM_TRACK_ERROR;
  }
  if (state.CustomTrackHBin > 1 || (UsbOrNewEngine(*this, state) && state.InGaAs == 0)) label[2] = 'H';
  label[3] = 'C';
  if (!IsProductID17or18() && state.HeadTimingFlag != 0 && state.OutputAmplifier == 0) label[4] = 'D';
  // The camera's pattern set keeps the master file's block index, which the compilation of the same
  // preparation asks again; the text is still read each time, so an edited file is indexed afresh.
  TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
  const bool full = UsbOrNewEngine(*this, state), aFlag = label[0] == 'F';
  int32_t status;
  if (set) {
    TMasterBlockIndex &master = set->masterBlockIndex();
    master.Refresh(MasterFile(state), ConfigFolder(state), {});
    status = TRandomTrackSequence(master, state.DetectorHeight, tracks, count, full, label, aFlag).status();
  } else {
    status = TRandomTrackSequence(MasterFile(state), ConfigFolder(state), state.DetectorHeight, tracks, count, full,
                                  label, aFlag)
                 .status();
  }
  switch (status) {
    case kTracksFit: return RC_SUCCESS;
    case kTracksNoIndex: return RC_LOAD_ERROR;
    default: return RC_RANDOM_TRACK_ERROR;
  }
}

uint32_t Micro::ValidateMultiTrackScan(const TCameraState &state, int32_t trackHeight, int32_t numberTracks,
                                       int32_t firstColumn, int32_t lastColumn, int32_t hBin, int32_t vBin,
                                       int32_t gap, int32_t offset, int32_t skip, int32_t numberSubframes) {
  // In 64 bits: a host's product or sum of two counts must not wrap into a small extent.
  const int64_t rows = state.DetectorHeight, columns = state.DetectorWidth;
  const int64_t height = trackHeight, tracks = numberTracks, first = firstColumn, last = lastColumn;
  const int64_t minWidth = MinimumChannelWidth(state);
  if (height < 1 || height > rows) return RC_P1_INVALID;
  if (tracks < 1 || height * tracks > rows) return RC_P2_INVALID;
  if (first < 1 || first > columns) return RC_P3_INVALID;
  const int64_t width = last - first + 1;
  if (last < 1 || last > columns || width < minWidth) return RC_P4_INVALID;
  if (hBin < 1 || hBin > columns || width % hBin != 0 || width / hBin < minWidth) return RC_P5_INVALID;
  if (hBin > 1 ? vBin != trackHeight : (vBin < 1 || trackHeight % vBin != 0)) return RC_P6_INVALID;
  const int64_t span = (height + gap) * (tracks - 1) + height;
  if (gap < 0 || span > rows) return RC_P7_INVALID;
  if (offset < 0 || span + offset > rows) return RC_P8_INVALID;
  if (numberSubframes > 1 && (skip < 0 || span + offset + skip > rows)) return RC_P9_INVALID;
  if (numberSubframes < 1 || int64_t{numberSubframes - 1} * skip + span + offset > rows) return RC_P10_INVALID;
  return RC_SUCCESS;
}

}  // namespace qpcam
