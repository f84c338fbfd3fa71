// The spectrograph through the C interface on simulated cameras: the newer unit on a USB head and
// the older unit behind a PCI card (grating, wavelength, aperture, both resets, park, with the
// positions the simulated drives reached), both ramp programs, the configuration's corrections over
// both memory layouts and the ini, and the faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "accessories/spectrograph_fixture.h"
#include "accessories/spectrograph_requests.h"
#include "controller/analog_head_fixture.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

using testing::SpectrographCamera;
using testing::Transport;
using testing::WriteSpectrographDescription;

// Steps of a wavelength on a 1200 lines/mm grating of the simulator's default polynomial.
int32_t DefaultSteps(double nm) { return static_cast<int32_t>(std::asin(nm / 2000.0) * 57.29577951308232 * 2000.0 + 0.5); }

// ---- End to end on both units ----

struct TUnitCase {
  // Names the case through SCOPED_TRACE, so a failed expectation inside the shared script says
  // which unit it came from.
  const char *name;
  Transport transport;
  std::string description;
  int64_t apertureReference;  // where the aperture drive's search ends
  int64_t parkedAperture;     // where Park leaves it
  // Position of the wavelength drive after Park as the simulator counts it. It can differ from the
  // step the library stores, which is -4000 on both units.
  int64_t parkedWave;
};

// Runs one long script on a unit, and the steps cannot be reordered: each position check starts
// from where the previous move left the drive. It compares what the library answers with what the
// simulator reached, so a call that returns 0 without moving anything still fails.
void RunUnit(const TUnitCase &c) {
  SCOPED_TRACE(c.name);
  SpectrographCamera camera(c.transport, WriteSpectrographDescription("unit.ini", c.description));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  // A null path reads the description from the unit's own memory. The grating, wavelength and
  // aperture calls below depend on it; a camera on which no configuration was read answers the
  // grating queries with an error instead.
  EXPECT_EQ(ReadSpectConfig(nullptr), 0u);

  EXPECT_EQ(SetGrating(3), 0u);
  EXPECT_EQ(camera.Sim("SpectGrating"), 3);
  int32_t grating = 0;
  EXPECT_EQ(GetGrating(&grating), 0u);
  EXPECT_EQ(grating, 3);

  // The position is unknown: the first move searches, then goes up to the target.
  EXPECT_EQ(SetWavelength(500.0f), 0u);
  EXPECT_EQ(camera.Sim("SpectWavePosition"), DefaultSteps(500));
  int32_t steps = 0;
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, DefaultSteps(500));
  EXPECT_EQ(camera.Sim("SpectStoredStep"), DefaultSteps(500));

  // Downwards the drive overshoots by 1,000 steps and comes back up; upwards it goes straight.
  int64_t travel = camera.Sim("SpectWaveTravel");
  EXPECT_EQ(SetWavelength(400.0f), 0u);
  EXPECT_EQ(camera.Sim("SpectWavePosition"), DefaultSteps(400));
  // Travel adds up movement in both directions, so the overshoot counts twice. From 28,955 steps
  // (500 nm) to 23,074 (400 nm) is 5,881; going 1,000 too far and 1,000 back makes 7,881.
  EXPECT_EQ(camera.Sim("SpectWaveTravel") - travel, DefaultSteps(500) - DefaultSteps(400) + 2000);
  travel = camera.Sim("SpectWaveTravel");
  EXPECT_EQ(SetWavelength(450.0f), 0u);
  // Going up from 23,074 to 26,006 steps costs exactly the difference, 2,932. An extra approach or
  // a new search would show here as additional travel, although the final position would be the
  // same.
  EXPECT_EQ(camera.Sim("SpectWaveTravel") - travel, DefaultSteps(450) - DefaultSteps(400));
  EXPECT_EQ(SetWavelength(400.0f), 0u);
  float wavelength = 0.0f;
  EXPECT_EQ(GetWavelength(&wavelength), 0u);
  // The tolerance is much finer than one motor step, which by the formula in DefaultSteps is about
  // 0.017 nm near 400 nm.
  EXPECT_NEAR(wavelength, 400.0f, 1e-3);

  // The aperture index is unknown: the first move searches, then moves to aperture 3 (20,000 up).
  EXPECT_EQ(SetAperture(3), 0u);
  // Aperture positions count from where the search ended, not from the simulator's zero. With the
  // reference at 2,000, aperture 3 stands at 22,000.
  EXPECT_EQ(camera.Sim("SpectAperturePosition"), c.apertureReference + 20000);
  int32_t aperture = 0;
  EXPECT_EQ(GetAperture(&aperture), 0u);
  EXPECT_EQ(aperture, 3);

  // Second searches, without the sensor-clearing phase.
  EXPECT_EQ(ResetWavelength(), 0u);
  EXPECT_EQ(camera.Sim("SpectWavePosition"), 0);
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(ResetAperture(), 0u);
  // The reset brings the drive back to its search reference at 2,000 rather than to zero, unlike
  // the wavelength drive, whose reference is position 0.
  EXPECT_EQ(camera.Sim("SpectAperturePosition"), c.apertureReference);

  EXPECT_EQ(Park(), 0u);
  EXPECT_EQ(camera.Sim("SpectParkFlag"), 'c');
  // The library records the parked position in its own steps, so this is -4000 on both units even
  // where the drive itself counted -8000. The two must not be compared with each other.
  EXPECT_EQ(camera.Sim("SpectStoredStep"), -4000);
  EXPECT_EQ(camera.Sim("SpectStoredAperture"), 255) << "the aperture index is unknown";
  // Park moves the drives in opposite directions by the same amount. On the newer unit the
  // wavelength drive goes from 0 to -4,000 and the aperture drive from 2,000 to 6,000; on the
  // older one both distances are 8,000.
  EXPECT_EQ(camera.Sim("SpectWavePosition"), c.parkedWave);
  EXPECT_EQ(camera.Sim("SpectAperturePosition"), c.parkedAperture);
  // The unknown index has two forms: 255 in the unit's memory and -1 for the caller. The
  // conversion happens on reading, so a caller must test for -1.
  EXPECT_EQ(GetAperture(&aperture), 0u);
  EXPECT_EQ(aperture, -1);

  // A parked unit searches before it moves, and is no longer parked.
  EXPECT_EQ(SetWavelength(500.0f), 0u);
  EXPECT_EQ(camera.Sim("SpectWavePosition"), DefaultSteps(500));
  EXPECT_EQ(camera.Sim("SpectParkFlag"), 0);
}

