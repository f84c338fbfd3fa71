// The process-wide service exports and the service exports without behaviour, through the C
// interface: the initialised flag over a camera's states, the registry's dump and reset, the log's
// threshold as the log shows it, and the fixed codes whatever the arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "api/simulated_em_head.h"
#include "core/log.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

using AnyArguments = uint32_t (*)(...);

// Runs the same table twice, first with no camera and then with one initialised, so a stub that
// began to depend on camera state would show a different code in one of the passes.
TEST(ServiceExportsWithoutBehaviour, EachAnswersItsCodeWhateverItIsPassed) {
  struct Case {
    const char *name;
    // A function type with nothing but an ellipsis lets one pointer type take calls with differing
    // argument lists. It fits only exports declared the same way, so one that gains real
    // parameters stops compiling in this table.
    AnyArguments call;
    uint32_t result;
  };
// Stringises the name for the failure trace and log search, and takes the address of the same
// export, so label and function cannot drift apart.
#define QPCAM_CASE(name, code) {#name, &name, code}
  const Case cases[] = {
      QPCAM_CASE(kvsys_BooleanFeatureEnable, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_Command, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetBool, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetConfigurationValue, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetEnumerated, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetEnumeratedCount, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetEnumeratedString, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetFloat, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetFloatMax, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetFloatMin, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetInt, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetIntMax, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetIntMin, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetString, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_IsEnumeratedIndexAvailable, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_IsEnumeratedIndexImplemented, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_IsImplemented, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_IsReadOnly, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_IsReadable, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_IsWritable, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_SetConfigurationValue, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_SetEnumerated, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_SetEnumeratedString, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_SetFloat, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_SetInt, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_SetString, RC_NOT_SUPPORTED),
      QPCAM_CASE(kvsys_GetDebugFunctionLevelEnabled, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_GetDebugLevelEnabled, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_SetDebugFunctionLevelEnabled, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_SetDebugLevelEnabled, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_SetDebugOutputCallback, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_SetDebugOutputLocation, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_StartFunctionTimeDebugging, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_StopFunctionTimeDebugging, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_FunctionTimeDebugClearList, RC_NOT_AVAILABLE),
      QPCAM_CASE(kvsys_FunctionTimeDebugOutputTable, RC_NOT_AVAILABLE),
  };
#undef QPCAM_CASE
  // 26 rows answer RC_NOT_SUPPORTED and 10 answer RC_NOT_AVAILABLE. Adding or removing a row means
  // changing this number too.
  ASSERT_EQ(std::size(cases), 36u);
  // Without a camera, and with one initialised: no state is asked, nothing is traced.
  for (bool initialised : {false, true}) {
    // Lives for one pass of the loop. It stays empty in the first, and in the second the head is
    // destroyed at the end of the body, after the log has been read.
    std::optional<SimulatedEmHead> head;
    if (initialised) {
      head.emplace(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
      ASSERT_EQ(head->result(), RC_SUCCESS);
    }
    // The threshold must be wide open here, otherwise a missing trace line would prove nothing.
    log::SetMaxSeverity(log::kVerbose);
    const std::string logPath = platform::TempFolder() + QPCAM_LOG_FILE_NAME;
    // The log already holds earlier output, so its size is kept as an offset and only what is
    // appended after it is searched.
    const size_t logged = blackbox::ReadFile(logPath).size();
    char text[8] = "abc";
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(), c.result);
      // Mixes integer, pointer, floating and long arguments. The text buffer is writable so that a
      // write through it would show in the comparison at the end of the pass.
      EXPECT_EQ(c.call(1, text, 2.5, nullptr, -7L), c.result);
      EXPECT_EQ(c.call(static_cast<void *>(nullptr)), c.result);
    }
    log::SetMaxSeverity(log::kInfo);
    const std::string lines = blackbox::ReadFile(logPath).substr(logged);
    // The closing bracket is left out of the search text, so "[kvsys_GetInt" also matches a line
    // from kvsys_GetIntMax. That only makes the check stricter, as no row may appear.
    for (const Case &c : cases) EXPECT_EQ(lines.find(std::string("[") + c.name), std::string::npos) << lines;
    EXPECT_STREQ(text, "abc");
  }
}

