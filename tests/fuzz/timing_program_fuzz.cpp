// The compiled timing program's text as the controller reads it before a download: the input's first
// byte chooses the bytes per line and its second the most lines, the rest is the section's text.
// The bytes must be whole lines, never more than asked for.
#include <string_view>
#include <vector>

#include "controller/timing_program_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint32_t bytesPerLine = 1 + data[0] % 16u;
  const uint32_t maxLines = 1 + data[1] * 8u;
  const std::string_view text(reinterpret_cast<const char *>(data + 2), size - 2);
  const std::vector<uint8_t> bytes = qpcam::ParseTimingProgramSection(text, bytesPerLine, maxLines);
  FUZZ_CHECK(bytes.size() % bytesPerLine == 0);
  FUZZ_CHECK(bytes.size() <= size_t{bytesPerLine} * maxLines);
  return 0;
}
