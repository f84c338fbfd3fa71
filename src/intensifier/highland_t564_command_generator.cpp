/*
 * Turns a camera's gate, output, integrate-on-chip and step settings into command text for a T564
 * delay generator. A full text is prepared from a pending copy of the settings and compared with a
 * snapshot of what the head last took, so that unchanged sections can be left out; Commit then
 * makes the pending copy the new snapshot. A stepped series is either programmed into the text
 * frame by frame or, with IOCMode 1, kept as tables from which one line per image is written
 * later. The public methods work under the settings' lock.
 */
#include "intensifier/highland_t564_command_generator.h"

#include <algorithm>
#include <cstdio>

#include "head/dravo_calibration.h"

namespace qpcam {

namespace {

constexpr uint32_t kGateModeDelayGenerator = 5;
constexpr uint32_t kFrameLimit = 8192;
constexpr size_t kLineLimit = 100;  // characters of one per-image line
constexpr int64_t kLongestTimePs = 10'000'000'000'000;  // 10 s
constexpr const char *kStateCommand[3] = {"BS", "CS", "DS"};
constexpr const char *kDelayCommand[3] = {"BD", "CD", "DD"};
constexpr const char *kWidthCommand[3] = {"BW", "CW", "DW"};

// A stepped time: added signed, kept within what the generator can delay.
uint64_t Stepped(int64_t base, int64_t increment) {
  int64_t sum = 0;
  // A signed sum can overflow only when both terms have the same sign, so the sign of the
  // increment tells which end was passed. Without overflow the clamp does the work: 1000 plus
  // -5000 gives 0.
  if (__builtin_add_overflow(base, increment, &sum)) sum = increment < 0 ? 0 : kLongestTimePs;
  return static_cast<uint64_t>(std::clamp<int64_t>(sum, 0, kLongestTimePs));
}

uint64_t NonNegative(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// The number of kinetic images of the camera's series (1 when it is no series).
uint32_t KineticImages(const TCameraState &s) {
  // Modes 6 and 11 count as a series only when AcquisitionModeKind is 1, and mode 4 keeps its
  // length in a field of its own.
  switch (s.AcquisitionMode) {
    case 3: return s.NumberKinetics;
    case 4: return s.FKSeriesLength;
    case 6:
    case 11: return s.AcquisitionModeKind == 1 ? s.NumberKinetics : 1;
    default: return 1;
  }
}

uint32_t Accumulations(const TCameraState &s) {
  switch (s.AcquisitionMode) {
    case 2:
    case 3:
    case 6:
    case 11: return s.NumberAccumulations;
    default: return 1;
  }
}

// While this holds, Unchanged answers false and the gater and output sections are written every
// time.
bool Stepping(const TDDGSettings &d, uint32_t kinetics) {
  return (d.GateDelayStep.IsActive() || d.GateWidthStep.IsActive()) && kinetics > 1;
}

}  // namespace

// Divides by 1000 while nothing is lost, then allows one decimal of the next unit. 1500000 ps is
// reduced to 1500 n and written "1.5u", 20000 ps becomes "20n", and 1250 ps stays "1250p" because
// it would need two decimals. Zero runs through every unit and gives "0s".
std::string FormatT564Time(uint64_t ps) {
  static constexpr const char *kUnits[5] = {"p", "n", "u", "m", "s"};
  uint64_t v = ps;
  int e = 0;
  while (e < 4 && v % 1000 == 0) {
    v /= 1000;
    ++e;
  }
  char text[40];
  // At e = 4 the unit is already seconds and kUnits has no entry after it, so 1500 seconds is
  // written out in full.
  if (e < 4 && v % 100 == 0 && v > 999)
    std::snprintf(text, sizeof text, "%llu.%llu%s", static_cast<unsigned long long>(v / 1000),
                  static_cast<unsigned long long>((v % 1000) / 100), kUnits[e + 1]);
  else
    std::snprintf(text, sizeof text, "%llu%s", static_cast<unsigned long long>(v), kUnits[e]);
  return text;
}

TT564TextOptions TT564TextOptions::FromMode(uint32_t mode) {
  TT564TextOptions o;
  o.Formatted = (mode & 1) != 0;
  // Bit 1 asks for every section, which is the reverse of OnlyChanges. Mode 0 therefore gives a
  // compact text of changes only.
  o.OnlyChanges = (mode & 2) == 0;
  o.TriggerFromCamera = (mode & 4) != 0;
  return o;
}

// One text: the notation, the settings it is made from and what the head had.
class THighlandT564CommandGenerator::TWriter {
 public:
  // The options, state, settings and snapshot are held by reference, so they have to outlive the
  // writer.
  TWriter(std::string &out, const TT564TextOptions &options, const TCameraState &state, const TDDGSettings &settings,
          const TDDGSettings &snapshot, uint32_t savedMode)
      : out_(out), o_(options), s_(state), d_(settings), snap_(snapshot), savedMode_(savedMode) {}

