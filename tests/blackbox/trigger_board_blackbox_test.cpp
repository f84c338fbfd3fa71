// The USB trigger board through the exports, on simulated boards of the libusb 0.1 front end: the
// handles and the current trigger, the serial number and vendor requests with their faults, the
// board list across replugs, forced pulse series on the board's edge record, and two processes
// claiming one board.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::TempFolder;

struct SimControl {
  SimControl() {
    handle = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW);
    reload = reinterpret_cast<int (*)()>(dlsym(handle, "qpcam_sim_reload"));
    set = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(handle, "qpcam_sim_set"));
    get = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(handle, "qpcam_sim_get"));
    edge = reinterpret_cast<int64_t (*)(int, uint32_t, int *, int64_t *)>(dlsym(handle, "qpcam_sim_trigger_edge"));
    i2c = reinterpret_cast<int64_t (*)(int, uint32_t, uint8_t *, uint8_t *)>(dlsym(handle, "qpcam_sim_trigger_i2c"));
    trace = reinterpret_cast<int (*)(int, uint32_t, void *)>(dlsym(handle, "qpcam_sim_trace"));
  }
  bool ready() const { return reload && set && get && edge && i2c && trace; }
  // The request of trace entry i (its second byte of the record).
  int TraceRequest(int head, uint32_t i) {
    struct {
      uint8_t requestType, request;
      uint16_t value, index;
      uint32_t length;
      int32_t result;
    } entry{};
    return trace(head, i, &entry) == 0 ? entry.request : -1;
  }
  void *handle = nullptr;
  int (*reload)() = nullptr;
  int (*set)(int, const char *, int64_t) = nullptr;
  int64_t (*get)(int, const char *) = nullptr;
  int64_t (*edge)(int, uint32_t, int *, int64_t *) = nullptr;
  int64_t (*i2c)(int, uint32_t, uint8_t *, uint8_t *) = nullptr;
  int (*trace)(int, uint32_t, void *) = nullptr;
};

// Boards 1.. of the simulated bus (head indices 0..), with their device numbers; extra lines go
// to every board section.
std::string BoardIni(const std::vector<int> &numbers, const std::string &extra = "") {
  std::string ini = "[Simulator]\nCameras = 0\nTriggerBoards = " + std::to_string(numbers.size()) + "\n";
  for (size_t i = 0; i < numbers.size(); ++i) {
    ini += "[TriggerBoard" + std::to_string(i + 1) + "]\nDeviceNumber = " + std::to_string(numbers[i]) +
           "\nSerial = 4660\n" + extra;
  }
  return ini;
}

class TriggerBoardBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << dlerror();
    setenv("QPCAM_LIBUSB", QPCAM_LIB_DIR "/libusb-sim.so", 1);
  }
  void TearDown() override {
    for (int32_t index = 0; index < 8; ++index) Select(index) && TriggerBoard_ShutDown();
  }
  void Load(const std::string &ini) {
    const std::string path = TempFolder() + "trigger_sim.ini";
    std::ofstream(path) << ini;
    setenv("QPCAM_SIM_CONFIG", path.c_str(), 1);
    sim_.reload();
  }
  // Makes trigger index current through its handle; false when it has none.
  bool Select(int32_t index) {
    int32_t handle = 0;
    return TriggerBoard_GetTriggerHandle(index, &handle) == RC_SUCCESS &&
           TriggerBoard_SetCurrentTrigger(handle) == RC_SUCCESS;
  }
  // Waits (bounded) until the current board's series ended.
  bool WaitAllFired(int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 2) {
      uint8_t fired = 0;
      if (TriggerBoard_GetAllTriggersFired(&fired) == RC_SUCCESS && fired) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  int32_t Fired() {
    int32_t n = -1;
    TriggerBoard_GetNumberTriggersFired(&n);
    return n;
  }
  SimControl sim_;
};

