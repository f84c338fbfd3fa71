// The preset store's loader over a user file written from the input, then its lists; a document
// that loads whole is written back and must load again with as many modes. The camera type text
// is empty here (no camera), so the input's modes of type "" are the ones loaded.
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "presets/preset_mode_store.h"

namespace {

const char kDtd[] =
    "<!ELEMENT quorvista (supported_camera*)>\n"
    "<!ELEMENT supported_camera (#PCDATA|mode_name)*>\n"
    "<!ELEMENT mode_name (mode_description,output_amplifier,electron_multiplying_gain,readout_rate,shift_speed,"
    "vertical_clock_amplitude,preamplifier_gain,frame_transfer)>\n"
    "<!ELEMENT mode_description (#PCDATA)>\n<!ELEMENT output_amplifier (#PCDATA)>\n"
    "<!ELEMENT electron_multiplying_gain (#PCDATA)>\n<!ELEMENT readout_rate (#PCDATA)>\n"
    "<!ELEMENT shift_speed (#PCDATA)>\n<!ELEMENT vertical_clock_amplitude (#PCDATA)>\n"
    "<!ELEMENT preamplifier_gain (#PCDATA)>\n<!ELEMENT frame_transfer (#PCDATA)>\n\n"
    "<!ATTLIST supported_camera type CDATA #REQUIRED>\n<!ATTLIST mode_name name CDATA #REQUIRED>\n";

void Prepare() {
  static platform::VirtualClock clock;  // the write's settling wait passes at once
  platform::SetClockForTesting(&clock);
  const std::string folder = qpcam_fuzz::ScratchFolder() + "NivraTarsk";
  mkdir(folder.c_str(), 0700);
  qpcam_fuzz::WriteFile(folder + "/quorvista.dtd", kDtd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace qpcam::presets;
  static const bool prepared = (Prepare(), true);
  (void)prepared;
  static const std::string input = qpcam_fuzz::ScratchPath("user.xml");
  static const std::string output = qpcam_fuzz::ScratchPath("written.xml");
  qpcam_fuzz::WriteFile(input, std::string_view(reinterpret_cast<const char *>(data), size));

  TPresetModeStore &store = GetPresetStore();
  std::lock_guard<std::mutex> lock(store.mutex());
  store.Reset();
  const uint32_t loaded = store.LoadDocument(kUserDocument, input.c_str());
  FUZZ_CHECK(store.userModeCount() <= kMaxModes);

  // Exactly the sizes the header promises: a longer list would run past them.
  std::vector<char> list(kModeListBytes, '\0');
  if (store.GetModeNames(kUserDocument, list.data()) == RC_SUCCESS) {
    FUZZ_CHECK(std::memchr(list.data(), '\0', list.size()) != nullptr);
    const std::string names(list.data());
    size_t start = 0;
    for (size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', start)) {
      std::vector<char> parameters(kParameterListBytes, '\0');
      store.GetModeParameterNames(names.substr(start, comma - start).c_str(), parameters.data(), kUserDocument);
      start = comma + 1;
    }
  }
  uint32_t count = 0;
  store.ModeCountOf(kUserDocument, &count);

  if (loaded == RC_SUCCESS) {
    const uint32_t held = store.userModeCount();
    FUZZ_CHECK(store.WriteToFile(output.c_str(), static_cast<uint32_t>(output.size())) == RC_SUCCESS);
    store.Reset();
    FUZZ_CHECK(store.LoadDocument(kUserDocument, output.c_str()) == RC_SUCCESS);
    FUZZ_CHECK(store.userModeCount() == held);
  }
  store.Reset();
  return 0;
}
