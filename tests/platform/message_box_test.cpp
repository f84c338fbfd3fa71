// Message boxes answer with their default button and leave the text in the log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace {

using namespace platform;

// Runs MessageBoxA over a table of button sets and default flags, then checks that caption and
// text reach the log. The log is opened on a file in the temporary folder before the first call
// and shut down before that file is read back.
TEST(MessageBox, AnswersTheDefaultButtonAndLogsTheText) {
  // A default flag pointing past the last button falls back to the first: MB_YESNO with
  // MB_DEFBUTTON3 answers IDYES.
  struct Case {
    uint32_t type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // no second button: the first
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON4, IDCANCEL},
      {0x7, 0},  // no such button set
  };
  const std::string logPath = TempFolder() + "box.log";
  ASSERT_TRUE(qpcam::log::Init(logPath));
  for (const Case &c : cases) EXPECT_EQ(MessageBoxA("text", "caption", c.type), c.answer) << std::hex << c.type;
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, MB_YESNO), IDYES);
  MessageBoxA("Please install new USB driver for this software", "USB Status", MB_OK);
  // Logging ends before the file is read, so the checks don't depend on when lines are written
  // out.
  qpcam::log::Shutdown();
  std::stringstream log;
  log << std::ifstream(logPath).rdbuf();
  EXPECT_NE(log.str().find("USB Status"), std::string::npos);
  EXPECT_NE(log.str().find("Please install new USB driver for this software"), std::string::npos);
}

}  // namespace