TEST(SpectrographUnits, NewerUnitOnAUsbHead) {
  RunUnit({"newer unit, USB", Transport::kUsb, testing::kNewUnit, 2000, 6000, -4000});
  int32_t shutter = -1;
  // (the camera is shut down by now: the export refuses)
  EXPECT_EQ(ReadShutter(&shutter), 1u);
}

TEST(SpectrographUnits, OlderUnitBehindAPciCard) {
  // The older unit steps with the halve output set: Park's 4,000 single steps are 8,000.
  RunUnit({"older unit, PCI", Transport::kPci, std::string(testing::kOldUnit) + testing::kOldMemory, 2000, 10000,
           -8000});
}

TEST(SpectrographUnits, ShutterGratingInfoAndOpticalParameters) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", testing::kNewUnit));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  float lines = -1, blaze = -1, focal = -1, deviation = -1, tilt = -1;
  EXPECT_EQ(GetOpticalParams(&focal, &deviation, &tilt), 99u) << "nothing read yet";
  // The variable held -1 before the call, so this shows that the refusal still writes its output,
  // as zero.
  EXPECT_EQ(focal, 0.0f);
  // Code 5 means that no configuration has been read yet. An out-of-range grating number is a
  // different refusal, answered with 2 once the unit is known.
  EXPECT_EQ(GetGratingInfo(1, &lines, &blaze), 5u);
  int32_t number = 0;
  EXPECT_EQ(GetNumberGratings(&number), 5u);
  ASSERT_EQ(ReadSpectConfig(nullptr), 0u);
  int32_t shutter = -1;
  EXPECT_EQ(ReadShutter(&shutter), 0u);
  EXPECT_EQ(shutter, 1);
  EXPECT_EQ(GetGratingInfo(2, &lines, &blaze), 0u);
  EXPECT_EQ(lines, 1200.0f);
  EXPECT_EQ(blaze, 500.0f);
  EXPECT_EQ(GetOpticalParams(&focal, &deviation, &tilt), 0u);
  EXPECT_FLOAT_EQ(focal, 0.3f);
  EXPECT_FLOAT_EQ(deviation, 30.0f);
  EXPECT_EQ(GetNumberGratings(&number), 0u);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(GetNumberApertures(&number), RC_SUCCESS);
  EXPECT_EQ(number, 8);
  float minimum = -1, maximum = -1;
  EXPECT_EQ(GetWavelengthLimits(1, &minimum, &maximum), 0u);
  // By the formula in DefaultSteps, 150,000 steps are 75 degrees, and 2000 * sin(75 degrees) is
  // about 1931.85 nm. The limit is given in whole nanometres, so 1931 still fits and 1932 would
  // land slightly past the end.
  EXPECT_EQ(maximum, 1931.0f) << "the last wavelength below the drive's maximum position 150,000";
  EXPECT_EQ(minimum, 0.0f);
  EXPECT_EQ(SetWavelength(maximum + 1.0f), 2u);
  EXPECT_EQ(camera.Sim("SpectMoves"), 0) << "refused without moving";
  // Filled with x beforehand, so the comparison also proves that the call terminated the text and
  // did not merely write its two characters.
  char label[8] = "xxxxxxx";
  EXPECT_EQ(GetApertureLabel(2, label, sizeof label), 0u);
  EXPECT_STREQ(label, "S2");
  // Two sensors clear (inputs 0 to 3 reading 1, 0, 0, 1) name no grating.
  camera.SetSim("SpectGratingSensors", 0b1001);
  int32_t grating = -1;
  EXPECT_EQ(GetGrating(&grating), 1u);
  EXPECT_EQ(grating, 0);
  // A grating is named by the single input that reads 0. Here bits 0, 2 and 3 are set and bit 1 is
  // clear, which gives grating 2; with two clear bits the answer is ambiguous, and the call fails
  // with grating 0.
  camera.SetSim("SpectGratingSensors", 0b1101);
  EXPECT_EQ(GetGrating(&grating), 0u);
  EXPECT_EQ(grating, 2);
}

