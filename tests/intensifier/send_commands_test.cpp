// How a command text is cut into the lines the head's link carries, and what the sender answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/nivra_observer.h"
#include "intensifier/usb_dravo_ddg_comm_interface.h"

namespace qpcam {
namespace {

// A link that keeps what it is given; line n (from 1) may be refused.
struct RecordingLink final : ICommunicationInterface {
  struct Line {
    std::string text;
    uint32_t commands;
  };
  uint32_t Send(const char *line, uint32_t *length, uint32_t *commands) override {
    lines.push_back({std::string(line, *length), *commands});
    return lines.size() == refuse ? 1 : 0;
  }
  uint32_t Receive(char *buffer, uint32_t *) override {
    buffer[0] = 0;
    return 0;
  }
  std::vector<Line> lines;
  size_t refuse = 0;
};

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
    std::vector<RecordingLink::Line> lines;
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
    RecordingLink link;
    TDDGSendContext context;
    context.Comm = &link;
    EXPECT_EQ(SendDDGCommands(context, c.text.c_str(), nullptr), c.result);
    ASSERT_EQ(link.lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(link.lines[i].text, c.lines[i].text);
      EXPECT_EQ(link.lines[i].commands, c.lines[i].commands);
    }
  }
}

TEST(SendDDGCommands, ARefusedLineAndAnEmptyTextAnswerAsTheyShould) {
  RecordingLink link;
  link.refuse = 1;
  TDDGSendContext context;
  context.Comm = &link;
  EXPECT_EQ(SendDDGCommands(context, "AD 1n;\nAW 2n;\n", nullptr), 1u);
  EXPECT_EQ(link.lines.size(), 2u) << "the lines after a refused one still go";
  context.StopOnError = 1;
  link.lines.clear();
  EXPECT_EQ(SendDDGCommands(context, "AD 1n;\nAW 2n;\n", nullptr), 1u);
  EXPECT_EQ(link.lines.size(), 1u);
  // Nothing to send: full progress, success, no transfer.
  Progress progress;
  link.lines.clear();
  EXPECT_EQ(SendDDGCommands(context, "", &progress), 0u);
  EXPECT_EQ(progress.reports, std::vector<int>{100});
  EXPECT_TRUE(link.lines.empty());
  EXPECT_EQ(SendDDGCommands(context, nullptr, nullptr), 1u);
  context.Comm = nullptr;
  EXPECT_EQ(SendDDGCommands(context, "IN;", nullptr), 1u);
}

}  // namespace
}  // namespace qpcam
