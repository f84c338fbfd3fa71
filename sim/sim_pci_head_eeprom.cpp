/*
 * Puts the EEPROM parts on the head's bus and copies their bytes back out. InstallPciHeadEeprom
 * takes whatever sits in the page range away and then installs the parts of the chosen kind. Each
 * part keeps a reference to the head's FPGA and looks up the write-enable register at every write,
 * so the gate can open and close between writes. PciHeadEepromImage finds the parts again by
 * address and therefore needs the kind they were installed with.
 */
#include "sim_pci_head_eeprom.h"

#include <memory>

namespace qpsim {

namespace {

constexpr uint8_t kFirstPage = 0x50;
constexpr uint8_t kPages = 8;
constexpr uint8_t kTwoByteDevice = 0x51;
constexpr uint32_t kTwoByteSize = 16 * 256;
constexpr uint8_t kWriteEnableRegister = 251;
constexpr uint8_t kStuckValue = 0x5A;

// One part: its address bytes start a write or set the pointer that reads continue from.
class SimGatedEeprom : public SimEeprom {
 public:
  // stuck: the part's own byte that does not store (-1: none).
  SimGatedEeprom(uint32_t size, uint32_t addressBytes, const SimFpga &fpga, int64_t stuck)
      : SimEeprom(size), addressBytes_(addressBytes), fpga_(fpga), stuck_(stuck) {
    const std::vector<uint8_t> blank(size, 0);
    WriteAt(0, blank.data(), size);
    // WriteAt bypasses the gate, so the fixed value goes in once here; Write then skips this byte.
    if (stuck_ >= 0 && stuck_ < int64_t{size}) WriteAt(static_cast<uint32_t>(stuck_), &kStuckValue, 1);
  }

  bool Write(const uint8_t *payload, uint32_t length) override {
    if (length < addressBytes_) return true;
    // With two address bytes, 3 and 16 give 3 x 256 + 16 = 784.
    pointer_ = addressBytes_ == 2 ? payload[0] * 256u + payload[1] : payload[0];
    const bool enabled = fpga_.reg(kWriteEnableRegister) == 1;
    // The pointer advances even for bytes that are not stored, and a write past the end continues
    // at byte 0 of the part.
    for (uint32_t i = addressBytes_; i < length; ++i, ++pointer_) {
      const uint32_t at = pointer_ % size();
      if (enabled && int64_t{at} != stuck_) WriteAt(at, payload + i, 1);
    }
    return true;
  }
  bool Read(uint8_t *out, uint32_t length) override {
    ReadAt(pointer_ % size(), out, length);
    pointer_ += length;
    return true;
  }
  // A one-byte-address read: the pointer moves on past the byte, as a burst continues from there.
  bool ReadRegister(uint8_t reg, uint8_t *value) override {
    pointer_ = reg;
    return Read(value, 1);
  }

 private:
  uint32_t addressBytes_;
  const SimFpga &fpga_;
  int64_t stuck_;
  uint32_t pointer_ = 0;
};

}  // namespace

void InstallPciHeadEeprom(SimUsbHead &head, SimPciEepromKind kind, int32_t stuckByte) {
  // Only the head's description answers at these addresses.
  for (uint8_t p = 0; p < kPages; ++p) head.TakeDevice(static_cast<uint8_t>(kFirstPage + p));
  if (kind == SimPciEepromKind::kOneByte) {
    for (uint8_t p = 0; p < kPages; ++p) {
      // Byte 300 becomes byte 44 of page 1, and the other pages get -1.
      const int64_t stuck = stuckByte >= p * 256 && stuckByte < (p + 1) * 256 ? stuckByte - p * 256 : -1;
      head.InstallDevice(static_cast<uint8_t>(kFirstPage + p),
                         std::make_unique<SimGatedEeprom>(256, 1, head.fpga(), stuck));
    }
  } else if (kind == SimPciEepromKind::kTwoByte) {
    head.InstallDevice(kTwoByteDevice, std::make_unique<SimGatedEeprom>(kTwoByteSize, 2, head.fpga(), stuckByte));
  }
}

std::vector<uint8_t> PciHeadEepromImage(SimUsbHead &head, SimPciEepromKind kind) {
  std::vector<uint8_t> image;
  if (kind == SimPciEepromKind::kOneByte) {
    // The resize fills with zeros, which remain for a page that has no part.
    image.resize(size_t{kPages} * 256);
    for (uint8_t p = 0; p < kPages; ++p) {
      const SimEeprom *page = head.Eeprom(static_cast<uint8_t>(kFirstPage + p));
      if (page) page->ReadAt(0, image.data() + size_t{p} * 256, 256);
    }
  } else if (kind == SimPciEepromKind::kTwoByte) {
    image.resize(kTwoByteSize);
    if (const SimEeprom *part = head.Eeprom(kTwoByteDevice)) part->ReadAt(0, image.data(), kTwoByteSize);
  }
  return image;
}

}  // namespace qpsim
