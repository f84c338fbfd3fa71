// The acquisition presets as a host meets them: the shipped preset file and its DTD in the data
// folder, a simulated EM head whose camera type carries presets ("TumaKP697", a Tuma head behind
// the simulated PCI card), and the QV_ exports of the shipped library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ReadFile;
using blackbox::TempFolder;

// This is the root of the source tree, fixed at build time. The tests read the shipped
// configuration from below it and make their changes to copies in the temporary folder.
const std::string kSource = QPCAM_SOURCE_DIR;

// The text after the last comma is never added, so the list has to end with one. "a,b," gives a
// and b and leaves start at 4, the list's size. "a,b" gives only a and leaves start at 2 against a
// size of 3, which fails the check below. An empty list passes and gives no names.
std::vector<std::string> Split(const std::string &list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  EXPECT_EQ(start, list.size()) << "every name, the last one included, ends with a comma";
  return out;
}

// The shipped head description with some of its keys replaced, and another model when given: the
// hardware of a variant.
std::string HeadFile(const std::string &name, const std::map<std::string, std::string> &keys,
                     const std::string &model = "KP697") {
  std::string text = ReadFile(kSource + "/config/simhead_kp697.ini");
  // The model appears both as the value of Head and as the name of its section, so both are
  // replaced together. The multiline flag lets ^ and $ match at line ends; without it they would
  // match only at the ends of the whole text.
  text = std::regex_replace(text, std::regex("^Head=KP697$", std::regex::multiline), "Head=" + model);
  text = std::regex_replace(text, std::regex("^\\[KP697\\]$", std::regex::multiline), "[" + model + "]");
  for (const auto &[key, value] : keys) {
    // The anchors keep a short key from matching the tail of a longer one, as Bits would in
    // AD1ABits. The key goes into the pattern unescaped and the value into the replacement format,
    // so neither may hold characters that are special there, such as a dot or a dollar sign.
    const std::regex line("^" + key + "=.*$", std::regex::multiline);
    if (std::regex_search(text, line)) {
      text = std::regex_replace(text, line, key + "=" + value);
    } else {
      // A key the description lacks is appended and so belongs to whichever section comes last in
      // the text.
      text += key + "=" + value + "\n";
    }
  }
  const std::string path = TempFolder() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The stream is a temporary, destroyed at the end of the statement, so the content is flushed and
// the file closed before the next call can open it. An existing file is replaced.
void WriteText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// SetUp lays out the data folder with copies of the preset file and the DTD, so a test may remove
// or rewrite them. A test has no camera until it calls StartCamera, and holds no modes until Load.
// Added modes live in the library until Write puts them into the user file.
class Presets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relative names, such as the "sub\none.xml" of the path test, then resolve inside the
    // temporary folder and not where the test program was started.
    ASSERT_EQ(chdir(TempFolder().c_str()), 0);
    data_ = TempFolder() + "appdata";
    // The results of both mkdir calls are ignored because a folder that already exists serves as
    // well. The files in it are written again below.
    mkdir(data_.c_str(), 0700);
    mkdir((data_ + "/NivraTarsk").c_str(), 0700);
    WriteText(PresetFile(), ReadFile(kSource + "/config/presetmodes.xml"));
    WriteText(data_ + "/NivraTarsk/quorvista.dtd", ReadFile(kSource + "/config/quorvista.dtd"));
    // The library finds its preset file through this variable. It has to be set before Load, and a
    // test may point it elsewhere later: the next QV_Initialize follows the new value.
    setenv("QPCAM_APPDATA", data_.c_str(), 1);
    // Just the path is chosen here. Nothing creates the file, so a plain Load meets a missing user
    // file, which counts as success.
    user_ = TempFolder() + "user_modes.xml";
  }
  void TearDown() override {
    // The library is shut down while the simulator is still loaded, since it may hold the
    // simulated camera open until then. sim_ is null when a test started no camera or has closed
    // the simulator itself.
    ShutDown();
    if (sim_) dlclose(sim_);
  }

  std::string PresetFile() const { return data_ + "/NivraTarsk/presetmodes.xml"; }

  // Initialises the card's head, described by `head` (the shipped KP697 head by default).
  void StartCamera(const std::string &head = kSource + "/config/simhead_kp697.ini") {
    // The order matters: the ini is written and the variable names it before the simulator is told
    // to reload, and the camera calls come last. A failed ASSERT in here leaves this helper but
    // not the test that called it, so the test's own checks then fail too.
    const std::string ini = TempFolder() + "simulator.ini";
    WriteText(ini, "[Simulator]\nCameras = 1\n[Camera1]\nTransport = PCI\nHeadIni = " + head + "\n");
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    sim_ = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW);
    ASSERT_NE(sim_, nullptr) << dlerror();
    // dlopen hands back the same instance if the library is already in the process, with whatever
    // state it holds. The explicit reload makes the ini just written count for this start.
    auto reload = reinterpret_cast<int (*)()>(dlsym(sim_, "qpcam_sim_reload"));
    ASSERT_NE(reload, nullptr);
    reload();
    int32_t cameras = 0, handle = -1;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(cameras, 1);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    // A card's head is described by the detector ini of its configuration folder.
    const std::string dir = TempFolder() + "presets";
    mkdir(dir.c_str(), 0700);
    // The same description goes to the simulator as HeadIni and to the configuration folder, so a
    // variant from HeadFile changes the hardware and what the library reads about it together.
    WriteText(dir + "/detector.ini", ReadFile(head));
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  }

  // The length passed is that of the text without its terminator. Tests of other lengths call
  // QV_Initialize directly.
  uint32_t Load(const std::string &user) { return QV_Initialize(user.c_str(), static_cast<uint32_t>(user.size())); }
  uint32_t Load() { return Load(user_); }
  uint32_t Add(const std::string &name, const std::string &description) {
    return QV_AddMode(name.c_str(), static_cast<uint32_t>(name.size()), description.c_str(),
                      static_cast<uint32_t>(description.size()));
  }
  uint32_t Write(const std::string &file) { return QV_WriteToFile(file.c_str(), static_cast<uint32_t>(file.size())); }
  uint32_t Write() { return Write(user_); }
  std::string Text(const char *mode, const char *parameter, uint32_t *status = nullptr) {
    // The buffer starts as zeros, so a call that writes nothing gives an empty string. The checks
    // for "" after a refused query rely on that.
    char text[256] = {};
    const uint32_t s = QV_GetString(mode, parameter, text, sizeof text);
    if (status) *status = s;
    return text;
  }
  // These names come from the user document as last loaded or written, not from the modes held in
  // memory: a mode just added or deleted shows up here after the next successful Write. Passing
  // c_str() cuts off the unused zeros of the buffer, which would otherwise fail Split's end check.
  std::vector<std::string> UserNames() {
    std::string list(QV_MODE_LIST_BYTES, '\0');
    EXPECT_EQ(QV_GetUserModeNames(list.data()), RC_SUCCESS);
    return Split(list.c_str());
  }

  std::string data_, user_;
  void *sim_ = nullptr;
};

