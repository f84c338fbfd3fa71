// The bytes a USB head sends with every frame: the input's first bytes choose how the frame is
// stored (wire pixel width, byte order, entry width, photon counting and its window, replace or
// accumulate); the rest is both the frame's pixels and the metadata trailer behind them. The trailer
// is restored and parsed whatever its length and contents, and the pixels stored into a slot of
// exactly the size the shape gives.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "transport/usb_frame_metadata.h"
#include "transport/usb_frame_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace qpcam;
  if (size < 6) return 0;
  const uint8_t flags = data[0];
  usbframes::FrameStoreShape shape;
  shape.bytesPerPixel = flags & 1 ? 4 : 2;
  shape.nativeOrder = flags & 2;
  shape.entryWidth = flags & 4 ? usbframes::kEntries16 : usbframes::kEntries32;
  shape.photonCounting = flags & 8;
  const bool accumulate = flags & 16;
  shape.low = uint32_t(data[1]) << 8;
  shape.high = uint32_t(data[2]) << 8 | 0xFF;
  const uint32_t trailerBytes = data[3] % 128u;
  data += 4;
  size -= 4;

  // The trailer: the input's last bytes, as a frame ends with it.
  const uint32_t trailer = uint32_t(std::min<size_t>(trailerBytes, size));
  std::vector<uint8_t> block(trailer + 1);
  RestoreMetadataBlock(data + size - trailer, trailer, block.data());
  UsbFrameMetadata parsed;
  const int result = ParseMetadataBlock(block.data(), trailer, parsed);
  FUZZ_CHECK(result == kMetadataParsed || result == kMetadataNoBlock || result == kMetadataBadType ||
             result == kMetadataOverrun);
  FUZZ_CHECK(parsed.irigLength <= parsed.irig.size() || !parsed.irigPresent);

  // The pixels: whole wire pixels before the trailer.
  shape.pixels = uint32_t((size - trailer) / shape.bytesPerPixel);
  if (shape.photonCounting) shape.pixels = uint32_t((size - trailer) / 2);
  std::vector<uint8_t> wire(data, data + size - trailer);
  std::vector<uint8_t> slot(size_t(usbframes::SlotEntries(shape)) * usbframes::EntryBytes(shape) + 1, 0x5A);
  usbframes::StoreFrame(shape, wire.data(), slot.data(), accumulate);
  usbframes::StoreFrame(shape, wire.data(), slot.data(), true);
  return 0;
}
