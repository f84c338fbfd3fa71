// The controller firmware loaders over a firmware file that is the input: the Intel HEX and FX3
// image parsers, then DeviceUSB::LoadFile sending it to a simulated bare FX2 and to a simulated FX3
// boot loader (the heads are rebuilt for every input). Waits run on a virtual clock.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"
#include "transport/firmware_image.h"
#include "transport/usb_settings.h"

namespace {

using namespace qpcam;

struct SimulatedHeads {
  SimulatedHeads() : clockScope(&clock) {
    const std::string simIni = qpcam_fuzz::ScratchPath("simulator.ini");
    qpcam_fuzz::WriteFile(simIni, "[Simulator]\nCameras = 2\n[Camera1]\nProductID = 5\nBoot = FX2\n"
                                  "[Camera2]\nProductID = 5\nBoot = FX3\n");
    setenv("QPCAM_SIM_CONFIG", simIni.c_str(), 1);
    // TryDir: the file on disk is loaded, not the archive's copy. The smallest frame buffer keeps the
    // two devices of every input cheap to build.
    qpcam_fuzz::WriteFile(detectorIni, "[System]\nTryDir=1\nCircularBufferSize=5\n");
    void *sim = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL);
    reload = sim ? reinterpret_cast<int (*)()>(dlsym(sim, "qpcam_sim_reload")) : nullptr;
    if (!reload) std::abort();
    UsbLibraryLocations where;
    where.libusbName = QPCAM_LIB_DIR "/no-such-libusb.so";  // the user library alone serves both heads
    where.cyuserFolder = QPCAM_LIB_DIR "/";
    where.vendorId = kDefaultMakerVendorId;
    combo = std::make_unique<CypressCombo>(where);
    comboScope = std::make_unique<ScopedCypressCombo>(combo.get());
  }
  platform::VirtualClock clock;
  platform::ScopedClock clockScope;
  const std::string detectorIni = qpcam_fuzz::ScratchPath("detector.ini");
  int (*reload)() = nullptr;
  std::unique_ptr<CypressCombo> combo;
  std::unique_ptr<ScopedCypressCombo> comboScope;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static SimulatedHeads heads;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);

  std::vector<FirmwareRecord> records;
  if (ParseIntelHex(std::vector<char>(bytes.begin(), bytes.end()), records) == 0) FUZZ_CHECK(!records.empty());
  for (const FirmwareRecord &r : records) FUZZ_CHECK(r.data.size() == r.length);
  std::istringstream image{std::string(bytes)};
  std::vector<Fx3Section> sections;
  uint32_t entry = 0;
  ReadFx3Image(image, sections, &entry);

  static const std::string file = qpcam_fuzz::ScratchPath("firmware.bin");
  qpcam_fuzz::WriteFile(file, bytes);
  FUZZ_CHECK(heads.reload() == 2);
  for (int32_t camera : {0, 1}) {
    DeviceUSB device(nullptr, camera, heads.detectorIni.c_str());
    device.LoadFile(file.c_str(), 0);
  }
  return 0;
}
