// The compiled timing program into the head's sequencer (FPGA register file, device 112): the
// pattern memory (section 0) and the five loop levels (sections 1 to 5), word by word through data
// and strobe registers on older sequencers, or as blocks. A section is sent again only when its
// text differs from the copy kept of what last went through, so a write that failed is repeated by
// the next download instead of being taken for done.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "controller/timing_program_text.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "patterns/pattern_set.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "transport/device.h"
#include "transport/device_usb.h"

namespace qpcam {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kSequencerRun = 35;
constexpr uint8_t kLoadControl36 = 36;
constexpr uint8_t kLoadControl45 = 45;
constexpr uint8_t kLoadControl48 = 48;
constexpr uint8_t kLoadControl53 = 53;
constexpr uint8_t kBlockDataRegister = 27;
constexpr uint8_t kUsbLoadControl = 128;
constexpr uint8_t kUsbLoad = 4;
constexpr uint8_t kUsbRun = 5;
constexpr uint8_t kOptionRegister = 135;
constexpr uint8_t kPatternFirstRegister = 1;
constexpr uint8_t kPatternStrobe = 38;
// A bit in the Debug setting, not a level: 4 and 6 both suppress the download, 3 does not.
constexpr uint32_t kDebugNoDownload = 4;
constexpr uint32_t kI2CEngineVersionLimit = 100;
constexpr uint32_t kQuickUpdateWords = 4;
constexpr uint32_t kPatternWords = 512;
constexpr uint32_t kTrailingZeroWords = 4;

// Where a section lies in the block image, how many bytes it may take and how many bytes form one
// word of it.
struct TSection {
  uint32_t offset;
  uint32_t blockBytes;
  uint32_t bytesPerLine;
};
// The sections follow one another without gaps: 512 pattern words of 6 bytes fill 3072 bytes, then
// each level has 128 words of 4 bytes. A changed size moves the later offsets and the image size
// below.
constexpr std::array<TSection, 6> kSections = {{{0, 3072, 6},
                                                {3072, 512, 4},
                                                {3584, 512, 4},
                                                {4096, 512, 4},
                                                {4608, 512, 4},
                                                {5120, 512, 4}}};
// End of the last section, 5120 + 512. It must cover the whole table, because sections are copied
// into an image of this size.
constexpr uint32_t kBlockImageBytes = 5632;

// The word-by-word registers of levels 1 to 5: first data register, strobe.
constexpr std::array<std::pair<uint8_t, uint8_t>, 5> kLevelRegisters = {{{7, 34}, {11, 37}, {16, 20}, {21, 25}, {28, 32}}};

// Looks the setting up on each call, so a changed value takes effect without a restart.
bool DownloadSuppressed(const Micro &controller) {
  const int32_t debug = platform::GetPrivateProfileIntA("System", "Debug", 0, controller.iniPath.c_str());
  return (static_cast<uint32_t>(debug) & kDebugNoDownload) != 0;
}

// The sequencers of these heads take a section's code once, as code - 1.
bool WritesSectionCodeOnce(uint32_t productId) {
  switch (productId) {
    case 5: case 12: case 13: case 14: case 15: case 17: case 18: case 21: case 22: case 26: return true;
    default: return false;
  }
}

// The first failure of a run of writes is the one reported.
void Keep(uint32_t &status, uint32_t write) {
  if (status == RC_SUCCESS) status = write;
}

// The text of section s (empty when the program has no such level) and what last went through.
const std::string *SectionText(const TPatternSet &set, uint32_t section) {
  if (section == 0) return set.savedPatternMemory();
  const std::vector<std::string> &levels = set.levelPrograms();
  return section <= levels.size() ? &levels[section - 1] : nullptr;
}

// The pattern memory's copy belongs to the controller and the levels' copies to the pattern set.
// Null means that nothing is known to have gone through.
const std::string *LastSent(const Micro &controller, const TPatternSet &set, uint32_t section) {
  if (section == 0) return controller.lastSentPatternMemory.get();
  const std::vector<std::string> &levels = set.rememberedLevelPrograms();
  return section <= levels.size() ? &levels[section - 1] : nullptr;
}

// A missing copy or a missing text counts as changed, so a section is skipped only when its
// present text is known to match.
bool Unchanged(const std::string *text, const std::string *lastSent) {
  return lastSent != nullptr && text != nullptr && *lastSent == *text;
}

}  // namespace