// A user file of `modes` modes of the camera type (and one of another type), every parameter set.
std::string UserFile(int modes, const std::string &type = "TumaKP697") {
  // The leading TumaKP685 block holds a mode of another camera type. It must not be counted or
  // listed for the head under test, and it must survive when modes are merged into the file.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE quorvista SYSTEM \"quorvista.dtd\">\n"
                    "<quorvista><supported_camera type=\"TumaKP685\"><mode_name name=\"Elsewhere\">"
                    "<mode_description>d</mode_description><output_amplifier>Conventional</output_amplifier>"
                    "<electron_multiplying_gain/><readout_rate>1</readout_rate><shift_speed>0.5</shift_speed>"
                    "<vertical_clock_amplitude>Normal</vertical_clock_amplitude><preamplifier_gain>1</preamplifier_gain>"
                    "<frame_transfer>OFF</frame_transfer></mode_name></supported_camera>"
                    "<supported_camera type=\"" + type + "\">";
  // The names run from "User 0", so UserFile(2) holds "User 0" and "User 1". With 65 modes the
  // file is one past the 64 that the library accepts.
  for (int i = 0; i < modes; ++i) {
    xml += "<mode_name name=\"User " + std::to_string(i) + "\"><mode_description>mine</mode_description>"
           "<output_amplifier>Electron Multiplying</output_amplifier><electron_multiplying_gain>40"
           "</electron_multiplying_gain><readout_rate>10</readout_rate><shift_speed>0.9</shift_speed>"
           "<vertical_clock_amplitude>2</vertical_clock_amplitude><preamplifier_gain>1</preamplifier_gain>"
           "<frame_transfer>OFF</frame_transfer></mode_name>";
  }
  return xml + "</supported_camera></quorvista>\n";
}

// No camera is started here. The odd starting values tell a written zero from an untouched
// variable: the count must change from 7 to 0, while the list stays "keep" and the value stays 5.
TEST_F(Presets, InitializeBeforeTheCameraAnswersTheCameraCodeAndLeavesTheStoreEmpty) {
  EXPECT_EQ(Load(), RC_NOT_INITIALIZED);
  uint32_t count = 7;
  EXPECT_EQ(QV_GetNumberOfPreSetModes(&count), RC_SUCCESS);
  EXPECT_EQ(count, 0u);
  char list[8] = "keep";
  EXPECT_EQ(QV_GetPreSetModeNames(list), RC_SUCCESS);
  EXPECT_STREQ(list, "keep") << "an empty store leaves the list untouched";
  int32_t value = 5;
  EXPECT_EQ(QV_GetInt("Photon Counting", "electron_multiplying_gain", &value), RC_PRESET_MODE_NOT_FOUND);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(QV_EnableMode("Photon Counting"), RC_PRESET_FEATURE_UNSUPPORTED);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Photon Counting"), RC_PRESET_FEATURE_UNSUPPORTED);
}

