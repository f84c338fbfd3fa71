// A multi-file spool's "Header.dat" as a reader finds it: whatever the file holds, every image the
// spooler then reports lies inside one data file, in order, and loading it reads only within the
// data files that are there.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datapath/spool_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string folder = qpcam_fuzz::ScratchFolder() + "spool";
  ::mkdir(folder.c_str(), 0755);
  ::mkdir((folder + "/SpoolDirectory0").c_str(), 0755);
  FILE *file = std::fopen((folder + "/Header.dat").c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  if (size) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
  // One short data file: reads beyond it must fail, not fault.
  FILE *dataFile = std::fopen((folder + "/SpoolDirectory0/SpoolData0.dat").c_str(), "wb");
  FUZZ_CHECK(dataFile != nullptr);
  std::fwrite("0123456789abcdef", 1, 16, dataFile);
  std::fclose(dataFile);

  constexpr uint64_t kFileBytes = 4096;
  TMultiSpooler<uint8_t> reader(folder, kFileBytes, 10, 0);
  const uint32_t images = reader.GetNumberImages();
  std::vector<uint8_t> dest(kFileBytes);
  for (uint32_t i = 0; i < images && i < 64; ++i) {
    uint32_t pixels = 0;
    if (reader.GetImageSize(i, &pixels)) FUZZ_CHECK(pixels <= kFileBytes);
    (void)reader.LoadImage(i, dest.data(), uint32_t(dest.size()));
  }
  return 0;
}
