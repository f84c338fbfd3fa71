/*
 * Loads image files into a head's larger EEPROMs and makes chosen writes to them fail.
 * ReadStoreKeys fills the store configuration, from which InstallStoreEeproms takes the image
 * paths, so the keys have to be read first. RefuseStoreWrite counts down the fault held in the
 * same configuration, and SetStoreKey can arm it again at run time.
 */
#include "sim_store_eeproms.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "sim_ini.h"
#include "sim_usb_head.h"

namespace qpsim {

namespace {

constexpr uint8_t kAdditionalData[4] = {82, 83, 86, 87};
constexpr uint8_t kCompensation = 84;

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// A file that cannot be opened gives an empty vector, so the memory keeps its contents.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool AdditionalDataProduct(uint16_t id) { return id == 17 || id == 18 || id == 21; }

bool StoreDevice(SimUsbHead &head, uint8_t address) {
  const uint16_t id = head.config().productId;
  if (address == kCompensation) return id == 22;
  return AdditionalDataProduct(id) && std::find(std::begin(kAdditionalData), std::end(kAdditionalData), address) !=
                                          std::end(kAdditionalData);
}

// No separator is added, so folder must be empty or end in a slash.
std::string Relative(const std::string &folder, const std::string &name) {
  if (name.empty() || name[0] == '/') return name;
  return folder + name;
}

}  // namespace

void ReadStoreKeys(const SimIni &ini, const std::string &section, const std::string &folder, SimStoreConfig &c) {
  c.additionalDataImage = Relative(folder, ini.Get(section, "AdditionalDataImage", ""));
  c.compensationImage = Relative(folder, ini.Get(section, "CompensationImage", ""));
  c.failEepromWrite = static_cast<uint32_t>(std::max<int64_t>(ini.GetInt(section, "FailEepromWrite", 0), 0));
}

// The pointer ends behind the last byte written, where the next Read starts: address bytes 0x12
// 0x34 and four data bytes leave it at 0x1238. It wraps at the end, so two bytes from 0xFFFF leave
// 1.
bool SimWordEeprom::Write(const uint8_t *payload, uint32_t length) {
  if (length < 2) return true;
  pointer_ = uint32_t{payload[0]} << 8 | payload[1];
  WriteAt(pointer_, payload + 2, length - 2);
  pointer_ = (pointer_ + length - 2) % size();
  return true;
}

bool SimWordEeprom::Read(uint8_t *out, uint32_t length) {
  ReadAt(pointer_, out, length);
  pointer_ = (pointer_ + length) % size();
  return true;
}

void InstallStoreEeproms(SimUsbHead &head) {
  SimHeadConfig &c = head.config();
  if (c.productId == 21) {
    for (uint8_t a : kAdditionalData) head.InstallDevice(a, std::make_unique<SimWordEeprom>());
  }
  if (AdditionalDataProduct(c.productId) && !c.store.additionalDataImage.empty()) {
    const std::vector<uint8_t> image = ReadFile(c.store.additionalDataImage);
    size_t done = 0;
    // With 64 KiB devices, an image of 100000 bytes puts 65536 into 82 and 34464 into 83; the
    // other two stay as they were.
    for (uint8_t a : kAdditionalData) {
      SimEeprom *e = head.Eeprom(a);
      if (!e || done >= image.size()) break;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(image.size() - done, e->size()));
      e->WriteAt(0, image.data() + done, n);
      done += n;
    }
  }
  if (c.productId == 22 && !c.store.compensationImage.empty()) {
    const std::vector<uint8_t> image = ReadFile(c.store.compensationImage);
    if (SimEeprom *e = head.Eeprom(kCompensation))
      e->WriteAt(0, image.data(), static_cast<uint32_t>(std::min<size_t>(image.size(), e->size())));
  }
}

bool RefuseStoreWrite(SimUsbHead &head, uint8_t address) {
  SimStoreConfig &c = head.config().store;
  if (!StoreDevice(head, address)) {
    c.refusing = false;  // the burst that failed is over
    return false;
  }
  if (c.refusing) return true;
  // Each call counts as one write, so ask once per request. With 3, two calls pass and the third
  // refuses; 0 is tested first because decrementing it would wrap.
  if (c.failEepromWrite == 0 || --c.failEepromWrite != 0) return false;
  c.refusing = true;
  return true;
}

bool SetStoreKey(SimUsbHead &head, const char *key, int64_t value) {
  if (!Is(key, "FailEepromWrite")) return false;
  head.config().store.failEepromWrite = static_cast<uint32_t>(std::max<int64_t>(value, 0));
  return true;
}

bool GetStoreKey(SimUsbHead &head, const char *key, int64_t &value) {
  if (!Is(key, "FailEepromWrite")) return false;
  value = head.config().store.failEepromWrite;
  return true;
}

}  // namespace qpsim
