// The camera lifecycle as a host sees it: Initialize, GetCapabilities and ShutDown of the demo
// camera described by a detector ini, in one process and against a second one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::ReadFile;
using blackbox::TempFolder;

// Every byte is preset to 0xAB, so a field that an export leaves alone can be told from one it
// wrote, even one it wrote as zero. Size is set last because the memset covers it too.
Capabilities Filled(uint32_t size) {
  Capabilities caps;
  std::memset(&caps, 0xAB, sizeof caps);
  caps.Size = size;
  return caps;
}

// Four preset bytes of Filled read as one 32-bit field. A capability whose real value happened to
// equal this pattern would count as unwritten.
constexpr uint32_t kUntouched = 0xABABABABu;

TEST(LifecycleBlackBox, InitialiseReadCapabilitiesShutDownAndAgain) {
  const std::string dir = ConfigFolder("demo", {});
  Capabilities caps = Filled(sizeof(Capabilities));
  // Holds only while no earlier test in the process has left a camera initialised, which is why
  // the tests here finish with ShutDown.
  EXPECT_EQ(ShutDown(), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetCapabilities(&caps), RC_NOT_INITIALIZED);

  // The second round shows that ShutDown leaves nothing behind that would stop or change a later
  // Initialize.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    // Initialize calls are not counted: after these two, a single ShutDown ends the camera and the
    // next one answers RC_NOT_INITIALIZED.
    EXPECT_EQ(Initialize(dir.c_str()), RC_SUCCESS) << "a second Initialize by the owner changes nothing";
    EXPECT_EQ(GetCapabilities(nullptr), RC_P1_INVALID);

    caps = Filled(sizeof(Capabilities));
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    EXPECT_EQ(caps.Size, sizeof(Capabilities)) << "Size is never written";
    // Masked checks pin only the bits named here, so a further capability bit does not fail this
    // test. 0x400007, for instance, asks for bits 0, 1, 2 and 22.
    EXPECT_EQ(caps.ReadModes & 0x7u, 0x7u);
    EXPECT_EQ(caps.Features & 0x400007u, 0x400007u);
    EXPECT_EQ(caps.AcquisitionModes & 0xFu, 0xFu);
    EXPECT_EQ(caps.FTReadModes & 0x7u, 0x7u);
    EXPECT_EQ(caps.CameraType, 8u) << "the shipped demo camera is ProductID 5";
    // Only proves that the field was written; its exact value for each product is checked in
    // EachProductIDReportsItsCameraType.
    EXPECT_NE(caps.Features2, kUntouched);

    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    EXPECT_EQ(ShutDown(), RC_NOT_INITIALIZED);
    EXPECT_EQ(GetCapabilities(&caps), RC_NOT_INITIALIZED);
  }
}

TEST(LifecycleBlackBox, CapabilitiesWriteOnlyTheFieldsTheSizeCovers) {
  const std::string dir = ConfigFolder("sizes", {});
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  struct Case {
    uint32_t size;
    int writtenFields;  // after Size
  };
  // A field counts as covered only when all four of its bytes lie within Size, so the number
  // written is size / 4 - 1, Size itself being the first. With 19 bytes the fourth field after
  // Size lacks its last byte and stays untouched (19 / 4 - 1 = 3); with 20 it is written. The pair
  // 51 and 52 checks the same edge at the twelfth field, and 4 covers Size alone yet still
  // succeeds.
  for (const Case c : {Case{4, 0}, Case{19, 3}, Case{20, 4}, Case{51, 11}, Case{52, 12}}) {
    SCOPED_TRACE(c.size);
    Capabilities caps = Filled(c.size);
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    // Reads the structure as a row of 32-bit values, which relies on Size coming first and on the
    // next twelve fields being 32 bits wide with no padding between them.
    const uint32_t *fields = &caps.Size;
    EXPECT_EQ(fields[0], c.size);
    // Checks both directions at once: for size 19, fields 1 to 3 must have lost the preset pattern
    // and fields 4 to 12 must still hold it.
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(fields[i] != kUntouched, i <= c.writtenFields) << "field " << i;
  }
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
}