// Picks the transport: word by word for non-USB heads with an engine version up to 100, blocks for
// the others. The flag full matters to the word-by-word path alone.
uint32_t Micro::DownloadTimingProgram(bool full) {
  TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
  if (!set || set->levelPrograms().empty() || !set->savedPatternMemory()) return RC_SUCCESS;
  // Both end the download with nothing sent; the comparison goes first as it reads no file.
  if (set->IsUpToDate(lastSentPatternMemory.get())) return RC_SUCCESS;
  if (DownloadSuppressed(*this)) return RC_SUCCESS;

  // The cast turns a negative index into a very large one, so this single comparison guards both
  // ends of the table. Without a state the version counts as 0, which leads a non-USB head to the
  // word-by-word path.
  const TCameraState *state = static_cast<uint32_t>(cameraIndex) < MaxCameras
                                  ? CameraTable().CameraStates[cameraIndex]
                                  : nullptr;
  const uint32_t engineVersion = state ? (state->HeadEngineVersion[0] & 0xFF) : 0;
  uint32_t status = RC_SUCCESS;
  if (!isUSB && engineVersion <= kI2CEngineVersionLimit) {
    status = DownloadTimingProgramByI2C(full);
    if (adChannelTableIndex == 0) platform::Clock().SleepMilliseconds(10);
  } else {
    if (isUSB) LoadFirmware();
    status = DownloadTimingProgramByBlocks();
  }
  // The levels count as sent only when every one of them went through.
  if (status == RC_SUCCESS) set->RememberVariables();
  return status;
}

// Brackets the section writes with control writes: register 35 goes to 0 before them and back to 1
// after them. The sections' own checks for unchanged text still apply, even with full set.
uint32_t Micro::DownloadTimingProgramByI2C(bool full) {
  auto burst = [this](uint8_t reg, uint8_t value) {
    const uint8_t block[2] = {reg, value};
    return I2CBurstWrite(kRegisterFile, sizeof block, block);
  };
  // The first write decides whether the head answers at all: if it fails, nothing else is sent.
  // Later failures are remembered while the sequence runs on to its closing writes.
  const uint32_t first = burst(kLoadControl45, 1);
  if (first != RC_SUCCESS) return first;
  uint32_t status = RC_SUCCESS;
  Keep(status, burst(kLoadControl48, 1));
  Keep(status, burst(kLoadControl53, 1));
  Keep(status, burst(kSequencerRun, 0));
  Keep(status, burst(kLoadControl36, 0));
  Keep(status, WriteTimingProgramTables());

  if (full) {
    Keep(status, WriteTimingProgramBlock(1, kLevelRegisters[0].first, kLevelRegisters[0].second));
  } else if (TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex))) {
    // The quick update: the first instructions of level 1, whatever was sent before.
    const std::string *level1 = SectionText(*set, 1);
    const std::vector<uint8_t> bytes =
        level1 ? ParseTimingProgramSection(*level1, kSections[1].bytesPerLine, kQuickUpdateWords) : std::vector<uint8_t>();
    // Four words of 4 bytes make 16 bytes: each word fills registers 7 to 10 and is then strobed
    // through register 34. The inner index relies on the parser returning whole words.
    for (size_t i = 0; i < bytes.size(); i += kSections[1].bytesPerLine) {
      for (uint32_t b = 0; b < kSections[1].bytesPerLine; ++b) {
        Keep(status, burst(static_cast<uint8_t>(kLevelRegisters[0].first + b), bytes[i + b]));
      }
    }
    Keep(status, I2CWrite(kRegisterFile, kLevelRegisters[0].second, 0));
  }
  for (uint32_t level = 2; level <= kLevelRegisters.size(); ++level) {
    Keep(status, WriteTimingProgramBlock(level, kLevelRegisters[level - 1].first, kLevelRegisters[level - 1].second));
  }
  // These closing writes are attempted even after a failed section, so register 35 is not left at
  // 0 just because one word was refused.
  Keep(status, burst(kLoadControl36, 0));
  Keep(status, burst(kSequencerRun, 0));
  Keep(status, burst(kSequencerRun, 1));
  Keep(status, burst(kSequencerRun, 1));
  Keep(status, burst(kLoadControl53, 0));
  return status;
}

