/*
 * Gives a head the four record pages and the protect page that its configuration asks for. The
 * contents are first put together in a plain byte image, from the binary file and then from the
 * ini by way of the library's own record writer, and only then laid on the devices. From then on
 * each record page looks at the protect page's register whenever it is written, so the pages
 * depend on that one shared object.
 */
#include "sim_dravo_eeprom.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "head/dravo_head_eeprom.h"

namespace qpsim {

namespace {

constexpr uint8_t kFirstPage = 0x50;
constexpr uint8_t kPages = 4;
constexpr uint8_t kProtectPage = 0x57;
constexpr uint8_t kProtectRegister = 255;
constexpr uint8_t kWriteEnable = 0x02;

// The last page: data written at byte 255 all go to the register.
class SimProtectPage : public SimEeprom {
 public:
  SimProtectPage() : SimEeprom(256) {}
  uint8_t reg() const { return register_; }
  bool Write(const uint8_t *payload, uint32_t length) override {
    if (length == 0) return true;
    if (payload[0] != kProtectRegister) return SimEeprom::Write(payload, length);
    // The address does not advance here, so the last byte wins: {255, 0, 2} leaves 2 in the
    // register. Only that value goes on to the base class, which would otherwise wrap the further
    // bytes to address 0.
    for (uint32_t i = 1; i < length; ++i) register_ = payload[i];
    const uint8_t stored[2] = {kProtectRegister, register_};
    return SimEeprom::Write(stored, 2);
  }

 private:
  uint8_t register_ = 0;
};

class SimRecordPage : public SimEeprom {
 public:
  explicit SimRecordPage(const SimProtectPage &protect) : SimEeprom(256), protect_(protect) {}
  bool Write(const uint8_t *payload, uint32_t length) override {
    // A single byte only sets the address pointer, so a locked page can still be read; data bytes
    // need the enable bit.
    if (length > 1 && !(protect_.reg() & kWriteEnable)) return false;  // not acknowledged, nothing kept
    return SimEeprom::Write(payload, length);
  }

 private:
  const SimProtectPage &protect_;
};

// The record's transfers into the pages' image.
class ImageAccess final : public qpcam::TDravoEepromAccess {
 public:
  explicit ImageAccess(std::vector<uint8_t> &image) : image_(image) {}
  uint32_t ReadByte(uint8_t device, uint8_t address, uint8_t *value) override {
    // A device outside the four pages gets 20001 and touches nothing; an access that was carried
    // out gives 20002.
    if (!InImage(device)) return 20001;
    *value = image_[Offset(device, address)];
    return 20002;
  }
  uint32_t WriteByte(uint8_t device, uint8_t address, uint8_t value) override {
    if (!InImage(device)) return 20001;
    image_[Offset(device, address)] = value;
    return 20002;
  }
  uint32_t BlockWrite(uint8_t, uint32_t, const uint8_t *) override { return 20002; }
  void Wait(float) override {}
  void SetIntensifierVersion(uint32_t) override {}
  bool AskYesNo(const char *, const char *) override { return true; }

 private:
  static bool InImage(uint8_t device) { return device >= kFirstPage && device < kFirstPage + kPages; }
  // Device 0x51, address 3 is byte 1 * 256 + 3 = 259 of the image.
  static size_t Offset(uint8_t device, uint8_t address) { return size_t{uint8_t(device - kFirstPage)} * 256 + address; }
  std::vector<uint8_t> &image_;
};

}  // namespace

void InstallDravoEeprom(SimUsbHead &head) {
  const SimHeadConfig &config = head.config();
  if (config.dravoIni.empty() && config.dravoImage.empty()) return;
  std::vector<uint8_t> image(size_t{kPages} * 256, 0xFF);
  if (!config.dravoImage.empty()) {
    std::ifstream in(config.dravoImage, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A short or unreadable file leaves the rest at 0xFF, and a file longer than 1,024 bytes is
    // cut.
    std::copy_n(raw.begin(), std::min(raw.size(), image.size()), image.begin());
  }
  if (!config.dravoIni.empty()) {
    ImageAccess access(image);
    qpcam::DravoHeadEeprom record(access);
    record.LoadFromIni(config.dravoIni.c_str());
    record.WriteToHead();
  }
  auto protect = std::make_unique<SimProtectPage>();
  // Taken before the pointer is moved away below. Moving it hands over ownership but leaves the
  // object where it is, so the pages' references stay good while the head keeps the device.
  const SimProtectPage &reg = *protect;
  for (uint8_t p = 0; p < kPages; ++p) {
    auto page = std::make_unique<SimRecordPage>(reg);
    // WriteAt goes past the enable check; Write would be refused, as the register starts at 0.
    page->WriteAt(0, image.data() + size_t{p} * 256, 256);
    head.InstallDevice(static_cast<uint8_t>(kFirstPage + p), std::move(page));
  }
  head.InstallDevice(kProtectPage, std::move(protect));
}

}  // namespace qpsim
