#include "transport/usb_settings.h"

#include <cstdlib>

#include "platform/profile.h"

namespace qpcam {

namespace {

// The value that the simulated heads check; an installation sets its heads' own text.
constexpr char kDefaultUnlockText[] = "QPCAM-EEPROM-KEY";

}  // namespace

uint16_t MakerVendorId(const char *iniPath) {
  if (!iniPath || !*iniPath) return kDefaultMakerVendorId;
  char text[32] = {};
  platform::GetPrivateProfileStringA("System", "USBVendorID", "", text, sizeof text, iniPath);
  if (!text[0]) return kDefaultMakerVendorId;
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, 16);
  if (end == text || *end != '\0' || v == 0 || v > 0xFFFF) return kDefaultMakerVendorId;
  return static_cast<uint16_t>(v);
}

std::string EepromUnlockText(const char *iniPath) {
  std::string text = kDefaultUnlockText;
  if (iniPath && *iniPath) {
    char buffer[64] = {};
    platform::GetPrivateProfileStringA("System", "EEPROMUnlockText", kDefaultUnlockText, buffer, sizeof buffer,
                                       iniPath);
    text = buffer;
  }
  text.resize(kUnlockTextLength, '\0');
  return text;
}

std::string LibUsbLibraryName() {
  // It names code to load: ignored in a process that runs with raised privileges.
  const char *name = secure_getenv("QPCAM_LIBUSB");
  return name && *name ? name : "libusb-0.1.so.4";
}

}  // namespace qpcam