// The outcomes of QV_Initialize on the KP697 head, by what the data folder and the user file hold.
TEST_F(Presets, InitializeOutcomes) {
  StartCamera();
  // The table below keeps pointers into this string, so it has to outlive the loop and must not be
  // changed. One camera start serves all the cases because each Load replaces what the one before
  // it held.
  const std::string valid = UserFile(2);
  struct Case {
    const char *name;
    const char *user;    // the user file's content; null: no such file
    bool presetPresent;  // the shipped preset file in the data folder
    uint32_t expected;
    uint32_t presetModes, userModes;
  } cases[] = {
      {"user file missing", nullptr, true, RC_SUCCESS, 9, 0},
      {"valid user file", valid.c_str(), true, RC_SUCCESS, 9, 2},
      {"user file not XML", "<quorvista><supported_camera", true, RC_PRESET_FILE_FAILED, 9, 0},
      {"user file against the DTD", "<?xml version=\"1.0\"?><quorvista><mode_name name=\"x\"/></quorvista>", true,
       RC_PRESET_FILE_FAILED, 9, 0},
      {"user file of 65 modes", nullptr, true, RC_PRESET_FILE_FAILED, 9, 0},
      {"user file declaring an entity",
       "<?xml version=\"1.0\"?><!DOCTYPE quorvista [<!ENTITY e \"x\">]><quorvista/>", true, RC_PRESET_FILE_FAILED,
       9, 0},
      {"preset file missing", valid.c_str(), false, RC_PRESET_USER_FILE_FAILED, 0, 2},
      {"neither", "not xml", false, RC_PRESET_BOTH_FAILED, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a user file. Otherwise a case whose content is null would read the
    // file of the case before it.
    unlink(user_.c_str());
    if (c.user) WriteText(user_, c.user);
    // This content is built here and not in the table, whose null entry would otherwise mean a
    // missing file.
    if (std::string(c.name) == "user file of 65 modes") WriteText(user_, UserFile(65));
    // The preset file is put back or removed for each case, so the outcome does not depend on the
    // order of the table.
    if (c.presetPresent) {
      WriteText(PresetFile(), ReadFile(kSource + "/config/presetmodes.xml"));
    } else {
      unlink(PresetFile().c_str());
    }
    EXPECT_EQ(Load(), c.expected);
    uint32_t presets = 99, users = 99;
    QV_GetNumberOfPreSetModes(&presets);
    EXPECT_EQ(presets, c.presetModes);
    const uint32_t counted = QV_GetNumberOfUserModes(&users);
    if (std::string(c.name) == "user file of 65 modes") {
      EXPECT_EQ(counted, RC_PRESET_TOO_MANY_MODES);
      // The buffer is filled to its last byte with x, so even a lone terminator written by the
      // refused call would show in the comparison.
      std::string list(QV_MODE_LIST_BYTES, 'x');
      EXPECT_EQ(QV_GetUserModeNames(list.data()), RC_PRESET_TOO_MANY_MODES);
      EXPECT_EQ(list, std::string(QV_MODE_LIST_BYTES, 'x')) << "the host's buffer is untouched";
      int32_t gain = 0;
      EXPECT_EQ(QV_GetInt("User 3", "electron_multiplying_gain", &gain), RC_PRESET_MODE_NOT_FOUND)
          << "no mode of that document is held";
    } else {
      EXPECT_EQ(users, c.userModes);
    }
  }
}

// Heads of other models: a QW sensor carries no presets; a model the preset file does not list
// loads no preset mode.
TEST_F(Presets, InitializeOnHeadsOfOtherModels) {
  struct Case {
    const char *model;
    uint32_t expected;
  } cases[] = {{"QW697", RC_PRESET_FEATURE_UNSUPPORTED}, {"XY697", RC_SUCCESS}};
  // The two outcomes differ in kind. QW697 is refused as a head without the feature, and later
  // queries repeat that code. XY697 loads successfully with zero modes, so a query answers that
  // the mode is not found.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    StartCamera(HeadFile(std::string(c.model) + ".ini", {}, c.model));
    EXPECT_EQ(Load(), c.expected);
    uint32_t presets = 99;
    EXPECT_EQ(QV_GetNumberOfPreSetModes(&presets), RC_SUCCESS);
    EXPECT_EQ(presets, 0u);
    EXPECT_EQ(QV_IsPreSetModeAvailable("Photon Counting"),
              c.expected == RC_SUCCESS ? RC_PRESET_MODE_NOT_FOUND : RC_PRESET_FEATURE_UNSUPPORTED);
    // The loop starts a camera twice, so the first one is closed completely before the next.
    // Clearing sim_ keeps TearDown from closing the same handle again.
    ShutDown();
    dlclose(sim_);
    sim_ = nullptr;
  }
}

TEST_F(Presets, InitializeRefusesBadNamesAndPaths) {
  StartCamera();
  const std::string longName(300, 'a');
  struct Case {
    const char *name;
    std::string file;
    uint32_t length;
    uint32_t expected;
  } cases[] = {
      {"length 0", user_, 0, RC_PRESET_LENGTH_ERROR},
      {"length 256", user_, 256, RC_PRESET_LENGTH_ERROR},
      {"forbidden character", TempFolder() + "a|b.xml", 0, RC_PRESET_BAD_CHARACTER},
      {"forward slashes are folders", user_, 0, RC_SUCCESS},
      {"backslashes are folders", std::string("sub\\none.xml"), 0, RC_SUCCESS},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A 0 in the table normally stands for the text's own size. Rows with "length" in their name
    // pass the number literally, so "length 0" really passes 0, while "forbidden character" passes
    // the size of its path. The || binds tighter than the ?:, so both tests together choose the
    // length.
    const uint32_t length = c.length || std::string(c.name).find("length") != std::string::npos
                                ? c.length
                                : static_cast<uint32_t>(c.file.size());
    EXPECT_EQ(QV_Initialize(c.file.c_str(), length), c.expected);
  }
  // A length past the text's terminator reads the text only.
  const std::string file = user_ + std::string(1, '\0') + "trailing|garbage";
  // The size counts the embedded terminator and the tail behind it. The tail holds a |, which was
  // refused in a case above, so success shows that the check stops at the terminator.
  EXPECT_EQ(QV_Initialize(file.c_str(), static_cast<uint32_t>(file.size())), RC_SUCCESS);
  EXPECT_EQ(QV_Initialize(nullptr, 4), RC_P1_INVALID);

  // A data folder too long for the path is refused, never cut.
  const std::string deep = data_ + "/" + std::string(250, 'd');
  setenv("QPCAM_APPDATA", deep.c_str(), 1);
  EXPECT_EQ(Load(), RC_PRESET_USER_FILE_FAILED) << "the preset file is not read, the (missing) user file is";
  uint32_t presets = 99;
  EXPECT_EQ(QV_GetNumberOfPreSetModes(&presets), RC_SUCCESS);
  EXPECT_EQ(presets, 0u);
}

TEST_F(Presets, TheShippedModesOfTheCameraType) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  std::string list(QV_MODE_LIST_BYTES, '\0');
  ASSERT_EQ(QV_GetPreSetModeNames(list.data()), RC_SUCCESS);
  const std::vector<std::string> expected = {"Sensitivity and Speed (EM Amplifier)",
                                             "Dynamic Range and Speed (EM Amplifier)",
                                             "Fastest Frame Rate (EM Amplifier)",
                                             "Time Lapse (EM Amplifier)",
                                             "Time Lapse and Short Exposures (EM Amplifier)",
                                             "EMCCD Highest Dynamic Range (EM Amplifier)",
                                             "CCD Highest Dynamic Range (Conventional Amplifier)",
                                             "Photon Counting",
                                             "Photon Counting with Long Exposures (> 1sec)"};
  // Comparing whole vectors checks the order as well as the names.
  EXPECT_EQ(Split(list.c_str()), expected);
  for (const std::string &mode : expected) {
    SCOPED_TRACE(mode);
    uint32_t params = 0;
    EXPECT_EQ(QV_GetNumberOfAcqParams(mode.c_str(), &params), RC_SUCCESS);
    EXPECT_EQ(params, 8u);
    EXPECT_EQ(QV_IsPreSetModeAvailable(mode.c_str()), RC_SUCCESS) << "two amplifiers and photon counting";
  }
  char params[QV_PARAMETER_LIST_BYTES];
  ASSERT_EQ(QV_GetModeAcqParams("Photon Counting", params), RC_SUCCESS);
  EXPECT_STREQ(params,
               "mode_description,output_amplifier,electron_multiplying_gain,readout_rate,shift_speed,"
               "vertical_clock_amplitude,preamplifier_gain,frame_transfer,");
  // The two queries treat an unknown name differently. The count succeeds and overwrites the 5
  // with 0, while the parameter list is refused with RC_PRESET_NOT_USER_MODE.
  uint32_t none = 5;
  EXPECT_EQ(QV_GetNumberOfAcqParams("No such mode", &none), RC_SUCCESS);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(QV_GetModeAcqParams("No such mode", params), RC_PRESET_NOT_USER_MODE);
  EXPECT_EQ(QV_GetModeAcqParams("It's quoted", params), RC_PRESET_NOT_USER_MODE) << "never placed in a query";
}

