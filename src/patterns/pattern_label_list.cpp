/*
 * Collects the label names of a timing file once, in the constructor, and keeps them with the
 * result code for later lookups.
 */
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
  // Names need at least two characters here, while TPatternFile takes only those of exactly six;
  // both pass the same limit.
  return CollectLabels(*stream_, names_, kMaxIndexedLabels, [](size_t length) { return length >= 2; });
}

bool TPatternLabelList::Has(const std::string &name) const {
  for (const std::string &n : names_)
    if (n == name) return true;
  return false;
}

}  // namespace qpcam
