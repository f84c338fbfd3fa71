// Small in-memory timing files for the compiler tests.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "patterns/pattern_set.h"
#include "patterns/symbol_source.h"

namespace qpcam::test {

// Symbol table stand-in: fixed values by expression.
class MapSymbols : public TSymbolSource {
 public:
  explicit MapSymbols(std::map<std::string, int64_t> values) : values_(std::move(values)) {}
  bool ValueOf(std::string_view expression, int64_t &value) override {
    auto it = values_.find(std::string(expression));
    if (it == values_.end()) return false;
    value = it->second;
    return true;
  }

 private:
  std::map<std::string, int64_t> values_;
};

// A pattern of the given rows as the files write them (six tab-separated groups).
inline std::string PatternText(const std::string &name, const std::vector<uint64_t> &rows) {
  std::string text = "<" + name + ">\n";
  for (uint64_t r : rows) {
    for (int b = 47; b >= 0; --b) {
      text.push_back(((r >> b) & 1) ? '1' : '0');
      if (b % 8 == 0 && b != 0) text.push_back('\t');
    }
    text += "\n";
  }
  return text + "<\\" + name + ">\n";
}

// An instruction row with flags1 given as a number (written as eight binary digits or more).
inline std::string Row(const std::string &target, const std::string &count, uint32_t flags1 = 0) {
  std::string f;
  for (int b = 11; b >= 0; --b) f.push_back(((flags1 >> b) & 1) ? '1' : '0');
  return target + "\t" + count + "\t" + f + "\t00000000\t000000000\t00000000\n";
}

inline std::string Block(const std::string &name, const std::string &rows) {
  return "<" + name + ">\n" + rows + "<\\" + name + ">\n";
}

inline std::string Level(int n, const std::string &blocks) {
  const std::string name = "LB" + std::to_string(n);
  return "<" + name + ">\n" + blocks + "<\\" + name + ">\n";
}

inline std::string Mode(const std::string &key, const std::string &levels) {
  return "<" + key + "><test section>\n" + levels + "<\\" + key + ">\n";
}

// Loads the texts into a pattern set whose opener also serves them by name.
inline void Load(TPatternSet &set, const std::string &patterns, const std::string &master) {
  set.Clear();
  set.EnsureLists();
  std::istringstream p(patterns), m(master);
  set.LoadPatternStream(0, p);
  set.LoadMasterStream(m);
  set.settings.MasterFileName = "master.TXT";
  set.opener = [master](const std::string &name, const std::string &, bool) -> std::unique_ptr<std::istream> {
    if (name != "master.TXT") return nullptr;
    return std::make_unique<std::istringstream>(master);
  };
}

inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace qpcam::test