TEST(LifecycleBlackBox, EachProductIDReportsItsCameraType) {
  struct Case {
    const char *productId;
    uint32_t cameraType;
    uint32_t features2;
    // True when bits 0x1 and 0x2 of SetFunctions are both set; false means at least one is
    // missing, not that both are.
    bool setFunctions1And2;
  };
  // The camera type alone does not identify a product: 17 and 18 both report 21 and differ only in
  // Features2, 0x1 against 0x5.
  const Case cases[] = {
      {"0", 16, 0x0, true},  {"1", 7, 0x1, true},   {"5", 8, 0x1, true},   {"7", 11, 0x1, false},
      {"12", 13, 0x1, true}, {"14", 17, 0x1, true}, {"17", 21, 0x1, true}, {"18", 21, 0x5, true},
      {"22", 28, 0x5, true}, {"26", 31, 0x5, true}, {"3", 12, 0x0, true},  {"40", 1, 0x0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    const std::string dir = ConfigFolder(std::string("product") + c.productId, {{"ProductID", c.productId}});
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    Capabilities caps = Filled(sizeof(Capabilities));
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    EXPECT_EQ(caps.CameraType, c.cameraType);
    // Compared whole, unlike the masked checks, so any bit gained or lost in Features2 shows up
    // here.
    EXPECT_EQ(caps.Features2, c.features2);
    EXPECT_EQ((caps.SetFunctions & 0x3u) == 0x3u, c.setFunctions1And2);
    EXPECT_EQ(ShutDown(), RC_SUCCESS);
  }
}

TEST(LifecycleBlackBox, InitializeDeviceAloneLeavesACameraThatOnlyShutDownFinishes) {
  const std::string dir = ConfigFolder("device", {});
  ASSERT_EQ(InitializeDevice(dir.c_str()), RC_SUCCESS);
  Capabilities caps = Filled(sizeof(Capabilities));
  EXPECT_EQ(GetCapabilities(&caps), RC_NOT_INITIALIZED) << "no type record before Initialize";
  EXPECT_EQ(ShutDown(), RC_SUCCESS) << "status 2 is shut down like any other";
  EXPECT_EQ(ShutDown(), RC_NOT_INITIALIZED);
  // A full Initialize must still work after a camera that only got as far as InitializeDevice has
  // been shut down.
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
}

TEST(LifecycleBlackBox, WithoutDemoModeAndWithoutHardwareInitializeFailsCleanly) {
  int32_t cameras = -1;
  ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
  const std::string dir = ConfigFolder("nodemo", {{"DemoMode", "0"}});
  const uint32_t ret = Initialize(dir.c_str());
  EXPECT_NE(ret, RC_SUCCESS);
  // The exact code is pinned only when no camera is attached, since with hardware present the
  // failure may come from a later step.
  if (cameras == 0) {
    EXPECT_EQ(ret, RC_DEVICE_NOT_OPEN) << "no card to open";
  }
  Capabilities caps = Filled(sizeof(Capabilities));
  EXPECT_EQ(GetCapabilities(&caps), RC_NOT_INITIALIZED) << "nothing half-built is left";
  EXPECT_EQ(ShutDown(), RC_NOT_INITIALIZED);
  // The failed attempt left no claim behind: the demo camera starts at once.
  const std::string demo = ConfigFolder("afterwards", {});
  ASSERT_EQ(Initialize(demo.c_str()), RC_SUCCESS);
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
}

TEST(LifecycleBlackBox, ASecondProcessIsRefusedWhileTheFirstHoldsTheCamera) {
  const std::string dir = ConfigFolder("shared", {});
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("lifecycle_holder_helper", {dir}));
  // Waiting for the holder's first line orders the two processes: its Initialize has succeeded
  // before this one tries.
  ASSERT_EQ(holder.ReadLine(), std::to_string(RC_SUCCESS));

  // The refusal depends on the process: a repeated Initialize by the owner answers RC_SUCCESS
  // instead.
  EXPECT_EQ(Initialize(dir.c_str()), RC_NOT_AVAILABLE);
  Capabilities caps = Filled(sizeof(Capabilities));
  EXPECT_EQ(GetCapabilities(&caps), RC_NOT_INITIALIZED);
  // A refused process has no camera of its own, so its ShutDown must not end the one the holder is
  // using.
  EXPECT_EQ(ShutDown(), RC_NOT_INITIALIZED);

  ASSERT_TRUE(holder.WriteLine("release"));
  EXPECT_EQ(holder.ReadLine(), std::to_string(RC_SUCCESS));
  // The holder has exited before the next Initialize, so its claim cannot still be in the way.
  EXPECT_EQ(holder.Wait(10000), 0);

  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS) << "released by its holder, the camera is free";
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
}

