// The simulated GPIB library on its own: every call is kept in order with its board, address and
// text, and the status word's error bit is the test's to set.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "kvgpib_api.h"

namespace {

template <class F>
F Bind(void *handle, const char *name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

TEST(SimGpibLog, KeepsEveryCallInOrderPerBoardAndAddress) {
  void *h = dlopen(QPCAM_LIB_DIR "/libkvgpib.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto reset = Bind<void (*)()>(h, "kvsim_reset");
  auto send = Bind<void (*)(int32_t, uint16_t, const void *, int32_t, int32_t)>(h, "kv_Send");
  auto config = Bind<int32_t (*)(int32_t, int32_t, int32_t)>(h, "kv_ibconfig");
  auto receive = Bind<void (*)(int32_t, uint16_t, void *, int32_t, int32_t)>(h, "kv_Receive");
  auto status = Bind<int32_t (*)()>(h, "kv_getibsta");
  auto setStatus = Bind<void (*)(int32_t, int32_t)>(h, "kvsim_set_status");
  auto count = Bind<int32_t (*)()>(h, "kvsim_call_count");
  auto call = Bind<int32_t (*)(int32_t, KvSimCall *)>(h, "kvsim_call");
  ASSERT_TRUE(reset && send && config && receive && status && setStatus && count && call);
  reset();
  send(0, 5, "dt 5,1,1e-06", 12, 1);
  config(1, 3, 11);
  send(1, 7, "ES", 2, 1);
  char reply[10];
  receive(1, 7, reply, 10, 0x100);
  ASSERT_EQ(count(), 4);
  KvSimCall c{};
  ASSERT_EQ(call(0, &c), 12);
  EXPECT_STREQ(c.name, "kv_Send");
  EXPECT_EQ(c.board, 0);
  EXPECT_EQ(c.address, 5);
  EXPECT_STREQ(c.text, "dt 5,1,1e-06");
  ASSERT_EQ(call(1, &c), 0);
  EXPECT_STREQ(c.name, "kv_ibconfig");
  EXPECT_EQ(c.value, 3 * 65536 + 11);
  ASSERT_EQ(call(2, &c), 2);
  EXPECT_EQ(c.board, 1);
  EXPECT_EQ(c.address, 7);
  ASSERT_EQ(call(3, &c), 0);
  EXPECT_STREQ(c.name, "kv_Receive");
  EXPECT_EQ(c.value, 10);
  EXPECT_EQ(call(4, &c), -1);
  setStatus(KVGPIB_ERR, 6);
  EXPECT_EQ(status() & KVGPIB_ERR, KVGPIB_ERR);
  reset();
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(status(), 0);
  // Left loaded: the simulated library keeps its log for the life of the process.
}

}  // namespace
