// A controller over a simulated head on either transport, for the tests of the controller's
// bring-up: a USB head of a ProductID (through AnalogHead) or the head behind a simulated PCI card,
// with what the head's FPGA register file and sequencer hold and the register writes it saw.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller/analog_head_fixture.h"
#include "patterns/pattern_fixture.h"
#include "patterns/pattern_set.h"
#include "platform/paths.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam::testing {

enum class Transport { kUsb, kPci };

inline const char *Name(Transport t) { return t == Transport::kUsb ? "USB" : "PCI"; }

class BringUpHead {
 public:
  // keys: simulator keys of the head (USB) or of the card and its head (PCI); iniKeys: lines of the
  // detector ini's "System" section.
  BringUpHead(Transport transport, uint32_t productId, const std::string &keys = "", const std::string &iniKeys = "")
      : transport_(transport) {
    if (transport == Transport::kUsb) {
      usb_ = std::make_unique<AnalogHead>(productId, keys);
      if (!iniKeys.empty()) {
        // The controller reads its switches from its ini at every use.
        std::ofstream(usb_->micro().iniPath) << "[System]\n" << iniKeys;
      }
      return;
    }
    clock_ = std::make_unique<TickingClock>();
    scopedClock_ = std::make_unique<platform::ScopedClock>(clock_.get());
    pci_ = std::make_unique<PciSimulator>(CardSection(1, keys), 1);
    const std::string ini = platform::TempFolder() + "bringup_pci.ini";
    std::ofstream(ini) << "[System]\n" << iniKeys;
    micro_ = PciController(0, ini.c_str());
    EXPECT_EQ(micro_->device()->OpenDriver(), RC_SUCCESS);
    EXPECT_EQ(micro_->InitialiseDevice(0), RC_SUCCESS);
    micro_->fpgaHead = 1;
    pci_->control().clearHistory(0);
  }
  ~BringUpHead() { micro_.reset(); }

  Transport transport() const { return transport_; }
  Micro &micro() { return usb_ ? usb_->micro() : *micro_; }
  AnalogHead *usb() { return usb_.get(); }

  int Fpga(uint8_t r) { return usb_ ? usb_->Fpga(r) : pci_->control().headRegister(0, kFpga, r); }
  std::vector<uint8_t> FpgaBlock(uint8_t first) { return usb_ ? usb_->FpgaBlock(first) : pci_->control().FpgaBlock(0, first); }
  std::vector<uint8_t> History(uint8_t r) {
    return usb_ ? SimControl::Get().History(0, r) : pci_->control().History(0, r);
  }
  std::vector<uint8_t> Sequencer(int section) {
    return usb_ ? SimControl::Get().Sequencer(0, section) : pci_->control().Sequencer(0, section);
  }
  void ClearHistory() {
    if (usb_) SimControl::Get().clearTrace(0);
    else pci_->control().clearHistory(0);
  }
  void Set(const char *key, int64_t value) {
    const int set = usb_ ? SimControl::Get().set(0, key, value) : pci_->control().set(0, key, value);
    ASSERT_EQ(set, 0) << key;
  }
  int64_t Get(const char *key) { return usb_ ? SimControl::Get().get(0, key) : pci_->control().get(0, key); }
  // A register set behind the writers' backs, to see whether they touch it again.
  void Poke(uint8_t r, uint8_t value) {
    const uint8_t block[2] = {r, value};
    micro().I2CBurstWrite(kFpga, 2, block);
  }
  // Every transfer to the FPGA register file is refused (true) or taken again.
  void Refuse(bool on) { Set("NakDevice", on ? kFpga : -1); }

 private:
  Transport transport_;
  std::unique_ptr<AnalogHead> usb_;
  // The library's waits run on a virtual clock, as AnalogHead's do.
  std::unique_ptr<TickingClock> clock_;
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::unique_ptr<PciSimulator> pci_;
  std::unique_ptr<Micro> micro_;
};

// A compiled timing program in the pattern set of camera 0: pattern P of `rows` rows (row r holds
// r + 1 in its low bits and the row count in its high byte), called by level 1; levels 2 to 5 each
// repeat the level below "C2" .. "C5" times (2 unless given).
class TimingProgram {
 public:
  explicit TimingProgram(uint32_t rows, std::map<std::string, int64_t> counts = {}) { Build(rows, std::move(counts)); }
  ~TimingProgram() { PatternSets(0)->Clear(); }

  // The program compiled again with other counts, as a settings change recompiles it.
  void Recompile(std::map<std::string, int64_t> counts) {
    for (const char *c : {"C2", "C3", "C4", "C5"}) counts.emplace(c, 2);
    TPatternSet &set = *PatternSets(0);
    test::MapSymbols symbols(counts);
    ASSERT_EQ(set.SelectMode("PROG", &symbols), 0);
    ASSERT_EQ(set.Compile(), kCompileOk) << set.missingName();
    ASSERT_EQ(set.BuildPatternMemory(), kMemoryOk) << set.missingPatternName();
  }

 private:
  void Build(uint32_t rows, std::map<std::string, int64_t> counts) {
    std::vector<uint64_t> words;
    for (uint32_t r = 0; r < rows; ++r) words.push_back(uint64_t{rows & 0xFF} << 40 | (r + 1));
    const std::string patterns = test::PatternText("P", words);
    const std::string master =
        test::Mode("PROG", test::Level(1, test::Block("L1", test::Row("P", "1"))) +
                               test::Level(2, test::Block("L2", test::Row("L1", "C2"))) +
                               test::Level(3, test::Block("L3", test::Row("L2", "C3"))) +
                               test::Level(4, test::Block("L4", test::Row("L3", "C4"))) +
                               test::Level(5, test::Block("L5", test::Row("L4", "C5"))));
    test::Load(*PatternSets(0), patterns, master);
    Recompile(std::move(counts));
  }

 public:
  // The bytes a section's text stands for, as the head should hold them.
  static std::vector<uint8_t> Bytes(int section) {
    const TPatternSet &set = *PatternSets(0);
    const std::string &text = section == 0 ? *set.savedPatternMemory() : set.levelPrograms()[size_t(section - 1)];
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && line != "-1";) {
      for (size_t g = 0; g + 8 <= line.size() && line[g] != ' '; g += 9) {
        uint8_t v = 0;
        for (size_t b = 0; b < 8; ++b) v = static_cast<uint8_t>(v << 1 | (line[g + b] == '1'));
        bytes.push_back(v);
      }
    }
    return bytes;
  }
};

}  // namespace qpcam::testing