TEST(LifecycleBlackBox, ShutDownAnnouncesItsStagesInOrder) {
  // The stage lines are written at debug level, so the shipped severity would keep them out of the
  // log.
  const std::string dir = ConfigFolder("stages", {{"plogSeverity", "5"}});
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  const char *stages[] = {"Clearing events...", "Terminating temperature threads...", "Entering critical section...",
                          "Aborting any acquisitions...", "Destroying micro..."};
  size_t at = 0;
  for (const char *stage : stages) {
    SCOPED_TRACE(stage);
    // Each search starts where the previous stage was found, so a stage logged too early is missed
    // and fails the test.
    const size_t found = log.find(stage, at);
    ASSERT_NE(found, std::string::npos);
    // On the first line of the log rfind gives npos, and adding 1 wraps it to 0, the start of the
    // text.
    const size_t lineStart = log.rfind('\n', found) + 1;
    // Only the part before the stage text is kept, so the level and the function name must come
    // from the line's own prefix and not from its message.
    const std::string line = log.substr(lineStart, found - lineStart);
    EXPECT_NE(line.find("DEBUG"), std::string::npos);
    EXPECT_NE(line.find("[ShutDown@"), std::string::npos);
    at = found;
  }
  EXPECT_EQ(log.find("Cooler not switched off!"), std::string::npos);
  // The cooler mode is 0: ShutDown switches the cooler off.
  EXPECT_NE(log.find("Switching off cooler..."), std::string::npos);
}

// At the shipped severity (information) the exports' trace lines stay out of the log, but the
// information line of Initialize and ShutDown reaches it.
TEST(LifecycleBlackBox, InformationSeverityKeepsTraceLinesOut) {
  const std::string dir = ConfigFolder("info", {});
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  EXPECT_NE(log.find("INFO  ["), std::string::npos) << log;
  EXPECT_NE(log.find("[Initialize@"), std::string::npos) << log;
  // The information line shows 0 for a call that returned RC_SUCCESS, whereas the trace line shows
  // the returned code, 20002.
  EXPECT_NE(log.find("Initialize: 0"), std::string::npos) << log;
  EXPECT_NE(log.find("ShutDown: 0"), std::string::npos) << log;
  // The absence checks read the whole log file, so they need a log to which no test with severity
  // 5 has written.
  EXPECT_EQ(log.find("Params:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Result:"), std::string::npos) << log;
}

