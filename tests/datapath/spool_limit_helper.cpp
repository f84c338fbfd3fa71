// A spooler chain in a process with a file-size limit: spools a series through the queue and the
// leaf the arguments name and prints the images lost, the images the spool reports and whether each
// of those reads back whole. The limit's signal is ignored, as a host that sets such a limit does;
// a write beyond it must then fail, never fault. Arguments: method (0 file per image, 2 a file per
// image stored at 16 bits, of images converted in many pieces, 3 data files, 8 compressed), folder,
// limit in bytes, data file bytes, images.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "datapath/spool_compressor.h"
#include "datapath/spool_files.h"
#include "datapath/spooler_dispatch.h"

int main(int argc, char **argv) {
  if (argc != 6) return 2;
  const int method = std::atoi(argv[1]);
  const std::string folder = argv[2];
  const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
  const uint64_t fileBytes = std::strtoull(argv[4], nullptr, 10);
  const uint32_t images = uint32_t(std::atoi(argv[5]));
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 3;
  ::mkdir(folder.c_str(), 0755);

  const uint32_t pixels = method == 2 ? 3 * 32768 + 5 : 256;
  TSpoolerDispatchThread<uint32_t> worker;
  TSpoolerDispatchThread<uint8_t> byteWorker;
  TSpoolLossCounter losses;
  std::unique_ptr<TLegacySpooler<uint32_t>> leaf, front;
  std::unique_ptr<TLegacySpooler<uint8_t>> byteLeaf;
  std::unique_ptr<TSpoolerDispatch<uint8_t>> byteQueue;
  if (method == 0) leaf = std::make_unique<TSingleSpooler<uint32_t, uint32_t>>(folder + "/i_", pixels);
  if (method == 2) leaf = std::make_unique<TSingleSpooler<uint32_t, uint16_t>>(folder + "/i_", pixels);
  if (method == 3) leaf = std::make_unique<TMultiSpooler<uint32_t>>(folder, fileBytes, 10, images);
  if (method == 8) {
    byteLeaf = std::make_unique<TMultiSpooler<uint8_t>>(folder, fileBytes, 10, images);
    byteQueue = std::make_unique<TSpoolerDispatch<uint8_t>>(byteLeaf.get(), &byteWorker, 50, 0, &losses);
    front = std::make_unique<TSpoolCompressor<uint32_t>>(byteQueue.get(), pixels, 51);
  } else {
    front = std::make_unique<TSpoolerDispatch<uint32_t>>(leaf.get(), &worker, 20, pixels, &losses);
  }
  std::vector<uint32_t> image(pixels);
  for (uint32_t i = 0; i < images; ++i) {
    for (uint32_t p = 0; p < pixels; ++p) image[p] = i * 7919 + p * p;
    front->SaveImage(i, image.data(), pixels);
  }
  front->Finish();
  uint32_t whole = 0, reported = 0;
  std::vector<uint32_t> back(pixels);
  // What a pixel reads back as: 16-bit files hold it saturated.
  const auto kept = [&](uint32_t v) { return method == 2 && v > 65535 ? 65535u : v; };
  for (uint32_t i = 0; i < images; ++i) {
    if (!front->HasImage(i)) continue;
    ++reported;
    bool same = front->LoadImage(i, back.data(), pixels);
    for (uint32_t p = 0; same && p < pixels; ++p) same = back[p] == kept(i * 7919 + p * p);
    whole += same;
  }
  std::printf("%u %u %u\n", losses.Count(), reported, whole);
  return 0;
}