// ---- Both ramp programs ----

// What a move writes to the motor controller: its four 24-bit parameters (as written) and the
// commands, in order.
struct TRampWrites {
  int32_t start = 0, delta = 0, ramp = 0, constant = 0;
  std::vector<int> commands;
};

// Rebuilds the four parameters from raw register writes. Registers 1 to 12 and 21 to 32 are two
// banks with the same layout and fold into one array, so a test row need not know which bank was
// used. A later write replaces an earlier one, so a move made of two programs shows the second
// one's parameters, while its commands list covers both.
TRampWrites Decode(const std::vector<std::vector<uint8_t>> &writes) {
  TRampWrites out;
  // Zeroed because a register the move does not write then decodes as 0, which is what the
  // single-step row expects for start and delta.
  uint8_t params[12] = {};
  for (const auto &w : writes) {
    if (w.size() < 2) continue;
    const int reg = w[0];
    if (reg >= 1 && reg <= 12) params[reg - 1] = w[1];
    else if (reg >= 21 && reg <= 32) params[reg - 21] = w[1];
    else out.commands.push_back(reg);
  }
  // Three bytes, lowest first, without sign extension. For 80,000 the bytes are 128, 56 and 1: 128
  // + 56 * 256 + 65,536. A large value such as 16,777,200 therefore stays positive.
  auto value = [&](int i) { return int32_t(params[3 * i] | params[3 * i + 1] << 8 | params[3 * i + 2] << 16); };
  out.start = value(0);
  out.delta = value(1);
  out.ramp = value(2);
  out.constant = value(3);
  return out;
}

TEST(SpectrographRampPrograms, WriteTheirParametersAndCommands) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", testing::kNewUnit));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  ASSERT_EQ(ReadSpectConfig(nullptr), 0u);
  // In the newer program's rows, twice the ramp plus the run gives the step count: 2 + 2 + 1 = 5,
  // or 1 + 1 + 8 = 10. The older program writes its ramp less one, so ramp 6 and run 6 mean 7 + 7
  // + 6 = 20. Its start there is 4,000 + 7 * 1,000 = 11,000, since 6,500 needs seven ramp steps.
  // Command 14 appears just in the rows that go up, and 15 closes a program.
  const struct {
    int version;
    int32_t steps, mindum, maxdum, delta, halve, up;
    TRampWrites expected;  // the last program's parameters as written
    int32_t moved;         // signed steps of the wavelength drive
  } rows[] = {
      // The newer program: 5 steps ramp 2 and run 1 (written raw).
      {2, 5, 4000, 80000, 1000, 0, 1, {80000, 1000, 2, 1, {16, 17, 13, 14, 15}}, 5},
      {2, 2, 4000, 80000, 1000, 0, 1, {80000, 1000, 1, 0, {16, 17, 13, 14, 15}}, 2},
      {2, 10, 5000, 5000, 7, 0, 0, {5000, 0, 1, 8, {16, 17, 13, 15}}, -10},
      {2, 6, 1000, 80000, 10, 1, 1, {80000, 10, 2, 2, {16, 17, 13, 14, 15}}, 6},  // halve ignored
      // The older program: one step is the ramp register 16,777,200 and run 0.
      {1, 1, 4000, 80000, 1000, 0, 1, {0, 0, 16777200, 0, {16, 17, 14, 15}}, 1},
      // An odd count with halve: one step alone, then two double steps.
      {1, 5, 4000, 80000, 1000, 1, 0, {80000, 0, 0, 0, {16, 16, 17, 15, 17, 13, 15}}, -5},
      // The start rounded up to a whole ramp step, delta and ramp written less 3 and 1.
      {1, 20, 4000, 10500, 1000, 0, 1, {11000, 997, 6, 6, {16, 17, 14, 15}}, 20},
      // A ramp step below 3 counts as 3.
      {1, 3, 100, 200, 1, 0, 1, {202, 0, 0, 1, {16, 17, 14, 15}}, 3},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE("version " + std::to_string(r.version) + ", " + std::to_string(r.steps) + " steps");
    // The version changes between rows without a new ReadSpectConfig, so the program must be
    // chosen from what the controller reports now and not from something remembered at
    // configuration time.
    camera.SetSim("SpectControllerVersion", r.version);
    camera.SetSim("ClearSpectWrites", 1);
    // The rows run one after another on the same drive without a reset, so only the difference to
    // this reading is meaningful.
    const int64_t before = camera.Sim("SpectWavePosition");
    int32_t ramp = -1, constant = -1;
    EXPECT_EQ(I2CRampStepperMoveEx(16, r.steps, r.mindum, r.maxdum, r.delta, r.halve, r.up, 0, &ramp, &constant, 0),
              RC_SUCCESS);
    const TRampWrites w = Decode(camera.ControllerWrites());
    EXPECT_EQ(w.start, r.expected.start);
    EXPECT_EQ(w.delta, r.expected.delta);
    EXPECT_EQ(w.ramp, r.expected.ramp);
    EXPECT_EQ(w.constant, r.expected.constant);
    EXPECT_EQ(w.commands, r.expected.commands);
    // The run count handed back to the caller must equal the one written to the controller. The
    // ramp count handed back is not compared, because the older program's register holds a
    // different number from the ramp length.
    EXPECT_EQ(constant, r.expected.constant);
    EXPECT_EQ(camera.Sim("SpectWavePosition") - before, r.moved) << "what the controller made of it";
  }
}

