// A compressed spool record as it comes back from disk: the decoder either refuses it or fills the
// image, never reading past the record or writing past the destination; a decoded image encodes
// and decodes to itself. The first two bytes choose the pixel count and width, the third a
// reference image.
#include <cstdint>
#include <vector>

#include "datapath/spool_codec.h"
#include "fuzz_support.h"

namespace {

template <class T>
void Check(uint32_t pixels, bool withRef, const uint8_t *data, size_t size) {
  TSpoolBlockCodec codec(pixels);
  std::vector<T> ref(pixels);
  for (uint32_t i = 0; i < pixels; ++i) ref[i] = T(i * 2654435761u);
  std::vector<T> dest(pixels);
  const T *r = withRef ? ref.data() : nullptr;
  if (!codec.Decompress(dest.data(), pixels, pixels, data, size, r)) return;
  const uint64_t room = sizeof(T) == 4 ? TSpoolBlockCodec::MaxRecordBytes32(pixels) : TSpoolBlockCodec::MaxRecordBytes16(pixels);
  FUZZ_CHECK(size <= room);
  std::vector<uint8_t> again(size_t(room) + 1);
  const size_t bytes = codec.Compress(dest.data(), pixels, again.data(), r);
  FUZZ_CHECK(bytes <= room);
  std::vector<T> back(pixels);
  FUZZ_CHECK(codec.Decompress(back.data(), pixels, pixels, again.data(), bytes, r));
  FUZZ_CHECK(back == dest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint32_t pixels = 1 + (uint32_t(data[0]) | uint32_t(data[1] & 0x7F) << 8) % 1024;
  const bool narrow = data[1] & 0x80;
  const bool withRef = data[2] & 1;
  if (narrow) Check<uint16_t>(pixels, withRef, data + 3, size - 3);
  else Check<uint32_t>(pixels, withRef, data + 3, size - 3);
  return 0;
}
