/*
 * Builds and extends a path's two forms, which differ only in their separators.
 */
#include "core/file_path.h"

#include <algorithm>

namespace qpcam {

std::string TFilePath::ToForwardSlashes(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string TFilePath::ToBackslashes(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

void TFilePath::AppendSeparator() {
  // Checking the portable form is enough, because a trailing backslash is already '/' there.
  if (portable_.empty() || portable_.back() == '/') return;
  portable_ += '/';
  native_ += '\\';
}

}  // namespace qpcam