// ---- Configuration corrections ----

// About 490 single-byte reads make up the banked memory: 25 ms before each, except on a USB camera
// while the configuration is read. Later reads are paced again.
void ReadsPaced(Transport transport, const std::string &description, bool paced) {
  // The same body serves both transports. It times the configuration read and then one later
  // position read, which shows whether the faster access ends together with the configuration.
  SpectrographCamera camera(transport, WriteSpectrographDescription("unit.ini", description));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  uint64_t start = camera.ClockMs();
  ASSERT_EQ(ReadSpectConfig(nullptr), 0u);
  const uint64_t reading = camera.ClockMs() - start;
  // The paced bound is 490 * 25 = 12,250 ms. The unpaced one is a quarter of that, 3,062 ms, which
  // leaves room for the transfers themselves while still failing if the pauses return.
  if (paced) EXPECT_GE(reading, 490u * 25u);
  else EXPECT_LT(reading, 490u * 25u / 4);
  start = camera.ClockMs();
  int32_t steps = 0;
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_GE(camera.ClockMs() - start, 4u * 25u) << "the stored step's four reads are paced";
}

TEST(SpectrographConfiguration, AUsbCameraReadsTheMemoryUnpaced) { ReadsPaced(Transport::kUsb, testing::kNewUnit, false); }

TEST(SpectrographConfiguration, APciCameraReadsTheMemoryPaced) {
  ReadsPaced(Transport::kPci, std::string(testing::kOldUnit) + testing::kOldMemory, true);
}

