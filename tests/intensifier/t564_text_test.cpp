// The T564 command text: the time notation, the golden texts of a first and a second full text in
// both notations, the stepped frames, the IOC section, the per-image lines and what a shown text
// leaves alone.
#include <gtest/gtest.h>

#include <string>

#include "core/camera_state.h"
#include "intensifier/highland_t564_command_generator.h"

namespace qpcam {
namespace {

TEST(T564Text, TimesAreWrittenInTheLargestWholeUnit) {
  const struct {
    uint64_t ps;
    const char *text;
  } cases[] = {{0, "0s"},         {2500, "2.5n"},       {20000, "20n"},           {1234, "1234p"},
               {1000000, "1u"},   {2500000, "2.5u"},    {1500000000000, "1.5s"},  {20000000000000, "20s"},
               {999, "999p"},     {1100, "1.1n"},       {1150, "1150p"},          {10000000000000, "10s"}};
  for (const auto &c : cases) EXPECT_EQ(FormatT564Time(c.ps), c.text) << c.ps;
}

// A camera state and a generator over it, as the USB interface builds them.
struct Generator {
  Generator() : generator(state, state.DDGSettings) {}
  TDDGSettings &d() { return state.DDGSettings; }
  std::string Show(uint32_t mode) {
    std::string text;
    THighlandT564CommandGenerator::TPending unused;
    generator.PrepareSettingsCommands(text, TT564TextOptions::FromMode(mode), unused);
    return text;
  }
  // The text that goes to the head, taken as the head's.
  std::string Send(uint32_t mode) {
    std::string text;
    THighlandT564CommandGenerator::TPending pending;
    generator.PrepareSettingsCommands(text, TT564TextOptions::FromMode(mode), pending);
    generator.Commit(pending);
    return text;
  }
  TCameraState state;
  THighlandT564CommandGenerator generator;
};

constexpr const char *kInitialisation = "AS ON;AS PO;TD 0;TR SY;AU 0;IN ;SH 0;\n";

TEST(T564Text, TheFirstTextCarriesTheInitialisationAndTheSecondOnlyWhatChanged) {
  Generator g;
  g.d().GateDelay = 1000000;
  g.d().GateWidth = 2500;
  const std::string body = "TR OF;FE ;AD 1u;AW 2.5n;BS OF;CS OF;DS OF;TC OFF;IN ;FR OF;TR TE;TL 1.000;TR SY;";
  EXPECT_EQ(g.Show(2), kInitialisation + body) << "every section";
  EXPECT_EQ(g.Show(0), kInitialisation + body) << "the first text ignores the changes-only default";
  EXPECT_EQ(g.Send(0), kInitialisation + body);
  EXPECT_EQ(g.Send(0), "TR OF;FE ;TC OFF;IN ;TR TE;TL 1.000;TR SY;");
  EXPECT_EQ(g.Show(2), body) << "every section, no initialisation once the head had it";

  // Formatted: tabs, a line per command, comments and blank lines.
  EXPECT_EQ(g.Show(1),
            "TR\tOF;\nFE\t;\nCO\tGater settings;\nCO\tExternal output 0;\n\nCO\tExternal output 1;\n\n"
            "CO\tExternal output 2;\n\nCO\tIntegrate on Chip;\nTC\tOFF;\n\nIN\t;\nCO\tStep settings;\n\n"
            "TR\tTE;\nTL\t1.000;\nTR\tSY;\n");
}

TEST(T564Text, AShownTextLeavesWhatTheHeadHasAlone) {
  Generator g;
  g.d().GateDelay = 1000000;
  const std::string first = g.Show(0);
  EXPECT_EQ(g.Show(0), first) << "showing twice gives the same text";
  EXPECT_EQ(g.Send(0), first) << "the upload still sends the initialisation";
  // A second generator (a second head) has its own first text.
  TCameraState other;
  THighlandT564CommandGenerator second(other, other.DDGSettings);
  std::string text;
  THighlandT564CommandGenerator::TPending pending;
  second.PrepareSettingsCommands(text, TT564TextOptions::FromMode(0), pending);
  EXPECT_EQ(text.rfind(kInitialisation, 0), 0u);
}

TEST(T564Text, OtherGateModesHaveNoGeneratorSections) {
  Generator g;
  g.Send(0);
  g.d().GateMode = 2;
  g.d().ExternalTriggerTermination = 1;
  EXPECT_EQ(g.Show(0), "TR OF;FE ;AS OF;TR HI;TL 1.000;TR SY;");
  std::string text;
  g.generator.WriteInitialisationCommands(text);
  g.generator.WriteUpdateCommands(text);
  EXPECT_EQ(text, "");
}

TEST(T564Text, OutputsTriggerAndIntegrateOnChip) {
  Generator g;
  g.Send(0);
  g.d().ExternalOutputs.Enabled[1] = 1;
  g.d().ExternalOutputs.Polarity[1] = 1;
  g.d().ExternalOutputs.Times[1] = {20000, 1500000};
  g.d().IOCEnabled = 1;
  g.d().IOCPulses = 5;
  g.state.TriggerMode = 1;
  g.state.TriggerInvert = 1;
  g.state.TriggerLevel = 2.5f;
  EXPECT_EQ(g.Show(4), "TR OF;FE ;BS OF;CS ON;CS NE;CD 1.5u;CW 20n;DS OF;TC 4;TS 100;IN ;TR TE;TL 2.500;TR NE;");
  g.d().IOCPulses = 1;
  EXPECT_EQ(g.Show(2).find("TC OFF;TS 100;"), std::string("TR OF;FE ;AD 0s;AW 0s;BS OF;CS ON;CS NE;CD 1.5u;CW 20n;DS OF;").size());
}

TEST(T564Text, ASteppedSeriesProgramsItsFrames) {
  Generator g;
  g.Send(0);
  g.state.AcquisitionMode = 3;
  g.state.NumberKinetics = 3;
  g.state.NumberAccumulations = 2;
  g.d().GateDelay = 10000;
  g.d().GateDelayStep.Kind = 0;
  g.d().GateDelayStep.P1[0] = 1000;
  EXPECT_EQ(g.Show(0),
            "TR OF;FE ;AD 10n;AW 0s;BS OF;CS OF;DS OF;TC OFF;IN ;FR 0;FR 1;AD 11n;AW 0s;FR 2;FR 3;AD 12n;AW 0s;FR 4;FR 5;"
            "FA 0;FB 5;\nFR GO;\nTR TE;TL 1.000;TR SY;");
  // A falling step never writes a negative time: it stops at 0.
  g.d().GateDelayStep.P1[0] = -6000;
  const std::string falling = g.Show(0);
  EXPECT_NE(falling.find("AD 4n;AW 0s;FR 2;FR 3;AD 0s;"), std::string::npos) << falling;
  EXPECT_EQ(falling.find("18446744073709"), std::string::npos);
  // More frames than the generator holds: the series is cut to 8192 / A images.
  g.d().GateDelayStep.P1[0] = 1;
  g.state.NumberKinetics = 2500;
  g.state.NumberAccumulations = 4;
  const std::string cut = g.Show(0);
  EXPECT_NE(cut.find("FB 8191;"), std::string::npos);
}

TEST(T564Text, PerImageLinesAreMadeWhenSent) {
  Generator g;
  g.state.AcquisitionMode = 3;
  g.state.NumberKinetics = 100000;
  g.state.TriggerMode = 1;
  g.d().IOCEnabled = 1;
  g.d().IOCMode = 1;
  g.d().GateDelay = 1000000;
  g.d().GateDelayStep.Kind = 3;
  g.d().GateDelayStep.P1[3] = 1000;
  g.d().GateDelayStep.P2[3] = 10;
  g.d().ExternalOutputs.Enabled[0] = 1;
  g.d().ExternalOutputs.Times[0] = {2000, 3000};
  g.Show(0);
  EXPECT_EQ(g.d().GateDelayStepCommandCount, 0u) << "a shown text builds no tables";
  const std::string text = g.Send(0);
  EXPECT_NE(text.find("IN ;FR OF;"), std::string::npos) << text;
  ASSERT_EQ(g.d().GateDelayStepCommandCount, 100000u);
  const auto line = [&](uint32_t image) {
    std::string out;
    g.generator.WriteGateDelayStepCommand(out, image);
    return out;
  };
  EXPECT_EQ(line(1), "AD 1u;BD 3n;IN ;") << "image 1 carries the base delay";
  EXPECT_EQ(line(2), "AD 1001010p;BD 4010p;IN ;") << "image 2 the increment of image 1";
  EXPECT_EQ(line(0), "");
  EXPECT_EQ(line(100001), "");
  TDDGStepSequence step = g.d().GateDelayStep;
  EXPECT_EQ(line(100000), "AD " + FormatT564Time(1000000 + step.TotalIncrement(100000)) + ";BD " +
                              FormatT564Time(3000 + step.TotalIncrement(100000)) + ";IN ;");
  EXPECT_EQ(line(3), "AD " + FormatT564Time(1000000 + step.TotalIncrement(3)) + ";BD " +
                         FormatT564Time(3000 + step.TotalIncrement(3)) + ";IN ;")
      << "going back starts the sum again";
  std::string width;
  g.generator.WriteGateWidthStepCommand(width, 2);
  EXPECT_EQ(width, "AW 0s;BW 2n;IN ;");
}

}  // namespace
}  // namespace qpcam
