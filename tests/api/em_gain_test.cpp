// The EM gain exports through the C interface on demo EM heads: the gain modes 0 to 3 with both
// calibration models, the range rule with the advanced and full ranges and the count-convert
// floor, and the clamp of a gain above the range.
#include <gtest/gtest.h>

#include <cstring>

#include "api/count_convert_fixture.h"
#include "api/host_acquisition.h"
#include "api/simulated_pci_camera.h"
#include "api/readout_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;

uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

struct Range {
  int32_t low = -1, high = -1;
};
Range GainRange() {
  Range r;
  return GetEMGainRange(&r.low, &r.high) == RC_SUCCESS ? r : Range{};
}
int32_t Gain() {
  int32_t g = -1;
  return GetEMCCDGain(&g) == RC_SUCCESS ? g : -1;
}

// Double-exponential calibration, real = exp(7 exp(-1000 / (dac + 500))), 3 to 279 over 12 bits;
// the same at every speed.
void DoubleExponential(TCameraState &s) {
  s.EMCalculationMode = 0;
  const float c[5] = {7.0f, -1000.0f, 500.0f, 0.0f, 0.0f};
  for (int i = 0; i < 16; ++i) std::memcpy(s.EMCalibrationCoefficients + 5 * i, c, sizeof c);
}
// Exponential-of-cubic calibration, real = exp(5e-11 y^3 + 5e-4 y), 1 to 240 over 12 bits.
void Cubic(TCameraState &s) {
  s.EMCalculationMode = 1;
  const float c[5] = {0.0f, 5e-4f, 0.0f, 5e-11f, 0.0f};
  for (int i = 0; i < 16; ++i) std::memcpy(s.EMCalibrationCoefficients + 5 * i, c, sizeof c);
}

class EMHead {
 public:
  EMHead(int productId, uint32_t bits, void (*model)(TCameraState &), uint16_t maxGain = 255)
      : camera_(test::Head("em", productId)) {
    EXPECT_EQ(camera_.result(), RC_SUCCESS);
    TCameraState &s = camera_.state();
    camera_.type().EMSensor = 1;
    s.EMSensor = 1;
    s.EMGainDACBits = static_cast<uint8_t>(bits);
    s.MaxEMGain = maxGain;
    s.HeadVersion = 36;
    model(s);
  }
  DemoCamera &camera() { return camera_; }

 private:
  DemoCamera camera_;
};

TEST(EMGain, Mode0OnAnEightBitHead) {
  EMHead head(5, 8, DoubleExponential);
  test::RunCallsOn(head.camera(), "mode 0",
                   {
                       {"the range", [] { return Expect(GainRange().low == 1 && GainRange().high == 255); }, RC_SUCCESS},
                       {"300 is stored at the top and answers out of range", [] { return SetEMCCDGain(300); },
                        RC_P1_INVALID,
                        [](const DemoCamera &c) {
                          EXPECT_EQ(Gain(), 255);
                          EXPECT_EQ(c.state().EMGainOn, 1u);
                        },
                        true},
                       {"0 switches the gain off", [] { return SetEMCCDGain(0); }, RC_SUCCESS,
                        [](const DemoCamera &c) {
                          EXPECT_EQ(Gain(), 0);
                          EXPECT_EQ(c.state().EMGainOn, 0u);
                        }},
                       {"-1 changes nothing", [] { return SetEMCCDGain(-1); }, RC_P1_INVALID},
                       {"100", [] { return SetEMCCDGain(100); }, RC_SUCCESS,
                        [](const DemoCamera &) { EXPECT_EQ(Gain(), 100); }},
                       {"mode 1 needs a 12-bit DAC", [] { return SetEMGainMode(1); }, RC_NOT_SUPPORTED},
                       {"mode 4", [] { return SetEMGainMode(4); }, RC_P1_INVALID},
                       {"the advanced switch needs a 12-bit DAC", [] { return SetEMAdvanced(1); }, RC_NOT_AVAILABLE},
                       {"the mode", [] {
                          int32_t m = -1;
                          return GetEMGainMode(&m) == RC_SUCCESS ? Expect(m == 0) : RC_ERROR;
                        }, RC_SUCCESS},
                       {"null outputs", [] {
                          int32_t v = 0;
                          return GetEMCCDGain(nullptr) == RC_P1_INVALID && GetEMGainMode(nullptr) == RC_P1_INVALID &&
                                         GetEMAdvanced(nullptr) == RC_P1_INVALID && GetEMGainRange(nullptr, &v) == RC_P1_INVALID
                                     ? GetEMGainRange(&v, nullptr)
                                     : RC_ERROR;
                        }, RC_P2_INVALID},
                   });
}

