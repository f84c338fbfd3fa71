// Keep cleans, dual exposure, the series limits and the trigger exports through the C interface
// on demo cameras of several products.
#include <gtest/gtest.h>

#include <limits>

#include "api/host_acquisition.h"
#include "api/host_usb_head.h"
#include "api/setting_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::DemoHead;
using test::RunCalls;

// Reads the settings-changed mark of whichever camera is current at the moment of the call. The
// rows' call lambdas take no camera argument, so this lets a row test the mark itself before it
// returns its code.
uint8_t Changed() { return CameraTable().SettingsChanged[CurrentCamera()].load(); }

DemoHead Product15Head() { return {"pid15", {{"ProductID", "15"}}, {}}; }

// Each row pairs a call with the code it must return and, where given, a check of the camera
// afterwards. A row that needs settings first makes them inside its lambda and returns RC_ERROR if
// one fails, which differs from the code the row expects, so a failed setup can't pass as the
// expected answer.
TEST(KeepCleans, ModesSwitchesAndTheFrameCount) {
  // SetFastExtTrigger writes KeepCleanMode, the field SetKeepCleanMode also sets, so the two
  // setters overwrite each other. The frame-count rows expect plain numbers: 11 returns 0 yet
  // leaves 1 in AveragingFrameCount, while 0 returns 1 and is stored as 0.
  RunCalls(test::TumaUsbHead(),
           {
               {"mode 3", [] { return SetKeepCleanMode(3); }, RC_NOT_SUPPORTED, nullptr, true},
               {"mode -1", [] { return SetKeepCleanMode(-1); }, RC_NOT_SUPPORTED, nullptr, true},
               {"the fast external trigger is mode 1", [] { return SetFastExtTrigger(1); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().KeepCleanMode, 1u); }},
               {"keep cleans off with the internal trigger", [] { return EnableKeepCleans(0); }, RC_NOT_AVAILABLE},
               {"keep cleans off with an external trigger",
                [] { return SetTriggerMode(1) == RC_SUCCESS ? EnableKeepCleans(0) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().KeepCleansEnabled, 0u); }},
               {"frame count 11 stores 1", [] { return kvsys_SetFrameCount(11); }, 0,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().AveragingFrameCount, 1u); }, true},
               {"frame count 0", [] { return kvsys_SetFrameCount(0); }, 1,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().AveragingFrameCount, 0u); }, true},
               {"no dual exposure on this head", [] { return SetDualExposureMode(1); }, RC_NOT_SUPPORTED},
               {"shortest series outside a frame-transfer crop",
                [] {
                  // Starts at 0 so that a query which succeeds without writing its result fails
                  // the test for 1.
                  int32_t n = 0;
                  return SetAcquisitionMode(3) == RC_SUCCESS && GetMinimumNumberInSeries(&n) == RC_SUCCESS && n == 1
                             ? RC_SUCCESS
                             : RC_ERROR;
                },
                RC_SUCCESS},
           });
  {
    // On the simulated head, whose preparation clears the mark first.
    testing::HostUsbHead head({});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // The preparation has to come before the refused call. A mark left by earlier settings would
    // also read 1, and the row could then no longer show that the refusal itself set it.
    test::RunCallsOnCurrent("simulated tuma5",
                            {{"purge on a product without it still marks the settings changed",
                              [] { return PrepareAcquisition() == RC_SUCCESS ? SetKeepCleanMode(2) : RC_ERROR; },
                              RC_NOT_SUPPORTED, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 1); }, true}});
  }
  // The same value 2 that the simulated head above refuses is accepted and stored here: the
  // product decides which keep-clean modes exist, not a fixed range.
  RunCalls(test::FrameTransferHead(17), {{"purge on ProductID 17", [] { return SetKeepCleanMode(2); }, RC_SUCCESS,
                                          [](const DemoCamera &c) { EXPECT_EQ(c.state().KeepCleanMode, 2u); }}});
  // The refusal is RC_NOT_SUPPORTED, unlike the RC_NOT_AVAILABLE of the first table, where
  // changing the trigger mode was enough to make the same call succeed.
  RunCalls(test::Product14Head(), {{"the keep-clean switch on ProductID 14", [] { return EnableKeepCleans(0); },
                                    RC_NOT_SUPPORTED}});
}