// What the dump writes to a stream of the caller's.
std::string Dump(uint32_t &result) {
  char *text = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  result = kvsys_DumpSharedMemory(out);
  // With open_memstream the pointer and size are dependable only after a flush or close, so the
  // stream is closed before the string is built. The buffer outlives the stream and is freed here.
  std::fclose(out);
  std::string dumped(text, size);
  std::free(text);
  return dumped;
}

TEST(ProcessServiceExports, TheInitialisedFlagFollowsTheCamerasState) {
  // 7 is neither of the two expected answers, so reading 0 afterwards proves that the call wrote
  // the flag.
  uint32_t initialised = 7;
  EXPECT_EQ(kvsys_IsInitialised(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_IsInitialised(&initialised), RC_SUCCESS);
  EXPECT_EQ(initialised, 0u);
  {
    // A head whose description cannot be read: Initialize fails.
    SimulatedEmHead failed(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", "NakDevice = 81\n"});
    ASSERT_NE(failed.result(), RC_SUCCESS);
    initialised = 7;
    EXPECT_EQ(kvsys_IsInitialised(&initialised), RC_SUCCESS);
    EXPECT_EQ(initialised, 0u);
  }
  // The failed head went out of scope with the block above, so this one is initialised alone. The
  // flag still holds 0, which makes the 1 below a real change.
  SimulatedEmHead head(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  EXPECT_EQ(kvsys_IsInitialised(&initialised), RC_SUCCESS);
  EXPECT_EQ(initialised, 1u);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  // Reset again because the flag already holds 1, and without this a call that wrote nothing
  // during acquisition would pass.
  initialised = 7;
  EXPECT_EQ(kvsys_IsInitialised(&initialised), RC_SUCCESS);
  EXPECT_EQ(initialised, 1u);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

TEST(ProcessServiceExports, TheRegistryIsDumpedAsItStandsAndCleared) {
  uint32_t result = 0;
  EXPECT_EQ(kvsys_DumpSharedMemory(nullptr), RC_P1_INVALID);
  SimulatedEmHead head(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // The entry belongs to this process: with process id 4242 it would be "4242: U: 0" followed by a
  // carriage return and line feed.
  const std::string line = std::to_string(getpid()) + ": U: 0\r\n";
  EXPECT_EQ(Dump(result), "Devices = [ 1\nData = [ \"" + line + "\" ]\n");
  EXPECT_EQ(result, RC_SUCCESS);
  // The head is still alive here, so the reset empties the registry without waiting for the camera
  // to close: the count drops from 1 to 0.
  EXPECT_EQ(kvsys_ResetSharedMemory(), RC_SUCCESS);
  EXPECT_EQ(Dump(result), "Devices = [ 0\nData = [ \"\" ]\n");
  EXPECT_EQ(result, RC_SUCCESS);
}

TEST(ProcessServiceExports, TheLogThresholdChangesAtOnce) {
  const std::string logPath = platform::TempFolder() + QPCAM_LOG_FILE_NAME;
  SimulatedEmHead head(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // The threshold is process-wide, so it is kept here and put back after the loop for the tests
  // that follow.
  const int before = log::MaxSeverity();
  struct Case {
    uint32_t severity;
    uint32_t result;
    bool traced;  // kvsys_IsInitialised's "Params:" line reaches the log
  };
  // The order matters. 7 is refused and must leave the 5 of the row before in force, so its line
  // is still traced. 4 then silences it, 6 brings it back and 0 silences it again.
  const Case cases[] = {{5, RC_SUCCESS, true}, {7, RC_P1_INVALID, true}, {4, RC_SUCCESS, false},
                        {6, RC_SUCCESS, true}, {0, RC_SUCCESS, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.severity);
    EXPECT_EQ(kvsys_SetLogSeverity(c.severity), c.result);
    // Measured after the threshold call, so that anything this call logs itself is not taken for
    // output of kvsys_IsInitialised.
    const size_t logged = blackbox::ReadFile(logPath).size();
    uint32_t initialised = 0;
    kvsys_IsInitialised(&initialised);
    const std::string lines = blackbox::ReadFile(logPath).substr(logged);
    EXPECT_EQ(lines.find("Params: _pi_initialised[") != std::string::npos, c.traced) << lines;
  }
  log::SetMaxSeverity(before);
}

}  // namespace
}  // namespace qpcam
