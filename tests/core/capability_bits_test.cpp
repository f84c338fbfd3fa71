// GetCapabilities' bits that follow the controller's combined finish and the state's count
// converter, on a camera the C interface finds initialised.
#include <gtest/gtest.h>

#include <cstring>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "datapath/count_convert.h"
#include "datapath/live_processing.h"
#include "qpcam/qpcam.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

constexpr uint32_t kCropSetFunction = 0x400;
constexpr uint32_t kCountConvertFeature = 0x40000;

// Camera 0 as GetCapabilities finds it after Initialize; the table is put back after.
class CapabilityBits : public ::testing::Test {
 protected:
  void SetUp() override {
    TCameraTable &table = CameraTable();
    savedIndex_ = table.CurrentCameraIndex.load();
    savedStatus_ = table.CameraStatus[0].load();
    savedRecord_ = table.CameraTypeRecords[0];
    savedState_ = table.CameraStates[0];
    InstallLiveProcessing();
    table.CurrentCameraIndex = 0;
    table.CameraStatus[0] = kCameraIdle;
    table.CameraTypeRecords[0] = &record_;
    table.CameraStates[0] = &state_;
  }
  void TearDown() override {
    TCameraTable &table = CameraTable();
    table.CurrentCameraIndex = savedIndex_;
    table.CameraStatus[0] = savedStatus_;
    table.CameraTypeRecords[0] = savedRecord_;
    table.CameraStates[0] = savedState_;
  }
  Capabilities Read() {
    Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    EXPECT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    return caps;
  }

  TCameraState state_;
  Micro micro_{0, "", new DevicePCI(nullptr, 0, nullptr), false};
  TCameraTypeRecord record_{TCameraTypeRecord::Blank{}, &micro_, &state_};

 private:
  uint32_t savedIndex_ = 0, savedStatus_ = 0;
  TCameraTypeRecord *savedRecord_ = nullptr;
  TCameraState *savedState_ = nullptr;
};

TEST_F(CapabilityBits, CropModeFollowsTheCombinedFinishAndCountConversionTheConverter) {
  struct Case {
    const char *name;
    uint8_t combinedFinish;
    bool converter, available;
    bool crop, countConvert;
  };
  const Case cases[] = {
      {"neither", 0, false, false, false, false},
      {"combined finish", 1, false, false, true, false},
      {"converter not available", 0, true, false, false, false},
      {"converter available", 1, true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    micro_.combinedFinish = c.combinedFinish;
    if (c.converter) {
      auto converter = Own<TCountConvert>(new TGenericCountConvert);
      converter->available = c.available ? 1 : 0;
      state_.CountConverter = std::move(converter);
    } else {
      state_.CountConverter.reset();
    }
    const Capabilities caps = Read();
    EXPECT_EQ((caps.SetFunctions & kCropSetFunction) != 0, c.crop);
    EXPECT_EQ((caps.Features & kCountConvertFeature) != 0, c.countConvert);
  }
  state_.CountConverter.reset();
}

}  // namespace
}  // namespace qpcam
