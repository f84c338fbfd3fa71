// The T564 command text of the delay generator inside the USB intensified head (ProductID 15): an
// initialisation block, the full settings text (optionally only what changed since the head last
// got one), a short update text and the per-image lines of a stepped series.
//
// A full text that only shows what would be sent (kvsys_WriteDDGCommands) changes nothing; the
// generator's record of what the head has (snapshot, first-time flag, per-image tables) moves only
// when a text goes to the head (Commit). The mode of a text is passed with it, never kept in
// shared flags.
//
// Threads: every operation runs under the settings record's lock, which is taken last.
#pragma once

#include <cstdint>
#include <string>

#include "core/camera_state.h"
#include "intensifier/command_generator.h"

namespace qpcam {

// "p" .. "s": the picoseconds as the generator writes times.
std::string FormatT564Time(uint64_t ps);

// The options of one text (kvsys_WriteDDGCommands' mode bits 0, 1 and 2 turn each from its default).
struct TT564TextOptions {
  bool Formatted = false;
  bool OnlyChanges = true;
  bool TriggerFromCamera = false;
  static TT564TextOptions FromMode(uint32_t mode);
};

class THighlandT564CommandGenerator final : public ICommandGenerator {
 public:
  // What a full text was made from, applied by Commit once it reached the head.
  struct TPending {
    TDDGSettings Settings;
    uint32_t Accumulations = 0, Kinetics = 0, AcquisitionMode = 0;
  };

  THighlandT564CommandGenerator(TCameraState &state, TDDGSettings &settings);

  uint32_t WriteInitialisationCommands(std::string &out) override;
  uint32_t WriteSettingsCommands(std::string &out) override;
  uint32_t WriteGateDelayStepCommand(std::string &out, uint32_t image) override;
  uint32_t WriteGateWidthStepCommand(std::string &out, uint32_t image) override;
  uint32_t WriteUpdateCommands(std::string &out) override;
  void SetFormatted(uint8_t on) override { defaults_.Formatted = on != 0; }
  void SetOnlyChanges(uint8_t on) override { defaults_.OnlyChanges = on != 0; }
  void SetTriggerFromCamera(uint8_t on) override { defaults_.TriggerFromCamera = on != 0; }

  // The full settings text with these options, and what Commit needs once it was sent.
  void PrepareSettingsCommands(std::string &out, const TT564TextOptions &options, TPending &pending);
  void Commit(const TPending &pending);

 private:
  class TWriter;
  TCriticalSection &lock() const { return settings_.Lock.Section; }
  void WriteStepLine(std::string &out, const TDDGStepCommands &table, uint32_t count, TDDGStepCursor &cursor,
                     uint32_t image, bool width);

  TCameraState &state_;
  uint32_t savedAccumulations_ = 0;
  uint32_t savedKinetics_ = 0;
  uint32_t savedAcquisitionMode_ = 0;
  TDDGSettings &settings_;
  TDDGSettings snapshot_;
  TT564TextOptions defaults_;
  bool firstTime_ = true;  // this generator's head has had no full text yet
  // Running sums of the per-image tables (a series walks forward image by image).
  TDDGStepCursor delayCursor_, widthCursor_;
};

}  // namespace qpcam
