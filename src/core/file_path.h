// A path kept in two forms: portable (every backslash turned into '/') and native (every '/'
// turned into a backslash), as the system's stored paths and messages use them.
#pragma once

#include <string>
#include <string_view>

namespace qpcam {

class TFilePath {
 public:
  static std::string ToForwardSlashes(std::string_view text);
  static std::string ToBackslashes(std::string_view text);

  TFilePath() = default;
  // A null text makes an empty path.
  explicit TFilePath(const char *text) : TFilePath(std::string_view(text ? text : "")) {}
  explicit TFilePath(std::string_view text) : portable_(ToForwardSlashes(text)), native_(ToBackslashes(text)) {}
  TFilePath(const TFilePath &) = default;
  TFilePath(TFilePath &&) noexcept = default;
  TFilePath &operator=(const TFilePath &) = default;  // a self-assignment changes nothing
  TFilePath &operator=(TFilePath &&) noexcept = default;

  // The portable forms joined; no separator is put between them.
  TFilePath operator+(const TFilePath &other) const { return TFilePath(portable_ + other.portable_); }

  // Ends a non-empty path with a separator, in both forms.
  void AppendSeparator();

  const std::string &portable() const { return portable_; }
  const std::string &native() const { return native_; }
  bool empty() const { return portable_.empty(); }

 private:
  std::string portable_;
  std::string native_;
};

}  // namespace qpcam
