// A host process that returns from main while its other threads are inside exports, so that the
// library's unload runs under them. Arguments: the configuration folder and what the threads do:
//   lifecycle     one thread loops Initialize / ShutDown of the current camera
//   capabilities  that thread and three more that poll GetCapabilities
//   identity      that thread and three more that read the head's identity and versions and set
//                 the message window
// Exits 0 unless an export crashed the process; 3 when one answered what a host could not expect,
// 4 when GetCapabilities reported another camera than the configuration's demo camera.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "qpcam/qpcam.h"

namespace {

// argv's text: unlike a static string it is not destroyed while exit() runs.
const char *g_dir = nullptr;
std::atomic<int> g_rounds{0};
constexpr int kPollers = 3;

bool Expected(uint32_t ret) {
  // RC_NOT_INITIALIZED is what an export answers once the library is unloading.
  return ret == RC_SUCCESS || ret == RC_NOT_INITIALIZED;
}

// Also after main has returned: the exit code is the only report left then.
void Note(const char *what, uint32_t ret) {
  if (Expected(ret)) return;
  std::fprintf(stderr, "%s answered %u\n", what, ret);
  std::_Exit(3);
}

void LifecycleLoop() {
  for (;;) {
    Note("Initialize", Initialize(g_dir));
    Note("ShutDown", ShutDown());
    g_rounds.fetch_add(1);
  }
}

void CapabilitiesLoop() {
  for (;;) {
    Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    const uint32_t ret = GetCapabilities(&caps);
    Note("GetCapabilities", ret);
    // What a freed or half-built record would not give: the shipped demo camera's type.
    if (ret == RC_SUCCESS && caps.CameraType != 8) {
      std::fprintf(stderr, "GetCapabilities reported camera type %u\n", caps.CameraType);
      std::_Exit(4);
    }
    std::this_thread::yield();  // the lock is not fair: leave the lifecycle thread its turn
  }
}

void IdentityLoop() {
  for (;;) {
    int32_t serial = 0;
    Note("GetCameraSerialNumber", GetCameraSerialNumber(&serial));
    char model[49] = {};
    Note("GetHeadModel", GetHeadModel(model));
    char version[64] = {};
    const uint32_t ret = GetVersionInfo(QPCAM_VERSION_DRIVER, version, sizeof version);
    // A camera caught while it initialises, or whose driver gives no version, answers so.
    if (ret != RC_CAMERA_ERROR_STATE && ret != RC_NOT_AVAILABLE) Note("GetVersionInfo", ret);
    Note("SetMessageWindow", SetMessageWindow(nullptr));
    std::this_thread::yield();
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  g_dir = argv[1];
  const std::string mode = argv[2];
  if (mode != "lifecycle" && mode != "capabilities" && mode != "identity") return 2;
  for (int i = 0; mode != "lifecycle" && i < kPollers; ++i)
    std::thread(mode == "capabilities" ? CapabilitiesLoop : IdentityLoop).detach();
  std::thread(LifecycleLoop).detach();
  // Return while the threads are busy, once every export has run.
  while (g_rounds.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
