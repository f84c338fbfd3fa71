/*
 * Turns the detector ini into the camera's state record, its cooling limits and two controller
 * flags. ReadHeadIni collects the controller's properties into a context, calls ReadHeadIniSection
 * and copies the flags back. That function sets defaults first, follows the "System" section to
 * the head's own section, and then settles whether the head is a Tuma head. If it is not,
 * ReadOlderHeadSpeeds takes the shift speeds from the ini as well. The order matters, since later
 * steps use the detector size, the speed counts and the TumaHead value set by earlier ones.
 */
#include "core/head_ini_section.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/config_file.h"
#include "head/default_pixel_size.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// Values are read into buffers of this size, as the ini has always been read.
constexpr uint32_t kValueSize = 49;
// Passed as the fallback text and then searched for by Present, which is how a missing key is told
// from a given one.
constexpr const char *kMissing = "ERROR";
// A Tuma head behind the slower PCI cards needs this long after power-up before it answers.
constexpr uint32_t kTumaPciSettleMs = 4000;

std::atomic<float> g_iocResetCompensationMs{5.0f};

// Binds the ini path to the profile calls. It keeps only the pointer, so the path must outlive the
// reader.
struct TIniReader {
  const char *path;
  // The value, cut to the buffer as the profile calls do.
  void Text(const char *section, const char *key, const char *fallback, char (&out)[kValueSize]) const {
    platform::GetPrivateProfileStringA(section, key, fallback, out, kValueSize, path);
  }
  int32_t Int(const char *section, const char *key, int32_t fallback) const {
    return platform::GetPrivateProfileIntA(section, key, fallback, path);
  }
};

// The search covers the whole value, so a text with "ERROR" anywhere in it also counts as missing.
bool Present(const char *text) { return std::strstr(text, kMissing) == nullptr; }

// Gives the caller a buffer of 260 bytes of its own; longer text is cut to 259 characters and a
// terminator.
std::unique_ptr<char[]> NewText(const char *text) {
  auto out = std::make_unique<char[]>(260);
  std::snprintf(out.get(), 260, "%s", text);
  return out;
}

// As the profile calls find it: also under another letter case in its folder.
bool IniExists(const char *path) { return path && *path && platform::FileExists(platform::FindFileNoCase(path)); }

// Reads "%d"-style values into a field only when the key gave one (an empty value leaves it).
template <class T>
void ReadUnsigned(const TIniReader &ini, const char *section, const char *key, T &field) {
  char text[kValueSize];
  ini.Text(section, key, "", text);
  unsigned long value = 0;
  if (std::sscanf(text, "%lu", &value) == 1) field = static_cast<T>(value);
}

// The signed counterpart: "-3" stores -3, while a missing key or a text without a leading number
// keeps the field's value. TIniReader::Int would put its fallback there instead.
template <class T>
void ReadSigned(const TIniReader &ini, const char *section, const char *key, T &field) {
  char text[kValueSize];
  ini.Text(section, key, "", text);
  int value = 0;
  if (std::sscanf(text, "%d", &value) == 1) field = static_cast<T>(value);
}

// Five floats with any non-number text between them.
int ReadFiveFloats(const char *text, float (&v)[5]) {
  // Returns how many numbers were read before the first mismatch. The remaining elements keep what
  // the caller put there, so callers start with zeros.
  return std::sscanf(text, "%f %*[^0-9.-] %f %*[^0-9.-] %f %*[^0-9.-] %f %*[^0-9.-] %f", &v[0], &v[1], &v[2], &v[3],
                     &v[4]);
}

