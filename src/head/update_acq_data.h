// The acquisition-side description of a camera, made from a freshly loaded head record: the state
// record's head model, geometry, AD channels with their pattern files and speeds, gain tables,
// vertical shift speeds, temperature and intensifier limits and the head's configuration tables;
// the values the controller keeps; and the camera's pattern and master files loaded into its
// pattern set. Runs after every load of the head record, under ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

struct EETumaData;
struct TCameraState;
class IHeadController;
class TPatternSet;

enum TUpdateAcqDataResult : int {
  kUpdateAcqDataOk = 0,
  kUpdateAcqDataPatternFile = 3,  // a channel's pattern file did not load; MessageBuffer holds its path
  kUpdateAcqDataMasterFile = 4,   // the master file did not load; MessageBuffer holds its path
  kUpdateAcqDataBadMaker = 5,     // MakerTag is not "Nivra"; nothing else was done
  kUpdateAcqDataNoVSSpeed = 8,    // no vertical shift speed lies in the head's range
};

// The divisors of the vertical shift speed candidates.
inline constexpr uint32_t kVSSpeedDivisors[16] = {0,   1,   2,   4,   8,    16,   32,   64,
                                                  128, 256, 512, 768, 1024, 1280, 1536, 1792};

// controller and patterns may be null: a head described without a controller (its reads fail and
// nothing is handed over) or without a pattern set (no files loaded, 8 clock periods per shift).
int UpdateAcqData(EETumaData &record, TCameraState &state, IHeadController *controller, TPatternSet *patterns);

// The temperature ramp settings of the head into the state and the controller.
void ApplyTemperatureRateControl(const EETumaData &record, TCameraState &state, IHeadController *controller);

// The vertical shift speed ladder into VSSpeedTable / NumberVSSpeeds; also sets VSSpeedIndexHead,
// and the pattern set's default vertical speed index through the controller. Returns the count.
uint32_t BuildVSSpeedTable(const EETumaData &record, TCameraState &state, int32_t vsAllSetting,
                           IHeadController &controller);

// The pattern directory: drive and folder of the detector ini path (ending in a separator), or
// empty when the path has none or the folder is too long.
void PatternDirectory(const char *detectorIniPath, char (&directory)[260]);

}  // namespace qpcam
