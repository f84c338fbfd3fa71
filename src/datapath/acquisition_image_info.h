// The description of one acquisition that travels with its frames into image files: frame
// geometry (one rectangle and binning pair per read-out region), timing, the read-out chain, the
// photon-counting, filter and delay-generator settings, the start time and a user text. The
// controller owns one per camera and refills it at every acquisition set-up; spoolers take copies.
// A plain value: copies are deep and independent.
// Threads: written and copied on the host's thread under ApiLock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TDDGImageInfo {
  uint8_t valid = 0;
  uint8_t iocGating = 0;
  double gateDelayPs = 0.0;
  double gateWidthPs = 0.0;
  uint32_t gateDelayStepKind = 100;
  uint32_t gateWidthStepKind = 100;
};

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
  TDDGImageInfo ddgInfo;
  int32_t numberOfRegions = 0;
  int32_t fastKineticsHeight = 0;
  int32_t reserved = -1;
  std::string text1;
  std::string text2;
};
