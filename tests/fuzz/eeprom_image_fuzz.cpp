// The head EEPROM's bytes as the library reads them: the input's first byte is the head's ProductID
// and its second the number of horizontal speeds the head description gives; the rest is the USB
// image (cut or padded with erased bytes to the length the ProductID reads, as the burst read
// delivers it) and, from its start, the ten 256-byte pages of a PCI head. The image read back into a
// record must build an image again, and the speed tables stay inside the state's table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/camera_state.h"
#include "fuzz_support.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace qpcam;
  if (size < 2) return 0;
  const uint32_t productId = data[0];
  const int32_t speeds = data[1] % 9;
  data += 2;
  size -= 2;

  static TCameraState *state = new TCameraState();
  state->NumberHSSpeeds = speeds;

  EETumaData usb;
  usb.ProductID = productId;
  const size_t imageBytes = size_t{UsbBlockCount(productId)} * kEepromUnit;
  std::vector<uint8_t> image(imageBytes + 1, 0xFF);
  std::memcpy(image.data(), data, std::min(size, imageBytes));
  ParseUsbImage(usb, image.data(), imageBytes);
  CopyUsbSpeedTables(usb, image.data(), imageBytes, *state);
  const std::vector<uint8_t> built = BuildUsbImage(usb, state);
  FUZZ_CHECK(!built.empty());

  EETumaData pci;
  for (uint32_t page = 0; page < 10; ++page) {
    uint8_t bytes[kEepromUnit];
    std::memset(bytes, 0xFF, sizeof bytes);
    const size_t at = size_t{page} * kEepromUnit;
    if (at < size) std::memcpy(bytes, data + at, std::min<size_t>(kEepromUnit, size - at));
    if (!ParsePciPage(pci, page, bytes) && page == 0) break;
    BuildPciPage(pci, page, bytes);
  }
  return 0;
}
