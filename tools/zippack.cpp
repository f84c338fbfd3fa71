// Packs files into a zip archive in the one form that the library's archive reader accepts:
// flat entry names, every entry deflated (also incompressible ones), sizes and CRC in the local
// headers (no data descriptors), "version needed" 20. Common zip tools store small or
// incompressible files uncompressed or stream sizes after the data, which the reader cannot walk.
//
// usage: qpcam_zippack OUT.zip FILE...
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::vector<unsigned char> &out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

bool deflateRaw(const std::vector<unsigned char> &in, std::vector<unsigned char> &out) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 16);
  zs.next_in = const_cast<Bytef *>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

std::string baseName(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.zip FILE...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files(argv + 2, argv + argc);
  // Sorted names keep the archive identical from build to build.
  std::sort(files.begin(), files.end(),
            [](const std::string &a, const std::string &b) { return baseName(a) < baseName(b); });

  // The reader finds names without case: two that differ only in case would hide one of them.
  for (size_t i = 1; i < files.size(); ++i) {
    auto lower = [](std::string s) {
      for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (size_t j = 0; j < i; ++j) {
      if (lower(baseName(files[i])) == lower(baseName(files[j]))) {
        std::fprintf(stderr, "zippack: %s and %s differ only in case\n", files[j].c_str(), files[i].c_str());
        return 1;
      }
    }
  }

  std::vector<unsigned char> zip, central;
  uint16_t count = 0;
  const uint16_t dosTime = 0, dosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00
  for (const std::string &path : files) {
    std::string name = baseName(path);
    if (name.empty() || name[0] == '.') continue;
    // The archive is flat: folders (and anything else that is not a file) are not packed.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "zippack: cannot read %s\n", path.c_str());
      return 1;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "zippack: cannot read %s\n", path.c_str());
      return 1;
    }
    // Sizes and offsets are 32-bit and name lengths and the entry count 16-bit in this format.
    if (data.size() > 0xFFFFFFFFu || zip.size() > 0xFFFFFFFFu - data.size() || name.size() > 0xFFFFu ||
        count == 0xFFFFu) {
      std::fprintf(stderr, "zippack: %s does not fit the archive format\n", path.c_str());
      return 1;
    }
    std::vector<unsigned char> packed;
    if (!deflateRaw(data, packed)) {
      std::fprintf(stderr, "zippack: deflate failed for %s\n", path.c_str());
      return 1;
    }
    uint32_t crc = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    uint32_t offset = static_cast<uint32_t>(zip.size());

    put32(zip, 0x04034b50);
    put16(zip, 20);  // version needed
    put16(zip, 0);   // flags: sizes are in this header
    put16(zip, 8);   // deflate
    put16(zip, dosTime);
    put16(zip, dosDate);
    put32(zip, crc);
    put32(zip, static_cast<uint32_t>(packed.size()));
    put32(zip, static_cast<uint32_t>(data.size()));
    put16(zip, static_cast<uint16_t>(name.size()));
    put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());

    put32(central, 0x02014b50);
    put16(central, 20);  // made by
    put16(central, 20);  // version needed
    put16(central, 0);
    put16(central, 8);
    put16(central, dosTime);
    put16(central, dosDate);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(packed.size()));
    put32(central, static_cast<uint32_t>(data.size()));
    put16(central, static_cast<uint16_t>(name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
    ++count;
  }
  uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, count);
  put16(zip, count);
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, centralOffset);
  put16(zip, 0);

  if (zip.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "zippack: the archive is too large\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(zip.data()), static_cast<std::streamsize>(zip.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "zippack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