// The two times can be stored before dual exposure is switched on, but reading them back outside
// such an acquisition is refused. The last row therefore sets up the whole acquisition before it
// asks.
TEST(KeepCleans, DualExposureOfAProductID12Head) {
  // The code names the argument at fault, so each bad time is paired with a good one: 40000 s as
  // the second gives RC_P2_INVALID, NaN as the first RC_P1_INVALID. NaN compares false with any
  // limit, so a range check that only looks for values too low or too high would let it through.
  RunCalls(test::Product12Head(),
           {
               {"mode 2", [] { return SetDualExposureMode(2); }, RC_P1_INVALID},
               {"second time beyond the longest exposure", [] { return SetDualExposureTimes(0.1f, 40000.0f); },
                RC_P2_INVALID},
               {"first time not a number",
                [] { return SetDualExposureTimes(std::numeric_limits<float>::quiet_NaN(), 0.2f); }, RC_P1_INVALID},
               {"times", [] { return SetDualExposureTimes(0.1f, 0.2f); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().DualExposureTime1, 0.1f);
                  EXPECT_EQ(c.state().DualExposureTime2, 0.2f);
                  // A dual-exposure setter thus also changes the ordinary exposure time: after 0.1
                  // and 0.2 s, ExposureTime holds 0.1.
                  EXPECT_EQ(c.state().ExposureTime, 0.1f) << "the first is the exposure";
                }},
               {"times outside a dual-exposure acquisition", [] {
                  float a = 0, b = 0;
                  return GetDualExposureTimes(&a, &b);
                }, RC_NOT_AVAILABLE},
               {"null second time", [] {
                  float a = 0;
                  return GetDualExposureTimes(&a, nullptr);
                }, RC_P2_INVALID},
               {"the times of a dual-exposure acquisition", [] {
                  // Both start at -1, which the test below rejects, so success without written
                  // times counts as a failure.
                  float a = -1, b = -1;
                  const bool set = SetDualExposureMode(1) == RC_SUCCESS && SetAcquisitionMode(5) == RC_SUCCESS &&
                                   SetTriggerMode(1) == RC_SUCCESS;
                  const uint32_t code = set ? GetDualExposureTimes(&a, &b) : RC_ERROR;
                  // The first time must be above 0, while the second may be exactly 0. The row
                  // asks for plausible times only, not for the 0.1 and 0.2 s stored earlier.
                  return code == RC_SUCCESS && a > 0.0f && b >= 0.0f ? code : RC_ERROR;
                }, RC_SUCCESS},
           });
}

