// The seam to the symbol table: before a compilation, the count expressions of the selected mode
// ("Shutter", "X/XBIN-PIPE", ...) are replaced by the values the symbol table gives them. The
// compiler itself only reads decimal numbers and its own special words.
#pragma once

#include <cstdint>
#include <string_view>

namespace qpcam {

class TSymbolSource {
 public:
  virtual ~TSymbolSource() = default;
  // The value of a count expression, or false when it names none of the table's symbols (the
  // expression is then left as it is). Not const: some symbols take successive values in the order
  // the instructions are met.
  virtual bool ValueOf(std::string_view expression, int64_t &value) = 0;
};

}  // namespace qpcam
