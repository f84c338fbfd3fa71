// The T564 command text of a simulated ProductID 15 head's delay generator, set through the C
// interface: the time notation, the first and a later full text in both notations, the stepped
// frames, the IOC section, the per-image lines and what a shown text leaves alone. What the host
// is shown comes from kvsys_WriteDDGCommands, what the head got from its generator's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "intensifier/ddg_control_interface.h"
#include "intensifier/highland_t564_command_generator.h"

namespace qpcam {
namespace {

using testing::SimControl;

TEST(T564Text, TimesAreWrittenInTheLargestWholeUnit) {
  const struct {
    uint64_t ps;
    const char *text;
  } cases[] = {{0, "0s"},         {2500, "2.5n"},       {20000, "20n"},           {1234, "1234p"},
               {1000000, "1u"},   {2500000, "2.5u"},    {1500000000000, "1.5s"},  {20000000000000, "20s"},
               {999, "999p"},     {1100, "1.1n"},       {1150, "1150p"},          {10000000000000, "10s"}};
  for (const auto &c : cases) EXPECT_EQ(FormatT564Time(c.ps), c.text) << c.ps;
}

constexpr const char *kInitialisation = "AS ON;AS PO;TD 0;TR SY;AU 0;IN ;SH 0;\n";

// A text without its line ends, as its lines run on the head one after the other.
std::string Flat(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// The ProductID 15 head with its delay generator, initialised as a host does; simKeys: its faults.
struct Generator {
  explicit Generator(const std::string &simKeys = "")
      : head(testing::HostUsbHeadOptions{15, simKeys, {}, "", "[USBDravo]\nDDGType = 1\n"}) {}
  TCameraState &state() const { return *CameraTable().CameraStates[CurrentCamera()]; }
  const TDDGSettings &d() const { return state().DDGSettings; }
  ICommandGenerator &generator() const { return *CameraTable().DDGInterfaces[CurrentCamera()]->GetCommandGenerator(); }
  static std::string Show(uint32_t mode) {
    std::string buffer(1 << 20, '\x7f');
    EXPECT_EQ(kvsys_WriteDDGCommands(buffer.data(), static_cast<uint32_t>(buffer.size()), mode), RC_SUCCESS);
    return buffer.c_str();
  }
  // The lines the head's generator has run, oldest first.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto &[text, commands] : SimControl::Get().DdgLines(0)) lines.push_back(text);
    return lines;
  }
  // A preparation's text as the head got it: its lines, each ended with ';' again (the link cuts
  // a text into lines at its line ends and where a line grows long).
  std::string Send(uint32_t mode) {
    const size_t before = Lines().size();
    EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, mode), RC_SUCCESS) << head.log();
    return SentSince(before);
  }
  static std::string SentSince(size_t first) {
    const std::vector<std::string> lines = Lines();
    std::string text;
    for (size_t i = first; i < lines.size(); ++i) text += Unterminated(lines[i]) + ";";
    return text;
  }
  static std::string Unterminated(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  testing::HostUsbHead head;
};

TEST(T564Text, TheFirstTextCarriesTheInitialisationAndTheSecondOnlyWhatChanged) {
  // A head whose generator refused the first line at Initialize has not had its first text yet.
  Generator g("DdgFailLine = 1\n");
  ASSERT_EQ(g.head.result(), RC_SUCCESS) << g.head.log();
  ASSERT_EQ(SetDDGGateTime(1000000, 2500), RC_SUCCESS);
  const std::string body = "TR OF;FE ;AD 1u;AW 2.5n;BS OF;CS OF;DS OF;TC OFF;IN ;FR OF;TR TE;TL 1.000;TR SY;";
  EXPECT_EQ(Generator::Show(2), kInitialisation + body) << "every section";
  EXPECT_EQ(Generator::Show(0), kInitialisation + body) << "the first text ignores the changes-only default";
  EXPECT_EQ(g.Send(0), Flat(kInitialisation + body));
  EXPECT_EQ(g.Send(0), "TR OF;FE ;TC OFF;IN ;TR TE;TL 1.000;TR SY;");
  EXPECT_EQ(Generator::Show(2), body) << "every section, no initialisation once the head had it";

  // Formatted: tabs, a line per command, comments and blank lines.
  EXPECT_EQ(Generator::Show(1),
            "TR\tOF;\nFE\t;\nCO\tGater settings;\nCO\tExternal output 0;\n\nCO\tExternal output 1;\n\n"
            "CO\tExternal output 2;\n\nCO\tIntegrate on Chip;\nTC\tOFF;\n\nIN\t;\nCO\tStep settings;\n\n"
            "TR\tTE;\nTL\t1.000;\nTR\tSY;\n");
}

TEST(T564Text, AShownTextLeavesWhatTheHeadHasAlone) {
  {
    Generator g("DdgFailLine = 1\n");
    ASSERT_EQ(g.head.result(), RC_SUCCESS) << g.head.log();
    ASSERT_EQ(SetDDGGateTime(1000000, 0), RC_SUCCESS);
    const std::string first = Generator::Show(0);
    EXPECT_EQ(first.rfind(kInitialisation, 0), 0u);
    EXPECT_EQ(Generator::Show(0), first) << "showing twice gives the same text";
    EXPECT_EQ(g.Send(0), Flat(first)) << "the upload still sends the initialisation";
  }
  // The head of a new Initialize (a new generator) has its own first text.
  Generator again;
  ASSERT_EQ(again.head.result(), RC_SUCCESS) << again.head.log();
  const std::vector<std::string> lines = Generator::Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "AS ON;AS PO;TD 0;TR SY;AU 0;IN ;SH 0\r");
}

