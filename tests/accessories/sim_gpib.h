// The simulated GPIB library loaded from the build, first, so that the library's search by name
// finds it; with its instrument controls and its log of calls.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kvgpib_api.h"

namespace qpcam::testing {

struct SimGpib {
  SimGpib() {
    handle = dlopen(QPCAM_LIB_DIR "/libkvgpib.so", RTLD_NOW | RTLD_GLOBAL);
    reset = reinterpret_cast<void (*)()>(dlsym(handle, "kvsim_reset"));
    setReply = reinterpret_cast<void (*)(const char *, int32_t)>(dlsym(handle, "kvsim_set_reply"));
    setStatus = reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(handle, "kvsim_set_status"));
    lastSent = reinterpret_cast<int32_t (*)(char *, int32_t)>(dlsym(handle, "kvsim_last_sent"));
    count = reinterpret_cast<int32_t (*)(const char *)>(dlsym(handle, "kvsim_count"));
    remote = reinterpret_cast<int32_t (*)(uint16_t *, int32_t)>(dlsym(handle, "kvsim_remote_list"));
    callCount = reinterpret_cast<int32_t (*)()>(dlsym(handle, "kvsim_call_count"));
    call = reinterpret_cast<int32_t (*)(int32_t, KvSimCall *)>(dlsym(handle, "kvsim_call"));
    if (reset) reset();
  }
  std::string Sent() {
    char text[256] = {};
    const int32_t n = lastSent(text, sizeof text);
    return std::string(text, size_t(std::min<int32_t>(n, sizeof text)));
  }
  // Every call since the last reset, oldest first.
  std::vector<KvSimCall> Calls() {
    std::vector<KvSimCall> calls;
    calls.resize(static_cast<size_t>(callCount()));
    for (size_t i = 0; i < calls.size(); ++i) call(int32_t(i), &calls[i]);
    return calls;
  }
  // The texts kv_Send carried, in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const KvSimCall &c : Calls())
      if (std::string(c.name) == "kv_Send") texts.emplace_back(c.text);
    return texts;
  }
  void *handle = nullptr;
  void (*reset)() = nullptr;
  void (*setReply)(const char *, int32_t) = nullptr;
  void (*setStatus)(int32_t, int32_t) = nullptr;
  int32_t (*lastSent)(char *, int32_t) = nullptr;
  int32_t (*count)(const char *) = nullptr;
  int32_t (*remote)(uint16_t *, int32_t) = nullptr;
  int32_t (*callCount)() = nullptr;
  int32_t (*call)(int32_t, KvSimCall *) = nullptr;
};

}  // namespace qpcam::testing
