// How a command text is cut into the lines the head's link carries, and what the sender answers,
// over the link of a simulated ProductID 15 head.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "controller/analog_head_fixture.h"
#include "core/nivra_observer.h"
#include "intensifier/usb_dravo_ddg_comm_interface.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::SimControl;

// The lines the simulated head's generator has taken since line `from` (from 0).
std::vector<std::pair<std::string, uint32_t>> LinesSince(size_t from) {
  const auto lines = SimControl::Get().DdgLines(0);
  return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

struct Progress final : NivraUtility::TNivraProgress {
  int Notify(int percent, const char *text) override {
    reports.push_back(percent);
    EXPECT_STREQ(text, "Hello");
    return 0;
  }
  std::vector<int> reports;
};

TEST(SendDDGCommands, LinesEndAtLineFeedsOrSixtyCharacters) {
  const std::string long70(70, 'x');
  const std::string sixtyOne = std::string(29, 'a') + ";" + std::string(29, 'b') + ";" + std::string(5, 'c') + ";";
  const struct {
    const char *name;
    std::string text;
    uint32_t result;
    std::vector<std::pair<std::string, uint32_t>> lines;
  } cases[] = {
      {"two lines", "AD 1n;AW 2n;\nIN;\n", 0, {{"AD 1n;AW 2n\r", 2}, {"IN\r", 1}}},
      {"one command", "IN;", 0, {{"IN\r", 1}}},
      {"a line of one character is not sent", "X;", 0, {}},
      {"a command longer than a line", long70, 2, {}},
      {"an empty text", "", 0, {}},
      {"a line full at 60 characters", sixtyOne,
       0, {{std::string(29, 'a') + ";" + std::string(29, 'b') + "\r", 2}, {"ccccc\r", 1}}},
      {"control characters become blanks", "AD\t1n;\n", 0, {{"AD 1n\r", 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(15);
    TUSBDravoDDGCommInterface link(head.micro(), false);
    TDDGSendContext context;
    context.Comm = &link;
    EXPECT_EQ(SendDDGCommands(context, c.text.c_str(), nullptr), c.result);
    EXPECT_EQ(LinesSince(0), c.lines);
  }
}

TEST(SendDDGCommands, ARefusedLineAndAnEmptyTextAnswerAsTheyShould) {
  platform::VirtualClock clock;  // the link's polls of a refused line
  platform::ScopedClock virtualTime(&clock);
  AnalogHead head(15);
  TUSBDravoDDGCommInterface link(head.micro(), false);
  TDDGSendContext context;
  context.Comm = &link;
  // The generator refuses the first line of each text.
  size_t sent = LinesSince(0).size();
  ASSERT_EQ(SimControl::Get().set(0, "DdgFailLine", int64_t(sent) + 1), 0);
  EXPECT_EQ(SendDDGCommands(context, "AD 1n;\nAW 2n;\n", nullptr), 1u);
  EXPECT_EQ(LinesSince(sent).back().first, "AW 2n\r") << "the lines after a refused one still go";
  context.StopOnError = 1;
  sent = LinesSince(0).size();
  ASSERT_EQ(SimControl::Get().set(0, "DdgFailLine", int64_t(sent) + 1), 0);
  EXPECT_EQ(SendDDGCommands(context, "AD 1n;\nAW 2n;\n", nullptr), 1u);
  for (const auto &line : LinesSince(sent)) EXPECT_NE(line.first, "AW 2n\r") << "nothing after the refused line";
  // Nothing to send: full progress, success, no transfer.
  Progress progress;
  sent = LinesSince(0).size();
  EXPECT_EQ(SendDDGCommands(context, "", &progress), 0u);
  EXPECT_EQ(progress.reports, std::vector<int>{100});
  EXPECT_TRUE(LinesSince(sent).empty());
  EXPECT_EQ(SendDDGCommands(context, nullptr, nullptr), 1u);
  TDDGSendContext unlinked;  // no head to send to
  EXPECT_EQ(SendDDGCommands(unlinked, "IN;", nullptr), 1u);
}

}  // namespace
}  // namespace qpcam