TEST(SpectrographConfiguration, MemoryCorrectionsOnTheBankedLayout) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", testing::kNewUnit,
                                                                          "[MemoryWave]\nSETMINDUM = 3000\n"
                                                                          "SETMAXDUM = 70000\nSETDELTA = 500\n"));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  // The terminating zero is included, so a shorter text written over a longer one ends where it
  // should.
  auto text = [](const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
  // Lays out a 32-bit value lowest byte first, as the memory holds it: word(14) gives 14, 0, 0, 0.
  auto word = [](int32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  // The rows build on each other, because memory written for one row stays in place for the next.
  // That is why the clamped count of 16 apertures appears in all later rows, and why the third row
  // still reports version 4 from the text 4.5 of the second. A new row belongs where its starting
  // contents are right.
  const struct {
    const char *name;
    std::vector<std::pair<std::pair<uint8_t, uint32_t>, std::vector<uint8_t>>> bytes;  // (device, register), bytes
    uint32_t result;
    int32_t version, gratings, apertures;
    int32_t waveRamp[3];
  } rows[] = {
      {"5.0: the SET values", {}, 0, 5, 4, 8, {3000, 70000, 500}},
      {"4.5: SET copies the hole-1 search", {{{104, 50}, text("4.5")}}, 0, 4, 4, 8, {4000, 80000, 1000}},
      {"counts clamped to the tables", {{{104, 80}, {200}}, {{105, 1}, {40}}}, 0, 4, 4, 16, {4000, 80000, 1000}},
      {"3.9: the hole-1 search and no dummies check", {{{104, 50}, text("3.9")}}, 0, 3, 4, 16, {4000, 80000, 1000}},
      {"3.0 with dummies 0: below 4.0 both become 1, which a USB camera takes",
       {{{104, 50}, text("3.0")}, {{107, 0}, word(0)}, {{107, 4}, word(0)}}, 0, 3, 4, 16, {1, 80000, 1000}},
      {"3.0 with the dummies 2 and 14: a USB camera wants 1 and 1",
       {{{104, 50}, text("3.0")}, {{107, 0}, word(2)}, {{107, 4}, word(14)}}, RC_SPECTROGRAPH_CONFIG_ERROR, 3, 4, 16,
       {1, 80000, 1000}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto &[where, bytes] : r.bytes) camera.WriteMemory(where.first, where.second, bytes);
    // A configuration error does not mean that nothing was read: the queries below still succeed
    // in the row that expects it and return the corrected values.
    EXPECT_EQ(ReadSpectConfig(nullptr), r.result);
    int32_t version = -1, gratings = -1, apertures = -1, ramp[3] = {};
    EXPECT_EQ(GetVRMStructureVersion(&version), RC_SUCCESS);
    EXPECT_EQ(version, r.version);
    EXPECT_EQ(GetNumberGratings(&gratings), 0u);
    EXPECT_EQ(gratings, r.gratings);
    EXPECT_EQ(GetNumberApertures(&apertures), RC_SUCCESS);
    EXPECT_EQ(apertures, r.apertures);
    EXPECT_EQ(GetResetParameters(2, &ramp[0], &ramp[1], &ramp[2]), RC_SUCCESS);
    EXPECT_EQ(std::vector<int32_t>(ramp, ramp + 3), std::vector<int32_t>(r.waveRamp, r.waveRamp + 3));
  }
  // A memory whose first byte is not 16 fails, and the unit read before stays usable.
  camera.WriteMemory(104, 0, {17});
  // The failed read must not disturb the description already held, which the grating query below
  // confirms by still succeeding.
  EXPECT_EQ(ReadSpectConfig(nullptr), 1u);
  int32_t gratings = 0;
  EXPECT_EQ(GetNumberGratings(&gratings), 0u);
}

// A ProductID 1 head may carry the block layout, which its controller shows by a version above 9.
TEST(SpectrographConfiguration, BlockLayoutOfAProductId1Head) {
  testing::AnalogHead head(1, "Spectrograph = " +
                                  WriteSpectrographDescription("unit.ini", "Memory = Block\nProtocol = New\n"
                                                                           "ControllerVersion = 16\n",
                                                               "[Memory]\nStructureVersion = 5.0\nGratings = 2\n"
                                                               "Apertures = 5\nLabel5 = WIDE\nStep = 1234\n") +
                                  "\n");
  // The virtual clock must be in place before the spectrograph is built and used, so that the
  // waits made on the library's clock cost no real time.
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  TSpectrograph spectrograph(&head.micro());
  // The address is settled by the constructor, before any configuration is read. Version 16 is
  // above 9 and so selects the block.
  EXPECT_EQ(spectrograph.unit().unitAddress, spect::kBlockAddress);
  EXPECT_EQ(spect::ReadConfiguration(spectrograph, nullptr, true), 0u);
  int32_t number = 0, steps = 0;
  EXPECT_EQ(spect::GetNumberGratings(spectrograph, number), 0u);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(spect::GetNumberApertures(spectrograph, number), RC_SUCCESS);
  EXPECT_EQ(number, 5);
  char label[6] = {};
  EXPECT_EQ(spect::GetApertureLabel(spectrograph, 5, label, sizeof label), 0u);
  EXPECT_STREQ(label, "WIDE");
  EXPECT_EQ(spectrograph.GetCurrentWaveSteps(steps), 0u);
  EXPECT_EQ(steps, 1234) << "the position registers of the block";
  // A negative step checks that the sign survives the way through the block's registers; the
  // simulator must see -77 and not a large positive number.
  EXPECT_EQ(spectrograph.SetCurrentWaveSteps(-77), 0u);
  EXPECT_EQ(head.Get("SpectStoredStep"), -77);
  EXPECT_EQ(spectrograph.SetAperture(2), 0u) << "searched first, through the block's aperture index";
  EXPECT_EQ(head.Get("SpectStoredAperture"), 2);
}

TEST(SpectrographConfiguration, IniCorrectionsAndPaths) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", "Memory = None\nProtocol = Old\n"));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  const std::string folder = platform::TempFolder();
  std::ofstream(folder + "spectrograph.ini") << "[Grating]\nNo of gratings=9\nLines/mm2=1234567891\n"
                                                "[Aperture]\nNo of Apertures=-3\n";
  std::ofstream(folder + "other.ini") << "[Aperture]\nNo of Apertures=40\nLabel1=ABCDEFGHIJKL\n";
  // The first two rows give 9 gratings cut to 4, -3 apertures raised to 0 and 40 apertures cut to
  // 16. The last two fail to read a file and keep what the row before left, so their 16 comes from
  // other.ini, and moving them would change the expected counts.
  const struct {
    const char *name;
    std::string path;
    uint32_t result;
    int32_t gratings, apertures;
  } rows[] = {
      // Defaults 2 and 14 on a USB camera (revision 0) become 1 and 1.
      {"the folder alone reads spectrograph.ini", folder, RC_SPECTROGRAPH_CONFIG_ERROR, 4, 0},
      {"a name without extension gets .ini", folder + "other", RC_SPECTROGRAPH_CONFIG_ERROR, 4, 16},
      {"a missing file", folder + "missing.ini", 1, 4, 16},
      {"a path longer than 260 characters", folder + std::string(300, 'a') + ".ini", 1, 4, 16},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ReadSpectConfig(r.path.c_str()), r.result);
    int32_t gratings = -1, apertures = -1;
    EXPECT_EQ(GetNumberGratings(&gratings), 0u);
    EXPECT_EQ(gratings, r.gratings);
    EXPECT_EQ(GetNumberApertures(&apertures), RC_SUCCESS);
    EXPECT_EQ(apertures, r.apertures);
  }
  float lines = 0, blaze = 0;
  // Read again because the last file that loaded in the loop was other.ini, which has no grating
  // section.
  ASSERT_EQ(ReadSpectConfig((folder + "spectrograph.ini").c_str()), RC_SPECTROGRAPH_CONFIG_ERROR);
  EXPECT_EQ(GetGratingInfo(2, &lines, &blaze), 0u);
  // The ini holds ten digits and the last one is dropped. A float cannot hold 123,456,789 exactly,
  // but the literal rounds to the same neighbour, so the exact comparison works.
  EXPECT_EQ(lines, 123456789.0f) << "nine characters of the value";
  int32_t ramp[3] = {};
  EXPECT_EQ(GetResetParameters(1, &ramp[0], &ramp[1], &ramp[2]), RC_SUCCESS);
  EXPECT_EQ(ramp[0], 1) << "the aperture dummies a USB camera takes";
}

