// One FITS writer and the process's fixed pool of them. A writer holds the description of an
// acquisition that becomes header cards, the geometry of the image, the CFITSIO handle of the file
// being written, the frames' IRIG texts and a table of random-track positions.
//
// Threads: a writer belongs to the one user that took it (SaveAsFITS on a host thread, or a FITS
// spooler). That user fills the settings and IRIG texts without a lock before it writes; the file
// operations take the writer's own lock, so a spooler's dispatch thread and the thread that finishes
// the spool may both call them. Taking and giving back are atomic.
#pragma once

#include <fitsio.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imagefiles/image_records.h"
#include "platform/critical_section.h"

namespace qpcam {

constexpr uint32_t kFitsPoolSize = 256;

// CFITSIO's data-type codes of the pixels handed to the writers.
constexpr int kFitsTUShort = 20;
constexpr int kFitsTShort = 21;
constexpr int kFitsTUInt = 30;
constexpr int kFitsTInt = 31;
constexpr int kFitsTULong = 40;
constexpr int kFitsTLong = 41;
constexpr int kFitsTFloat = 42;

// Rows count upward: top is the larger row number.
struct TFitsRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

// The settings of a writer: every value that a user fills, with the values a new record has. Kept
// apart from the file state so that a record taken from the pool starts from these values.
struct TFitsFileSettings {
  float ExposureTime = 0.0f;
  float Delay = 0.0f;
  float AccumulateCycleTime = 0.0f;
  float KineticCycleTime = 0.0f;
  float Temperature = 0.0f;
  float PixelReadoutTime = 0.0f;
  float VerticalShiftSpeed = 0.0f;
  float PreAmpGain = 0.0f;
  float GateWidth = 0.0f;  // ps
  float GateDelay = 0.0f;  // ps
  float GateStep = 0.0f;   // ps
  float UnstabilisedTemperature = 0.0f;
  int32_t SignalDataType = 0;
  int32_t AcquisitionMode = 0;
  int32_t ReadMode = 0;
  int32_t NumberAccumulations = 0;
  int32_t TriggerMode = 0;
  int32_t FastKineticsHeight = 0;
  int32_t SystemType = 0;
  int32_t HorizontalBinning = 1;
  int32_t VerticalBinning = 1;
  int32_t NumberTracks = 1;
  int32_t RowOffset = 0;
  int32_t CentreRow = 0;
  int32_t XCalibrationType = 0;
  int32_t XCalibrationUnits = 0;
  int32_t RandomTrackStart = 0;
  int32_t RandomTrackEnd = 0;
  int32_t WaveCalibration = 0;
  float RayleighWavelength = 0.0f;
  char RandomTrackTexts[10][71] = {};
  int32_t SeriesLength = 1;
  int32_t FastKineticsSeriesLength = 0;
  int32_t Gain = 0;
  int32_t EMRealGain = 0;
  int32_t VerticalClockAmplitude = 0;
  int32_t OutputAmplifier = 0;
  int32_t SerialNumber = 0;
  int32_t BaselineClamp = 0;
  int32_t Prescans = 0;
  uint32_t FrameStartMilliseconds = 0;
  int32_t FlipX = 0;
  int32_t FlipY = 0;
  float Sensitivity = 0.0f;
  float DetectionWavelength = 0.0f;
  int32_t CountConvertMode = 0;
  int32_t CountConvert = 0;
  float Threshold = 0.0f;
  int32_t SpuriousNoiseFilterMode = 0;
  int32_t PhotonCountingEnabled = 0;
  float PhotonCountingThresholds[4] = {};
  int32_t NumberPhotonCountingThresholds = 0;
  int32_t AveragingFilterMode = 0;
  int32_t AveragingFactor = 0;
  int32_t FrameCount = 0;
  int32_t ElectronicShutteringMode = 0;
  TDDGImageInfo GateRecord;
  int32_t PortReadoutMode = 0;
  int32_t ExposureWindowHeight = 0;
  float LineScanSpeed = 0.0f;
  int32_t AlternatingReadoutDirection = 0;
  int32_t ScanSpeedControl = 0;
  int32_t ReadoutDirection = 0;
  int32_t FastKineticsStorageMode = 0;
  int32_t FastKineticsTimeScanMode = 0;
  float CalibrationCoefficients[4] = {0.0f, 1.0f, 0.0f, 0.0f};  // constant term first
  int32_t SoftwareVersion[4] = {};                             // major, minor, build, revision
  TFitsRect ImageRect{1, 256, 1024, 1};
  TFitsRect SubImageRect{1, 256, 1024, 1};
  char HeadModel[256] = {};
  char UserText[273] = {};
  char PreAmpGainText[260] = {};
  char SpectrographSerial[20] = {};
  char SpectrographName[32] = {};
  char IrigText[51] = {};
  uint8_t IrigAvailable = 0;
  int32_t PIVEnable = 0;
  int32_t ExtendedDynamicRange = 0;
  int32_t MillisecondCount = 0;
  int32_t DirectIrisPresent = 0;
  int32_t SideIrisPresent = 0;
  int32_t DirectIrisPosition = 0;
  int32_t SideIrisPosition = 0;
  int32_t SpectrographFamilyActive = 0;
  int32_t SpectrographActive = 0;
  char CameraSerialText[260] = {};
  int64_t TimeStamp = 0;  // seconds since 1970 UTC: DATE and FRAME
};

class TFitsFile : public TFitsFileSettings {
 public:
  TFitsFile() = default;
  ~TFitsFile();
  TFitsFile(const TFitsFile &) = delete;
  TFitsFile &operator=(const TFitsFile &) = delete;