  // The compact form is "AD 5n;" and the formatted one puts a tab after the name and a newline
  // after the semicolon. An empty argument keeps the separator, as in "IN ;".
  void Command(const char *name, const std::string &argument) {
    out_ += name;
    out_ += o_.Formatted ? '\t' : ' ';
    out_ += argument;
    out_ += ';';
    if (o_.Formatted) out_ += '\n';
  }
  void Time(const char *name, uint64_t ps) { Command(name, FormatT564Time(ps)); }
  void Number(const char *name, uint64_t n) { Command(name, std::to_string(n)); }
  void Comment(const std::string &text) {
    if (o_.Formatted) Command("CO", text);
  }
  void Blank() {
    if (o_.Formatted) out_ += '\n';
  }

  void TriggerSource() {
    // Trigger modes 0 and 6 get "SY" even when the camera's trigger is asked for.
    if (o_.TriggerFromCamera && s_.TriggerMode != 0 && s_.TriggerMode != 6)
      Command("TR", s_.TriggerInvert != 0 ? "NE" : "PO");
    else
      Command("TR", "SY");
  }

  void Initialisation() {
    if (d_.GateMode != kGateModeDelayGenerator) return;
    Comment("Initialisation commands");
    Command("AS", "ON");
    Command("AS", "PO");
    Command("TD", "0");
    TriggerSource();
    Command("AU", "0");
    Command("IN", "");
    Command("SH", "0");
    Comment("** Initialisation End");
    // This newline goes out in the compact form too, unlike those that Blank writes.
    out_ += '\n';
  }

  // A section is left out when the head has it already.
  bool Unchanged(bool fieldsEqual) const {
    // Four things must hold before a section is left out: no stepped series, changes only, equal
    // fields, and the acquisition mode of the last committed text. Steps writes other times to the
    // same AD and AW commands, so a stepped series needs its base times written again.
    return !Stepping(d_, KineticImages(s_)) && o_.OnlyChanges && fieldsEqual && s_.AcquisitionMode == savedMode_;
  }

  void Gater() {
    Comment("Gater settings");
    if (Unchanged(d_.GateDelay == snap_.GateDelay && d_.GateWidth == snap_.GateWidth &&
                  d_.OpticalWidthEnabled == snap_.OpticalWidthEnabled && d_.GateMode == snap_.GateMode))
      return;
    Time("AD", d_.GateDelay);
    // The comparison above uses the width as it was set. The conversion to a TTL width happens
    // only here, so switching OpticalWidthEnabled has to count as a change of its own.
    Time("AW", d_.OpticalWidthEnabled ? OpticalToTTLGateWidthByHead(s_, d_.GateWidth) : d_.GateWidth);
    Blank();
  }