// ---- Faults ----

TEST(SpectrographFaults, AStuckMotorEndsInBoundedTime) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", testing::kNewUnit));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  ASSERT_EQ(ReadSpectConfig(nullptr), 0u);
  // A known position is needed first; otherwise the -1 expected after the failed move would prove
  // nothing.
  ASSERT_EQ(SetCurrentWaveSteps(1000), 0u);
  const struct {
    const char *name, *key;
    int64_t value;
  } rows[] = {{"a motor that never stops", "SpectStuckMotor", 1}, {"a status device that does not answer", "NakDevice", 17}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    camera.SetSim(r.key, r.value);
    int32_t ramp = 0, constant = 0, moving = 0;
    EXPECT_EQ(I2CRampStepperMoveEx(16, 10, 4000, 80000, 1000, 0, 1, 0, &ramp, &constant, 0), RC_I2C_DEVICE_ERROR);
    // The two faults are switched off differently: the unanswering device is cleared with -1, the
    // stuck motor with 0. The fault has to be off here so that the stored position can be read at
    // all.
    camera.SetSim(r.key, r.key[0] == 'N' ? -1 : 0);
    int32_t steps = 0;
    EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
    EXPECT_EQ(steps, -1) << "a move that did not come to rest leaves the position unknown";
    camera.SetSim(r.key, r.value);
    EXPECT_EQ(SetWavelength(500.0f), 1u);
    EXPECT_EQ(IsMoving(0, &moving), RC_SUCCESS);
    // IsMoving itself succeeds in both cases and puts the difference into its output: 1 for a
    // motor that still runs, -1 when the status cannot be read. Callers must not treat the value
    // as a plain yes or no.
    EXPECT_EQ(moving, r.key[0] == 'N' ? -1 : 1);
    camera.SetSim(r.key, r.key[0] == 'N' ? -1 : 0);
    // Makes the position known again for the next row, since both failed moves left it unknown.
    ASSERT_EQ(SetCurrentWaveSteps(1000), 0u);
  }
}

