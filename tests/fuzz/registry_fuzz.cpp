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
#include "../core/registry_test_devices.h"

namespace {

using namespace qpcam;

// The simulator serves two USB heads (cameras 0 and 1 are USB devices 0 and 1, a later USB index
// has none), camera indices from 2 on are PCI cards 0, 1, ..., and this build has no trigger board.
struct Registry {
  Registry() {
    // A segment of this process's own, removed at exit.
    if (!std::getenv("QPCAM_IPC_SUFFIX")) setenv("QPCAM_IPC_SUFFIX", ("_fuzz" + std::to_string(getpid())).c_str(), 1);
    map = TSharedSystemsMap::Create();
    raw = platform::NamedSharedMemory::CreateOrOpen("qpcam32d0", kSharedSystemsMapSize);
    if (!map || !raw) std::abort();
    std::atexit([] { platform::NamedSharedMemory::Unlink("qpcam32d0"); });
    devices = std::make_unique<registry_test::SimulatedDevices>(QPCAM_LIB_DIR, 2);
    if (CameraTable().UsbHeadCount.load() != 2) std::abort();
  }
  std::unique_ptr<registry_test::SimulatedDevices> devices;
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
  } devices[] = {{'U', 0}, {'U', 1}, {'U', 5}, {'P', 2}, {'P', 3}, {'T', 0}, {'T', 1}, {'X', 0}};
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