// Values read back through the checks against what the head offers.
TEST_F(Presets, ValuesReadBackAsTheCameraOffersThem) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  const char *fastest = "Fastest Frame Rate (EM Amplifier)";
  const char *ccd = "CCD Highest Dynamic Range (Conventional Amplifier)";
  struct Case {
    const char *mode, *parameter;
    float expected;
  } floats[] = {
      {fastest, "shift_speed", 0.3f},          {fastest, "readout_rate", 10.0f},
      {ccd, "shift_speed", 3.3f},              {ccd, "readout_rate", 1.0f},
      {fastest, "vertical_clock_amplitude", 4}, {ccd, "vertical_clock_amplitude", 0},
  };
  for (const Case &c : floats) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.parameter);
    float value = -1;
    EXPECT_EQ(QV_GetFloat(c.mode, c.parameter, &value), RC_SUCCESS);
    EXPECT_FLOAT_EQ(value, c.expected);
  }
  int32_t level = -1;
  EXPECT_EQ(QV_GetInt(ccd, "vertical_clock_amplitude", &level), RC_SUCCESS) << "Normal reads as level 0";
  EXPECT_EQ(level, 0);
  EXPECT_EQ(Text(fastest, "output_amplifier"), "Electron Multiplying");
  // The mode's parameter list includes frame_transfer, yet the value is refused when the head has
  // no such mode. The Zelto head further down reads ON for its Photon Counting mode.
  uint32_t status = 0;
  EXPECT_EQ(Text(fastest, "frame_transfer", &status), "");
  EXPECT_EQ(status, RC_PRESET_PARAMETER_NOT_FOUND) << "a card's head has no frame-transfer mode";
  EXPECT_EQ(Text(fastest, "readout_rate", &status), "");
  EXPECT_EQ(status, RC_P1_INVALID) << "a numeric parameter has no text form";
  // The setters look among the user's modes, so the name of a preset mode is answered as not found
  // and not with a code of its own.
  EXPECT_EQ(QV_SetInt(fastest, "shift_speed", 1), RC_PRESET_MODE_NOT_FOUND) << "preset modes cannot be changed";
}

TEST_F(Presets, ASingleAmplifierHeadCannotUseTheConventionalModes) {
  // With one sensor output just the electron multiplying amplifier is left. The conventional mode
  // is still known, so it answers RC_PRESET_NEEDS_EM, whereas an unknown name answers not found.
  StartCamera(HeadFile("single.ini", {{"NoSensorOutputs", "1"}}));
  ASSERT_EQ(Load(), RC_SUCCESS);
  EXPECT_EQ(QV_IsPreSetModeAvailable("CCD Highest Dynamic Range (Conventional Amplifier)"), RC_PRESET_NEEDS_EM);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Fastest Frame Rate (EM Amplifier)"), RC_SUCCESS);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Photon Counting"), RC_SUCCESS);
  EXPECT_EQ(QV_IsPreSetModeAvailable("No such mode"), RC_PRESET_MODE_NOT_FOUND);
}

TEST_F(Presets, EnableModeAppliesTheModeThroughTheSetters) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  int32_t gain = -1;
  // The mode with a gain of 50 comes first on purpose: the 0 after the second mode then shows that
  // an empty gain is actively applied and the old one does not linger.
  ASSERT_EQ(QV_EnableMode("Dynamic Range and Speed (EM Amplifier)"), RC_SUCCESS);
  ASSERT_EQ(GetEMCCDGain(&gain), RC_SUCCESS);
  EXPECT_EQ(gain, 50);
  float fast = 0, slow = 0;
  ASSERT_EQ(GetReadOutTime(&fast), RC_SUCCESS);

  ASSERT_EQ(QV_EnableMode("CCD Highest Dynamic Range (Conventional Amplifier)"), RC_SUCCESS);
  ASSERT_EQ(GetEMCCDGain(&gain), RC_SUCCESS);
  EXPECT_EQ(gain, 0) << "an empty EM gain applies 0";
  ASSERT_EQ(GetReadOutTime(&slow), RC_SUCCESS);
  EXPECT_GT(slow, fast) << "1 MHz and 3.3 us rows read out slower than 10 MHz and 0.5 us rows";
  EXPECT_EQ(QV_EnableMode("No such mode"), RC_PRESET_MODE_NOT_FOUND);
}