TEST(SpectrographFaults, StoredPositionsAndRefusedMoves) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", testing::kNewUnit));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  ASSERT_EQ(ReadSpectConfig(nullptr), 0u);
  int32_t steps = 0, ramp = 0, constant = 0;
  // 255 is the stored form of "unknown": it is kept, reads back as unknown, and the next move searches.
  EXPECT_EQ(SetCurrentWaveSteps(255), 0u);
  EXPECT_EQ(camera.Sim("SpectStoredStep"), 255);
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, -1);
  // A move from an unknown position leaves it unknown; one refused at the limit leaves it as it was.
  EXPECT_EQ(I2CRampStepperMoveEx(16, 100, 4000, 80000, 1000, 0, 1, 0, &ramp, &constant, 0), RC_SUCCESS);
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, -1);
  EXPECT_EQ(SetCurrentWaveSteps(5000), 0u);
  // The direction argument is 0, so the 100 steps are subtracted from the stored 5,000.
  EXPECT_EQ(I2CRampStepperMoveEx(16, 100, 4000, 80000, 1000, 0, 0, 0, &ramp, &constant, 0), RC_SUCCESS);
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, 4900) << "a move that ran from a known step";
  camera.SetSim("SpectWaveOnLimit", 1);
  // The refused move reports an error, yet the position stays at 4,900 because the drive never
  // left it. That differs from a move that started and did not come to rest, which makes the
  // position unknown.
  EXPECT_EQ(I2CRampStepperMoveEx(16, 100, 4000, 80000, 1000, 0, 0, 0, &ramp, &constant, 0), RC_DDG_TIMING_ERROR);
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, 4900);
  // Standing on a limit, a wavelength move escapes it and searches again.
  EXPECT_EQ(SetWavelength(500.0f), 0u);
  EXPECT_EQ(camera.Sim("SpectWavePosition"), DefaultSteps(500));
  // A search that does not find its hole leaves the position unknown.
  camera.SetSim("SpectHoleMissing", 1);
  EXPECT_EQ(ResetWavelength(), 1u);
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, -1);
  camera.SetSim("SpectHoleMissing", 0);

  // Values out of range answer 2 and a null pointer answers 1. The lambdas capture nothing, which
  // lets them convert to the plain function pointer in the table; a case that needs a local
  // variable of the test would not compile here.
  const struct {
    const char *name;
    uint32_t (*call)();
    uint32_t expected;
  } refused[] = {
      {"grating 5", [] { return SetGrating(5); }, 2},
      {"grating 5's limits", [] { float a, b; return GetWavelengthLimits(5, &a, &b); }, 2},
      {"grating 0's limits", [] { float a, b; return GetWavelengthLimits(0, &a, &b); }, 2},
      {"grating 5's info", [] { float a, b; return GetGratingInfo(5, &a, &b); }, 2},
      {"a null limit", [] { float a; return GetWavelengthLimits(1, &a, nullptr); }, 1},
      {"aperture 0", [] { return SetAperture(0); }, 2},
      {"aperture 9 of 8", [] { return SetAperture(9); }, 2},
      {"a label buffer of 4", [] { char b[4]; return GetApertureLabel(1, b, 4); }, 2},
      {"a label of aperture 0", [] { char b[8]; return GetApertureLabel(0, b, 8); }, 2},
  };
  for (const auto &r : refused) EXPECT_EQ(r.call(), r.expected) << r.name;
}

