// The registry of open cameras over a text that other processes left: the input is the 484 bytes of
// the shared segment (a line count, then the text; shorter inputs are zero-filled). Every query,
// claim and release runs on it, and a claim made on a free device must be seen as this process's
// until it is released.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/camera_table.h"
#include "core/shared_systems_map.h"
#include "fuzz_support.h"
#include "platform/shared_memory.h"
#include "qpcam/qpcam.h"

namespace {

using namespace qpcam;

// Camera i is USB device 10 + i (camera 1 has none), trigger board i is device 20 + i, camera
// indices from 2 on are PCI cards 0, 1, ...
int32_t UsbDevice(uint32_t index) { return index == 1 ? -1 : int32_t(index) + 10; }
int32_t TriggerDevice(uint32_t index) { return int32_t(index) + 20; }

struct Registry {
  Registry() {
    // A segment of this process's own, removed at exit.
    if (!std::getenv("QPCAM_IPC_SUFFIX")) setenv("QPCAM_IPC_SUFFIX", ("_fuzz" + std::to_string(getpid())).c_str(), 1);
    map = TSharedSystemsMap::Create();
    raw = platform::NamedSharedMemory::CreateOrOpen("qpcam32d0", kSharedSystemsMapSize);
    if (!map || !raw) std::abort();
    std::atexit([] { platform::NamedSharedMemory::Unlink("qpcam32d0"); });
    CameraTable().UsbHeadCount = 2;
    RegistrySeams().usbDeviceId = UsbDevice;
    RegistrySeams().triggerDeviceNumber = TriggerDevice;
  }
  std::unique_ptr<TSharedSystemsMap> map;
  std::unique_ptr<platform::NamedSharedMemory> raw;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Registry registry;
  TSharedSystemsMap &map = *registry.map;
  auto load = [&] {
    unsigned char *bytes = static_cast<unsigned char *>(registry.raw->data());
    std::memset(bytes, 0, kSharedSystemsMapSize);
    if (size) std::memcpy(bytes, data, std::min(size, kSharedSystemsMapSize));
  };

  const struct {
    char kind;
    uint32_t index;
  } devices[] = {{'U', 0}, {'U', 2}, {'P', 2}, {'P', 3}, {'T', 0}, {'T', 1}, {'X', 0}};
  for (const auto &d : devices) {
    load();
    int owner = -1;
    const uint32_t before = map.IsSystemAvailable(d.kind, d.index, &owner);
    const bool free = before == RC_SUCCESS && owner == 0;
    const int added = map.AddSystemToSharedMemory(d.kind, d.index);
    FUZZ_CHECK(map.Text().size() < kSharedSystemsTextSize);
    if (added == 0 && free) {
      FUZZ_CHECK(map.IsSystemAvailable(d.kind, d.index, &owner) == RC_SUCCESS && owner == 1);
      FUZZ_CHECK(map.RemoveSystemFromSharedMemory(d.kind, d.index) == 0);
      FUZZ_CHECK(map.IsSystemAvailable(d.kind, d.index, &owner) == RC_SUCCESS && owner == 0);
    } else {
      map.RemoveSystemFromSharedMemory(d.kind, d.index);
    }
    map.LineCount();
  }
  load();
  map.RemoveMySystemsFromSharedMemory();
  load();
  map.RemoveDeadProcessLines();
  FUZZ_CHECK(map.Text().size() < kSharedSystemsTextSize);
  return 0;
}
