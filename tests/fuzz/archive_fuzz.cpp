// The configuration archive reader over an archive that is the input: the entries the library opens
// by name, and the first entry the archive names, are each read to their end.
#include <istream>
#include <memory>
#include <string>

#include "core/config_file.h"
#include "fuzz_support.h"
#include "platform/module_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  platform::ScopedArchiveOverride archive(platform::ResourceBytes(data, size));
  // The first local header's name (its length at offset 26, the name from offset 30), so that every
  // entry of a seed is read, whatever it is called.
  std::string first = "detector.ini";
  if (size >= 30) first.assign(reinterpret_cast<const char *>(data) + 30, std::min<size_t>(size - 30, data[26] | data[27] << 8));
  for (const std::string &name : {std::string("detector.ini"), std::string("MASTER.txt"), first}) {
    std::unique_ptr<std::iostream> entry = qpcam::OpenEmbeddedArchiveFile("ConfigFiles", name.c_str(), qpcam::OwnModule());
    if (!entry) continue;
    char buffer[4096];
    while (entry->read(buffer, sizeof buffer) || entry->gcount() > 0) {
    }
  }
  return 0;
}