// The read-out time after a mode equals that of the same settings made by hand: the rate's channel
// and position, the shift speed and the amplitude.
TEST_F(Presets, EnableModeMatchesTheSameSettingsMadeByHand) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  struct Case {
    const char *mode;
    // These are indices, not physical values. The amplifier is 0 for electron multiplying and 1
    // for conventional. Shift speeds count from the fastest, so 0 is 0.3 us, 3 is 1.7 us and 4 is
    // 3.3 us.
    int32_t channel, amplifier, speed, vsSpeed, amplitude;
  } cases[] = {
      // Speeds count fastest first: channel 0 offers 3 MHz, then 1 MHz.
      {"Fastest Frame Rate (EM Amplifier)", 1, 0, 0, 0, 4},                   // 10 MHz, 0.3 us
      {"CCD Highest Dynamic Range (Conventional Amplifier)", 0, 1, 1, 4, 0},  // 1 MHz, 3.3 us
      {"Time Lapse (EM Amplifier)", 0, 0, 1, 3, 0},                           // 1 MHz, 1.7 us
  };
  std::vector<float> times;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(QV_EnableMode(c.mode), RC_SUCCESS);
    float applied = 0, byHand = 0;
    ASSERT_EQ(GetReadOutTime(&applied), RC_SUCCESS);
    times.push_back(applied);
    // Another set-up first, so that the hand-made one has to change something.
    ASSERT_EQ(QV_EnableMode(c.channel == 1 ? "Time Lapse (EM Amplifier)" : "Fastest Frame Rate (EM Amplifier)"),
              RC_SUCCESS);
    // The channel is set before the speed because a speed index counts within the current channel:
    // index 0 is 10 MHz on channel 1 but 3 MHz on channel 0.
    ASSERT_EQ(SetADChannel(c.channel), RC_SUCCESS);
    ASSERT_EQ(SetHSSpeed(c.amplifier, c.speed), RC_SUCCESS);
    ASSERT_EQ(SetVSSpeed(c.vsSpeed), RC_SUCCESS);
    ASSERT_EQ(SetVSAmplitude(c.amplitude), RC_SUCCESS);
    ASSERT_EQ(GetReadOutTime(&byHand), RC_SUCCESS);
    EXPECT_FLOAT_EQ(applied, byHand);
  }
  ASSERT_EQ(times.size(), 3u);
  EXPECT_LT(times[0], times[2]) << "10 MHz reads out faster than 1 MHz on the same amplifier";
}

// The pre-amp gains 1, 4.9 and 5 of the head: read as the camera offers them, and a value between
// two of them stored as the nearer one.
TEST_F(Presets, PreAmpGainsFollowTheNearestTheHeadOffers) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  struct Case {
    const char *mode;
    float gain;
    int32_t index;
  } cases[] = {
      {"Time Lapse and Short Exposures (EM Amplifier)", 5.0f, 2},
      {"Sensitivity and Speed (EM Amplifier)", 4.9f, 1},
      {"CCD Highest Dynamic Range (Conventional Amplifier)", 1.0f, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    float gain = 0;
    EXPECT_EQ(QV_GetFloat(c.mode, "preamplifier_gain", &gain), RC_SUCCESS);
    EXPECT_FLOAT_EQ(gain, c.gain);
    ASSERT_EQ(QV_EnableMode(c.mode), RC_SUCCESS);
    int32_t index = -1;
    // Only the index is wanted, so no buffer is given for the name. The index follows the head's
    // order of gains: 1 is 0, 4.9 is 1 and 5 is 2.
    ASSERT_EQ(GetCurrentPreAmpGain(&index, nullptr, 0), RC_SUCCESS);
    EXPECT_EQ(index, c.index);
  }
  ASSERT_EQ(Add("Mine", "d"), RC_SUCCESS);
  struct Stored {
    float given, stored;
  } stored[] = {{3.0f, 4.9f}, {4.92f, 4.9f}, {4.99f, 5.0f}, {0.2f, 1.0f}, {12.0f, 5.0f}};
  for (const Stored &s : stored) {
    SCOPED_TRACE(s.given);
    EXPECT_EQ(QV_SetFloat("Mine", "preamplifier_gain", s.given), RC_SUCCESS);
    float gain = 0;
    EXPECT_EQ(QV_GetFloat("Mine", "preamplifier_gain", &gain), RC_SUCCESS);
    EXPECT_FLOAT_EQ(gain, s.stored);
  }
  // The integer setter follows the same rule, so a whole 3 is stored as 4.9 too.
  EXPECT_EQ(QV_SetInt("Mine", "preamplifier_gain", 3), RC_SUCCESS);
  float gain = 0;
  EXPECT_EQ(QV_GetFloat("Mine", "preamplifier_gain", &gain), RC_SUCCESS);
  EXPECT_FLOAT_EQ(gain, 4.9f);
}