  void Output(uint32_t i) {
    Comment("External output " + std::to_string(i));
    // The outputs are compared as one block, so a change to one of them rewrites the section of
    // each.
    if (Unchanged(d_.ExternalOutputs == snap_.ExternalOutputs && d_.GateMode == snap_.GateMode)) {
      Blank();
      return;
    }
    const TDDGExternalOutputs &x = d_.ExternalOutputs;
    if (x.Enabled[i] && d_.GateMode == kGateModeDelayGenerator) {
      Command(kStateCommand[i], "ON");
      Command(kStateCommand[i], x.Polarity[i] != 0 ? "NE" : "PO");
      Time(kDelayCommand[i], NonNegative(x.Times[i].Delay));
      Time(kWidthCommand[i], NonNegative(x.Times[i].Width));
      Blank();
    } else if (!x.Enabled[i]) {
      Command(kStateCommand[i], "OF");
      Blank();
    }
  }

  void IntegrateOnChip() {
    Comment("Integrate on Chip");
    if (d_.IOCEnabled && d_.IOCPulses > 1) {
      // The command takes the pulses after the first: 10 pulses give "TC 9". A single pulse takes
      // the other branch and gives "TC OFF", which is written even when only changes are asked
      // for.
      if (!(o_.OnlyChanges && snap_.IOCEnabled && snap_.IOCPulses == d_.IOCPulses)) Number("TC", d_.IOCPulses - 1);
    } else {
      Command("TC", "OFF");
    }
    // Integer division drops the remainder; a period of 1000000 gives "TS 50".
    if (d_.IOCEnabled && !(o_.OnlyChanges && snap_.IOCEnabled && snap_.IOCPeriod == d_.IOCPeriod))
      Number("TS", d_.IOCPeriod / 20000);
    Blank();
  }

  // The frame number is passed by reference and runs on from call to call. With two accumulations,
  // kinetic 1 takes frames 0 and 1 and kinetic 2 takes frames 2 and 3.
  void AccumulationFrames(uint32_t accumulations, uint32_t &frame) {
    for (uint32_t a = 1; a <= accumulations; ++a) {
      Comment("-- Accum " + std::to_string(a) + " | Frame " + std::to_string(frame));
      Number("FR", frame);
      ++frame;
    }
  }