// Reads the shift speeds of a head that is not a Tuma head. In each speed list the first number is
// the speed in use, and the up to four after it are the choices. ReadHeadIniSection must have set
// the default speeds before, because a missing key leaves them in place.
void ReadOlderHeadSpeeds(const TIniReader &ini, const char *head, TCameraState &state) {
  char text[kValueSize];

  ini.Text(head, "DataHShiftSpeed", kMissing, text);
  float h[5] = {0, 0, 0, 0, 0};
  if (Present(text) && std::sscanf(text, "%f,%f,%f,%f,%f", &h[0], &h[1], &h[2], &h[3], &h[4]) >= 1) {
    const float shift = h[0];
    // Microseconds become seconds here, before the loop below turns the same number into a rate.
    state.HSSpeed = shift * 1e-6f;
    // Times in microseconds become rates in MHz.
    for (float &value : h) {
      if (value != 0.0f) value = 1.0f / value;
    }
    uint32_t count = 0;
    while (count < 4 && h[1 + count] != 0.0f) ++count;
    // The first zero ends the list. "2,1,2" becomes the rates 0.5, 1 and 0.5, so the table holds 1
    // and 0.5 and the count is 2.
    state.NumberHSSpeeds = count;
    for (uint32_t i = 0; i < count; ++i) state.HSSpeedTable[i] = h[1 + i];
    for (uint32_t i = 0; i < count; ++i) {
      // An exact comparison works because equal times give equal reciprocals. For "2,1,2" the rate
      // in use is 0.5, which selects index 1; without a match the index keeps its value.
      if (state.HSSpeedTable[i] == h[0]) {
        state.HSSpeedIndex = static_cast<int32_t>(i);
        break;
      }
    }
  }

  state.GainKind = static_cast<uint32_t>(ini.Int(head, "Gain", 0));
  state.MorvalucentSupported = static_cast<uint32_t>(ini.Int(head, "Morvalucent", 0));

  float v[5] = {0, 0, 0, 0, 0};
  ini.Text(head, "DataVShiftSpeed", kMissing, text);
  if (Present(text) && ReadFiveFloats(text, v) >= 1) {
    state.VSSpeed = v[0] * 1e-6f;
    // Vertical choices stay in microseconds, unlike the horizontal ones. "16,8,16,32" gives a
    // speed in use of 16e-6 seconds and a table of 8, 16 and 32.
    uint32_t count = 0;
    while (count < 4 && v[1 + count] >= 1e-6f) ++count;
    state.NumberVSSpeeds = count;
    for (uint32_t i = 0; i < count; ++i) state.VSSpeedTable[i] = v[1 + i];
    state.VSSpeedHeadCopy = state.VSSpeed;
  }

  float d[5] = {0, 0, 0, 0, 0};
  ini.Text(head, "DummyVShiftSpeed", kMissing, text);
  if (Present(text) && ReadFiveFloats(text, d) >= 1) state.VSSpeedCopy = d[0] * 1e-6f;
  state.HSSpeedCopy = state.HSSpeed;

  float f[5] = {0, 0, 0, 0, 0};
  ini.Text(head, "FKVShiftSpeed", kMissing, text);
  // Without a usable key the vertical speed in use takes over, so this has to follow the
  // DataVShiftSpeed read.
  if (!Present(text) || ReadFiveFloats(text, f) < 1) {
    state.NumberFKVShiftSpeeds = 0;
    state.FKVShiftSpeed = state.VSSpeed;
  } else {
    state.FKVShiftSpeed = f[0] * 1e-6f;
    uint32_t count = 0;
    while (count < 4 && f[1 + count] != 0.0f) ++count;
    for (uint32_t i = 0; i < 4; ++i) state.FKVShiftSpeedTable[i] = f[1 + i];
    state.NumberFKVShiftSpeeds = count;
  }

  char controller[kValueSize];
  ini.Text("System", "Controller", kMissing, controller);
  int r[4] = {0, 0, 0, 0};
  ini.Text(controller, "ReadOutSpeeds", kMissing, text);
  std::sscanf(text, "%d %*[^0-9.-] %d %*[^0-9.-] %d %*[^0-9.-] %d", &r[0], &r[1], &r[2], &r[3]);
  // Counts up to the first zero. A missing key scans no number from "ERROR" and so gives 0.
  uint32_t readoutSpeeds = 0;
  while (readoutSpeeds < 4 && r[readoutSpeeds] != 0) ++readoutSpeeds;

  ini.Text(controller, "PipeLine", kMissing, text);
  if (!Present(text)) std::snprintf(text, sizeof text, "%s", readoutSpeeds == 4 ? "3,3,3,3,0,0,0,0" : "0,0,0,0,0,0,0,0");
  int p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int got = std::sscanf(text, "%d %*[^0-9.-] %d %*[^0-9.-] %d %*[^0-9.-] %d %*[^0-9.-] %d %*[^0-9.-] %d %*[^0-9.-] %d "
                              "%*[^0-9.-] %d",
                        &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7]);
  // The scan answers -1 for an empty text, which max turns into no copies. Entries beyond the
  // numbers found keep their values.
  for (int i = 0; i < std::max(got, 0); ++i) state.PipeLine[i] = static_cast<uint32_t>(p[i]);

  // The controller limits the head: with three head speeds and read-out times 1 and 2, the table
  // starts with 1 and 0.5 and the count drops to 2.
  if (readoutSpeeds < state.NumberHSSpeeds) {
    for (uint32_t i = 0; i < readoutSpeeds; ++i) state.HSSpeedTable[i] = 1.0f / static_cast<float>(r[i]);
    state.NumberHSSpeeds = readoutSpeeds;
  }
}

}  // namespace

