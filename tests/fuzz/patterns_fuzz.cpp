// The timing readers and the compiler over the input: a pattern file, a line "%%", a master file,
// and optionally another "%%" line and bytes that choose the compiler's settings. Without a separator
// the whole input is both files. Every mode of the master file is selected and compiled (with counts
// that a symbol table could give), its pattern memory built, and the master file's label index,
// block locator and random-track check asked about its six-letter keys.
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "patterns/pattern_file.h"
#include "patterns/pattern_set.h"
#include "patterns/random_track_sequence.h"
#include "patterns/symbol_source.h"

namespace {

using namespace qpcam;

constexpr size_t kMaxModes = 12;

// Values a symbol table gives count expressions: mostly small counts, now and then the repeat
// field's edges and one beyond them.
class FuzzSymbols : public TSymbolSource {
 public:
  bool ValueOf(std::string_view expression, int64_t &value) override {
    static constexpr int64_t kValues[] = {1, 1, 2, 2, 3, 4, 5, 8, 17, 100, 127, 128, 1000, 0, 65000, 65536, 65537};
    size_t hash = 0;
    for (char c : expression) hash = hash * 31 + static_cast<unsigned char>(c);
    if (hash % 5 == 0) return false;  // not a symbol: left as written
    value = kValues[hash % (sizeof kValues / sizeof kValues[0])];
    return true;
  }
};

uint8_t Byte(std::string_view bytes, size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; }

void ChooseSettings(TPatternSettings &s, std::string_view b) {
  s.AcquisitionMode = Byte(b, 0) % 11;
  s.TriggerMode = Byte(b, 1) % 14;
  s.ReadMode = Byte(b, 2) % 7;
  const uint8_t f = Byte(b, 3), g = Byte(b, 4);
  s.UsbOrNewEngine = f & 1;
  s.UsbHead = f & 2;
  s.IsVimbo = f & 4;
  s.IsRaskXL = f & 8;
  s.VirtualChip = (f >> 4) & 1;
  s.SuppressSeriesFlag = f & 32;
  s.RandomTrackDump = f & 64;
  s.AlternativeSeries = f & 128;
  s.TrailingInstruction = g & 1;
  s.TrackHorizontalBinning = (g & 2) ? 2 : 1;
  s.InGaAsHead = g & 4;
  s.IsTolkCCD = g & 8;
  s.IsZeph = g & 16;
  s.ClockPeriodNs = (g & 32) ? 10.0f : 25.0f;
  s.FrameTransferSeries = (g >> 6) % 3;
  s.PatternListIndex = Byte(b, 5) % 4;
  s.VSRepeat = Byte(b, 6) % 16;
  // Series sizes within what the camera state holds (32-bit counts).
  s.AccumulationCount = Byte(b, 7) * 1000 + Byte(b, 8);
  s.KineticsCount = Byte(b, 9) * 1000 + Byte(b, 10);
  s.PrescanCount = Byte(b, 11);
  s.FKSeriesLength = Byte(b, 12) * 100;
  s.MultiTrackScanDivisor = Byte(b, 13) % 4;
  s.SubtractedCount1 = Byte(b, 14) % 3;
  s.ExpWaitTime = (Byte(b, 15) & 1) ? 1.0f : 0.0f;
  s.GainText = (Byte(b, 15) & 2) ? "1A1" : "";
  s.AmpSuffix = (Byte(b, 15) & 4) ? "-HR" : "";
  s.HeadModelText = (Byte(b, 15) & 8) ? "LD,DD" : "";
}

// Tracks as (first, last) row pairs: the last settings bytes, or three tracks of different heights.
std::vector<uint32_t> ChooseTracks(std::string_view b) {
  std::vector<uint32_t> tracks;
  uint32_t row = 1;
  for (size_t i = 16; i + 1 < b.size() && tracks.size() < 32; i += 2) {
    const uint32_t first = row + Byte(b, i) % 16, last = first + Byte(b, i + 1) % 8;
    tracks.insert(tracks.end(), {first, last});
    row = last + 1;
  }
  if (tracks.size() < 4) tracks = {1, 5, 11, 15, 20, 26};
  return tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<std::string_view> parts = qpcam_fuzz::SplitParts(data, size, 3);
  const std::string patternText(parts[0]);
  const std::string masterText(parts.size() > 1 ? parts[1] : parts[0]);
  const std::string_view settingBytes = parts.size() > 2 ? parts[2] : std::string_view();

  TPatternSet set;  // a fresh set per input: nothing is carried from one input to the next
  set.opener = [&masterText](const std::string &, const std::string &, bool) {
    return std::make_unique<std::istringstream>(masterText);
  };
  ChooseSettings(set.settings, settingBytes);
  set.settings.MasterFileName = "master.txt";
  {
    std::istringstream in(patternText);
    set.LoadPatternStream(set.settings.PatternListIndex, in);
  }
  {
    std::istringstream in(masterText);
    set.LoadMasterStream(in);
  }
  set.GetVSAllSetting();

  const std::vector<uint32_t> tracks = ChooseTracks(settingBytes);
  const int32_t trackCount = static_cast<int32_t>(tracks.size() / 2);
  if (set.settings.ReadMode == 2) set.SetRandomTracks(tracks.data(), trackCount, 128);

  FuzzSymbols symbols;
  for (size_t m = 0; m < set.modes().size() && m < kMaxModes; ++m) {
    const std::string key = set.modes()[m].key();
    set.SelectMode(key, (m & 1) ? nullptr : &symbols);
    if (set.Compile() == kCompileOk) {
      set.RememberVariables();
      for (const std::string &program : set.levelPrograms()) FUZZ_CHECK(program.size() >= 3);
    }
    set.BuildPatternMemory();
    set.IsUpToDate(set.savedPatternMemory());
  }

  // The master file's own readers: header, label index, block locator, random-track check.
  TPatternFile file(std::make_unique<std::istringstream>(masterText), true);
  std::vector<std::string> keys = file.keys();
  if (keys.size() > 4) keys.resize(4);
  for (const std::string &key : keys) {
    uint32_t value = 0;
    for (int level = 1; level <= 4; ++level) {
      file.GetBlockLength(key, level, "READROWS", value);
      file.SeekToLabel(key, level, "RNDTRKS", value);
    }
    TRandomTrackSequence sequence(file, 256, tracks.data(), trackCount, (settingBytes.size() & 1) != 0, key,
                                  set.settings.AcquisitionMode == 6);
    (void)sequence.status();
  }
  return 0;
}