TEST_F(TriggerBoardBlackBox, HandlesSelectionAndTheNotInitialisedBoard) {
  // Nine boards: eight of their own sections and one more as a camera section.
  std::string ini = BoardIni({10, 11, 12, 13, 14, 15, 16, 17});
  ini.replace(ini.find("Cameras = 0"), 11, "Cameras = 1");
  ini += "[Camera1]\nProductID = 4607\n";
  Load(ini);
  enum Op { kCount, kHandle, kSelect, kCurrent };
  const struct {
    Op op;
    int32_t arg;
    uint32_t ret;
    int32_t out;
    const char *why;
  } steps[] = {
      {kCount, 0, RC_SUCCESS, 9, "nine boards"},
      {kCurrent, 0, RC_SUCCESS, 0, "no handle given out yet"},
      {kSelect, 0, RC_P1_INVALID, 0, "0 is no handle, though indices without one hold it"},
      {kHandle, 0, RC_SUCCESS, 1001, "index + 1001"},
      {kHandle, 0, RC_SUCCESS, 1001, "asked again: the same"},
      {kHandle, 7, RC_SUCCESS, 1008, "the last of the table"},
      {kHandle, 8, RC_P1_INVALID, -7, "a ninth board has no place in the table"},
      {kHandle, -1, RC_P1_INVALID, -7, ""},
      {kSelect, 999, RC_P1_INVALID, 0, "unknown handle"},
      {kCurrent, 0, RC_SUCCESS, 1001, "the selection stayed"},
      {kSelect, 1008, RC_SUCCESS, 0, ""},
      {kCurrent, 0, RC_SUCCESS, 1008, ""},
  };
  for (const auto &s : steps) {
    int32_t out = -7;
    uint32_t ret = 0;
    switch (s.op) {
      case kCount: ret = TriggerBoard_GetAvailableTriggers(&out); break;
      case kHandle: ret = TriggerBoard_GetTriggerHandle(s.arg, &out); break;
      case kSelect: ret = TriggerBoard_SetCurrentTrigger(s.arg); break;
      case kCurrent: ret = TriggerBoard_GetCurrentTrigger(&out); break;
    }
    EXPECT_EQ(ret, s.ret) << s.why;
    if (s.op != kSelect) {
      EXPECT_EQ(out, s.out) << s.why;
    }
  }
  // Nothing is initialised: every board export answers 20075 before its argument checks.
  uint8_t flag = 0;
  int32_t number = 0;
  uint8_t buffer[4] = {};
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(-1, 1, 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_GetAllTriggersFired(nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_GetAllTriggersFired(&flag), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_GetNumberTriggersFired(&number), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_VendorRequest(178, 0, 81, 4, 1, buffer), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_SetSerialNumber(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_GetSerialNumber(&number), RC_NOT_INITIALIZED);
  EXPECT_EQ(TriggerBoard_I2CWrite(80, 1, 2), RC_NOT_INITIALIZED);
  // Null places.
  EXPECT_EQ(TriggerBoard_GetAvailableTriggers(nullptr), RC_P1_INVALID);
  EXPECT_EQ(TriggerBoard_GetTriggerHandle(0, nullptr), RC_P2_INVALID);
  EXPECT_EQ(TriggerBoard_GetCurrentTrigger(nullptr), RC_P1_INVALID);
}

TEST_F(TriggerBoardBlackBox, SerialNumberVendorRequestsAndI2C) {
  Load(BoardIni({20}));
  int32_t handle = 0;
  EXPECT_EQ(TriggerBoard_GetTriggerHandle(1, &handle), RC_P1_INVALID) << "one board: index 1 has no handle";
  ASSERT_TRUE(Select(0));
  ASSERT_EQ(TriggerBoard_Initialize(), RC_SUCCESS);
  int32_t number = 0;
  EXPECT_EQ(TriggerBoard_GetSerialNumber(&number), RC_SUCCESS);
  EXPECT_EQ(number, 4660) << "bytes 5 and 6 are 0x12 and 0x34";
  EXPECT_EQ(TriggerBoard_GetSerialNumber(nullptr), RC_P1_INVALID);

  EXPECT_EQ(TriggerBoard_SetSerialNumber(48879), RC_SUCCESS);
  EXPECT_EQ(sim_.get(0, "Serial"), 48879);
  EXPECT_EQ(sim_.get(0, "BlockWrites"), 1);
  EXPECT_EQ(sim_.get(0, "Unlocked"), 0) << "locked again after the write";
  EXPECT_EQ(TriggerBoard_GetSerialNumber(&number), RC_SUCCESS);
  EXPECT_EQ(number, 48879);

  // Numbers the block cannot hold are refused before any transfer.
  for (int32_t bad : {-1, 65536}) {
    const int64_t before = sim_.get(0, "TraceCount");
    EXPECT_EQ(TriggerBoard_SetSerialNumber(bad), RC_P1_INVALID) << bad;
    EXPECT_EQ(sim_.get(0, "TraceCount"), before) << bad;
  }

  // A failed transfer ends the sequence there: nothing after it reaches the board.
  const struct {
    int failAt;
    std::vector<int> requests;  // what the board saw
    int64_t serial;
    const char *why;
  } faults[] = {
      {1, {178}, 48879, "the block could not be read: nothing is written over it"},
      {2, {178, 193}, 48879, "the unlock failed"},
      {3, {178, 193, 178}, 48879, "the write failed: no lock follows"},
  };
  for (const auto &f : faults) {
    sim_.set(0, "FailTransfer", f.failAt);
    const int64_t before = sim_.get(0, "TraceCount");
    EXPECT_EQ(TriggerBoard_SetSerialNumber(7), RC_DEVICE_NOT_OPEN) << f.why;
    ASSERT_EQ(sim_.get(0, "TraceCount") - before, int64_t(f.requests.size())) << f.why;
    for (size_t i = 0; i < f.requests.size(); ++i) {
      EXPECT_EQ(sim_.TraceRequest(0, uint32_t(before + i)), f.requests[i]) << f.why;
    }
    EXPECT_EQ(sim_.get(0, "Serial"), f.serial) << f.why;
    sim_.set(0, "FailTransfer", 0);
  }
  sim_.set(0, "FailTransfer", 1);
  EXPECT_EQ(TriggerBoard_GetSerialNumber(&number), RC_DEVICE_NOT_OPEN) << "an unread block is no number";

  // Vendor requests: the time-out follows the length; the host's buffer is checked first.
  std::vector<uint8_t> big(65536);
  const struct {
    int32_t length;
    uint8_t direction;
    bool buffer;
    uint32_t ret;
    int64_t timeoutMs;  // -1: no transfer
  } requests[] = {
      {2000, 1, true, RC_DEVICE_NOT_OPEN, 2000},  // the board stalls request 200
      {4096, 1, true, RC_DEVICE_NOT_OPEN, 20000},
      {2001, 0, true, RC_DEVICE_NOT_OPEN, 20000},
      {65536, 1, true, RC_P4_INVALID, -1},
      {-1, 1, true, RC_P4_INVALID, -1},
      {16, 2, true, RC_P5_INVALID, -1},
      {16, 1, false, RC_P6_INVALID, -1},
      {0, 0, false, RC_DEVICE_NOT_OPEN, 2000},
  };
  for (const auto &r : requests) {
    const int64_t before = sim_.get(0, "TraceCount");
    EXPECT_EQ(TriggerBoard_VendorRequest(200, 0, 0, r.length, r.direction, r.buffer ? big.data() : nullptr), r.ret)
        << r.length;
    if (r.timeoutMs < 0) {
      EXPECT_EQ(sim_.get(0, "TraceCount"), before) << r.length;
    } else {
      EXPECT_EQ(sim_.get(0, "TraceCount"), before + 1) << r.length;
      EXPECT_EQ(sim_.get(0, "TimeoutMs"), r.timeoutMs) << r.length;
    }
  }
  uint8_t block[32] = {};
  EXPECT_EQ(TriggerBoard_VendorRequest(178, 0, 81, 32, 1, block), RC_SUCCESS);
  EXPECT_EQ(block[5] * 256 + block[6], 48879);

  // I2C writes answer 0 once sent, also when the transfer failed.
  EXPECT_EQ(TriggerBoard_I2CWrite(0x50, 3, 4), 0u);
  uint8_t address = 0, bytes[2] = {};
  ASSERT_EQ(sim_.i2c(0, 0, &address, bytes), 1);
  EXPECT_EQ(address, 0x50);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 4);
  sim_.set(0, "FailTransfer", 1);
  EXPECT_EQ(TriggerBoard_I2CWrite(0x50, 5, 6), 0u);
  EXPECT_EQ(sim_.i2c(0, 0, nullptr, nullptr), 1);
}

// The board list is refreshed whenever a board is opened: a board keeps its id while its device
// number stays, also across a replug; a board that was away during a refresh comes back as a new
// board, and the device that held the old id answers no more.
TEST_F(TriggerBoardBlackBox, RefreshesKeepOrLoseABoardByItsDeviceNumber) {
  Load(BoardIni({30, 31}));
  ASSERT_TRUE(Select(0));
  ASSERT_EQ(TriggerBoard_Initialize(), RC_SUCCESS);
  uint8_t byte[32] = {};
  auto request = [&](int32_t index) {
    EXPECT_TRUE(Select(index));
    return TriggerBoard_VendorRequest(178, 0, 81, 32, 1, byte);
  };
  const struct {
    const char *step;
    uint32_t board0;  // a request on trigger index 0
    int64_t head0Requests;  // requests board 0 has seen so far
  } expected[] = {
      {"opened", RC_SUCCESS, 1},
      {"replugged with the same number, then another board opened", RC_SUCCESS, 2},
      {"away while a board was opened", RC_DEVICE_NOT_OPEN, 2},
  };
  EXPECT_EQ(request(0), expected[0].board0) << expected[0].step;
  EXPECT_EQ(sim_.get(0, "TraceCount"), expected[0].head0Requests);

  sim_.set(0, "Plugged", 0);
  sim_.set(0, "Plugged", 1);
  ASSERT_TRUE(Select(1));
  EXPECT_EQ(TriggerBoard_Initialize(), RC_SUCCESS);
  EXPECT_EQ(request(0), expected[1].board0) << expected[1].step;
  EXPECT_EQ(sim_.get(0, "TraceCount"), expected[1].head0Requests) << expected[1].step;
  EXPECT_EQ(request(1), RC_SUCCESS) << "the second board";
  TriggerBoard_ShutDown();

  // Index 1 stays current while the first board is away and the second is opened again.
  sim_.set(0, "Plugged", 0);
  EXPECT_EQ(TriggerBoard_Initialize(), RC_SUCCESS) << "the registry still lists the second board";
  EXPECT_EQ(TriggerBoard_VendorRequest(178, 0, 81, 32, 1, byte), RC_DEVICE_NOT_OPEN)
      << "one board left: index 1 could not be opened";
  sim_.set(0, "DeviceNumber", 40);
  sim_.set(0, "Plugged", 1);
  EXPECT_EQ(request(0), expected[2].board0) << expected[2].step;
  EXPECT_EQ(sim_.get(0, "TraceCount"), expected[2].head0Requests) << expected[2].step;
  int32_t count = 0;
  EXPECT_EQ(TriggerBoard_GetAvailableTriggers(&count), RC_SUCCESS);
  EXPECT_EQ(count, 2) << "both boards are on the bus again";
}

TEST_F(TriggerBoardBlackBox, ForcedSeriesOnTheEdgeRecord) {
  Load(BoardIni({50}));
  ASSERT_TRUE(Select(0));
  ASSERT_EQ(TriggerBoard_Initialize(), RC_SUCCESS);

  // A series of 5 pulses of 1 ms every 2 ms: it starts with 0, not 20002.
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(5, 2, 1), 0u);
  ASSERT_TRUE(WaitAllFired());
  EXPECT_EQ(Fired(), 5);
  int64_t n = sim_.edge(0, 0, nullptr, nullptr);
  ASSERT_EQ(n, 10);
  std::vector<int64_t> times(static_cast<size_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    int asserted = -1;
    sim_.edge(0, i, &asserted, &times[i]);
    EXPECT_EQ(asserted, i % 2 == 0 ? 1 : 0) << "edges alternate, asserted first";
  }
  // The library's clock counts whole microseconds: a wait may end up to 1 us early in nanoseconds.
  constexpr int64_t kClockStep = 1'000;
  for (uint32_t p = 0; p < 5; ++p) {
    EXPECT_GE(times[2 * p + 1] - times[2 * p], 300'000 - kClockStep) << "a pulse lasts its width less 0.7 ms";
    if (p > 0) {
      EXPECT_GE(times[2 * p] - times[2 * p - 1], 2'000'000 - kClockStep) << "pulses follow the interval";
    }
  }

  // A negative count starts nothing and leaves the flag.
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(-1, 1, 1), RC_P1_INVALID);
  uint8_t fired = 0;
  EXPECT_EQ(TriggerBoard_GetAllTriggersFired(&fired), RC_SUCCESS);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(sim_.get(0, "TriggerEdges"), 10);

  // Count 0 runs until the next start, which stops it and counts from 0 again.
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(0, 0, 0), 0u);
  for (int waited = 0; Fired() < 3 && waited < 5000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(TriggerBoard_GetAllTriggersFired(&fired), RC_SUCCESS);
  EXPECT_EQ(fired, 0) << "still running";
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(2, 1, 0), 0u);
  ASSERT_TRUE(WaitAllFired());
  EXPECT_EQ(Fired(), 2);
  EXPECT_EQ(sim_.get(0, "TriggerLevel"), 0) << "the output is released";

  // Faults end the series at the first failed transfer; only pulses that went out count.
  const struct {
    int64_t failAt;
    int32_t fired;
    int64_t level;  // the output afterwards
    const char *why;
  } faults[] = {
      {1, 0, 0, "the first assert"},
      {4, 1, 1, "the second pulse's release: the output stays asserted"},
  };
  for (const auto &f : faults) {
    sim_.set(0, "FailTransfer", f.failAt);
    EXPECT_EQ(TriggerBoard_ForceExtTrigger(5, 1, 1), 0u) << f.why;
    ASSERT_TRUE(WaitAllFired()) << f.why;
    EXPECT_EQ(Fired(), f.fired) << f.why;
    EXPECT_EQ(sim_.get(0, "TriggerLevel"), f.level) << f.why;
  }
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(1, 0, 0), 0u);
  ASSERT_TRUE(WaitAllFired());
  ASSERT_EQ(sim_.get(0, "TriggerLevel"), 0);
  // Unplugged mid-series, right after the third pulse's assert.
  sim_.set(0, "UnplugAfterEdges", sim_.get(0, "TriggerEdges") + 5);
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(10, 1, 1), 0u);
  ASSERT_TRUE(WaitAllFired());
  EXPECT_EQ(Fired(), 2);
  EXPECT_EQ(sim_.get(0, "Present"), 0);
}