  // The step section; tables: where a series triggered per image gets its per-image lines.
  void Steps(uint32_t savedKinetics, uint32_t savedAccumulations, TDDGSettings *tables) {
    Comment("Step settings");
    const uint32_t mode = s_.AcquisitionMode;
    const bool allowed = mode != 0 && mode != 5 && mode != 7;
    // At least 1, because the frame limit below divides by it.
    const uint32_t accumulations = std::max<uint32_t>(Accumulations(s_), 1);
    uint32_t kinetics = KineticImages(s_);
    // The series is shortened to what fits in 8192 frames. 5000 images of 3 accumulations would
    // need 15000, so 2730 images remain, which use 8190. The product is taken in 64 bits so that
    // it cannot wrap. With integrate on chip and trigger mode 1 the full count is kept.
    if (d_.GateMode == kGateModeDelayGenerator && uint64_t(kinetics) * accumulations > kFrameLimit &&
        !(d_.IOCEnabled && s_.TriggerMode == 1))
      kinetics = kFrameLimit / accumulations;
    const bool active = d_.GateDelayStep.IsActive() || d_.GateWidthStep.IsActive();
    if (d_.IOCMode == 1) {
      if (active && allowed && kinetics > 1) {
        // No frames are programmed on this path. The tables keep what each image's line needs, and
        // WriteStepLine makes the lines while the series runs.
        if (tables) BuildTables(*tables, kinetics);
        Command("FR", "OF");
        Blank();
        return;
      }
    } else if (active && allowed && kinetics >= 2) {
      uint32_t frame = 0;
      // Image 1 has no increment, so its frames are written without new times and follow the base
      // times of the earlier sections.
      AccumulationFrames(accumulations, frame);
      Comment("- Kinetic 1 programmed");
      const bool unchanged =
          o_.OnlyChanges && d_.GateDelayStep.Equals(snap_.GateDelayStep) && d_.GateWidthStep.Equals(snap_.GateWidthStep) &&
          d_.IOCEnabled == snap_.IOCEnabled && d_.IOCRequestedPulses == snap_.IOCRequestedPulses &&
          d_.IOCPulses == snap_.IOCPulses && d_.IOCTrigger == snap_.IOCTrigger && d_.IOCMode == snap_.IOCMode &&
          d_.IOCPeriodRequested == snap_.IOCPeriodRequested && d_.IOCPeriod == snap_.IOCPeriod &&
          d_.ExternalOutputs == snap_.ExternalOutputs && d_.GateDelay == snap_.GateDelay &&
          d_.GateWidth == snap_.GateWidth && mode == savedMode_ && s_.NumberKinetics == savedKinetics &&
          s_.NumberAccumulations == savedAccumulations;
      // When nothing that shapes the frames has changed, the later images are skipped, but the
      // frame range and the start command are still written.
      if (!unchanged) {
        TDDGStepCursor delaySteps(d_.GateDelayStep), widthSteps(d_.GateWidthStep);
        // Bounding the unsigned time first keeps a huge value from turning negative in the cast;
        // Stepped then holds it at 10 s.
        const int64_t gateDelay = static_cast<int64_t>(std::min<uint64_t>(d_.GateDelay, INT64_MAX));
        const int64_t gateWidth = static_cast<int64_t>(std::min<uint64_t>(d_.GateWidth, INT64_MAX));
        for (uint32_t k = 2; k <= kinetics; ++k) {
          // TotalAt gives the whole increment up to image k, so each time is the base plus that
          // total and not the previous time plus a step.
          const int64_t delayIncrement = delaySteps.TotalAt(k), widthIncrement = widthSteps.TotalAt(k);
          Time("AD", Stepped(gateDelay, delayIncrement));
          Time("AW", Stepped(gateWidth, widthIncrement));
          for (uint32_t i = 0; i < TDDGExternalOutputs::kCount; ++i) {
            // An output that is off or not stepped gets no new times in the frames of the later
            // images.
            if (!d_.ExternalOutputs.Enabled[i] || !d_.OutputStepEnabled[i]) continue;
            Time(kDelayCommand[i], Stepped(d_.ExternalOutputs.Times[i].Delay, delayIncrement));
            Time(kWidthCommand[i], Stepped(d_.ExternalOutputs.Times[i].Width, widthIncrement));
          }
          AccumulationFrames(accumulations, frame);
          Comment("- Kinetic " + std::to_string(k) + " programmed");
        }
      }
      Number("FA", 0);
      // Frames count from 0, so 10 images of 2 accumulations end at frame 19.
      Number("FB", uint64_t(kinetics) * accumulations - 1);
      out_ += '\n';
      Command("FR", "GO");
      out_ += '\n';
      Blank();
      return;
    }
    // "FR OF" can be left out only when the last committed text had both steps off.
    if (!(o_.OnlyChanges && snap_.GateDelayStep.Kind == TDDGStepSequence::kOff &&
          snap_.GateWidthStep.Kind == TDDGStepSequence::kOff))
      Command("FR", "OF");
    Blank();
  }

