// The writing half of THeadIniFile: through the profile-string calls, so it stays out of the
// head-image target that the simulator links.
#include "head/head_ini_file.h"
#include "head/ini_number_format.h"
#include "platform/profile.h"
#include "platform/profile_text.h"

namespace qpcam {

void THeadIniFile::Write(const char *section, const char *key, const std::string &value) {
  text_.reset();  // a later read sees the file as written
  if (!platform::WritePrivateProfileStringA(section, key, value.c_str(), path_.c_str())) writeFailed_ = true;
}

void THeadIniFile::WriteInt(const char *section, const char *key, int64_t value) {
  Write(section, key, ininum::FormatInt(value));
}

void THeadIniFile::WriteFloat(const char *section, const char *key, double value) {
  Write(section, key, ininum::FormatG(value));
}

}  // namespace qpcam