TEST_F(TriggerBoardBlackBox, ShutDownStopsAnEndlessSeries) {
  Load(BoardIni({60}));
  ASSERT_TRUE(Select(0));
  ASSERT_EQ(TriggerBoard_Initialize(), RC_SUCCESS);
  EXPECT_EQ(TriggerBoard_ForceExtTrigger(0, 1, 1), 0u);
  for (int waited = 0; Fired() < 2 && waited < 5000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(TriggerBoard_ShutDown(), RC_SUCCESS);
  const int64_t edges = sim_.get(0, "TriggerEdges");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sim_.get(0, "TriggerEdges"), edges) << "no pulse after the shut-down";
  EXPECT_EQ(edges % 2, 0) << "the last pulse was released";
  EXPECT_EQ(TriggerBoard_GetNumberTriggersFired(nullptr), RC_NOT_INITIALIZED);
}

TEST_F(TriggerBoardBlackBox, AnotherProcessHoldsTheBoard) {
  Load(BoardIni({70}));
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("trigger_board_holder_helper", {}));
  ASSERT_EQ(holder.ReadLine(30000), "20002");
  ASSERT_TRUE(Select(0));
  EXPECT_EQ(TriggerBoard_Initialize(), RC_NOT_AVAILABLE);
  uint8_t fired = 0;
  EXPECT_EQ(TriggerBoard_GetAllTriggersFired(&fired), RC_NOT_INITIALIZED) << "nothing was opened";
  holder.WriteLine("release");
  EXPECT_EQ(holder.ReadLine(30000), "20002");
  EXPECT_EQ(holder.Wait(30000), 0);
  EXPECT_EQ(TriggerBoard_Initialize(), RC_SUCCESS) << "free once the other process let go";
  EXPECT_EQ(TriggerBoard_GetAllTriggersFired(&fired), RC_SUCCESS);
}

}  // namespace
