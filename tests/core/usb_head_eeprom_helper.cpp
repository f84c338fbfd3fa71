// A host process that initialises the simulated USB head of camera 0 outside demo mode, so that
// Initialize reads the head record from the head's EEPROM, and prints what the identity exports
// then answer, one line "name value..." each. Every step is the library's own.
//   usb_head_eeprom_helper <configuration folder> <folder of the simulator's libraries> [mode]
// mode: version44 (the EEPROM claims structure version 44), wide (its detector width is 70,000),
// device-first (InitializeDevice before Initialize, its result printed as "device").
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/attach.h"
#include "qpcam/qpcam.h"
#include "transport/cypress_combo.h"
#include "transport/usb_settings.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string libraries = std::string(argv[2]) + "/";
  void *sim = dlopen((libraries + "libqpcam-sim.so").c_str(), RTLD_NOW);
  auto eeprom = sim ? reinterpret_cast<int (*)(int, uint8_t, uint32_t, uint8_t *, uint32_t, int)>(
                          dlsym(sim, "qpcam_sim_eeprom"))
                    : nullptr;
  if (!eeprom) return 3;
  const char *mode = argc > 3 ? argv[3] : "";
  if (std::strcmp(mode, "version44") == 0) {
    uint8_t version = 44;
    eeprom(0, 0x51, 18, &version, 1, 1);
  }
  if (std::strcmp(mode, "wide") == 0) {
    // The geometry page's width (block 1 of 256-byte blocks from byte 8, offset 8).
    uint8_t width[4] = {0x70, 0x11, 0x01, 0x00};
    eeprom(0, 0x51, 8 + 256 + 8, width, 4, 1);
  }

  qpcam::UsbLibraryLocations where;
  where.libusbName = libraries + "no-such-libusb.so";
  where.cyuserFolder = libraries;
  where.vendorId = qpcam::kDefaultMakerVendorId;
  qpcam::CypressCombo combo(where);
  qpcam::ScopedCypressCombo scope(&combo);
  qpcam::InitSdkOnAttach();  // what loading the library does

  int32_t cameras = 0, handle = 0;
  GetAvailableCameras(&cameras);
  GetCameraHandle(0, &handle);
  SetCurrentCamera(handle);
  if (std::strcmp(mode, "device-first") == 0) std::printf("device %u\n", InitializeDevice(argv[1]));
  std::printf("initialize %u\n", Initialize(argv[1]));
  // Each export is called before its values are printed.
  int32_t serial = -1;
  uint32_t r = GetCameraSerialNumber(&serial);
  std::printf("serial %u %d\n", r, serial);
  char model[49] = {};
  r = GetHeadModel(model);
  std::printf("model %u %s\n", r, model);
  float x = 0, y = 0;
  r = GetPixelSize(&x, &y);
  std::printf("pixel %u %g %g\n", r, static_cast<double>(x), static_cast<double>(y));
  DIInfoRecord info = {};
  r = GetDICameraInfo(&info);
  std::printf("info %u %u\n", r, info.nSerialNumber);
  int32_t information = -1;
  r = GetCameraInformation(0, &information);
  std::printf("information %u %d\n", r, information);
  uint16_t vendor = 0, product = 0, release = 0, usbVersion = 0;
  r = GetUSBDeviceDetails(&vendor, &product, &release, &usbVersion);
  std::printf("usb %u %u %u %u %u\n", r, vendor, product, release, usbVersion);
  char card[16] = {};
  r = GetControllerCardModel(card);
  std::printf("card %u %s\n", r, card);
  uint32_t h[6] = {};
  r = GetHardwareVersion(&h[0], &h[1], &h[2], &h[3], &h[4], &h[5]);
  std::printf("hardware %u %u %u\n", r, h[4], h[5]);
  std::printf("shutdown %u\n", ShutDown());
  std::fflush(stdout);
  return 0;
}
