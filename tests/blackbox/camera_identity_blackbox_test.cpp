// The identity and version exports as a host sees them, before and after a demo Initialize, and
// the demo head's record as the head reader loads it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::ReadFile;
using blackbox::TempFolder;

// Ties a camera session to a scope: the constructor runs Initialize and keeps its code in result,
// and the destructor runs ShutDown. A failed ASSERT_ returns from the test early, and the
// destructor still runs then, so the next test starts without a camera. ShutDown is called
// whatever result holds, so a test has to check result itself.
struct Initialised {
  explicit Initialised(const std::string &dir) : result(Initialize(dir.c_str())) {}
  ~Initialised() { ShutDown(); }
  uint32_t result;
};

// Every export with a null or out-of-range argument, in the order of its checks.
TEST(CameraIdentityBlackBox, NullAndOutOfRangeArguments) {
  // The capturing lambdas below write into these shared variables by reference. Only return codes
  // are compared, so what one case leaves behind does not affect the next.
  int32_t i = 0;
  uint32_t u = 0;
  uint16_t w = 0;
  float f = 0;
  char text[64] = {};
  void *p = nullptr;
  DIInfoRecord info;
  // The two expected codes together show the order of checks. GetCameraSerialNumber(null) gives
  // RC_P1_INVALID both times, so its argument is checked first. GetDICameraInfo(null) gives
  // RC_NOT_INITIALIZED and then RC_P1_INVALID, so there the camera state comes first.
  struct Case {
    const char *name;
    // std::function lets lambdas with and without captures share one array. Each is run twice,
    // once per state, so a case must be repeatable.
    std::function<uint32_t()> call;
    uint32_t before;  // before Initialize
    uint32_t after;   // on the initialised demo camera
  } cases[] = {
      {"GetCameraSerialNumber(null)", [] { return GetCameraSerialNumber(nullptr); }, RC_P1_INVALID, RC_P1_INVALID},
      {"GetDICameraInfo(null)", [] { return GetDICameraInfo(nullptr); }, RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetDICameraInfo", [&] { return GetDICameraInfo(&info); }, RC_NOT_INITIALIZED, RC_SUCCESS},
      {"GetPixelSize(null, y)", [&] { return GetPixelSize(nullptr, &f); }, RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetPixelSize(x, null)", [&] { return GetPixelSize(&f, nullptr); }, RC_NOT_INITIALIZED, RC_P2_INVALID},
      {"GetHeadModel(null)", [] { return GetHeadModel(nullptr); }, RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetNumberDevices(null)", [] { return GetNumberDevices(nullptr); }, RC_P1_INVALID, RC_P1_INVALID},
      {"SelectDevice(0)", [] { return SelectDevice(0); }, RC_SUCCESS, RC_SUCCESS},
      {"SelectDevice(1)", [] { return SelectDevice(1); }, RC_P1_INVALID, RC_P1_INVALID},
      {"GetID(1, null)", [] { return GetID(1, nullptr); }, RC_NOT_INITIALIZED, RC_P2_INVALID},
      {"GetID(1, id)", [&] { return GetID(1, &i); }, RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetPhysicalDMAAddress(null, a)", [&] { return GetPhysicalDMAAddress(nullptr, &u); }, RC_NOT_INITIALIZED,
       RC_P1_INVALID},
      {"GetPhysicalDMAAddress(a, null)", [&] { return GetPhysicalDMAAddress(&u, nullptr); }, RC_NOT_INITIALIZED,
       RC_P2_INVALID},
      {"GetVirtualDMAAddress(null, a)", [&] { return GetVirtualDMAAddress(nullptr, &p); }, RC_NOT_INITIALIZED,
       RC_P1_INVALID},
      {"GetVirtualDMAAddress(a, null)", [&] { return GetVirtualDMAAddress(&p, nullptr); }, RC_NOT_INITIALIZED,
       RC_P2_INVALID},
      {"GetVirtualDMAAddress", [&] { return GetVirtualDMAAddress(&p, &p); }, RC_NOT_INITIALIZED,
       RC_DRIVER_FUNCTION_UNSUPPORTED},
      {"GetIRQ(null)", [] { return GetIRQ(nullptr); }, RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetIRQ", [&] { return GetIRQ(&i); }, RC_NOT_INITIALIZED, RC_DRIVER_FUNCTION_UNSUPPORTED},
      {"GetCameraInformation(0, null)", [] { return GetCameraInformation(0, nullptr); }, RC_NOT_INITIALIZED,
       RC_P2_INVALID},
      {"IsInternalMechanicalShutter(null)", [] { return IsInternalMechanicalShutter(nullptr); }, RC_P1_INVALID,
       RC_P1_INVALID},
      {"SaveEEPROMToFile(null)", [] { return SaveEEPROMToFile(nullptr); }, RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetSlotBusDeviceFunction(null, ...)", [&] { return GetSlotBusDeviceFunction(nullptr, &u, &u, &u); },
       RC_NOT_INITIALIZED, RC_P1_INVALID},
      {"GetSlotBusDeviceFunction(.., null, ..)", [&] { return GetSlotBusDeviceFunction(&u, nullptr, &u, &u); },
       RC_NOT_INITIALIZED, RC_P2_INVALID},
      {"GetSlotBusDeviceFunction(.., null, .)", [&] { return GetSlotBusDeviceFunction(&u, &u, nullptr, &u); },
       RC_NOT_INITIALIZED, RC_P3_INVALID},
      {"GetSlotBusDeviceFunction(..., null)", [&] { return GetSlotBusDeviceFunction(&u, &u, &u, nullptr); },
       RC_NOT_INITIALIZED, RC_P4_INVALID},
      {"GetControllerCardModel(null)", [] { return GetControllerCardModel(nullptr); }, RC_P1_INVALID, RC_P1_INVALID},
      {"GetZRK3Handle(null)", [] { return GetZRK3Handle(nullptr); }, RC_P1_INVALID, RC_P1_INVALID},
      {"GetUSBDeviceDetails(null, ...)", [&] { return GetUSBDeviceDetails(nullptr, &w, &w, &w); }, RC_NOT_INITIALIZED,
       RC_P1_INVALID},
      {"GetUSBDeviceDetails(., null, ..)", [&] { return GetUSBDeviceDetails(&w, nullptr, &w, &w); },
       RC_NOT_INITIALIZED, RC_P2_INVALID},
      {"GetUSBDeviceDetails(.., null, .)", [&] { return GetUSBDeviceDetails(&w, &w, nullptr, &w); },
       RC_NOT_INITIALIZED, RC_P3_INVALID},
      {"GetUSBDeviceDetails(..., null)", [&] { return GetUSBDeviceDetails(&w, &w, &w, nullptr); },
       RC_NOT_INITIALIZED, RC_P4_INVALID},
      {"GetVersionInfo(0, null, 0): the id first", [] { return GetVersionInfo(0, nullptr, 0); }, RC_P1_INVALID,
       RC_P1_INVALID},
      {"GetVersionInfo(sdk, text, 0)", [&] { return GetVersionInfo(QPCAM_VERSION_SDK, text, 0); }, RC_P3_INVALID,
       RC_P3_INVALID},
      {"GetVersionInfo(sdk, null, n)", [] { return GetVersionInfo(QPCAM_VERSION_SDK, nullptr, 8); }, RC_P2_INVALID,
       RC_P2_INVALID},
      {"GetVersionInfo(driver, text, n)", [&] { return GetVersionInfo(QPCAM_VERSION_DRIVER, text, 64); },
       RC_NOT_INITIALIZED, RC_NOT_AVAILABLE},
  };
  // Has to run before the camera below is constructed, and relies on earlier tests in the process
  // having shut theirs down. EXPECT_ rather than ASSERT_ lets one run report every case that
  // differs.
  for (const Case &c : cases) EXPECT_EQ(c.call(), c.before) << "before Initialize: " << c.name;
  const std::string dir = ConfigFolder("arguments", {});
  Initialised camera(dir);
  ASSERT_EQ(camera.result, RC_SUCCESS);
  for (const Case &c : cases) EXPECT_EQ(c.call(), c.after) << "initialised: " << c.name;

  // The six outputs of the version queries, each null in turn.
  const uint32_t nullCodes[6] = {RC_P1_INVALID, RC_P2_INVALID, RC_P3_INVALID,
                                 RC_P4_INVALID, RC_P5_INVALID, RC_P6_INVALID};
  // The pointer array follows the parameter order, so index 2 nulls the third argument and must
  // give RC_P3_INVALID. With just one null per pass, the result does not depend on which argument
  // is checked first.
  for (int which = 0; which < 6; ++which) {
    uint32_t v[6] = {};
    uint32_t *a[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
    a[which] = nullptr;
    EXPECT_EQ(GetSoftwareVersion(a[0], a[1], a[2], a[3], a[4], a[5]), nullCodes[which]) << which;
    EXPECT_EQ(GetHardwareVersion(a[0], a[1], a[2], a[3], a[4], a[5]), nullCodes[which]) << which;
  }
}

TEST(CameraIdentityBlackBox, BeforeInitializeTheOutputsAreDefined) {
  // The 7 is a marker: reading 0 afterwards proves that the call wrote its output even though it
  // returned an error.
  int32_t number = 7;
  EXPECT_EQ(GetCameraSerialNumber(&number), RC_NOT_INITIALIZED);
  EXPECT_EQ(number, 0);
  int32_t shutter = 7;
  EXPECT_EQ(IsInternalMechanicalShutter(&shutter), RC_NOT_INITIALIZED);
  EXPECT_EQ(shutter, 0);
  char model[16];
  // With no zero byte in the array beforehand, the string comparison succeeds only if the call
  // writes the terminator too. "None Present" takes 13 of the 16 bytes.
  std::memset(model, 'X', sizeof model);
  EXPECT_EQ(GetControllerCardModel(model), RC_NOT_INITIALIZED);
  EXPECT_STREQ(model, "None Present");
  // These two calls succeed without a camera. The starting zeros differ from the expected 1 and
  // -1, so an output left untouched would be noticed.
  int32_t devices = 0, handle = 0;
  EXPECT_EQ(GetNumberDevices(&devices), RC_SUCCESS);
  EXPECT_EQ(devices, 1);
  EXPECT_EQ(GetZRK3Handle(&handle), RC_SUCCESS);
  EXPECT_EQ(handle, -1);
  uint32_t v[6];
  EXPECT_EQ(GetSoftwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), RC_NOT_INITIALIZED);
}

// The file version at any buffer length: cut and always terminated, nothing written past it.
TEST(CameraIdentityBlackBox, VersionTextFitsTheBuffer) {
  char full[64] = {};
  ASSERT_EQ(GetVersionInfo(QPCAM_VERSION_SDK, full, sizeof full), RC_SUCCESS);
  const std::string version = full;
  ASSERT_FALSE(version.empty());
  // Length 1 leaves room for the terminator alone and gives an empty string. The length
  // version.size() loses just the last character, and version.size() + 1 is the smallest that
  // holds the whole text.
  for (uint32_t length : {1u, 2u, 3u, static_cast<uint32_t>(version.size()), static_cast<uint32_t>(version.size() + 1)}) {
    SCOPED_TRACE(length);
    // The text read into full has at most 63 characters, so length reaches 64 at most and
    // buffer[length] stays inside these 80 bytes.
    char buffer[80];
    std::memset(buffer, 'X', sizeof buffer);
    // Stops the test on failure, because a buffer still full of 'X' has no terminator and could
    // not be read as a string below.
    ASSERT_EQ(GetVersionInfo(QPCAM_VERSION_SDK, buffer, length), RC_SUCCESS);
    EXPECT_EQ(std::string(buffer), version.substr(0, length - 1));
    EXPECT_EQ(buffer[length], 'X') << "nothing past the buffer";
  }
}

// The demo head's identity as the head reader loads it from the detector ini.
TEST(CameraIdentityBlackBox, DemoHeadIdentity) {
  // The two serial settings differ on purpose: 4711 has to come back from GetCameraSerialNumber
  // and 987654 from the DIInfoRecord, so a mix-up of the two sources would show.
  const std::string dir = ConfigFolder("identity", {{"InstrumentVersionInfo", "SN004711"}},
                                       {{"InternalShutter", "1"}, {"nSerialNumber", "987654"}, {"Pixel", "13.5,16"}});
  Initialised camera(dir);
  ASSERT_EQ(camera.result, RC_SUCCESS);

  int32_t serial = 0;
  EXPECT_EQ(GetCameraSerialNumber(&serial), RC_SUCCESS);
  // The letters of "SN004711" are skipped and 004711 is read as decimal despite its leading zeros;
  // as octal it would give 2505.
  EXPECT_EQ(serial, 4711) << "the first digits of the head's serial text";
  char model[49];
  std::memset(model, 'X', sizeof model);
  EXPECT_EQ(GetHeadModel(model), RC_SUCCESS);
  EXPECT_STREQ(model, "SIMHEAD");
  // "SIMHEAD" fills indexes 0 to 6 and its terminator index 7, so index 8 must still hold the
  // filler.
  EXPECT_EQ(model[std::strlen(model) + 1], 'X') << "the text and its terminator only";
  float x = 0, y = 0;
  EXPECT_EQ(GetPixelSize(&x, &y), RC_SUCCESS);
  // Exact comparison works here because 13.5 and 16 have exact binary float values.
  EXPECT_EQ(x, 13.5f);
  EXPECT_EQ(y, 16.0f);
  DIInfoRecord info;
  // The non-zero filler means that the zero expected at szCameraFriendlyName[29] must come from
  // the call.
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(GetDICameraInfo(&info), RC_SUCCESS);
  uint32_t infoSerial = 0;  // the packed field is read by value
  // Offset 33 is not a multiple of four, so the bytes are copied out instead of being read through
  // a misaligned uint32_t. The fixed offset also pins the record's binary layout: a field added or
  // resized ahead of the serial breaks this check.
  std::memcpy(&infoSerial, reinterpret_cast<const uint8_t *>(&info) + 33, sizeof infoSerial);
  EXPECT_EQ(infoSerial, 987654u);
  EXPECT_EQ(info.szCameraFriendlyName[29], '\0');
  int32_t shutter = 0;
  EXPECT_EQ(IsInternalMechanicalShutter(&shutter), RC_SUCCESS);
  EXPECT_EQ(shutter, 1);
  char card[16] = {};
  EXPECT_EQ(GetControllerCardModel(card), RC_SUCCESS);
  EXPECT_STREQ(card, "USB") << "the demo camera is a USB one";
  int32_t id = 5;
  EXPECT_EQ(GetID(0, &id), RC_SUCCESS);
  EXPECT_EQ(id, 0);
  uint32_t location[4] = {};
  EXPECT_EQ(GetSlotBusDeviceFunction(&location[0], &location[1], &location[2], &location[3]), RC_SUCCESS);
  EXPECT_EQ(location[0], 0xFFFFu);

  uint32_t v[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(GetSoftwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), RC_SUCCESS);
  char version[32] = {};
  ASSERT_EQ(GetVersionInfo(QPCAM_VERSION_SDK, version, sizeof version), RC_SUCCESS);
  unsigned major = 0, minor = 0;
  // Comparing the numbers with the parsed version text avoids fixing a version in the test. A text
  // starting "2.7" would require v[5] to be 2 and v[4] to be 7.
  ASSERT_EQ(std::sscanf(version, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(v[5], major) << "dllver: the first number";
  EXPECT_EQ(v[4], minor) << "dllrev: the second";
  uint32_t h[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(GetHardwareVersion(&h[0], &h[1], &h[2], &h[3], &h[4], &h[5]), RC_SUCCESS);
  EXPECT_EQ(h[4], 0u) << "the demo head's FPGA answers nothing";

  // The head's EEPROM contents (here: the demo's head section) as a head ini.
  const std::string saved = TempFolder() + "saved_head.ini";
  // The file is read back below, so a failed save ends the test here. The saved serial keeps its
  // full text, SN004711, not the number 4711.
  ASSERT_EQ(SaveEEPROMToFile(saved.c_str()), RC_SUCCESS);
  const std::string ini = ReadFile(saved);
  EXPECT_NE(ini.find("[SIMhead]"), std::string::npos);
  EXPECT_NE(ini.find("EPROMVersion=36"), std::string::npos);
  EXPECT_NE(ini.find("InstrumentVersionInfo=SN004711"), std::string::npos);
  // A folder at the target path cannot be opened as a file for writing. One left by an earlier run
  // serves equally well, so mkdir's result is not needed.
  mkdir((TempFolder() + "a_folder").c_str(), 0700);
  EXPECT_EQ(SaveEEPROMToFile((TempFolder() + "a_folder").c_str()), RC_P1_INVALID) << "a file that cannot be written";
}

// An unknown structure version: 20006 and the camera shut down, or with "Debug" kept at status 2
// (the driver version, asked of a camera whose initialisation failed, gives 20013).
TEST(CameraIdentityBlackBox, UnknownStructureVersionFailsInitialize) {
  // Each pass gets its own folder, version44_0 or version44_1. Both fail with the same Initialize
  // code, and only the later queries tell them apart: RC_NOT_INITIALIZED for "0",
  // RC_CAMERA_ERROR_STATE for "1".
  for (const char *debug : {"0", "1"}) {
    SCOPED_TRACE(debug);
    const std::string dir =
        ConfigFolder(std::string("version44_") + debug, {{"Debug", debug}}, {{"EPROMVersion", "44"}});
    EXPECT_EQ(Initialize(dir.c_str()), RC_LOAD_ERROR);
    char text[32];
    EXPECT_EQ(GetVersionInfo(QPCAM_VERSION_DRIVER, text, sizeof text),
              debug[0] == '1' ? RC_CAMERA_ERROR_STATE : RC_NOT_INITIALIZED);
    uint32_t v[6];
    EXPECT_EQ(GetSoftwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
              debug[0] == '1' ? RC_CAMERA_ERROR_STATE : RC_NOT_INITIALIZED);
    EXPECT_NE(ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME).find("Structure 44 Not Recognised"), std::string::npos);
    // Needed between passes and after the last one, since with "Debug" at 1 the failed camera is
    // still held and would carry over into whatever runs next.
    ShutDown();
  }
}

// A pattern file that does not load keeps a camera with "Debug" at status 2, without shutting it
// down.
TEST(CameraIdentityBlackBox, MissingPatternFileWithDebugKeepsStatusTwo) {
  const std::string dir = ConfigFolder("missing_debug", {{"Debug", "1"}}, {{"HellAD1A", "no_such_pattern.txt"}});
  EXPECT_EQ(Initialize(dir.c_str()), RC_LOAD_ERROR);
  char text[32];
  EXPECT_EQ(GetVersionInfo(QPCAM_VERSION_DRIVER, text, sizeof text), RC_CAMERA_ERROR_STATE);
  char model[49] = {};
  // Together with the driver query above, this separates the two conditions: the camera is in its
  // error state, yet the head data stays readable. After a shutdown the query would report
  // RC_NOT_INITIALIZED.
  EXPECT_EQ(GetHeadModel(model), RC_SUCCESS) << "the camera was not shut down";
  // Called directly rather than through Initialised so that its return code can be checked:
  // shutting down a camera whose initialisation failed still succeeds.
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
}

}  // namespace