// Sends one level if its text changed, and returns success when there is nothing to send. It keeps
// no copy itself: DownloadTimingProgram has the pattern set remember the levels once the whole
// download succeeded.
uint32_t Micro::WriteTimingProgramBlock(uint32_t level, uint8_t firstRegister, uint8_t strobeRegister) {
  TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
  if (!set || DownloadSuppressed(*this) || set->levelPrograms().empty()) return RC_SUCCESS;
  if (level == 0 || level >= kSections.size()) return RC_SUCCESS;
  const std::string *text = SectionText(*set, level);
  if (!text || Unchanged(text, LastSent(*this, *set, level))) return RC_SUCCESS;
  const TSection &section = kSections[level];
  const std::vector<uint8_t> bytes =
      ParseTimingProgramSection(*text, section.bytesPerLine, section.blockBytes / section.bytesPerLine);
  uint32_t status = RC_SUCCESS;
  // The bytes of a word go to consecutive registers and the strobe follows the last of them. For
  // level 2 that is registers 11 to 14, then 37. A strobe before the last byte would act on an
  // incomplete word.
  for (size_t i = 0; i < bytes.size(); i += section.bytesPerLine) {
    for (uint32_t b = 0; b < section.bytesPerLine; ++b) {
      const uint8_t block[2] = {static_cast<uint8_t>(firstRegister + b), bytes[i + b]};
      Keep(status, I2CBurstWrite(kRegisterFile, sizeof block, block));
    }
    if (strobeRegister != 0) Keep(status, I2CWrite(kRegisterFile, strobeRegister, 0));
  }
  return status;
}

uint32_t Micro::WriteTimingProgramTables() {
  TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
  if (!set || DownloadSuppressed(*this)) return RC_SUCCESS;
  const std::string *text = set->savedPatternMemory();
  if (!text || Unchanged(text, lastSentPatternMemory.get())) return RC_SUCCESS;
  const uint32_t width = kSections[0].bytesPerLine;
  const std::vector<uint8_t> bytes = ParseTimingProgramSection(*text, width, kPatternWords);
  const uint32_t dataWords = static_cast<uint32_t>(bytes.size() / width);
  uint32_t status = RC_SUCCESS;
  // The sequencer needs four zero words behind the last word of the program.
  const uint32_t words = std::min(kPatternWords, dataWords + kTrailingZeroWords);
  // A program of 100 words is written as 104. Near the end the memory's size wins: 510 words leave
  // room for two zero words.
  for (uint32_t w = 0; w < words; ++w) {
    for (uint32_t b = 0; b < width; ++b) {
      const uint8_t value = w < dataWords ? bytes[w * width + b] : 0;
      const uint8_t block[2] = {static_cast<uint8_t>(kPatternFirstRegister + b), value};
      Keep(status, I2CBurstWrite(kRegisterFile, sizeof block, block));
    }
    Keep(status, I2CWrite(kRegisterFile, kPatternStrobe, 0));
  }
  // After a failure the memory may hold a mix of old and new words, so neither text describes it.
  // Dropping the copy makes the next comparison fail and the pattern memory be sent again.
  if (status == RC_SUCCESS) lastSentPatternMemory = std::make_unique<std::string>(*text);
  else lastSentPatternMemory.reset();
  return status;
}

