// The PCI controller's program file as the card's loader reads its headers: a big-endian COFF file
// that is the input. Any count of sections or section size it claims must end in a status, never in
// a read past the file.
#include <memory>
#include <sstream>
#include <string>

#include "controller/micro.h"
#include "fuzz_support.h"
#include "qpcam/qpcam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qpcam::Micro *micro = new qpcam::Micro();
  std::istringstream stream(std::string(reinterpret_cast<const char *>(data), size));
  const uint32_t status = micro->LoadCOFFImage(stream);
  FUZZ_CHECK(status == RC_SUCCESS || status == RC_LOAD_ERROR);
  return 0;
}
