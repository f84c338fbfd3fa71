// The export frame: trace lines, their severity, the line layout and the exception barrier.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/call_frame.h"
#include "core/log.h"

namespace {

// Gives each test an open log file and closes it afterwards. Tests that depend on a severity set
// it themselves before they write.
class CallFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one both fall back to /tmp; without the second check an empty
    // value would put the log in the root folder.
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/frame.log";
    ASSERT_TRUE(qpcam::log::Init(path_));
  }
  void TearDown() override { qpcam::log::Shutdown(); }
  std::string Log() {
    // The file is read through a stream of its own, which sees only what has reached the file, so
    // the logger is flushed first.
    qpcam::log::Flush();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path_;
};

// Has the shape of an export: a trace of the parameters, the body inside RunExport, a trace of the
// result. The second trace stands outside the frame, so it is also reached when the body throws,
// with the status code that RunExport made of the exception.
uint32_t FramedExport(const char *text, bool fail) {
  QPCAM_TRACE("Params: text[ %s ]\n", text);
  uint32_t ret = qpcam::RunExport("FramedExport", [&]() -> uint32_t {
    if (fail) throw std::runtime_error("boom");
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

TEST(RemoveLineFeeds, RemovesEveryLineFeedInOnePass) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {{"", ""}, {"plain", "plain"}, {"\n", ""}, {"a\nb\n\nc\n", "abc"}, {"\n\nlead", "lead"}};
  for (const Case &c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.in);
    // The return value is the length that remains, not the number of line feeds removed:
    // "a\nb\n\nc\n" has 7 characters, loses 4 and gives 3.
    EXPECT_EQ(qpcam::RemoveLineFeeds(buffer), std::strlen(c.out));
    EXPECT_STREQ(buffer, c.out);
  }
}

TEST_F(CallFrameTest, InfoSeverityLogsNoTraceLines) {
  qpcam::log::SetMaxSeverity(qpcam::log::kInfo);
  EXPECT_EQ(FramedExport("x", false), RC_SUCCESS);
  LOG_INFO("Initialize: %u", 0u);
  std::string log = Log();
  EXPECT_EQ(log.find("Params:"), std::string::npos);
  EXPECT_EQ(log.find("Result:"), std::string::npos);
  EXPECT_NE(log.find("Initialize: 0"), std::string::npos);
}

TEST_F(CallFrameTest, DebugSeverityLogsOneLineEachWithoutLineFeeds) {
  qpcam::log::SetMaxSeverity(qpcam::log::kDebug);
  // The text holds two line feeds and the trace format ends in one more. The message must lose all
  // three and the written line end in exactly one, or the pattern below does not match.
  EXPECT_EQ(FramedExport("two\nline\nfeeds", false), RC_SUCCESS);
  std::string log = Log();
  // "YYYY-MM-DD HH:MM:SS.mmm DEBUG [tid] [function@line] message"
  std::regex params(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} DEBUG \[\d+\] \[FramedExport@\d+\] Params: text\[ twolinefeeds \]\n)");
  EXPECT_TRUE(std::regex_search(log, params)) << log;
  // RC_SUCCESS is 20002 and not 0, so the result line shows that number for a call that went well.
  EXPECT_NE(log.find("Result: ui ret[ 20002 ]\n"), std::string::npos) << log;
}

TEST_F(CallFrameTest, ExceptionBecomesAStatusCode) {
  EXPECT_EQ(FramedExport("x", true), RC_ERROR);
  EXPECT_NE(Log().find("ERROR"), std::string::npos);
}

TEST_F(CallFrameTest, HostStringLongerThanTheLineIsCut) {
  qpcam::log::SetMaxSeverity(qpcam::log::kDebug);
  std::string longText(5000, 'a');
  EXPECT_EQ(FramedExport(longText.c_str(), false), RC_SUCCESS);
  std::string log = Log();
  EXPECT_NE(log.find("Params: text[ aaaa"), std::string::npos);
  // The text before the parameter takes up part of the line, so a cut line has room for fewer than
  // kTraceLineSize letters. A run of that length could only come from a line that was not cut.
  EXPECT_EQ(log.find(std::string(qpcam::kTraceLineSize, 'a')), std::string::npos);
}

// Lines written while an export runs name where they come from: the export for its own lines and
// for lambdas inside its frame (whose own name would be "operator()"), a named routine for its own.
__attribute__((noinline)) void RoutineCalledByTheExport() { LOG_INFO("from a routine"); }

// Called from within another export's frame, so that two frames are open at once and the inner one
// must give the name back when it ends.
uint32_t InnerExport() {
  return qpcam::RunExport(__func__, [&]() -> uint32_t {
    LOG_INFO("from the inner frame");
    return RC_SUCCESS;
  });
}

