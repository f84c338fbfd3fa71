// The description of one acquisition that travels with its frames into image files: frame
// geometry (one rectangle and binning pair per read-out region), timing, the read-out chain, the
// photon-counting, filter and delay-generator settings, the start time and a user text. The
// controller owns one per camera and refills it at every acquisition set-up; spoolers take copies.
// A plain value: copies are deep and independent.
// Threads: written and copied on the host's thread under ApiLock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/image_records.h"

struct TAcquisitionImageInfo {
  struct Rectangle {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };

  // 1; image rows; sensor width; 1.
  std::array<int32_t, 4> imageFormat = {};
  std::vector<Rectangle> regions;
  std::vector<int32_t> horizontalBinning;
  std::vector<int32_t> verticalBinning;
  float exposureTime = 0.0f;
  float temperature = -999.0f;
  float readoutTime = 0.0f;
  int32_t dataType = 1;
  int32_t acquisitionMode = 0;
  int32_t readMode = 0;
  std::array<float, 4> calibration = {0.0f, 1.0f, 0.0f, 0.0f};
  int32_t calibrationType = 1;
  int32_t calibrationUnits = 0;
  int32_t triggerMode = 0;
  int64_t timeOfStart = 0;
  std::string userText;
  int32_t seriesLength = 0;
  std::string headModel;
  float accumulationCycleTime = 0.0f;
  float kineticCycleTime = 0.0f;
  int32_t numberOfAccumulations = 0;
  int32_t systemType = 0;
  int32_t gain = 0;
  int32_t verticalClockAmplitude = 0;
  float verticalShiftSpeed = 0.0f;
  int32_t outputAmplifier = 0;
  float preAmpGain = 0.0f;
  int32_t serialNumber = 0;
  float unstabilisedTemperature = -999.0f;
  int32_t baselineClamp = 0;
  int32_t prescans = 0;
  int32_t emRealGain = 0;
  int32_t baselineOffset = 0;
  uint32_t packedVersion = 0;
  std::array<int32_t, 4> softwareVersion = {};
  int32_t flipX = 0;
  int32_t flipY = 0;
  float sensitivity = 0.0f;
  float detectionWavelength = 0.0f;
  int32_t countConvertMode = 0;
  int32_t countConvert = 0;
  float noiseFilterThreshold = 0.0f;
  int32_t noiseFilterMode = 0;
  std::array<float, 4> photonCountingThresholds = {};
  int32_t numberOfPhotonCountingThresholds = 0;
  int32_t photonCountingEnabled = 0;
  int32_t averagingFilterMode = 0;
  int32_t averagingFactor = 0;
  int32_t frameCount = 0;
  qpcam::TDDGImageInfo ddgInfo;  // Valid 0 unless the head is a gated intensified one
  int32_t numberOfRegions = 0;
  int32_t fastKineticsHeight = 0;
  int32_t reserved = -1;
  std::string text1;
  std::string text2;

  // A deep copy of other; a record assigned to itself is left as it is.
  void Assign(const TAcquisitionImageInfo &other) {
    if (this != &other) *this = other;
  }
  // Frees the region lists and empties the texts: what a copy taken over from a temporary leaves
  // behind in it.
  void Release() {
    regions = {};
    horizontalBinning = {};
    verticalBinning = {};
    numberOfRegions = 0;
    text1 = {};
    text2 = {};
  }
  // Pixels of one frame: per region (right - left + 1) x (top - bottom + 1) / (hbin x vbin), each
  // quotient truncated, summed in 64 bits. A region with a zero binning or a negative size adds
  // nothing; so does a region beyond the lists' common length.
  uint64_t PixelsPerFrame() const {
    const size_t n = std::min({regions.size(), horizontalBinning.size(), verticalBinning.size(),
                               static_cast<size_t>(numberOfRegions < 0 ? 0 : numberOfRegions)});
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      const Rectangle &r = regions[i];
      const int64_t area = (int64_t{r.right} - r.left + 1) * (int64_t{r.top} - r.bottom + 1);
      const int64_t bins = int64_t{horizontalBinning[i]} * verticalBinning[i];
      if (bins <= 0 || area <= 0) continue;
      total += static_cast<uint64_t>(area / bins);
    }
    return total;
  }
};
