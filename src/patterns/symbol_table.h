// The symbol table of acquisition parameters: the value of every count expression that a master
// file may name ("C+A+B", "X/XBIN-PIPE", "RTROW", ...) under the variables SetVariables derived.
// RTGAP/RTROW and SISKIP/SICALL/SIEX take successive values in the order the instructions are met,
// so one table serves one evaluation pass. Used on the caller's thread with its pattern set.
#pragma once

#include <cstdint>
#include <string_view>

#include "patterns/pattern_settings.h"
#include "patterns/pattern_variables.h"
#include "patterns/symbol_source.h"

namespace qpcam {

struct TCameraState;

enum class TSymbol : int32_t {
#define QPCAM_SYMBOL(id, text, isUnsigned) id,
#include "patterns/symbols.def"
#undef QPCAM_SYMBOL
};

struct TSymbolEntry {
  TSymbol id;
  const char *text;
  bool isUnsigned;  // written with "%u"
};

// The table in test order.
const TSymbolEntry *SymbolEntries(int32_t &count);
// The symbol an expression names exactly (case matters), or false.
bool FindSymbol(std::string_view expression, TSymbol &id);

class TSymbolTable : public TSymbolSource {
 public:
  // state (may be null): receives the crop height and width that FVBYBIN and CROPDUMP report.
  TSymbolTable(const TPatternVariables &vars, const TPatternSettings &settings, TCameraState *state);

  bool ValueOf(std::string_view expression, int64_t &value) override;
  // The value of one symbol; advances the successive symbols.
  int64_t Value(TSymbol id);

 private:
  const TPatternVariables &v_;
  const TPatternSettings &s_;
  TCameraState *state_;
  int32_t rowsTaken_ = 0;    // RTROW replacements so far
  int32_t skipsTaken_ = 0;   // SISKIP replacements so far
  int32_t siCall_ = 1;
};

}  // namespace qpcam