// Host threads poll GetCapabilities while another shuts the camera down and initialises it again:
// each poll sees the camera either whole or not initialised, never records that ShutDown is
// freeing or that Initialize is still filling in.
TEST(LifecycleBlackBox, CapabilitiesPolledWhileAnotherThreadShutsTheCameraDown) {
  const std::string dir = ConfigFolder("polled", {});
  constexpr int kPollers = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> successes{0}, unexpected{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < kPollers; ++i) {
    pollers.emplace_back([&] {
      while (!stop.load()) {
        Capabilities caps = Filled(sizeof(Capabilities));
        const uint32_t ret = GetCapabilities(&caps);
        // A successful call with wrong contents also fails this condition and falls through to the
        // unexpected count, because RC_SUCCESS is not RC_NOT_INITIALIZED.
        if (ret == RC_SUCCESS && caps.CameraType == 8u && (caps.ReadModes & 0x7u) == 0x7u) {
          ++successes;
        } else if (ret != RC_NOT_INITIALIZED) {
          ++unexpected;
        }
        std::this_thread::yield();  // the lock is not fair: leave the other threads their turn
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    // The pollers are reading this round's camera when ShutDown starts (a count, not a time).
    for (const int seen = successes.load(); successes.load() < seen + kPollers;) std::this_thread::yield();
    ASSERT_EQ(ShutDown(), RC_SUCCESS);
  }
  stop = true;
  // The pollers hold references to this function's locals, so they must have ended before it
  // returns.
  for (std::thread &poller : pollers) poller.join();
  // The success count needs no check of its own: each of the 40 rounds waits for four more, so the
  // loop cannot finish without at least 160.
  EXPECT_EQ(unexpected.load(), 0);
}

// With the debug severity every export's lines reach the log, each under the export's own name,
// also those written inside its frame; none is named after a lambda.
TEST(LifecycleBlackBox, EveryTraceLineNamesItsExport) {
  const std::string dir = ConfigFolder("names", {{"plogSeverity", "5"}});
  ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  Capabilities caps = Filled(sizeof(Capabilities));
  EXPECT_EQ(GetCapabilities(&caps), RC_SUCCESS);
  int32_t total = 0, handle = 0;
  EXPECT_EQ(GetAvailableCameras(&total), RC_SUCCESS);
  GetCameraHandle(0, &handle);  // whatever is attached: the lines are what counts here
  // With no camera attached the handle is still 0 and the call is refused, but its trace lines are
  // written all the same.
  SetCurrentCamera(handle);
  EXPECT_EQ(GetCurrentCamera(&handle), RC_SUCCESS);
  TriggerBoard_Initialize();
  EXPECT_EQ(TriggerBoard_ShutDown(), RC_SUCCESS);
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
  EXPECT_EQ(InitializeDevice(dir.c_str()), RC_SUCCESS);
  EXPECT_EQ(ShutDown(), RC_SUCCESS);

  const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The registry's lines keep their carriage returns (only line feeds are taken out).
  const std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [A-Z]{4,5} +\[\d+\] \[[A-Za-z_:]+@\d+\] [^\n]*)");
  for (const std::string &line : lines) {
    // The whole line must match, so a message with a line feed inside would leave a second piece
    // without a time stamp and fail. The layout ends in [^\n]* because a plain dot would not match
    // a carriage return.
    EXPECT_TRUE(std::regex_match(line, layout)) << line;
    EXPECT_EQ(line.find("operator()"), std::string::npos) << line;
  }
  struct Case {
    const char *function;
    const char *message;
  } cases[] = {
      {"Initialize", "Result: ui ret[ 20002 ]"},
      {"GetCapabilities", "Params: caps[ 0x"},
      {"GetCapabilities", "Result: ui ret[ 20002 ]"},
      {"GetAvailableCameras", "Params: totalCameras[ 0x"},
      {"GetAvailableCameras", "Result: ui ret[ 20002 ]  totalCameras[ "},
      {"GetCameraHandle", "Params: SystemIndex[ 0 ]  SystemHandle[ 0x"},
      {"SetCurrentCamera", "Params: Handle[ "},
      {"SetCurrentCamera", "Max Systems = 8"},
      {"SetCurrentCamera", "SystemHandle[7] = "},
      {"GetCurrentCamera", "Params: cameraHandle[ 0x"},
      {"TriggerBoard_Initialize", "Result: ui ret[ "},
      {"TriggerBoard_ShutDown", "TriggerBoardNum[ 0 ]"},
      {"TriggerBoard_ShutDown", "Result: ui ret[ 20002 ]"},
      {"ShutDown", "Clearing events..."},
      {"ShutDown", "Result: ui ret[ 20002 ]"},
      {"InitializeDevice", "Params: dir[ "},
      {"InitializeDevice", "Result: ui ret[ 20002 ]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << ": " << c.message);
    // Both delimiters are needed: "] [" keeps Initialize from matching TriggerBoard_Initialize,
    // and "@" keeps it from matching InitializeDevice.
    const std::string name = std::string("] [") + c.function + "@";
    bool found = false;
    for (const std::string &line : lines) {
      const size_t at = line.find(name);
      // The message must follow the name on the same line, so a text logged by another export does
      // not count.
      found = found || (at != std::string::npos && line.find(c.message, at) != std::string::npos);
    }
    EXPECT_TRUE(found) << log;
  }
}

}  // namespace

// A head whose timing file does not load cannot acquire: Initialize answers 20006 and shuts the
// camera down, unless "Debug" asks to keep it as far as it came.
TEST(LifecycleBlackBox, AMissingTimingFileFailsInitialize) {
  struct Case {
    const char *name;
    const char *debug;
    // What GetCapabilities answers after the failed Initialize, which tells whether the camera was
    // kept.
    uint32_t capabilities;
  };
  for (const Case c : {Case{"shut down", "0", RC_NOT_INITIALIZED}, Case{"kept with Debug", "1", RC_SUCCESS}}) {
    SCOPED_TRACE(c.name);
    const std::string dir =
        ConfigFolder(std::string("missing") + c.debug, {{"Debug", c.debug}}, {{"HellAD2B", "no_such_pattern.txt"}});
    EXPECT_EQ(Initialize(dir.c_str()), RC_LOAD_ERROR);
    Capabilities caps = Filled(sizeof(Capabilities));
    EXPECT_EQ(GetCapabilities(&caps), c.capabilities);
    const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
    const size_t line = log.find("head description update answered 3 (");
    ASSERT_NE(line, std::string::npos);
    // The configured name has no "_2B" in it, so this suffix can only come from the library's own
    // naming of the channel's file.
    EXPECT_NE(log.find("_2B.txt)", line), std::string::npos) << "the log names the channel's file";
    // Ends the camera kept by the Debug case. In the other case Initialize has already shut it
    // down, so the result differs and is not checked.
    ShutDown();
  }
}