TEST(T564Text, OtherGateModesHaveNoGeneratorSections) {
  Generator g;
  ASSERT_EQ(g.head.result(), RC_SUCCESS) << g.head.log();
  // A triggered series, which takes timing updates.
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(2), RC_SUCCESS);
  g.Send(0);
  ASSERT_EQ(SetGateMode(2), RC_SUCCESS);
  ASSERT_EQ(SetExternalTriggerTermination(1), RC_SUCCESS);
  EXPECT_EQ(Generator::Show(0), "TR OF;FE ;AS OF;TR HI;TL 1.000;TR SY;");
  std::string text;
  g.generator().WriteInitialisationCommands(text);
  g.generator().WriteUpdateCommands(text);
  EXPECT_EQ(text, "");
  const size_t lines = Generator::Lines().size();
  EXPECT_EQ(UpdateDDGTimings(), RC_SUCCESS);
  EXPECT_EQ(Generator::Lines().size(), lines) << "an empty update sends no line";
}

// The pulse count in force is the preparation's: the text with the IOC section is the one the
// preparation sends.
TEST(T564Text, OutputsTriggerAndIntegrateOnChip) {
  Generator g;
  ASSERT_EQ(g.head.result(), RC_SUCCESS) << g.head.log();
  g.Send(0);
  ASSERT_EQ(SetDDGExternalOutputEnabled(1, 1), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputPolarity(1, 1), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputTime(1, 1500000, 20000), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCNumber(5), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCPeriod(2000000), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetTriggerInvert(1), RC_SUCCESS);
  ASSERT_EQ(SetTriggerLevel(2.5f), RC_SUCCESS);
  size_t before = Generator::Lines().size();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << g.head.log();
  uint32_t pulses = 0;
  ASSERT_EQ(GetDDGIOCNumber(&pulses), RC_SUCCESS);
  ASSERT_EQ(pulses, 5u) << "in force";
  // More than one pulse moves the gate to its earliest delay, 20 ns.
  const std::string gate = "TR OF;FE ;AD 20n;AW 0s;BS OF;CS ON;CS NE;CD 1.5u;CW 20n;DS OF;";
  EXPECT_EQ(Generator::SentSince(before).rfind(gate + "TC 4;TS 100;IN ;TR TE;TL 2.500;TR SY;", 0), 0u)
      << Generator::SentSince(before);
  EXPECT_EQ(Generator::Show(6), gate + "TC 4;TS 100;IN ;FR OF;TR TE;TL 2.500;TR NE;") << "every section";
  EXPECT_EQ(Generator::Show(4), "TR OF;FE ;IN ;TR TE;TL 2.500;TR NE;") << "the trigger from the camera, inverted";
  // A single pulse turns the count off and keeps the period.
  ASSERT_EQ(SetDDGIOCNumber(1), RC_SUCCESS);
  before = Generator::Lines().size();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << g.head.log();
  EXPECT_EQ(Generator::Show(2).find("TC OFF;TS 100;"), gate.size()) << Generator::Show(2);
  EXPECT_NE(Generator::SentSince(before).find("TC OFF;"), std::string::npos);
}