// Add, set, write, initialise again: every value reads back, also of a mode without parameters.
TEST_F(Presets, UserModesRoundTripThroughTheirFile) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  ASSERT_EQ(Add("Mine", "My own mode"), RC_SUCCESS);
  ASSERT_EQ(Add("Bare", "No parameters set"), RC_SUCCESS);
  EXPECT_EQ(QV_SetString("Mine", "output_amplifier", "conventional", 12), RC_SUCCESS);
  EXPECT_EQ(QV_SetInt("Mine", "electron_multiplying_gain", 0), RC_SUCCESS);
  // The head's nearest rates to 9 are 10 at a distance of 1 and 3 at a distance of 6, so 10 is
  // stored. In the same way a shift speed of 1.0 becomes 0.9.
  EXPECT_EQ(QV_SetFloat("Mine", "readout_rate", 9.0f), RC_SUCCESS) << "stored as the nearer rate";
  EXPECT_EQ(QV_SetFloat("Mine", "shift_speed", 1.0f), RC_SUCCESS);
  // An amplitude the head does not offer is not moved to the closest level as rates and gains are;
  // it falls back to 0.
  EXPECT_EQ(QV_SetInt("Mine", "vertical_clock_amplitude", 7), RC_SUCCESS) << "stored as 0";
  EXPECT_EQ(QV_SetString("Mine", "frame_transfer", "OFF", 3), RC_SUCCESS);
  // The text setter refuses a numeric parameter even when the text is a valid number. mode_name is
  // refused as well, being the mode's identity and not one of its eight parameters.
  EXPECT_EQ(QV_SetString("Mine", "readout_rate", "10", 2), RC_P2_INVALID);
  EXPECT_EQ(QV_SetInt("Mine", "mode_name", 1), RC_P2_INVALID);

  uint32_t users = 9;
  EXPECT_EQ(QV_GetNumberOfUserModes(&users), RC_SUCCESS);
  EXPECT_EQ(users, 0u) << "the document's count: nothing written yet";
  ASSERT_EQ(Write(), RC_SUCCESS) << "the modes added are still in use";
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"Mine", "Bare"}));

  ASSERT_EQ(Load(), RC_SUCCESS) << "a parameter-less mode reads back";
  EXPECT_EQ(QV_GetNumberOfUserModes(&users), RC_SUCCESS);
  EXPECT_EQ(users, 2u);
  EXPECT_EQ(Text("Mine", "output_amplifier"), "conventional") << "a description in other letter case as given";
  float value = 0;
  EXPECT_EQ(QV_GetFloat("Mine", "readout_rate", &value), RC_SUCCESS);
  EXPECT_FLOAT_EQ(value, 10.0f);
  EXPECT_EQ(QV_GetFloat("Mine", "shift_speed", &value), RC_SUCCESS);
  EXPECT_FLOAT_EQ(value, 0.9f);
  int32_t level = -1;
  EXPECT_EQ(QV_GetInt("Mine", "vertical_clock_amplitude", &level), RC_SUCCESS);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(Text("Bare", "mode_description"), "No parameters set");
  uint32_t status = 0;
  EXPECT_EQ(Text("Bare", "output_amplifier", &status), "") << "a replaced text is not handed out";
  EXPECT_EQ(status, RC_PRESET_PARAMETER_NOT_FOUND) << "an empty amplifier equals no description";
  uint32_t params = 0;
  EXPECT_EQ(QV_GetNumberOfAcqParams("Bare", &params), RC_SUCCESS);
  EXPECT_EQ(params, 8u);
  EXPECT_EQ(QV_EnableMode("Mine"), RC_SUCCESS);

  // Names match without regard to case, so "mine" deletes "Mine". The deletion is held in memory,
  // and the document keeps both names until the write that follows.
  ASSERT_EQ(QV_DeleteMode("mine", 4), RC_SUCCESS);
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"Mine", "Bare"})) << "until the next write";
  ASSERT_EQ(Write(), RC_SUCCESS);
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"Bare"}));
}

TEST_F(Presets, WritingMergesIntoTheUserFileAndKeepsOtherCameraTypes) {
  StartCamera();
  WriteText(user_, UserFile(1));
  ASSERT_EQ(Load(), RC_SUCCESS);
  ASSERT_EQ(Add("Second", "Another mode"), RC_SUCCESS);
  ASSERT_EQ(Write(), RC_SUCCESS);
  const std::string written = ReadFile(user_);
  EXPECT_NE(written.find("type=\"TumaKP685\""), std::string::npos) << "other camera types stay";
  EXPECT_NE(written.find("name=\"Elsewhere\""), std::string::npos);
  EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"User 0", "Second"}));

  // Another program changes the file: nothing is written.
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Only the file's times change here, not its content. The refused write therefore shows that a
  // change is noticed by the time stamp and that a merge needs the file as it was last read or
  // written.
  ASSERT_EQ(utimes(user_.c_str(), times), 0);
  EXPECT_EQ(Write(), RC_PRESET_FILE_CHANGED);
  EXPECT_EQ(ReadFile(user_), written);

  // Another name starts a new file with this camera type's modes only and becomes the file of record.
  const std::string other = TempFolder() + "other.xml";
  // A different name is accepted although the old file counts as changed, because nothing is
  // merged from it. The TumaKP685 block stays behind in the old file, and the second write to this
  // name succeeds since the first made it the file to compare with.
  ASSERT_EQ(Write(other), RC_SUCCESS);
  EXPECT_EQ(ReadFile(other).find("TumaKP685"), std::string::npos);
  EXPECT_EQ(ReadFile(user_), written);
  EXPECT_EQ(Write(other), RC_SUCCESS) << "merges into the new file of record";
}

TEST_F(Presets, WriteToFileRefusals) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  ASSERT_EQ(Add("Mine", "My own mode"), RC_SUCCESS);
  // On a file system that tells cases apart, the capitals name a different file, and backslashes
  // are no separators to the system. Both must still be refused, so the names are compared as text
  // with case and slash direction ignored. The "/./" path differs as text but leads to the same
  // file.
  std::string upper = PresetFile();
  for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string backslashed = PresetFile();
  for (char &ch : backslashed)
    if (ch == '/') ch = '\\';
  const std::string dotted = data_ + "/NivraTarsk/./presetmodes.xml";
  const std::string longName = TempFolder() + std::string(300, 'n') + ".xml";
  struct Case {
    const char *name;
    std::string file;
    uint32_t length;
    uint32_t expected;
  } cases[] = {
      {"the preset file", PresetFile(), 0, RC_PRESET_NAME_IS_PRESET_FILE},
      {"the preset file in capitals", upper, 0, RC_PRESET_NAME_IS_PRESET_FILE},
      {"the preset file with backslashes", backslashed, 0, RC_PRESET_NAME_IS_PRESET_FILE},
      {"the preset file by another path", dotted, 0, RC_PRESET_NAME_IS_PRESET_FILE},
      {"a forbidden character", TempFolder() + "a*b.xml", 0, RC_PRESET_BAD_CHARACTER},
      {"a text longer than its length", longName, 20, RC_PRESET_LENGTH_ERROR},
      {"a length of 0", user_, 1000, RC_PRESET_LENGTH_ERROR},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A 0 in the table stands for the text's own size. With a length of 20 the long name does not
    // fit, and it is refused instead of being cut.
    const uint32_t length = c.length ? c.length : static_cast<uint32_t>(c.file.size());
    EXPECT_EQ(QV_WriteToFile(c.file.c_str(), length), c.expected);
  }
  EXPECT_EQ(QV_WriteToFile(nullptr, 4), RC_P1_INVALID);
  EXPECT_EQ(ReadFile(PresetFile()), ReadFile(kSource + "/config/presetmodes.xml")) << "the preset file is never written";
  struct stat st {};
  EXPECT_NE(stat(longName.substr(0, longName.size() - 300 + 20).c_str(), &st), 0) << "no cut name was written";
}

