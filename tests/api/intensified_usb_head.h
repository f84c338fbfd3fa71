// Simulated intensified USB heads initialised through the C interface as a host would (demo mode
// off): ProductID 9 heads whose EEPROM gives the head type code ("C…": the 8-bit MCP DAC at 72,
// "D…": the DDG Lite with its 12-bit DAC at 96), a ProductID 15 head, and a head without an
// intensifier (ProductID 5).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "platform/paths.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::test {

enum class HeadKind { kDdgLite, kTypeC, kProduct15, kPlain };

inline const char *KindName(HeadKind k) {
  switch (k) {
    case HeadKind::kDdgLite: return "ProductID 9 D head";
    case HeadKind::kTypeC: return "ProductID 9 C head";
    case HeadKind::kProduct15: return "ProductID 15 head";
    default: return "head without an intensifier";
  }
}

inline testing::HostUsbHeadOptions IntensifiedHeadOptions(HeadKind kind, const Keys &headKeys,
                                                         const std::string &sections, const std::string &simKeys) {
  testing::HostUsbHeadOptions o;
  o.headKeys = headKeys;
  o.iniSections = sections;
  o.simKeys = simKeys;
  if (kind == HeadKind::kDdgLite || kind == HeadKind::kTypeC) {
    o.productId = 9;
    // The head type code lives in the head board text of the EEPROM layouts before 24.
    o.boardKeys["Headboard"] = kind == HeadKind::kDdgLite ? "D1" : "C1";
    o.headKeys.emplace("EPROMVersion", "23");
  } else if (kind == HeadKind::kProduct15) {
    o.productId = 15;
  }
  return o;
}

class IntensifiedUsbHead : public testing::HostUsbHead {
 public:
  static constexpr uint8_t kDdgLiteDac = 96, kProduct15Dac = 97, kTypeCDac = 72;

  // headKeys: more keys of the head's description (its EEPROM), for the head and the library;
  // sections: more sections of it ("[USBDravo]" ...).
  explicit IntensifiedUsbHead(HeadKind kind, const Keys &headKeys = {}, const std::string &sections = "",
                              const std::string &simKeys = "")
      : HostUsbHead(IntensifiedHeadOptions(kind, headKeys, sections, simKeys)), kind_(kind) {}

  HeadKind kind() const { return kind_; }
  TCameraState &state() const { return *CameraTable().CameraStates[CurrentCamera()]; }
  Micro &controller() const { return *CameraTable().Controllers[CurrentCamera()]; }
  uint8_t settingsChanged() const { return CameraTable().SettingsChanged[CurrentCamera()].load(); }

  static testing::SimControl &sim() { return testing::SimControl::Get(); }
  static void Set(const char *key, int64_t value) { ASSERT_EQ(sim().set(0, key, value), 0) << key; }
  static int64_t Get(const char *key) { return sim().get(0, key); }
  // A DDG Lite register as the head holds it (-1: never written).
  static int64_t Lite(int r) { return Get(("DdgLite" + std::to_string(r)).c_str()); }
  static std::vector<std::vector<uint8_t>> DacWrites(uint8_t device) { return sim().DeviceWrites(0, device); }
  // A single scan of a small corner, ready for PrepareAcquisition.
  static void SetSingleImage() {
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, 32, 1, 16), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  }

 private:
  HeadKind kind_;
};

}  // namespace qpcam::test
