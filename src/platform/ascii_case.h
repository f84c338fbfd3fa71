// ASCII case folding for the names that Windows compares without case (ini sections and keys, file
// names, registered message names, registry keys). Locale-independent on purpose: a host's locale
// must not change which key a name finds.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

constexpr bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = ToLowerAscii(c);
  return out;
}

}  // namespace platform
