// The head-ini reader over an ini written from the input: the head record of the product the file
// names in "System" "ProductID" (5 when it names none), then its intensifier section.
#include <string>

#include "core/camera_state.h"
#include "fuzz_support.h"
#include "head/ee_tuma_data.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string file = qpcam_fuzz::ScratchPath("head.ini");
  platform::ForgetCachedProfiles();
  qpcam_fuzz::WriteFile(file, std::string_view(reinterpret_cast<const char *>(data), size));
  const uint32_t productId = static_cast<uint32_t>(platform::GetPrivateProfileIntA("System", "ProductID", 5, file.c_str()));
  static const qpcam::TCameraState state;  // read, never written, by the reader
  qpcam::EETumaData record;
  qpcam::EETumaData::ReadHeadIni(record, file.c_str(), state, productId);
  qpcam::EETumaData::ReadIntensifierIni(record, file.c_str(), productId);
  return 0;
}
