// Every top-level label name of a timing file: the pattern names of a pattern file, the mode keys of
// a master file (label bodies are skipped). Callers search the names themselves.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "patterns/config_text.h"

namespace qpcam {

class TPatternLabelList {
 public:
  // May also take the file from the camera's stored pattern files.
  TPatternLabelList(const std::string &fileName, const std::string &directory, const TTextOpener &opener = {});
  explicit TPatternLabelList(std::unique_ptr<std::istream> stream);

  // 0 when the last name's end line was found, 3 at 255 names, else 1; rewinds.
  int ReadLabels();

  const std::vector<std::string> &names() const { return names_; }
  int result() const { return result_; }
  bool Has(const std::string &name) const;  // exact comparison

 private:
  std::unique_ptr<std::istream> stream_;
  std::vector<std::string> names_;
  int result_ = 1;
};

}  // namespace qpcam