// SetTriggerMode separates two refusals: RC_P1_INVALID for a number that is no mode, such as 3 or
// 14, and RC_INVALID_TRIGGER_MODE for a mode this head cannot run, such as 10 without the
// sequencer. IsTriggerModeAvailable answers RC_INVALID_MODE both for an unknown mode and for one
// the present settings rule out.
TEST(Triggers, ModesTheCameraTakesAndWhatTheSettingsAllow) {
  RunCalls(test::TumaUsbHead(),
           {
               {"mode 3 exists nowhere", [] { return SetTriggerMode(3); }, RC_P1_INVALID},
               {"mode 14", [] { return SetTriggerMode(14); }, RC_P1_INVALID},
               {"software trigger without the sequencer", [] { return SetTriggerMode(10); }, RC_INVALID_TRIGGER_MODE},
               {"external exposure without the sequencer", [] { return SetTriggerMode(7); }, RC_INVALID_TRIGGER_MODE},
               {"charge shifting without its sequence", [] { return SetTriggerMode(12); }, RC_INVALID_TRIGGER_MODE},
               {"external", [] { return SetTriggerMode(1); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().TriggerMode, 1);
                  // The mode must reach the controller's copy as well as the stored settings;
                  // checking the state alone would miss a mode that was never passed on.
                  EXPECT_EQ(c.controller().triggerMode, 1);
                  EXPECT_EQ(c.settingsChanged(), 1);
                }},
               {"external start in multi-track read-out",
                [] { return SetReadMode(1) == RC_SUCCESS ? IsTriggerModeAvailable(6) : RC_ERROR; }, RC_INVALID_MODE,
                nullptr, true},
               {"rising mode outside fast kinetics", [] { return IsTriggerModeAvailable(13); }, RC_INVALID_MODE},
               {"mode 99", [] { return IsTriggerModeAvailable(99); }, RC_INVALID_MODE},
               {"internal", [] { return IsTriggerModeAvailable(0); }, RC_SUCCESS},
               {"no trigger inversion on camera type 5", [] { return SetTriggerInvert(1); }, RC_NOT_SUPPORTED},
               {"no trigger level on camera type 5", [] { return SetTriggerLevel(0.2f); }, RC_NOT_SUPPORTED},
               {"no advanced trigger state without the sequencer", [] { return SetAdvancedTriggerModeState(0); },
                RC_NOT_AVAILABLE},
           });
  {
    // The simulated ProductID 5 head (type 5), whose probe finds the exposure sequencer.
    testing::HostUsbHead head({});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // These rows share one camera and build on each other, so their order matters: the first
    // leaves mode 1 for the second to repeat, and the ring sequence of the third still holds in
    // the fourth.
    test::RunCallsOnCurrent(
        "simulated tuma5",
        {
            {"external", [] { return SetTriggerMode(1); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               EXPECT_EQ(c.state().TriggerMode, 1);
               EXPECT_EQ(c.controller().triggerMode, 1);
               EXPECT_EQ(c.settingsChanged(), 1);
             }},
            {"the same mode pushes the shutter and marks nothing",
             [] {
               // Clears the mark the previous row left at 1; without this, the test for 0 below
               // would fail even if repeating the mode marked nothing.
               if (PrepareAcquisition() != RC_SUCCESS) return RC_ERROR;
               const uint32_t code = SetTriggerMode(1);
               return Changed() == 0 ? code : RC_ERROR;
             },
             RC_SUCCESS},
            {"software trigger with the sequencer in a ring sequence",
             [] {
               const bool set = SetReadMode(4) == RC_SUCCESS && SetAcquisitionMode(5) == RC_SUCCESS;
               return set ? IsTriggerModeAvailable(10) : RC_ERROR;
             },
             RC_SUCCESS},
            {"the same with the data averaged over frames",
             [] {
               // Only the averaging changes from the previous row, yet the answer for mode 10
               // turns from RC_SUCCESS to RC_INVALID_MODE, so averaging over 2 frames alone rules
               // the software trigger out.
               const bool set =
                   Filter_SetDataAveragingMode(6) == RC_SUCCESS && Filter_SetAveragingFrameCount(2) == RC_SUCCESS;
               return set ? IsTriggerModeAvailable(10) : RC_ERROR;
             },
             RC_INVALID_MODE, nullptr, true},
            {"rising mode of a type 5 head in fast kinetics",
             [] { return SetAcquisitionMode(4) == RC_SUCCESS ? IsTriggerModeAvailable(13) : RC_ERROR; }, RC_SUCCESS},
            {"external exposure with the sequencer", [] { return SetTriggerMode(11); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               EXPECT_EQ(c.state().TriggerMode, 7) << "11 is taken as 7 without frame transfer";
             }},
            {"advanced trigger state 2", [] { return SetAdvancedTriggerModeState(2); }, RC_P1_INVALID},
            {"advanced trigger state 0", [] { return SetAdvancedTriggerModeState(0); }, RC_SUCCESS,
             [](const DemoCamera &c) { EXPECT_EQ(c.state().AdvancedTriggerModeState, 0u); }},
        });
  }
  {
    // A simulated ProductID 14 head, whose probe finds the exposure sequencer.
    testing::HostUsbHeadOptions pid14;
    pid14.productId = 14;
    testing::HostUsbHead head(pid14);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // Modes 7 and 11 are one trigger in two forms, picked by frame transfer. With it on, a request
    // for 7 is stored as 11; switching it off rewrites the stored 11 to 7 with no further
    // SetTriggerMode call. Inversion mode 2 gets RC_P1_INVALID here, where a type 5 camera answers
    // RC_NOT_SUPPORTED to inversion.
    test::RunCallsOnCurrent(
        "pid14", {
                     {"frame transfer on, given the sequencer", [] { return SetFrameTransferMode(1); }, RC_SUCCESS},
                     {"external exposure becomes its frame-transfer form", [] { return SetTriggerMode(7); }, RC_SUCCESS,
                      [](const DemoCamera &c) { EXPECT_EQ(c.state().TriggerMode, 11); }},
                     {"frame transfer off brings it back", [] { return SetFrameTransferMode(0); }, RC_SUCCESS,
                      [](const DemoCamera &c) { EXPECT_EQ(c.state().TriggerMode, 7); }},
                     {"inversion mode 2", [] { return SetTriggerInvert(2); }, RC_P1_INVALID},
                 });
  }
  // The level 0.2 lies just under the lower limit of 0.25 and is refused as a value; on camera
  // type 5 the same call gives RC_NOT_SUPPORTED. 1.5 lies inside the range of 0.25 to 3.3.
  RunCalls(Product15Head(),
           {
               {"level below the range", [] { return SetTriggerLevel(0.2f); }, RC_P1_INVALID},
               {"level not a number", [] { return SetTriggerLevel(std::numeric_limits<float>::quiet_NaN()); },
                RC_P1_INVALID},
               {"level", [] { return SetTriggerLevel(1.5f); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().TriggerLevel, 1.5f); }},
               {"range", [] {
                  float low = 0, high = 0;
                  const uint32_t code = GetTriggerLevelRange(&low, &high);
                  return low == 0.25f && high == 3.3f ? code : RC_ERROR;
                }, RC_SUCCESS},
               {"range pointer", [] {
                  float low = 0;
                  return GetTriggerLevelRange(&low, nullptr);
                }, RC_P2_INVALID},
               {"inversion is only stored on camera type 15", [] { return SetTriggerInvert(1); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().TriggerInvert, 1); }},
           });
}