// A PCI card's series refuses the gain and the mode before the head's EM support is asked; a USB
// head (the simulated EM head, ProductID 17) takes them while it acquires.
TEST(EMGain, DuringAnAcquisition) {
  {
    // The card runs only what a test injects; its series stays under way.
    test::SimulatedPciCamera card("Manual = 1\nHeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n");
    ASSERT_EQ(card.result(), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
    const test::StateSnapshot before(state);
    int32_t mode = 0;
    EXPECT_EQ(SetEMCCDGain(5), RC_ACQUIRING);
    EXPECT_EQ(GetEMGainMode(&mode), RC_ACQUIRING);
    EXPECT_EQ(before.Difference(state), -1) << "a refused call changed the state";
    EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  }
  testing::RunCallsDuringAnAcquisition({{"the gain", [] { return SetEMCCDGain(5); }, RC_SUCCESS},
                                        {"the mode", [] {
                                           int32_t m = -1;
                                           return GetEMGainMode(&m) == RC_SUCCESS ? Expect(m == 0) : RC_ERROR;
                                         }, RC_SUCCESS}},
                                       {17});
}

TEST(EMGain, ModesOverBothCalibrations) {
  struct Case {
    const char *name;
    void (*model)(TCameraState &);
  };
  for (const Case &m : {Case{"double exponential", DoubleExponential}, Case{"cubic", Cubic}}) {
    SCOPED_TRACE(m.name);
    EMHead head(5, 12, m.model, 1000);
    test::RunCallsOn(
        head.camera(), m.name,
        {
            {"a full-scale value in mode 0", [] { return SetEMCCDGain(200); }, RC_SUCCESS, nullptr},
            {"mode 1 shifts it to the full scale", [] { return SetEMGainMode(1); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               EXPECT_EQ(Gain(), 200 << 4);
               EXPECT_EQ(c.state().EMGainMode, 1u);
             }},
            {"mode 1's range reaches the real cap's DAC value", [] {
               const Range r = GainRange();
               return Expect(r.low == 1 && r.high > 255 && r.high <= 4095);
             }, RC_SUCCESS},
            {"the full range reaches the DAC's top", [] {
               test::State().FullEMRange = 1;
               const Range r = GainRange();
               test::State().FullEMRange = 0;
               return Expect(r.low == 1 && r.high == 4095);
             }, RC_SUCCESS},
            {"mode 2 gives a real gain", [] { return SetEMGainMode(2); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               EXPECT_EQ(c.state().EMGainMode, 2u);
               EXPECT_GT(Gain(), 1);
               EXPECT_LE(Gain(), 300);
             }},
            {"the real range is capped at 300", [] {
               const Range r = GainRange();
               return Expect(r.low >= 2 && r.high <= 300 && r.high > r.low);
             }, RC_SUCCESS},
            {"advanced lifts the cap", [] { return SetEMAdvanced(1); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               EXPECT_EQ(c.state().EMAdvanced, 1u);
               EXPECT_GT(GainRange().high, 200) << "up to the head's maximum or the DAC's top";
               int32_t a = 0;
               EXPECT_EQ(GetEMAdvanced(&a), RC_SUCCESS);
               EXPECT_EQ(a, 1);
             }},
            {"advanced 2", [] { return SetEMAdvanced(2); }, RC_P1_INVALID},
            {"mode 3 needs a real-gain master file", [] { return SetEMGainMode(3); }, RC_NOT_SUPPORTED},
            {"back to mode 0", [] { return SetEMGainMode(0); }, RC_SUCCESS,
             [](const DemoCamera &c) { EXPECT_EQ(c.state().EMGainMode, 0u); }},
        });
  }
}

TEST(EMGain, TheRealGainModeOfProductID17) {
  EMHead head(17, 12, Cubic, 1000);
  test::RunCallsOn(head.camera(), "mode 3",
                   {
                       {"mode 3", [] { return SetEMGainMode(3); }, RC_SUCCESS,
                        [](const DemoCamera &c) { EXPECT_EQ(c.state().EMGainMode, 3u); }},
                       {"a gain below the range is raised to its low end", [] { return SetEMCCDGain(1); }, RC_SUCCESS,
                        [](const DemoCamera &) { EXPECT_EQ(Gain(), GainRange().low); }},
                       {"the cap", [] { return SetEMCCDGain(5000); }, RC_P1_INVALID,
                        [](const DemoCamera &) { EXPECT_EQ(Gain(), GainRange().high); }, true},
                   });
}

TEST(EMGain, TheCountConvertFloor) {
  struct Case {
    const char *name;
    const char *product;
    uint32_t convert;
    int32_t stored;
  };
  const Case cases[] = {
      {"electrons", "", 1, 10},
      {"photons", "", 2, 10},
      {"electrons on Tuma Zelto", "Tuma Zelto 897", 1, 20},
      {"counts", "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EMHead head(5, 12, DoubleExponential, 1000);
    DemoCamera &camera = head.camera();
    std::snprintf(camera.state().ProductName, sizeof camera.state().ProductName, "%s", c.product);
    test::FakeCountConversion fake(camera.state());
    fake.converter().mode = c.convert;
    ASSERT_EQ(SetEMGainMode(2), RC_SUCCESS);
    fake.converter().available = false;
    const Range plain = GainRange();
    EXPECT_LT(plain.low, 10) << "without count conversion there is no floor";
    fake.converter().available = true;
    ASSERT_EQ(SetEMCCDGain(1), RC_SUCCESS);
    EXPECT_EQ(Gain(), c.stored > 0 ? c.stored : plain.low);
    EXPECT_EQ(GainRange().low, c.stored > 0 ? c.stored : plain.low);
    ASSERT_EQ(SetEMGainMode(0), RC_SUCCESS);
    EXPECT_EQ(GainRange().low, 1) << "nor in the DAC modes";
  }
}

TEST(EMGain, AHeadWithoutEMGain) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  camera.type().EMSensor = 0;
  test::RunCallsOn(camera, "no EM",
                   {
                       {"the gain", [] { return SetEMCCDGain(10); }, RC_NOT_AVAILABLE},
                       {"the range", [] {
                          int32_t a = 0, b = 0;
                          return GetEMGainRange(&a, &b);
                        }, RC_NOT_SUPPORTED},
                       {"the mode", [] { return SetEMGainMode(0); }, RC_NOT_SUPPORTED},
                       {"advanced", [] { return SetEMAdvanced(0); }, RC_NOT_AVAILABLE},
                   });
}

TEST(EMGain, TheFailedState) {
  test::RunCallsOnAFailedCamera({{"the gain", [] {
                                   int32_t g = 0;
                                   return GetEMCCDGain(&g);
                                 }, RC_CAMERA_ERROR_STATE}});
}

}  // namespace
}  // namespace qpcam
