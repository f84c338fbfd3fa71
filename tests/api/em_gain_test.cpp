// The EM gain exports through the C interface on demo EM heads: the gain modes 0 to 3 with both
// calibration models, the range rule with the advanced and full ranges and the count-convert
// floor, and the clamp of a gain above the range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// The head's EM calibration as its record gives it: "Speed%dPar%d" for every speed (the first four
// coefficients) and the fit temperature. Double exponential, real = exp(7 exp(-1000 / (dac + 500))),
// 3 to 279 over 12 bits; the same at every speed.
test::Keys DoubleExponential() {
  test::Keys keys{{"EMFitTemp", "-50"}};
  const char *c[4] = {"7", "-1000", "500", "0"};
  for (int speed = 1; speed <= 16; ++speed)
    for (int k = 1; k <= 4; ++k) keys["Speed" + std::to_string(speed) + "Par" + std::to_string(k)] = c[k - 1];
  return keys;
}
// A head without a calibration of its own; the service exports give the speed in use the
// exponential-of-cubic model, real = exp(5e-11 y^3 + 5e-4 y), 1 to 240 over 12 bits.
test::Keys Cubic() { return {{"EMFitTemp", "-50"}}; }
// A head without any calibration: Initialize leaves it in a DAC mode.
test::Keys Uncalibrated() { return {}; }
void UseTheCubicModel() {
  const float c[5] = {0.0f, 5e-4f, 0.0f, 5e-11f, 0.0f};
  ASSERT_EQ(kvsys_SetEMCalculationMode(1), RC_SUCCESS);
  ASSERT_EQ(kvsys_SetEMCoefficients(c, 5), RC_SUCCESS);
}
using Calibration = test::Keys (*)();

// A demo EM head (an EM sensor's model, which the products that list theirs need) whose record
// gives the EM DAC's width, the maximum gain and the calibration.
class EMHead {
 public:
  EMHead(int productId, uint32_t bits, Calibration model, uint16_t maxGain = 255, test::Keys more = {})
      : camera_(test::Head("em", productId, Keys(bits, model, maxGain, std::move(more)), "SIMhead_697")) {
    EXPECT_EQ(camera_.result(), RC_SUCCESS);
    EXPECT_EQ(camera_.type().EMSensor, 1);
    EXPECT_EQ(camera_.state().HeadVersion, 36u) << "the shipped head's record";
    if (model == Cubic) UseTheCubicModel();
  }
  DemoCamera &camera() { return camera_; }

 private:
  static test::Keys Keys(uint32_t bits, Calibration model, uint16_t maxGain, test::Keys more) {
    test::Keys keys = model();
    keys["GainDAC"] = std::to_string(bits);
    keys["MaxGain"] = std::to_string(maxGain);
    keys.merge(more);
    return keys;
  }
  DemoCamera camera_;
};

TEST(EMGain, Mode0OnAnEightBitHead) {
  EMHead head(5, 8, Uncalibrated);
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
    Calibration model;
  };
  for (const Case &m : {Case{"double exponential", DoubleExponential}, Case{"cubic", Cubic}}) {
    SCOPED_TRACE(m.name);
    EMHead head(5, 12, m.model, 1000);
    test::RunCallsOn(
        head.camera(), m.name,
        {
            {"mode 0", [] { return SetEMGainMode(0); }, RC_SUCCESS},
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
               if (kvsys_EnableFullEMRange() != RC_SUCCESS) return RC_ERROR;
               const Range r = GainRange();
               if (kvsys_DisableFullEMRange() != RC_SUCCESS) return RC_ERROR;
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

// With counts converted (a head record that allows conversion) the real gain has a floor, 20 on
// the Tuma Zelto models.
TEST(EMGain, TheCountConvertFloor) {
  struct Case {
    const char *name;
    int product;
    int32_t convert;
    int32_t stored;
  };
  const Case cases[] = {
      {"electrons", 26, 1, 10},
      {"photons", 26, 2, 10},
      {"electrons on Tuma Zelto", 17, 1, 20},
      {"counts", 26, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EMHead head(c.product, 12, DoubleExponential, 1000, {{"Fortify", "1"}});
    ASSERT_EQ(std::strstr(head.camera().state().ProductName, "Tuma Zelto") != nullptr, c.product == 17);
    ASSERT_EQ(SetEMGainMode(2), RC_SUCCESS);
    const Range plain = GainRange();
    EXPECT_LT(plain.low, 10) << "counts have no floor";
    ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
    ASSERT_EQ(SetEMCCDGain(50), RC_SUCCESS);
    ASSERT_EQ(SetCountConvertMode(c.convert), RC_SUCCESS);
    ASSERT_EQ(SetEMCCDGain(1), RC_SUCCESS);
    EXPECT_EQ(Gain(), c.stored > 0 ? c.stored : plain.low);
    EXPECT_EQ(GainRange().low, c.stored > 0 ? c.stored : plain.low);
    ASSERT_EQ(SetEMGainMode(0), RC_SUCCESS);
    EXPECT_EQ(GainRange().low, 1) << "nor in the DAC modes";
  }
}

// A head whose record says it has no EM register.
TEST(EMGain, AHeadWithoutEMGain) {
  DemoCamera camera(test::DemoHead{"noem", {}, {{"PhotonCountingCCD", "0"}}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(camera.type().EMSensor, 0);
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