// Three refusals are told apart: no sequencer gives RC_NOT_AVAILABLE, a suitable sequence that is
// not running RC_IDLE, and a running acquisition of the wrong kind RC_INVALID_MODE.
TEST(Triggers, TheSoftwareTriggerNeedsARunningSequence) {
  RunCalls(test::TumaUsbHead(),
           {{"without the sequencer", [] { return SendSoftwareTrigger(); }, RC_NOT_AVAILABLE}});
  // The simulated head has the exposure sequencer.
  testing::AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetTriggerMode(10), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  EXPECT_EQ(SendSoftwareTrigger(), RC_IDLE) << "a ring sequence that is not running";
  // Back to the internal trigger, so that the acquisition below starts without waiting for a
  // trigger and is still exposing when the software trigger is sent.
  ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(5.0f), RC_SUCCESS);  // outlasts the call
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(SendSoftwareTrigger(), RC_INVALID_MODE) << "an acquisition without a hardware sequence";
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

TEST(KeepCleans, SettersDuringAnAcquisition) {
  // Outside an acquisition this setter returns 0 or 1; while one runs it answers with RC_ACQUIRING
  // instead.
  testing::RunCallsDuringAnAcquisition({
      {"the frame count", [] { return kvsys_SetFrameCount(5); }, RC_ACQUIRING},
  });
  // Dual exposure asks for its head first: a ProductID 12 head with every optional sequence.
  testing::HostUsbHeadOptions pid12;
  // A head without dual exposure would answer RC_NOT_SUPPORTED, as in the first keep-clean table,
  // and the row would never reach the refusal for a running acquisition.
  pid12.productId = 12;
  pid12.headKeys["HellMaster"] = "master_ext.TXT";
  testing::RunCallsDuringAnAcquisition({{"dual exposure", [] { return SetDualExposureMode(1); }, RC_ACQUIRING}},
                                       pid12);
}

}  // namespace
}  // namespace qpcam
