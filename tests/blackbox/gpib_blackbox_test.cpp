// The GPIB exports as a host meets them, on the simulated GPIB library: argument checks, what
// reaches the instrument, the library's error number, empty texts and a reply that fills the
// buffer, and the calls while no camera controller holds the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::ReadFile;
using blackbox::TempFolder;

class GpibBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded first from the build, so that the library's search by bare name finds it.
    gpib_ = dlopen(QPCAM_LIB_DIR "/libkvgpib.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(gpib_, nullptr) << dlerror();
    reset_ = reinterpret_cast<void (*)()>(dlsym(gpib_, "kvsim_reset"));
    setReply_ = reinterpret_cast<void (*)(const char *, int32_t)>(dlsym(gpib_, "kvsim_set_reply"));
    setStatus_ = reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(gpib_, "kvsim_set_status"));
    lastSent_ = reinterpret_cast<int32_t (*)(char *, int32_t)>(dlsym(gpib_, "kvsim_last_sent"));
    count_ = reinterpret_cast<int32_t (*)(const char *)>(dlsym(gpib_, "kvsim_count"));
    ASSERT_TRUE(reset_ && setReply_ && setStatus_ && lastSent_ && count_);
    reset_();
  }
  void TearDown() override { ShutDown(); }
  std::string Sent() {
    char text[256] = {};
    const int32_t n = lastSent_(text, sizeof text);
    return std::string(text, size_t(std::max(0, std::min<int32_t>(n, sizeof text))));
  }
  void *gpib_ = nullptr;
  void (*reset_)() = nullptr;
  void (*setReply_)(const char *, int32_t) = nullptr;
  void (*setStatus_)(int32_t, int32_t) = nullptr;
  int32_t (*lastSent_)(char *, int32_t) = nullptr;
  int32_t (*count_)(const char *) = nullptr;
};

TEST_F(GpibBlackBox, WithoutAControllerNothingIsSentAndAWarningIsLogged) {
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(GPIBSend(0, 5, "*RST"), RC_SUCCESS);
  EXPECT_EQ(GPIBReceive(0, 5, buffer, sizeof buffer), RC_SUCCESS);
  EXPECT_STREQ(buffer, "") << "the buffer holds an empty text";
  EXPECT_EQ(count_("kv_Send"), 0);
  EXPECT_EQ(count_("kv_Receive"), 0);
  const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  EXPECT_NE(log.find("no GPIB library"), std::string::npos);
  EXPECT_EQ(GPIBSend(0, 5, nullptr), RC_P3_INVALID);
  EXPECT_EQ(GPIBReceive(0, 5, nullptr, 8), RC_P3_INVALID);
}

TEST_F(GpibBlackBox, TextsReachTheInstrumentAndErrorsAreTheLibrarys) {
  ASSERT_EQ(Initialize(ConfigFolder("gpib", {{"plogSeverity", "5"}}).c_str()), RC_SUCCESS);
  const struct {
    const char *text;
    int32_t status, error;
    uint32_t ret;
    const char *sent;
  } sends[] = {
      {"*IDN?", 0, 0, RC_SUCCESS, "*IDN?"},
      {"", 0, 0, RC_SUCCESS, ""},
      {"DLY 5", 0x8000, 6, 6, "DLY 5"},
      {"DLY 6", 0x0100, 6, RC_SUCCESS, "DLY 6"},
  };
  for (const auto &s : sends) {
    setStatus_(s.status, s.error);
    EXPECT_EQ(GPIBSend(0, 5, s.text), s.ret) << s.text;
    EXPECT_EQ(Sent(), s.sent) << s.text;
  }
  EXPECT_EQ(GPIBSend(0, 5, nullptr), RC_P3_INVALID);
  EXPECT_EQ(count_("kv_Send"), 4) << "a null text sends nothing";

  setStatus_(0, 0);
  const struct {
    const char *reply;
    int32_t reported;
    int32_t size;
    const char *received;
  } receives[] = {
      {"KV,DG,1", -1, 32, "KV,DG,1"},
      {"", 0, 32, ""},
      {"0123456789", -1, 8, "0123456"},  // a full buffer keeps its terminator
      {"01", 40, 8, "01xxxxx"},          // an overstated count is cut to the buffer
  };
  for (const auto &r : receives) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    setReply_(r.reply, r.reported);
    EXPECT_EQ(GPIBReceive(0, 5, buffer, r.size), RC_SUCCESS) << r.reply;
    ASSERT_NE(std::memchr(buffer, '\0', size_t(r.size)), nullptr) << r.reply;
    EXPECT_STREQ(buffer, r.received) << r.reply;
    if (r.size < int32_t(sizeof buffer)) EXPECT_EQ(buffer[r.size], 'x') << "nothing beyond the buffer";
  }
  setStatus_(0x8000, 2);
  char buffer[8];
  EXPECT_EQ(GPIBReceive(0, 5, buffer, sizeof buffer), 2u);
  // The result trace shows only what arrived.
  const std::string log = ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  EXPECT_NE(log.find("text[ 0123456 ]"), std::string::npos);
  EXPECT_NE(log.find("text[  ]"), std::string::npos);
}

}  // namespace