TEST(SpectrographFaults, DriveFaultsTurretAndMissingHole) {
  SpectrographCamera camera(Transport::kPci, WriteSpectrographDescription("unit.ini", std::string(testing::kOldUnit) +
                                                                                            testing::kOldMemory));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  ASSERT_EQ(ReadSpectConfig(nullptr), 0u);
  // The order matters for the checks after the loop: the failed search comes last, and it is what
  // leaves the position unknown.
  const struct {
    const char *name, *key;
    uint32_t (*call)();
    uint32_t expected;
  } rows[] = {
      {"the wavelength drive's fault input", "SpectWaveFault", [] { return SetWavelength(500.0f); }, 4},
      {"the fault input stops an aperture move", "SpectWaveFault", [] { return SetAperture(2); }, 4},
      {"a turret that stays busy", "SpectTurretBusy", [] { return SetGrating(2); }, 1},
      {"a hole that is never found", "SpectHoleMissing", [] { return ResetWavelength(); }, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    camera.SetSim(r.key, 1);
    EXPECT_EQ(r.call(), r.expected);
    camera.SetSim(r.key, 0);
  }
  int32_t steps = 0;
  EXPECT_EQ(GetCurrentWaveSteps(&steps), 0u);
  EXPECT_EQ(steps, -1) << "the failed search left the position unknown";
  EXPECT_EQ(SetWavelength(500.0f), 0u) << "and the next move searches";
  EXPECT_EQ(camera.Sim("SpectWavePosition"), DefaultSteps(500));
}

TEST(SpectrographFaults, RegisterAccessBounds) {
  // Before any camera is initialised the register exports refuse.
  int32_t value = 0;
  char text[8] = {};
  EXPECT_EQ(WriteInt(1, 104, 0), 1u);
  EXPECT_EQ(ReadString(text, sizeof text, 104, 0), 1u);
  float f = -1, g = -1, h = -1;
  EXPECT_EQ(GetOpticalParams(&f, &g, &h), 99u);
  EXPECT_EQ(GetGratingInfo(1, &f, &g), 5u);

  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", testing::kNewUnit));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  // The last byte touched decides, not the first. An int takes four bytes, so register 252 ends at
  // 255 and passes, while 253 would end at 256 and is refused. Texts are measured by the length
  // passed in.
  const struct {
    const char *name;
    uint32_t (*call)();
    uint32_t expected;
  } rows[] = {
      {"device 0", [] { return WriteInt(1, 0, 0); }, 2},
      {"device 128", [] { return WriteFloat(1.0f, 128, 0); }, 2},
      {"an int ending at 256", [] { return WriteInt(1, 110, 253); }, 2},
      {"an int ending at 255", [] { return WriteInt(0x01020304, 110, 252); }, 0},
      {"a negative register", [] { int32_t v; return ReadInt(&v, 110, -1); }, 2},
      {"a text past 255", [] { return WriteString("abc", 5, 110, 252); }, 2},
      {"a text ending at 255", [] { return WriteString("ab", 4, 109, 252); }, 0},
      {"a negative length", [] { return WriteString("ab", -1, 110, 0); }, 2},
      {"a read of maximum 0", [] { char b[1]; return ReadString(b, 0, 110, 0); }, 2},
      {"a null read", [] { return ReadFloat(nullptr, 110, 0); }, 1},
  };
  for (const auto &r : rows) EXPECT_EQ(r.call(), r.expected) << r.name;
  // Reads back what the accepted row above wrote at 252, so it depends on the loop having run.
  EXPECT_EQ(ReadInt(&value, 110, 252), 0u);
  EXPECT_EQ(value, 0x01020304);
  // "ab" then zeros; a read of maximum 3 keeps its terminator inside the buffer.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // Two characters go to 100 and 101, and the next write starts directly behind them at 102. The
  // read therefore has to supply the terminator itself: a maximum of 3 leaves two characters and
  // the zero.
  EXPECT_EQ(WriteString("abcdef", 2, 110, 100), 0u);
  EXPECT_EQ(WriteString("xyz", 3, 110, 102), 0u);
  EXPECT_EQ(ReadString(buffer, 3, 110, 100), 0u);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(buffer[3], 'x') << "nothing written past the maximum";
}

TEST(SpectrographFaults, LongIniLabelIsCutToTheBuffer) {
  SpectrographCamera camera(Transport::kUsb, WriteSpectrographDescription("unit.ini", "Memory = None\nProtocol = Old\n"));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  const std::string path = platform::TempFolder() + "labels.ini";
  std::ofstream(path) << "[Aperture]\nLabel1=ABCDEFGHIJKL\n";
  ASSERT_EQ(ReadSpectConfig(path.c_str()), RC_SPECTROGRAPH_CONFIG_ERROR);
  // The fill shows how far each call writes. With a size of 5, four letters and the terminator
  // occupy indexes 0 to 4, and index 5 must still hold its dash.
  char label[8] = {'-', '-', '-', '-', '-', '-', '-', '#'};
  EXPECT_EQ(GetApertureLabel(1, label, 5), 0u);
  EXPECT_STREQ(label, "ABCD");
  EXPECT_EQ(label[5], '-');
  EXPECT_EQ(GetApertureLabel(1, label, 8), 0u);
  EXPECT_STREQ(label, "ABCDEFG");
  char wide[16] = {};
  EXPECT_EQ(GetApertureLabel(1, wide, sizeof wide), 0u);
  EXPECT_STREQ(wide, "ABCDEFGHI") << "nine characters of the ini value";
}

TEST(SpectrographFaults, IniDescribedUnitResetsAndParks) {
  SpectrographCamera camera(Transport::kPci, WriteSpectrographDescription("unit.ini", "Memory = None\nProtocol = Old\n"));
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  const std::string path = platform::TempFolder() + "spect_unit.ini";
  // The coefficient 0.0005 degrees per step is 2,000 steps per degree, the same scale as in
  // DefaultSteps, so that helper also predicts the positions of this unit.
  std::ofstream(path) << "[General]\nID String=bench unit\n[Wavelength]\nPolynomial Coefficient4=0.0005\n";
  ASSERT_EQ(ReadSpectConfig(path.c_str()), 0u) << "the card's controller takes the ini's dummies";
  // Reads the file straight from disk, past the library, to prove that positions were saved there.
  // The default -12345 cannot be mistaken for a stored value such as 0 or -1, so a missing key
  // fails the check.
  auto key = [&](const char *section, const char *name) {
    return platform::GetPrivateProfileIntA(section, name, -12345, path.c_str());
  };
  EXPECT_EQ(ResetWavelength(), 0u);
  EXPECT_EQ(key("Wavelength", "Current Position"), 0);
  EXPECT_EQ(key("Wavelength", "Park"), 0);
  EXPECT_EQ(camera.Sim("SpectWavePosition"), 0);
  EXPECT_EQ(SetWavelength(500.0f), 0u);
  EXPECT_EQ(key("Wavelength", "Current Position"), DefaultSteps(500));
  EXPECT_EQ(camera.Sim("SpectWavePosition"), DefaultSteps(500));
  EXPECT_EQ(Park(), 0u);
  // The same mark as in the memory-described units, whose flag is the character c: its code is 99.
  // The unknown aperture differs, though, being written here as -1 and not as 255.
  EXPECT_EQ(key("Wavelength", "Park"), 99);
  EXPECT_EQ(key("Wavelength", "Current Position"), -4000);
  EXPECT_EQ(key("Aperture", "Current Aperture"), -1);
}

}  // namespace
}  // namespace qpcam