uint32_t ExportWithLinesInItsFrame() {
  QPCAM_TRACE("Params: none\n");
  uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    QPCAM_TRACE("trace inside the frame\n");
    LOG_WARN("warning inside the frame");
    auto nested = [] { LOG_INFO("from a nested lambda"); };
    nested();
    RoutineCalledByTheExport();
    InnerExport();
    // Comes after the inner frame has closed: this line would carry the wrong name if RunExport
    // cleared the current export on leaving instead of restoring the one before.
    LOG_INFO("after the inner export");
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

TEST_F(CallFrameTest, EveryLineNamesTheExportOrRoutineItComesFrom) {
  qpcam::log::SetMaxSeverity(qpcam::log::kDebug);
  ASSERT_EQ(ExportWithLinesInItsFrame(), RC_SUCCESS);
  // No frame is open here, so there is no export name to put in place of the lambda's own, and the
  // line shows "operator()".
  [] { LOG_INFO("from a lambda outside any frame"); }();
  const std::string log = Log();
  struct Case {
    const char *message;
    const char *function;
  } cases[] = {
      {"Params: none", "ExportWithLinesInItsFrame"},
      {"trace inside the frame", "ExportWithLinesInItsFrame"},
      {"warning inside the frame", "ExportWithLinesInItsFrame"},
      {"from a nested lambda", "ExportWithLinesInItsFrame"},
      {"from a routine", "RoutineCalledByTheExport"},
      {"from the inner frame", "InnerExport"},
      {"after the inner export", "ExportWithLinesInItsFrame"},
      {"Result: ui ret[ 20002 ]", "ExportWithLinesInItsFrame"},
      {"from a lambda outside any frame", "operator()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const size_t at = log.find(c.message);
    ASSERT_NE(at, std::string::npos) << log;
    // On the first line of the log rfind finds no line feed and returns npos; adding 1 wraps it to
    // 0, which is the start of that line.
    const size_t lineStart = log.rfind('\n', at) + 1;
    const std::string head = log.substr(lineStart, at - lineStart);
    // The bracket before the name and the @ after it force a match of the whole name, so a longer
    // name that merely contains the expected one does not pass.
    EXPECT_NE(head.find(std::string("] [") + c.function + "@"), std::string::npos) << head;
  }
}

// A trace line that is not written is not formatted either: its arguments are never evaluated.
TEST_F(CallFrameTest, TraceLinesAreFormattedOnlyWhenWritten) {
  int evaluated = 0;
  // Counts its own calls. This works only because QPCAM_TRACE is a macro that can skip its
  // arguments; a function would have them evaluated before the call.
  auto argument = [&] { return ++evaluated; };
  struct Case {
    int severity;
    int evaluations;
  } cases[] = {{qpcam::log::kInfo, 0}, {qpcam::log::kWarning, 0}, {qpcam::log::kDebug, 1}, {qpcam::log::kVerbose, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.severity);
    evaluated = 0;
    qpcam::log::SetMaxSeverity(c.severity);
    QPCAM_TRACE("Params: value[ %d ]\n", argument());
    EXPECT_EQ(evaluated, c.evaluations);
  }
  // The most detailed severity is set afterwards, so only the closed log can keep the argument
  // from being evaluated. TearDown shuts the log down a second time, which Shutdown has to accept.
  qpcam::log::Shutdown();
  evaluated = 0;
  qpcam::log::SetMaxSeverity(qpcam::log::kVerbose);
  QPCAM_TRACE("Params: value[ %d ]\n", argument());
  EXPECT_EQ(evaluated, 0) << "no log file, nothing formatted";
}

TEST_F(CallFrameTest, ClosedExportsAnswerAtOnceWithoutRunningTheirBody) {
  bool ran = false;
  auto body = [&]() -> uint32_t {
    ran = true;
    return RC_SUCCESS;
  };
  qpcam::CloseExports();
  EXPECT_EQ(qpcam::RunExport("Closed", body), RC_NOT_INITIALIZED);
  EXPECT_FALSE(ran);
  // Must come before the second run, and also before the test ends, because the closed state
  // outlives the fixture.
  qpcam::ReopenExportsForTesting();
  EXPECT_EQ(qpcam::RunExport("Open", body), RC_SUCCESS);
  EXPECT_TRUE(ran);
}

TEST(LogSeverity, NamesAndFilter) {
  const char *names[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"};
  for (int s = 0; s <= 6; ++s) EXPECT_STREQ(qpcam::log::SeverityName(s), names[s]);
  // Runs without the fixture, so no log is open. Even the fatal severity is then disabled,
  // whatever maximum an earlier test has set.
  EXPECT_FALSE(qpcam::log::Enabled(qpcam::log::kFatal)) << "no logger, nothing enabled";
}

}  // namespace