TEST_F(Presets, AFailedSaveLeavesTheOldFileWhole) {
  StartCamera();
  const std::string old = UserFile(1);
  WriteText(user_, old);
  ASSERT_EQ(Load(), RC_SUCCESS);
  ASSERT_EQ(Add("Second", "Another mode"), RC_SUCCESS);
  // Files of this process may not grow past the old file: the longer document cannot be saved.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit limit = previous;
  // The 16 spare bytes let a file of the old size through, but not one that also holds the mode
  // "Second". With SIGXFSZ ignored, the write fails with an error and the process is not killed.
  // Lowering just the soft limit lets the old value be restored without privileges.
  limit.rlim_cur = old.size() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is kept and checked after the limit is restored, so no failed check can leave the
  // rest of the process under the small limit.
  const uint32_t written = Write();
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(written, RC_FILE_SAVE_ERROR);
  EXPECT_EQ(ReadFile(user_), old);
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"User 0"})) << "the user document is unchanged";
  // The mode that could not be saved is still held in memory, so this write needs no second Add.
  EXPECT_EQ(Write(), RC_SUCCESS) << "the next save goes through";
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"User 0", "Second"}));
}

TEST_F(Presets, AddAndDeleteRefusals) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  const std::string thousand(1000, 'm');
  struct Case {
    const char *name;
    std::string mode, description;
    uint32_t modeLength, descriptionLength;  // 0: the text's own
    uint32_t expected;
  } cases[] = {
      {"name length 0", "a", "b", 0xFFFFFFFF, 0, RC_PRESET_LENGTH_ERROR},
      {"description length 256", "a", "b", 0, 256, RC_PRESET_LENGTH_ERROR},
      {"a 1000-character name under a short length", thousand, "b", 10, 0, RC_PRESET_LENGTH_ERROR},
      {"name equals description", "Same", "sAME", 0, 0, RC_PRESET_SAME_NAME},
      {"apostrophe in the name", "It's", "d", 0, 0, RC_PRESET_BAD_CHARACTER},
      {"comma in the description", "n", "a,b", 0, 0, RC_PRESET_BAD_CHARACTER},
      {"a preset name in other case", "photon counting", "d", 0, 0, RC_PRESET_MODE_EXISTS},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 0 already means the text's own size in this table, so 0xFFFFFFFF marks the case that really
    // passes 0. "Same" passes 4, and the 1000-character name passes its short length of 10.
    const uint32_t ml = c.modeLength == 0xFFFFFFFF ? 0 : c.modeLength ? c.modeLength : uint32_t(c.mode.size());
    const uint32_t dl = c.descriptionLength ? c.descriptionLength : uint32_t(c.description.size());
    EXPECT_EQ(QV_AddMode(c.mode.c_str(), ml, c.description.c_str(), dl), c.expected);
  }
  EXPECT_EQ(QV_AddMode(nullptr, 1, "d", 1), RC_P1_INVALID);
  EXPECT_EQ(QV_AddMode("n", 1, nullptr, 1), RC_P3_INVALID);
  ASSERT_EQ(Add("Mode", "d"), RC_SUCCESS);
  EXPECT_EQ(Add("MODE", "e"), RC_PRESET_MODE_EXISTS);
  // "Mode" and M1 to M63 make 64 modes, the most that can be held, so the next Add is refused.
  for (int i = 1; i < 64; ++i) ASSERT_EQ(Add("M" + std::to_string(i), "d"), RC_SUCCESS);
  EXPECT_EQ(Add("One more", "d"), RC_PRESET_TOO_MANY_MODES);
  EXPECT_EQ(QV_DeleteMode("no such", 7), RC_PRESET_MODE_NOT_FOUND);
  // A text longer than its length is refused as such and not searched for as "mmmmm".
  EXPECT_EQ(QV_DeleteMode(thousand.c_str(), 5), RC_PRESET_LENGTH_ERROR);
  // Deleting frees the place at once: the Add after it succeeds without a write in between.
  EXPECT_EQ(QV_DeleteMode("mode", 4), RC_SUCCESS);
  EXPECT_EQ(Add("One more", "d"), RC_SUCCESS);
}

// The text getter writes at most its length, terminator included; the setter reads the text only.
TEST_F(Presets, TextsAndLengthsAgree) {
  StartCamera();
  ASSERT_EQ(Load(), RC_SUCCESS);
  char text[8];
  std::memset(text, '#', sizeof text);
  // A length of 3 leaves room for two characters and the terminator, and the fourth byte must
  // still be #. The comparison gives its length explicitly because the expected text has a
  // terminator in its middle.
  EXPECT_EQ(QV_GetString("Photon Counting", "output_amplifier", text, 3), RC_SUCCESS);
  EXPECT_EQ(std::string(text, 4), std::string("El\0#", 4));
  EXPECT_EQ(QV_GetString("Photon Counting", "output_amplifier", text, 0), RC_P4_INVALID);

  ASSERT_EQ(Add("Mine", "desc"), RC_SUCCESS);
  EXPECT_EQ(QV_SetString("Mine", "mode_description", "short", 200), RC_SUCCESS);
  EXPECT_EQ(Text("Mine", "mode_description"), "short");
  // The setter takes the first 5 characters of a longer text, where QV_AddMode refuses a text
  // longer than its length. In the call before it, the terminator ends the text well short of the
  // 200 given.
  EXPECT_EQ(QV_SetString("Mine", "mode_description", "shortened", 5), RC_SUCCESS);
  EXPECT_EQ(Text("Mine", "mode_description"), "short");
  EXPECT_EQ(QV_SetString("Mine", "mode_description", "x", 256), RC_P4_INVALID);
}