  // The values each per-image line is made from (the lines themselves are made when sent).
  void BuildTables(TDDGSettings &target, uint32_t kinetics) const {
    // PrepareSettingsCommands passes the same object as target and as the settings this writer
    // reads, so nothing but the table fields may be changed here.
    target.ClearGateDelayStepCommands();
    target.ClearGateWidthStepCommands();
    const auto fill = [&](TDDGStepCommands &table, uint64_t base, const TDDGStepSequence &step, bool width) {
      table.Formatted = o_.Formatted ? 1 : 0;
      table.Base = base;
      table.Step = step;
      for (uint32_t i = 0; i < TDDGExternalOutputs::kCount; ++i) {
        // The choice of outputs is frozen in the table, so a host that switches an output during
        // the series does not alter the per-image lines.
        table.OutputStepped[i] = d_.ExternalOutputs.Enabled[i] && d_.OutputStepEnabled[i] ? 1 : 0;
        table.OutputBase[i] = width ? d_.ExternalOutputs.Times[i].Width : d_.ExternalOutputs.Times[i].Delay;
      }
    };
    fill(target.GateDelayStepCommands, d_.GateDelay, d_.GateDelayStep, false);
    fill(target.GateWidthStepCommands, d_.GateWidth, d_.GateWidthStep, true);
    target.GateDelayStepCommandCount = kinetics;
    target.GateWidthStepCommandCount = kinetics;
  }

 private:
  std::string &out_;
  const TT564TextOptions &o_;
  const TCameraState &s_;
  const TDDGSettings &d_;
  const TDDGSettings &snap_;
  uint32_t savedMode_;
};

THighlandT564CommandGenerator::THighlandT564CommandGenerator(TCameraState &state, TDDGSettings &settings)
    : state_(state), settings_(settings) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  snapshot_ = settings;
}

uint32_t THighlandT564CommandGenerator::WriteInitialisationCommands(std::string &out) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  TWriter(out, defaults_, state_, settings_, snapshot_, savedAcquisitionMode_).Initialisation();
  return 0;
}

void THighlandT564CommandGenerator::PrepareSettingsCommands(std::string &out, const TT564TextOptions &options,
                                                            TPending &pending) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  // The text is made from this copy, and the same copy is what Commit later stores. A setting that
  // the host changes between the two calls therefore still differs from the snapshot and goes out
  // with the next text.
  pending.Settings = settings_;
  pending.AcquisitionMode = state_.AcquisitionMode;
  pending.Kinetics = state_.NumberKinetics;
  pending.Accumulations = state_.NumberAccumulations;
  // A head that has had no full text gets the initialisation block and every section.
  TT564TextOptions o = options;
  if (firstTime_) o.OnlyChanges = false;
  const TDDGSettings &d = pending.Settings;
  TWriter w(out, o, state_, d, snapshot_, savedAcquisitionMode_);
  if (firstTime_) w.Initialisation();
  // The trigger goes off first and its source is written as the very last command, so that the
  // head is not triggered while its settings are half changed.
  w.Command("TR", "OF");
  w.Command("FE", "");
  if (d.GateMode != snapshot_.GateMode) w.Command("AS", d.GateMode == kGateModeDelayGenerator ? "ON" : "OF");
  if (d.GateMode == kGateModeDelayGenerator) {
    w.Gater();
    for (uint32_t i = 0; i < TDDGExternalOutputs::kCount; ++i) w.Output(i);
    w.IntegrateOnChip();
    w.Command("IN", "");
    // The tables go into the pending copy and reach the camera's settings only through Commit, so
    // a text that is merely shown leaves a running series its lines.
    w.Steps(savedKinetics_, savedAccumulations_, &pending.Settings);
  }
  w.Command("TR", d.ExternalTriggerTermination != 0 ? "HI" : "TE");
  char level[32];
  // Three decimals are always written: 1.25 becomes "1.250".
  std::snprintf(level, sizeof level, "%1.3f", static_cast<double>(state_.TriggerLevel));
  w.Command("TL", level);
  w.TriggerSource();
}