// Works in two ways. With the timing engine, each changed section is sent by itself behind a
// section code. Without it, the loop just gathers the sections into one image, which is sent whole
// after the loop.
uint32_t Micro::DownloadTimingProgramByBlocks() {
  TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
  if (!set) return RC_SUCCESS;
  auto burst = [this](uint8_t reg, uint8_t value) {
    const uint8_t block[2] = {reg, value};
    return I2CBurstWrite(kRegisterFile, sizeof block, block);
  };
  DeviceUSB *usb = isUSB ? dynamic_cast<DeviceUSB *>(device()) : nullptr;
  auto resetAcquisition = [this] {
    if (device()) device()->ResetFPGAAcquisition(0);
  };
  uint32_t status = RC_SUCCESS;
  // Which sections went through (the pattern memory's copy is kept here; the levels' by the caller).
  bool patternMemoryThrough = true;

  Keep(status, burst(kSequencerRun, 0));
  const bool engine = HasFPGATimingEngine();
  // Zero-filled, so in a whole image the unused end of a section reaches the head as zeros.
  std::vector<uint8_t> image(kBlockImageBytes, 0);
  if (isUSB) {
    Keep(status, burst(kUsbLoadControl, kUsbLoad));
    resetAcquisition();
  }
  const uint32_t productId = GetProductID();
  for (uint32_t s = 0; s < kSections.size(); ++s) {
    const std::string *text = SectionText(*set, s);
    // Skipping is possible only with the engine. The single image replaces everything at once, so
    // an unchanged section left out of it would arrive as zeros.
    if (engine && Unchanged(text, LastSent(*this, *set, s))) continue;
    const TSection &section = kSections[s];
    const std::vector<uint8_t> bytes =
        text ? ParseTimingProgramSection(*text, section.bytesPerLine, section.blockBytes / section.bytesPerLine)
             : std::vector<uint8_t>();
    // With the engine each section starts at the front of the buffer. Bytes of a longer earlier
    // section may remain behind it, but the transfers below send just the current section's
    // length.
    const uint32_t offset = engine ? 0 : section.offset;
    std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    if (!engine) continue;

    uint32_t sent = RC_SUCCESS;
    // Sections 0 to 5 get the codes 1, 3, 7, 11, 15 and 19. Most sequencers are sent the code and
    // then the code less one, for section 2 that is 7 and 6; those in WritesSectionCodeOnce get
    // just the second.
    const uint8_t code = static_cast<uint8_t>(s == 0 ? 1 : 4 * s - 1);
    if (!WritesSectionCodeOnce(productId)) Keep(sent, burst(kSequencerRun, code));
    Keep(sent, burst(kSequencerRun, static_cast<uint8_t>(code - 1)));
    if (usb) {
      Keep(sent, usb->WriteBytesToI2C(image.data(), static_cast<uint32_t>(bytes.size())));
    } else if (!isUSB) {
      Keep(sent, I2CWrite(kRegisterFile, kBlockDataRegister, 0));
      // Unlike the two-byte bursts, this one carries no register number in front of its data.
      if (!bytes.empty()) Keep(sent, I2CBurstWrite(kRegisterFile, static_cast<uint32_t>(bytes.size()), image.data()));
    }
    // Tracked apart from the overall status, so a level that fails does not throw away the copy of
    // a pattern memory that went through.
    if (s == 0 && sent != RC_SUCCESS) patternMemoryThrough = false;
    Keep(status, sent);
  }

  if (isUSB) {
    if (!engine) {
      Keep(status, burst(kUsbLoadControl, kUsbLoad));
      resetAcquisition();
      Keep(status, burst(kSequencerRun, 0));
      if (usb) Keep(status, usb->WriteBytesToI2C(image.data(), kBlockImageBytes));
    }
    Keep(status, burst(kUsbLoadControl, kUsbRun));
  } else if (!engine) {
    Keep(status, I2CWrite(kRegisterFile, kBlockDataRegister, 0));
    Keep(status, I2CBurstWrite(kRegisterFile, kBlockImageBytes, image.data()));
  }
  // Without the engine everything travels in one image, so the pattern memory counts as sent only
  // if every write so far succeeded.
  if (!engine) patternMemoryThrough = status == RC_SUCCESS;
  if (patternMemoryThrough && set->savedPatternMemory()) {
    // Also runs when the pattern memory was skipped as unchanged; the copy is then replaced by an
    // equal one.
    lastSentPatternMemory = std::make_unique<std::string>(*set->savedPatternMemory());
  } else {
    lastSentPatternMemory.reset();
  }
  if (productName.find("VUR IVIR") != std::string::npos) {
    Keep(status, burst(kOptionRegister, 73));
    Keep(status, burst(kOptionRegister, 89));
  }
  // Comes last, after the sections and option writes, and is attempted even if one of them failed.
  // Its own failure still reaches the caller, which then does not count the levels as sent.
  Keep(status, burst(kSequencerRun, 1));
  return status;
}

}  // namespace qpcam