  // Empties the IRIG texts and the random-track table, clears the IRIG flag and frees the record.
  int Release();
  void AddIrigRecord(const char *text);

  // How a series file of acquisition mode 3 or 5 to 7 declares its series axis. Growing: only the
  // frames that reached it, so that a process that dies part-way (a spool) leaves a file a reader
  // opens. Whole: the series length at once, for a caller that writes every frame before it
  // returns (a save).
  enum SeriesAxis { kGrowingSeries, kWholeSeries };
  // A series file: 0, or CFITSIO's status when the file could not be created (no file is open
  // then). The file name is taken literally.
  int Open(const char *fileName, int dataType, SeriesAxis axis = kGrowingSeries);
  // Frame frameIndex (from 0) of the open file; nothing without one.
  int WriteFrame(const void *data, int32_t frameIndex);
  // The whole fast-kinetics series from one buffer.
  int WriteFrames(const void *data);
  // Refreshes the cards, sets the series axis to the frames written, writes the IRIG table and
  // closes the file: 0, or the first CFITSIO failure since the file was created (WriteStatus), as
  // the file is then not whole on disk.
  int Close();
  // A whole file in one call: 0, or CFITSIO's status when it could not be created.
  int WriteImage1D(const char *fileName, const void *data, int dataType);
  int WriteImage2D(const char *fileName, const void *data, int dataType);

  // The first CFITSIO failure after the last file was created (cards, pixels, table, close); 0 when
  // everything reached the file. The operations above but Close answer 0 for these, as the spooler
  // expects.
  int WriteStatus() const { return writeStatus_; }
  bool IsOpen() const { return file_ != nullptr; }
  // After Close, of a series file: the frames from the first that it holds whole and declares; 0
  // for other files.
  long KeptFrames() const { return keptFrames_; }

  // The header cards of this writer's settings into the current header of an open file; exposed
  // for the card tests. Called inside the lock by the file operations.
  void WriteHeaderCards(fitsfile *handle);

  // Ordered: track number (from 1) to its rectangle.
  std::map<int32_t, TFitsRect> RandomTracks;
  std::vector<std::string> IrigRecords;

  // Read by the pool.
  std::atomic<uint8_t> InUse{0};
  int32_t AxisCount = 0;
  int32_t DataType = 0;
  int32_t FramesWritten = 0;
  int32_t PixelsPerFrame = 0;
  long AxisLengths[4] = {};

 private:
  void WriteDDGCards(fitsfile *handle);
  void WriteUserTextCards(fitsfile *handle);
  void WriteIrigTable();
  void NoteStatus(int status) {
    if (writeStatus_ == 0) writeStatus_ = status;
  }
  int WriteImage(const char *fileName, const void *data, int dataType, int axes);
  void DeclareFrames(long frames);
  void StateFrames(long frames);
  void FlushToDisk();
  long KeepWholeFrames(LONGLONG dataStart);

  TCriticalSection lock_;
  fitsfile *file_ = nullptr;
  int writeStatus_ = 0;
  bool growing_ = false;     // the open file is a series whose last axis counts the frames written
  long declaredFrames_ = 0;  // that axis in the header
  long keptFrames_ = 0;      // that axis as the closed file holds it
  std::string diskName_;     // of the open series file
};

// The first free writer of the pool in pool order, taken, with every setting at the value of a new
// record; null when all are taken.
TFitsFile *AllocateFitsFile();
// The pool's record i (0 .. kFitsPoolSize - 1), for tests.
TFitsFile &FitsPoolRecord(uint32_t i);

// CFITSIO's image type (BITPIX code) for a data type handed to the writers.
int FitsImageType(int dataType);

}  // namespace qpcam
