#include "patterns/pattern_label_list.h"

#include <istream>

#include "patterns/pattern_file.h"
#include "patterns/pattern_text.h"

namespace qpcam {

TPatternLabelList::TPatternLabelList(const std::string &fileName, const std::string &directory,
                                     const TTextOpener &opener)
    : stream_(opener ? opener(fileName, directory, true) : OpenConfigText(fileName, directory, true)) {
  result_ = ReadLabels();
}

TPatternLabelList::TPatternLabelList(std::unique_ptr<std::istream> stream) : stream_(std::move(stream)) {
  result_ = ReadLabels();
}

int TPatternLabelList::ReadLabels() {
  names_.clear();
  if (!stream_) return 1;
  std::istream &in = *stream_;
  RewindStream(in);
  int result = 1;
  std::string line;
  while (ReadTextLine(in, line)) {
    if (!Contains(line, "<") || Contains(line, "<\\")) continue;
    std::string_view token = FirstToken(line, "<>");
    if (token.size() < 2) continue;
    names_.emplace_back(token);
    if (names_.size() >= kMaxIndexedLabels) {
      result = 3;
      break;
    }
    const std::string endLine = "<\\" + names_.back() + ">";
    result = 1;
    while (ReadTextLine(in, line))
      if (Contains(line, endLine)) {
        result = 0;
        break;
      }
  }
  RewindStream(in);
  return result;
}

bool TPatternLabelList::Has(const std::string &name) const {
  for (const std::string &n : names_)
    if (n == name) return true;
  return false;
}

}  // namespace qpcam