// A calibrated 12-bit EM DAC lets the EM range be advanced: a query of a gain above the normal
// range reads through that range and leaves the EM-advanced state as it found it.
TEST_F(Presets, AnEMGainAboveTheRangeReadsAtItsEndAndChangesNothing) {
  std::map<std::string, std::string> keys = {{"GainDAC", "12"}};
  // All sixteen speeds get the same four values, so the calibration does not depend on which speed
  // is current.
  for (int speed = 1; speed <= 16; ++speed) {
    const std::string s = "Speed" + std::to_string(speed) + "Par";
    keys[s + "1"] = "7";
    keys[s + "2"] = "-1000";
    keys[s + "3"] = "500";
    keys[s + "4"] = "0";
  }
  StartCamera(HeadFile("em12.ini", keys));
  ASSERT_EQ(Load(), RC_SUCCESS);
  int32_t low = 0, high = 0, advanced = -1;
  ASSERT_EQ(GetEMGainRange(&low, &high), RC_SUCCESS);
  // Photon Counting asks for a gain of 1000. The test means something only if that lies above the
  // normal range, so it stops here otherwise.
  ASSERT_LT(high, 1000);
  struct Case {
    int32_t state;
  } cases[] = {{0}, {1}};
  // Both states are tried because a query that always switched the advanced state off afterwards
  // would pass with 0 and fail with 1. The limit read above must hold in both.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_EQ(SetEMAdvanced(c.state), RC_SUCCESS);
    float gain = 0;
    EXPECT_EQ(QV_GetFloat("Photon Counting", "electron_multiplying_gain", &gain), RC_SUCCESS);
    EXPECT_FLOAT_EQ(gain, static_cast<float>(high)) << "1000 is limited to the range's end";
    int32_t whole = 0;
    EXPECT_EQ(QV_GetInt("Photon Counting", "electron_multiplying_gain", &whole), RC_SUCCESS);
    EXPECT_EQ(whole, high);
    ASSERT_EQ(GetEMAdvanced(&advanced), RC_SUCCESS);
    EXPECT_EQ(advanced, c.state) << "the query put the state back";
  }
  ASSERT_EQ(SetEMAdvanced(0), RC_SUCCESS);
  ASSERT_EQ(Add("Mine", "d"), RC_SUCCESS);
  // Storing limits the gain to the range as well: 5000 becomes its high end and 1 its low end. 0
  // is exempt and passes unchanged. The advanced state must again be as it was.
  EXPECT_EQ(QV_SetInt("Mine", "electron_multiplying_gain", 5000), RC_SUCCESS);
  ASSERT_EQ(GetEMAdvanced(&advanced), RC_SUCCESS);
  EXPECT_EQ(advanced, 0);
  int32_t stored = 0;
  EXPECT_EQ(QV_GetInt("Mine", "electron_multiplying_gain", &stored), RC_SUCCESS);
  EXPECT_EQ(stored, high);
  EXPECT_EQ(QV_SetInt("Mine", "electron_multiplying_gain", 0), RC_SUCCESS) << "0 passes unchanged";
  EXPECT_EQ(QV_SetInt("Mine", "electron_multiplying_gain", 1), RC_SUCCESS);
  EXPECT_EQ(QV_GetInt("Mine", "electron_multiplying_gain", &stored), RC_SUCCESS);
  EXPECT_EQ(stored, low) << "below the range: its low end";
}

// The ProductID 17 head ("TumaZeltoKP697"), on USB, with and without photon counting.
class ZeltoPresets : public Presets {
 protected:
  // The argument names the first converter channel, and the keys are built from it: "1A" gives
  // ADChannels=1,1A,2B, HellAD1A and AD1APipeLine. StartCamera cannot be used because its ini
  // describes a PCI card, while this head needs USB and ProductID 17.
  void StartZelto(const std::string &firstChannel) {
    const std::string token = "AD" + firstChannel;
    // A frame-transfer sensor: it has a storage area.
    const std::string head = HeadFile("zelto.ini", {{"ADChannels", "1," + firstChannel + ",2B"},
                                                    {"FTStorageRows", "256"},
                                                    {"Hell" + token, "simkp97_" + firstChannel + ".txt"},
                                                    {token + "PipeLine", "3,3,0"},
                                                    {token + "Filter", "0"},
                                                    {token + "Bits", "16"}});
    const std::string ini = TempFolder() + "simulator.ini";
    WriteText(ini, "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 17\nHeadIni = " + head + "\n");
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    sim_ = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW);
    ASSERT_NE(sim_, nullptr) << dlerror();
    reinterpret_cast<int (*)()>(dlsym(sim_, "qpcam_sim_reload"))();
    int32_t cameras = 0, handle = -1;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    const std::string dir = TempFolder() + "zelto";
    mkdir(dir.c_str(), 0700);
    // As in StartCamera, the simulator and the configuration folder get the same head description.
    WriteText(dir + "/detector.ini", ReadFile(head));
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
  }
};

TEST_F(ZeltoPresets, TheZeltoTypeListsElevenModes) {
  StartZelto("1A");
  ASSERT_EQ(Load(), RC_SUCCESS);
  uint32_t count = 0;
  EXPECT_EQ(QV_GetNumberOfPreSetModes(&count), RC_SUCCESS);
  // This type has two modes more than the nine of TumaKP697, and its long-exposure photon counting
  // mode is named for 10 seconds, not 1.
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Photon Counting with Long Exposures (> 10sec)"), RC_SUCCESS);
  uint32_t status = 0;
  EXPECT_EQ(Text("Photon Counting", "frame_transfer", &status), "ON") << "the head has a frame-transfer mode";
  EXPECT_EQ(status, RC_SUCCESS);
  EXPECT_EQ(QV_EnableMode("Time Lapse (EM Amplifier)"), RC_SUCCESS);
}

TEST_F(ZeltoPresets, WithoutPhotonCountingThePhotonCountingModesAreUnavailable) {
  // Only the first channel differs from the test before. With "1L" the photon counting modes are
  // still known but answer RC_PRESET_NEEDS_EM, the code a single-amplifier head gives for a
  // conventional mode, while the ordinary modes stay available.
  StartZelto("1L");
  ASSERT_EQ(Load(), RC_SUCCESS);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Photon Counting"), RC_PRESET_NEEDS_EM);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Photon Counting with Long Exposures (> 10sec)"), RC_PRESET_NEEDS_EM);
  EXPECT_EQ(QV_IsPreSetModeAvailable("Fastest Frame Rate (EM Amplifier)"), RC_SUCCESS);
}

}  // namespace