float IOCResetCompensationTimeMs() { return g_iocResetCompensationMs.load(); }

// Defaults come first, so that each optional key only has to overwrite what it gives. The
// context's legacyCard goes in as the controller's value and may come out changed.
void ReadHeadIniSection(const char *iniPath, THeadIniContext &context, TCameraState &state, TCoolingRecord &cooling) {
  const TIniReader ini{iniPath ? iniPath : ""};
  char text[kValueSize];

  state.TemperatureSetPoint = -999;
  state.AcquisitionType = 0;
  state.DataType = 1;
  state.PixelWidth = 26.0f;
  state.PixelHeight = 26.0f;
  state.DetectorWidth = 1024;
  state.DetectorHeight = 256;
  const uint32_t dummyDefaults[4] = {8, 8, 0, 0};
  std::copy(std::begin(dummyDefaults), std::end(dummyDefaults), state.DummyPixels);
  state.NumberHSSpeeds = 4;
  state.HSSpeedTable[0] = 1.0f;
  state.HSSpeedTable[1] = state.HSSpeedTable[2] = state.HSSpeedTable[3] = 0.0f;

  state.Operation = static_cast<uint32_t>(ini.Int("System", "Operation", 1));
  char head[kValueSize];
  // If the key is missing, the name becomes "ERROR" and the head lookups below go to a section of
  // that name, which normally leaves them with their fallbacks.
  ini.Text("System", "Head", kMissing, head);
  state.HeadModel = NewText(head);

  ini.Text(head, "IOCResetCompensationTimeMS", "5", text);
  float ioc = 0.0f;
  // A missing key stores 5 through the fallback, whereas a text that is no number leaves the
  // previous value of the process.
  if (std::sscanf(text, "%f", &ioc) == 1) g_iocResetCompensationMs = ioc;
  ini.Text(head, "Pixel", kMissing, text);
  // A single number changes the width and leaves the height at its default of 26.
  if (Present(text)) std::sscanf(text, "%f %*[^0-9.-] %f", &state.PixelWidth, &state.PixelHeight);
  SetDefaultPixelSize(state.PixelWidth, state.PixelHeight);
  ini.Text(head, "Format", kMissing, text);
  if (Present(text)) {
    int w = 0, h = 0;
    int got = std::sscanf(text, "%d %*[^0-9.-] %d", &w, &h);
    // Zero or negative sizes are ignored, so "512,0" gives 512 by 256.
    if (got >= 1 && w > 0) state.DetectorWidth = static_cast<uint32_t>(w);
    if (got >= 2 && h > 0) state.DetectorHeight = static_cast<uint32_t>(h);
  }
  // Follows the width just read, so it must stay below the Format step.
  state.MultiTrackHRangeEnd = state.DetectorWidth;
  ReadUnsigned(ini, head, "Type", state.HeadType);

  // A PCI camera's driver is opened now; in demo mode no hardware is touched.
  if (!context.usbCamera && !context.demoMode && context.pciDevice) {
    context.pciDevice->OpenDriver();
    // The open may have found an older card.
    if (const Micro *controller = context.pciDevice->controller()) context.legacyCard = controller->legacyCard;
  }

  if (context.legacyCard) ReadSigned(ini, head, "Dravo", state.DravoHead);

  ReadSigned(ini, head, "PhotonCountingCCD", state.PhotonCountingCCD);
  // Decided by the ini value alone. The Tuma branches further down set PhotonCountingCCD to 1
  // later without changing EMSensor or RegisterSize.
  if (state.PhotonCountingCCD != 0) {
    ReadSigned(ini, head, "EMCCDRegisterSize", state.RegisterSize);
    ReadSigned(ini, head, "FTStorageRows", state.FTStorageRows);
    ini.Text(head, "BaselineCorrection", "128", text);
    int baseline = 0;
    if (std::sscanf(text, "%d", &baseline) == 1) state.BaselineCorrection = static_cast<uint32_t>(baseline);
    ReadSigned(ini, head, "NoDarkColumnsLeft", state.NoDarkColumnsLeft);
    ReadSigned(ini, head, "NoDarkColumnsRight", state.NoDarkColumnsRight);
    ReadSigned(ini, head, "NoDarkRowsTop", state.NoDarkRowsTop);
    ReadSigned(ini, head, "NoDarkRowsBottom", state.NoDarkRowsBottom);
    ReadSigned(ini, head, "NoOverScanLeft", state.NoOverScanLeft);
    ReadSigned(ini, head, "NoOverScanRight", state.NoOverScanRight);
    state.EMSensor = 1;
  } else {
    state.RegisterSize = 0;
    state.EMSensor = 0;
  }

  for (uint32_t *target : {state.DummyPixelsHead, state.DummyPixels}) {
    ini.Text(head, "DummyPixels", kMissing, text);
    if (!Present(text)) continue;
    // Starting from the target's own values lets a short list change only its leading entries:
    // "10,12" turns the default 8, 8, 0, 0 of DummyPixels into 10, 12, 0, 0. DummyPixelsHead gets
    // no default here and keeps its earlier contents.
    unsigned d[4] = {target[0], target[1], target[2], target[3]};
    std::sscanf(text, "%u %*[^0-9.-] %u %*[^0-9.-] %u %*[^0-9.-] %u", &d[0], &d[1], &d[2], &d[3]);
    std::copy(std::begin(d), std::end(d), target);
  }
  state.EdgeChange = static_cast<uint32_t>(ini.Int(head, "EdgeChange", 13));

  // Clears as many entries as the counts name, capped at 64 and 16. NumberHSSpeeds is 4 here, so
  // the 1.0 set above goes too; the other two counts are those the record came in with.
  for (uint32_t i = 0; i < std::min<uint32_t>(state.NumberHSSpeeds, 64); ++i) state.HSSpeedTable[i] = 0.0f;
  for (uint32_t i = 0; i < std::min<uint32_t>(state.NumberVSSpeeds, 16); ++i) state.VSSpeedTable[i] = 0.0f;
  for (uint32_t i = 0; i < std::min<uint32_t>(state.NumberFKVShiftSpeeds, 16); ++i) state.FKVShiftSpeedTable[i] = 0.0f;
  state.NumberADChannels = 4;
  state.HSSpeed = state.VSSpeed = state.FKVShiftSpeed = kDefaultShiftSpeed;
  state.HSSpeedCopy = state.HSSpeed;
  state.VSSpeedCopy = state.VSSpeed;
  state.VSSpeedHeadCopy = state.VSSpeed;
  state.MasterFileName = NewText(kMissing);

  // TumaHead becomes 0 only when the ini exists, the card is a legacy one and the "Tuma" key is 0
  // or absent. A legacy card with "Tuma" set leaves with legacyCard cleared, and its
  // PhotonCountingCCD and HeadType stay as read.
  if (!IniExists(iniPath)) {
    state.TumaHead = 1;
    state.PhotonCountingCCD = 1;
    state.HeadType = 1;
    context.legacyCard = 0;
  } else if (context.legacyCard) {
    state.TumaHead = ini.Int(head, "Tuma", 0) != 0 ? 1 : 0;
    context.legacyCard = state.TumaHead ? 0 : 1;
  } else {
    state.TumaHead = 1;
    state.PhotonCountingCCD = 1;
    state.HeadType = 1;
  }

  if (state.TumaHead == 0) {
    ReadOlderHeadSpeeds(ini, head, state);
    state.NumberADChannels = 1;
    // The single channel of an older head gets a copy of the head's speeds, so this must follow
    // ReadOlderHeadSpeeds, which sets their final number.
    TADChannelInfo &channel = state.ADChannels[0];
    const uint32_t count = std::min<uint32_t>(state.NumberHSSpeeds, 16);
    channel.SpeedCounts[0] = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) channel.HSSpeeds[0][i] = state.HSSpeedTable[i];
    context.temperatureFlag = 0;
  } else {
    // Blocks the caller for the whole settling time. A context left at its defaults, as
    // ReadHeadIni passes without a controller, waits as well.
    if (!context.usbCamera && !context.fastCard && !context.demoMode) platform::Clock().SleepMilliseconds(kTumaPciSettleMs);
    context.temperatureFlag = 1;
  }

  // The crop area starts as the full detector.
  state.CropHeight = state.DetectorHeight;
  state.CropWidth = state.DetectorWidth;

  state.SlowVerticalSpeedFactor = static_cast<uint32_t>(ini.Int(head, "SlowVerticalSpeedFactor", 1));
  // The fallback depends on the head kind, and the result is held between -50 and 10: -70 becomes
  // -50 and 20 becomes 10.
  state.TemperatureShutdown = std::clamp(ini.Int(head, "TemperatureShutdown", state.TumaHead ? -50 : -20), -50, 10);
  state.TemperatureRate = std::clamp(ini.Int(head, "TemperatureRate", 10), 1, 50);
  char coolingKind[kValueSize];
  ini.Text(head, "Cooling", "Vacuum", coolingKind);
  // A lookup in two steps: the head's "Cooling" value is the name of the key in the "Cooling"
  // section that holds the limits.
  ini.Text("Cooling", coolingKind, "20,-100,28,-100", text);
  int c[4] = {cooling.RangeMaximum, cooling.RangeMinimum, cooling.ControllerMaximum, cooling.ControllerMinimum};
  // The minus sign is not part of the separators, so "20,-100" reads as 20 and -100. With fewer
  // than four numbers the other limits keep what the record held.
  std::sscanf(text, "%d %*[^0-9.-] %d%*[^0-9.-] %d%*[^0-9.-] %d", &c[0], &c[1], &c[2], &c[3]);
  cooling.RangeMaximum = c[0];
  cooling.RangeMinimum = c[1];
  cooling.ControllerMaximum = c[2];
  cooling.ControllerMinimum = c[3];
}

void ReadHeadIni() {
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  // A state record is required, a controller is not: without one the ini is still read, with the
  // context's defaults.
  if (index >= MaxCameras || !table.CameraStates[index]) return;
  Micro *controller = table.Controllers[index];
  THeadIniContext context;
  if (controller) {
    context.usbCamera = controller->isUSB != 0;
    context.fastCard = controller->fastCard != 0;
    context.demoMode = controller->demoMode != 0;
    context.legacyCard = controller->legacyCard;
    context.pciDevice = controller->isUSB ? nullptr : controller->device();
  }
  ReadHeadIniSection(DetectorIniPath, context, *table.CameraStates[index], table.CoolingRecords[index]);
  // The read may have cleared legacyCard or taken a new value after opening the driver, so the
  // controller gets it back.
  if (controller) {
    controller->legacyCard = context.legacyCard;
    controller->temperatureFlag = context.temperatureFlag;
  }
}

}  // namespace qpcam