TEST(T564Text, ASteppedSeriesProgramsItsFrames) {
  Generator g;
  ASSERT_EQ(g.head.result(), RC_SUCCESS) << g.head.log();
  g.Send(0);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(2), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateTime(10000, 0), RC_SUCCESS);
  ASSERT_EQ(SetDDGStepCoefficients(0, 1000, 0), RC_SUCCESS);
  ASSERT_EQ(SetDDGStepMode(0), RC_SUCCESS);
  EXPECT_EQ(Generator::Show(0),
            "TR OF;FE ;AD 10n;AW 0s;BS OF;CS OF;DS OF;TC OFF;IN ;FR 0;FR 1;AD 11n;AW 0s;FR 2;FR 3;AD 12n;AW 0s;FR 4;FR 5;"
            "FA 0;FB 5;\nFR GO;\nTR TE;TL 1.000;TR SY;");
  // A falling step never writes a negative time: it stops at 0.
  ASSERT_EQ(SetDDGStepCoefficients(0, -6000, 0), RC_SUCCESS);
  const std::string falling = Generator::Show(0);
  EXPECT_NE(falling.find("AD 4n;AW 0s;FR 2;FR 3;AD 0s;"), std::string::npos) << falling;
  EXPECT_EQ(falling.find("18446744073709"), std::string::npos);
  // More frames than the generator holds: the series is cut to 8192 / A images.
  ASSERT_EQ(SetDDGStepCoefficients(0, 1, 0), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(2500), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(4), RC_SUCCESS);
  const std::string cut = Generator::Show(0);
  EXPECT_NE(cut.find("FB 8191;"), std::string::npos);
}

TEST(T564Text, PerImageLinesAreMadeWhenSent) {
  Generator g;
  ASSERT_EQ(g.head.result(), RC_SUCCESS) << g.head.log();
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(100000), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCTrigger(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateTime(1000000, 0), RC_SUCCESS);
  ASSERT_EQ(SetDDGStepCoefficients(3, 1000, 10), RC_SUCCESS);
  ASSERT_EQ(SetDDGStepMode(3), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputEnabled(0, 1), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputTime(0, 3000, 2000), RC_SUCCESS);
  Generator::Show(0);
  EXPECT_EQ(g.d().GateDelayStepCommandCount, 0u) << "a shown text builds no tables";
  const std::string text = g.Send(0);
  EXPECT_NE(text.find("IN ;FR OF;"), std::string::npos) << text;
  ASSERT_EQ(g.d().GateDelayStepCommandCount, 100000u);
  ASSERT_EQ(kvsys_IsDDGUpdateRequired(static_cast<int32_t>(CurrentCamera())), 1u);
  // The line of an image, as the head got it ("" when none was sent).
  const auto line = [&](uint32_t image) {
    const size_t before = Generator::Lines().size();
    const uint32_t result = kvsys_UpdateDDGCommands(static_cast<int32_t>(CurrentCamera()), image);
    const std::vector<std::string> lines = Generator::Lines();
    if (lines.size() == before) return std::string();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(lines.size(), before + 1);
    std::string sent = lines.back();
    if (!sent.empty() && sent.back() == '\r') sent.pop_back();
    return sent + ";";
  };
  const std::string width = "AW 0s;BW 2n;IN ;";  // no width step: the width line keeps the widths
  EXPECT_EQ(line(1), "AD 1u;BD 3n;IN ;" + width) << "image 1 carries the base delay";
  EXPECT_EQ(line(2), "AD 1001010p;BD 4010p;IN ;" + width) << "image 2 the increment of image 1";
  EXPECT_EQ(line(0), "");
  EXPECT_EQ(line(100001), "");
  const TDDGStepSequence &step = g.d().GateDelayStep;
  EXPECT_EQ(line(100000), "AD " + FormatT564Time(1000000 + step.TotalIncrement(100000)) + ";BD " +
                              FormatT564Time(3000 + step.TotalIncrement(100000)) + ";IN ;" + width);
  EXPECT_EQ(line(3), "AD " + FormatT564Time(1000000 + step.TotalIncrement(3)) + ";BD " +
                         FormatT564Time(3000 + step.TotalIncrement(3)) + ";IN ;" + width)
      << "going back starts the sum again";
}

}  // namespace
}  // namespace qpcam