void THighlandT564CommandGenerator::Commit(const TPending &pending) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  // The caller must have sent the text that belongs to pending, because from here on sections that
  // match it are left out.
  snapshot_ = pending.Settings;
  savedAcquisitionMode_ = pending.AcquisitionMode;
  savedKinetics_ = pending.Kinetics;
  savedAccumulations_ = pending.Accumulations;
  firstTime_ = false;
  // The per-image tables of the text that went out replace the camera's.
  settings_.ClearGateDelayStepCommands();
  settings_.ClearGateWidthStepCommands();
  settings_.GateDelayStepCommands = pending.Settings.GateDelayStepCommands;
  settings_.GateDelayStepCommandCount = pending.Settings.GateDelayStepCommandCount;
  settings_.GateWidthStepCommands = pending.Settings.GateWidthStepCommands;
  settings_.GateWidthStepCommandCount = pending.Settings.GateWidthStepCommandCount;
  // The cursors start afresh from the steps stored in the tables, not from the current step
  // settings, which a host may have changed since the text was prepared.
  delayCursor_ = TDDGStepCursor(settings_.GateDelayStepCommands.Step);
  widthCursor_ = TDDGStepCursor(settings_.GateWidthStepCommands.Step);
}

uint32_t THighlandT564CommandGenerator::WriteSettingsCommands(std::string &out) {
  // PrepareSettingsCommands and Commit take the same lock again, so it has to be recursive.
  // Holding it across both keeps other holders from changing the settings in between.
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  TPending pending;
  PrepareSettingsCommands(out, defaults_, pending);
  Commit(pending);
  return 0;
}

void THighlandT564CommandGenerator::WriteStepLine(std::string &out, const TDDGStepCommands &table, uint32_t count,
                                                  TDDGStepCursor &cursor, uint32_t image, bool width) {
  // Images count from 1 and the last one is count itself. Outside that range out stays as it was,
  // and the callers still answer 0.
  if (image > count || image == 0) return;  // entry 0 is the empty line
  TT564TextOptions o;
  // The notation is the one chosen when the series was prepared, whatever the options of later
  // texts.
  o.Formatted = table.Formatted != 0;
  // The line is built apart from out so that the length limit applies to this line alone and not
  // to text that is already there.
  std::string line;
  TWriter w(line, o, state_, settings_, snapshot_, savedAcquisitionMode_);
  const int64_t increment = cursor.TotalAt(image);
  w.Time(width ? "AW" : "AD", Stepped(static_cast<int64_t>(std::min<uint64_t>(table.Base, INT64_MAX)), increment));
  for (uint32_t i = 0; i < TDDGExternalOutputs::kCount; ++i) {
    if (table.OutputStepped[i]) w.Time(width ? kWidthCommand[i] : kDelayCommand[i], Stepped(table.OutputBase[i], increment));
  }
  w.Command("IN", "");
  out.append(line, 0, std::min(line.size(), kLineLimit));
}

uint32_t THighlandT564CommandGenerator::WriteGateDelayStepCommand(std::string &out, uint32_t image) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  WriteStepLine(out, settings_.GateDelayStepCommands, settings_.GateDelayStepCommandCount, delayCursor_, image, false);
  return 0;
}

uint32_t THighlandT564CommandGenerator::WriteGateWidthStepCommand(std::string &out, uint32_t image) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  WriteStepLine(out, settings_.GateWidthStepCommands, settings_.GateWidthStepCommandCount, widthCursor_, image, true);
  return 0;
}

uint32_t THighlandT564CommandGenerator::WriteUpdateCommands(std::string &out) {
  NivraUtility::TAutoNivraCriticalSection lock(this->lock());
  // With another gate mode nothing is written, and an empty text tells SendTimingUpdate that there
  // is nothing to send.
  if (settings_.GateMode != kGateModeDelayGenerator) return 0;
  TWriter w(out, defaults_, state_, settings_, snapshot_, savedAcquisitionMode_);
  // Only the gater and output sections and the closing "IN" are written. Trigger,
  // integrate-on-chip and frame commands are left out, since the text goes to a head whose series
  // is running.
  w.Gater();
  for (uint32_t i = 0; i < TDDGExternalOutputs::kCount; ++i) w.Output(i);
  w.Command("IN", "");
  return 0;
}

}  // namespace qpcam
