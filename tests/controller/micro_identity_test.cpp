// The controller's product identity and capability rules, over a PCI card whose mailbox answers at
// once and over a USB head, each with a ProductID and FPGA registers of the test's choosing.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "controller/micro_head_controller.h"
#include "core/camera_state.h"
#include "core/lifecycle.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/device_pci.h"
#include "transport/device_usb.h"

namespace qpcam {
namespace {

constexpr uint32_t kOk = RC_SUCCESS;
constexpr uint32_t kPci = products::kPciProductID;

// What the fake hardware holds: the ProductID, the FPGA register file (a missing register fails to
// read), the words commands 2 and 3 answer with, and an error code every command answers with.
struct Hardware {
  // Both fake devices keep a reference to this record, so a test can change a value after the
  // controller is built and the next request sees it.
  uint32_t productId = 0;
  std::map<uint8_t, uint8_t> fpga;
  uint32_t hardwareWord1 = 0, hardwareWord2 = 0, firmwareWord1 = 0;
  // Zero means commands succeed. Any other value takes precedence over a command's own result,
  // including a missing FPGA register.
  uint32_t errorCode = 0;
  std::vector<std::array<uint32_t, 3>> commands;  // opcode, param1, param2
};

// A PCI card's mailbox that answers each command as soon as it is written.
class Card : public DevicePCI {
 public:
  explicit Card(Hardware &hw) : DevicePCI(nullptr, 0, nullptr), hw_(hw) {}
  uint32_t TestMailboxStatusLow(uint32_t) override { return kOk; }
  // Reports kOk while no reply is queued and 101 while one waits, which is how the controller's
  // exchange can tell that an answer has arrived.
  uint32_t TestMailboxStatusHigh(uint32_t) override { return replies_.empty() ? kOk : 101u; }
  // A command is gathered over several writes. Mailbox 4 clears the pending one and its value is
  // dropped, 3 and 2 hold the second and first parameters, and 1 carries the opcode and triggers
  // the answer. It must therefore come last, and 4 first: 4, then 3 = 255, 2 = 112, 1 = 28 gives
  // {28, 112, 255}.
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    if (mailbox == 4) pending_ = {0, 0, 0};
    if (mailbox == 3) pending_[2] = value;
    if (mailbox == 2) pending_[1] = value;
    if (mailbox == 1) Answer(value);
    return kOk;
  }
  // Mailboxes 2 to 4 map to words 0 to 2 of the oldest reply. Reading does not consume it, so the
  // words can be read in any order until the inbound handshake; with no reply, or another mailbox,
  // the answer is 102 and the value is left alone.
  uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) override {
    if (replies_.empty() || mailbox < 2 || mailbox > 4) return 102;
    *value = replies_.front()[mailbox - 2];
    return kOk;
  }
  uint32_t WriteMailboxControl(uint32_t) override { return kOk; }
  uint32_t MailboxHandshakeOut() override { return kOk; }
  // Finishing the inbound handshake is what drops the reply just read. Without it the next command
  // would read the previous answer.
  uint32_t MailboxHandshakeIn() override {
    if (!replies_.empty()) replies_.pop_front();
    return kOk;
  }
  uint32_t ResetMailbox() override { return kOk; }
  uint32_t GetProductID(uint32_t *id) override {
    *id = hw_.productId;
    return 0;  // as the PCI transport answers
  }

 private:
  // Records the command before working out its reply, so commands that fail appear in the list
  // too.
  void Answer(uint32_t opcode) {
    pending_[0] = opcode;
    hw_.commands.push_back(pending_);
    uint32_t word1 = 0, word2 = 0, error = hw_.errorCode;
    if (opcode == 2) word1 = hw_.hardwareWord1, word2 = hw_.hardwareWord2;
    if (opcode == 3) word1 = hw_.firmwareWord1;
    // Command 28 reads an FPGA register: parameter 1 must be device 112 and parameter 2 is the
    // register. With register 0 holding 5, {28, 112, 0} answers 5; another device or an absent
    // register gives error 7, unless errorCode already names one.
    if (opcode == 28) {
      auto reg = hw_.fpga.find(static_cast<uint8_t>(pending_[2]));
      if (pending_[1] != 112 || reg == hw_.fpga.end()) error = error ? error : 7;
      else word1 = reg->second;
    }
    // A success is marked by a flag added to the opcode word and carries both data words. A
    // failure returns the bare opcode with the error code in the second word.
    replies_.push_back(error ? std::array<uint32_t, 3>{opcode, error, 0}
                             : std::array<uint32_t, 3>{opcode | kReplySucceeded, word1, word2});
  }
  Hardware &hw_;
  std::array<uint32_t, 3> pending_{};
  std::deque<std::array<uint32_t, 3>> replies_;
};

// A USB head: its ProductID and the FPGA register file on its internal bus.
class UsbHead : public DeviceUSB {
 public:
  explicit UsbHead(Hardware &hw) : DeviceUSB(nullptr, 0, nullptr), hw_(hw) {}
  uint32_t GetProductID(uint32_t *id) override {
    *id = hw_.productId;
    return kOk;
  }
  // A failed read returns false and does not touch the value. Reads on this path are not added to
  // the command list, which holds mailbox commands only.
  bool I2CRead(uint8_t device, uint8_t reg, uint8_t *value) override {
    auto found = hw_.fpga.find(reg);
    if (device != 112 || found == hw_.fpga.end()) return false;
    *value = found->second;
    return true;
  }

 private:
  Hardware &hw_;
};

// A controller over either transport. The controller asks the ini for its ProductID in demo mode,
// so the ini names the same ProductID as the hardware.
struct Camera {
  // The ini file and the hardware's ProductID are both set before the controller is constructed,
  // since the controller gets the ini's name and the device at that point. Demo mode and the other
  // switches are plain fields set afterwards.
  Camera(bool usb, uint32_t productId, int32_t demo = 0) {
    hw.productId = productId;
    ini = platform::TempFolder() + "identity_detector.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the controller can open it. Binary mode keeps the line endings exactly as written.
    std::ofstream(ini, std::ios::binary) << "[System]\r\nProductID=" << productId << "\r\n";
    // The device is handed over as a raw pointer and this struct never deletes it.
    Device *device = usb ? static_cast<Device *>(new UsbHead(hw)) : new Card(hw);
    micro = std::make_unique<Micro>(0, ini.c_str(), device, usb);
    micro->cardInitialised = usb ? 0 : 1;
    micro->demoMode = demo;
    micro->debugKeepHardware = 1;
  }
  ~Camera() {
    micro->fpgaHead = 0;  // the destructor's FPGA writes are not what these tests look at
    micro.reset();
  }
  // Declaration order matters here. Members are destroyed in reverse, so the controller goes
  // before the hardware record its device refers to, and the clock outlives the scope that
  // installs it.
  platform::VirtualClock clock;
  platform::ScopedClock scoped{&clock};
  Hardware hw;
  std::string ini;
  std::unique_ptr<Micro> micro;
};

TEST(MicroIdentity, EveryProductSetIsAskedWithAFreshProductID) {
  using Predicate = bool (Micro::*)() const;
  // The definition file is included with a macro that turns each product set into its name and a
  // pointer to the controller's member function of that name, so a set added there is tested
  // without a change here.
  const std::pair<const char *, Predicate> predicates[] = {
#define QPCAM_PRODUCT_SET(name, limit, ...) {#name, &Micro::name},
#include "controller/product_sets.def"
#undef QPCAM_PRODUCT_SET
  };
  // The loop pairs predicate i with table entry i, so both lists must have the same length, or the
  // indexing would run past the shorter one.
  ASSERT_EQ(std::size(predicates), products::kProductSetCount);
  Camera camera(true, 0);
  for (uint32_t id : {0u, 1u, 5u, 7u, 8u, 9u, 12u, 13u, 14u, 15u, 17u, 18u, 21u, 22u, 26u, 27u, kPci}) {
    // A ProductID remembered from construction or from an earlier pass would fail here, because
    // only the device's answer changes.
    camera.hw.productId = id;  // the same controller, another answer from the device
    for (size_t i = 0; i < std::size(predicates); ++i) {
      // The raw pointer is needed because std::unique_ptr has no operator for calling through a
      // member pointer.
      EXPECT_EQ((camera.micro.get()->*predicates[i].second)(), products::kProductSets[i].test(id))
          << predicates[i].first << " for ProductID " << id;
    }
    // This rule also takes a channel, so it does not fit the predicate type and is compared
    // separately.
    for (int32_t channel : {0, 1})
      EXPECT_EQ(camera.micro->IsProductIDIn13_17_18_21_26(channel), products::IsProductIDIn13_17_18_21_26(id, channel))
          << "channel " << channel << " for ProductID " << id;
  }
}

TEST(MicroIdentity, DacWidthsByProductHeadTypeAndHeadCode) {
  struct Case {
    uint32_t productId;
    const char *headType;
    const char *headCode;
    uint32_t fpgaHead;
    uint32_t mcpBits, temperatureBits;
  };
  // The gain width is 12 bits on ProductID 15, and on 9 when the type letter is D or later; the
  // other rows give 8. The temperature width is 16 on 17, 18 and 26 even without an FPGA head. On
  // 15 it depends on the head code, and the remaining rows give 8 with an FPGA head and 0 without.
  const Case cases[] = {
      {15, "", "AA", 1, 12, 12},
      {15, "", "aa", 1, 12, 12},
      {15, "", "AB", 1, 12, 0},  // both letters must be A
      {15, "", "", 0, 12, 0},
      {9, "D", "", 0, 12, 0},
      {9, "zQ", "", 1, 12, 8},
      {9, "C", "", 1, 8, 8},     // C is before D
      {9, "", "", 1, 8, 8},      // no head type code
      {5, "D", "", 1, 8, 8},     // the head type letter counts on ProductID 9 only
      {17, "", "", 0, 8, 16},
      {18, "", "", 1, 8, 16},
      {26, "", "", 1, 8, 16},
      {5, "", "", 0, 8, 0},
      {0, "", "", 0, 8, 0},
      {27, "", "", 1, 8, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.productId << " '" << c.headType << "' '" << c.headCode << "'");
    Camera camera(true, c.productId);
    std::snprintf(camera.micro->headTypeCode, sizeof camera.micro->headTypeCode, "%s", c.headType);
    std::snprintf(camera.micro->headCode, sizeof camera.micro->headCode, "%s", c.headCode);
    camera.micro->fpgaHead = c.fpgaHead;
    EXPECT_EQ(camera.micro->GetMCPGainDACBits(), c.mcpBits);
    EXPECT_EQ(camera.micro->GetTemperatureDACBits(), c.temperatureBits);
  }
}

TEST(MicroIdentity, FpgaVersionRulesAndFeatureTests) {
  struct Case {
    const char *name;
    bool usb;
    uint32_t productId, version, revision, gateControl, modeVersion;
    uint8_t mono;
    uint32_t expectedVersion, expectedRevision;
    bool extended, timingEngine, groupMinVersion3;
  };
  // For 17 and 18 the revision matters at version 6 only: 6.15 is not extended, 6.16 is, 7.0 is in
  // spite of its low revision, and 5.99 is not in spite of its high one. With gate control on 17,
  // the stored 2.20 is replaced by mode version 7 with revision 0, and the feature tests follow
  // the replaced version.
  const Case cases[] = {
      {"PCI, old FPGA", false, kPci, 2, 5, 0, 0, 0, 2, 5, true, false, false},
      {"PCI, FPGA 3", false, kPci, 3, 0, 0, 0, 0, 3, 0, true, true, false},
      {"17, version 6 revision 15", true, 17, 6, 15, 0, 0, 0, 6, 15, false, true, true},
      {"17, version 6 revision 16", true, 17, 6, 16, 0, 0, 0, 6, 16, true, true, true},
      {"18, version 7", true, 18, 7, 0, 0, 0, 0, 7, 0, true, true, true},
      {"17, version 5", true, 17, 5, 99, 0, 0, 0, 5, 99, false, true, true},
      {"21 always extended", true, 21, 0, 0, 0, 0, 0, 0, 0, true, false, false},
      {"22 always extended", true, 22, 2, 0, 0, 0, 0, 2, 0, true, false, false},
      {"26 always extended", true, 26, 3, 0, 0, 0, 0, 3, 0, true, true, true},
      {"5 never extended", true, 5, 9, 99, 0, 0, 0, 9, 99, false, true, true},
      {"gate control: the mode version", true, 17, 2, 20, 1, 7, 0, 7, 0, true, true, true},
      {"gate control on ProductID 9", true, 9, 2, 20, 1, 7, 0, 2, 20, false, false, false},
      {"7, old FPGA", true, 7, 2, 0, 0, 0, 0, 2, 0, false, false, false},
      {"7, old FPGA, mono sensor", true, 7, 2, 0, 0, 0, 1, 2, 0, false, true, false},
      {"0, mono sensor", true, 0, 9, 0, 0, 0, 1, 9, 0, false, false, false},
      {"1, version 5", true, 1, 5, 0, 0, 0, 0, 5, 0, false, false, true},
      {"1, version 4", true, 1, 4, 0, 0, 0, 0, 4, 0, false, false, false},
      {"27 is no product", true, 27, 9, 0, 0, 0, 0, 9, 0, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera(c.usb, c.productId);
    Micro &m = *camera.micro;
    // The version fields are written directly, so these rules are tested without reading a
    // register.
    m.fpgaVersion = c.version;
    m.fpgaRevision = c.revision;
    m.fpgaGateControl = c.gateControl;
    m.fpgaModeVersion = c.modeVersion;
    m.monoSensor = c.mono;
    EXPECT_EQ(m.GetFPGAVersion(), c.expectedVersion);
    EXPECT_EQ(m.GetFPGARevision(), c.expectedRevision);
    EXPECT_EQ(m.HasExtendedFPGA(), c.extended);
    EXPECT_EQ(m.HasFPGATimingEngine(), c.timingEngine);
    // The minimum is not 3 for each product: ProductID 1 is accepted at version 5 and refused at
    // 4, and the PCI card is refused at 3.
    EXPECT_EQ(m.IsProductIDInFPGAGroupMinVersion3(), c.groupMinVersion3);
  }
}

TEST(MicroIdentity, VernierCountsByTransportLetterProductAndHeadVersion) {
  struct Case {
    bool usb;
    uint32_t productId;
    char letter;
    int32_t headVersion;
    uint32_t fpgaHead;
    uint32_t count;
    uint8_t perSettingBlocks;
  };
  // On the PCI card, J and K give 14 in either letter case, and the per-setting blocks need head
  // version 10: k at version 9 has none, J at version 10 has them. On ProductID 26 the change
  // comes at version 42, from 27 without blocks to 21 with them.
  const Case cases[] = {
      {true, 17, 'A', 40, 0, 0, 0},   // no FPGA set-up: nothing
      {false, kPci, 'k', 9, 1, 14, 0},
      {false, kPci, 'J', 10, 1, 14, 1},
      {false, kPci, 'A', 10, 1, 43, 0},
      {true, 17, 'K', 5, 1, 21, 1},   // the J and K rule is the PCI card's only
      {true, 7, 'A', 0, 1, 14, 1},
      {true, 8, 'A', 0, 1, 14, 1},
      {true, 5, 'A', 0, 1, 12, 1},
      {true, 12, 'A', 0, 1, 12, 1},
      {true, 13, 'A', 0, 1, 12, 0},
      {true, 15, 'A', 0, 1, 16, 0},
      {true, 14, 'A', 0, 1, 18, 0},
      {true, 18, 'A', 0, 1, 21, 1},
      {true, 21, 'A', 0, 1, 21, 0},
      {true, 22, 'A', 0, 1, 27, 0},
      {true, 26, 'A', 42, 1, 21, 1},
      {true, 26, 'A', 41, 1, 27, 0},
      {true, 0, 'A', 0, 1, 43, 0},
      {true, 27, '\0', 0, 1, 43, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.usb ? "USB " : "PCI ") << c.productId << " " << c.letter << " v"
                                      << c.headVersion);
    Camera camera(c.usb, c.productId);
    camera.micro->fpgaHead = c.fpgaHead;
    // Both outputs start at 99, so the row expecting two zeros passes only if the call writes
    // them.
    uint32_t count = 99;
    uint8_t perSettingBlocks = 99;
    camera.micro->GetNumberVerniers(c.letter, c.headVersion, count, perSettingBlocks);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(perSettingBlocks, c.perSettingBlocks);
  }

  struct Stride {
    uint32_t productId;
    int32_t headVersion;
    uint32_t expected;
  };
  // The total is 63, three times 21, for the heads that have 21 verniers with per-setting blocks,
  // and 43 for the others here. It is not the count above: ProductID 26 at version 41 has 27
  // verniers but a total of 43. Head version 50 does not raise the total on 22.
  for (const Stride &s : {Stride{17, 0, 63}, Stride{18, 0, 63}, Stride{26, 42, 63}, Stride{26, 41, 43},
                          Stride{22, 50, 43}, Stride{0, 0, 43}}) {
    SCOPED_TRACE(::testing::Message() << "stride " << s.productId << " v" << s.headVersion);
    Camera camera(true, s.productId);
    uint32_t count = 0;
    camera.micro->GetTotalNumberVerniers(s.headVersion, &count);
    EXPECT_EQ(count, s.expected);
    camera.micro->GetTotalNumberVerniers(s.headVersion, nullptr);  // left alone, no fault
  }
}

TEST(MicroIdentity, FpgaVersionReadKeepsWhatAFailedReadCannotTell) {
  struct Case {
    const char *name;
    bool usb;
    std::map<uint8_t, uint8_t> registers;
    uint32_t version, revision;
  };
  // Register 0 holds the version and 255 the revision, and each falls back on its own: with just
  // 255 readable, version 4 stays while the revision becomes 9. An unprogrammed FPGA answers 238,
  // which is stored as version 2.
  const Case cases[] = {
      {"PCI", false, {{0, 5}, {255, 16}}, 5, 16},
      {"PCI, unprogrammed", false, {{0, 238}, {255, 1}}, 2, 1},
      {"PCI, version unreadable", false, {{255, 9}}, 4, 9},
      {"USB, unprogrammed", true, {{0, 238}, {255, 1}}, 2, 1},
      {"USB, nothing readable", true, {}, 4, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera(c.usb, 17);
    camera.hw.fpga = c.registers;
    // Known earlier values, different from the readable ones, show whether a failed read left the
    // field as it was.
    camera.micro->fpgaVersion = 4;
    camera.micro->fpgaRevision = 3;
    camera.micro->ReadFPGAVersion();
    EXPECT_EQ(camera.micro->fpgaVersion, c.version);
    EXPECT_EQ(camera.micro->fpgaRevision, c.revision);
    if (!c.usb) {
      // Both registers are requested in this order even when the first read fails, so an
      // unreadable version does not cost the revision.
      const std::vector<std::array<uint32_t, 3>> expected = {{28, 112, 0}, {28, 112, 255}};
      EXPECT_EQ(camera.hw.commands, expected);
    }
  }
}

TEST(MicroIdentity, LegacyFirmwareFlag) {
  struct Case {
    const char *name;
    bool usb;
    uint32_t productId;
    uint8_t boardType2;
    uint32_t fpgaVersion;
    uint16_t firmwareMinor;
    uint8_t nonTuma;
    uint8_t expected;
  };
  // A board of type 2 needs both FPGA 7 and firmware minor 437 to escape the flag, and is judged
  // before the head family. Otherwise a head that is not a Tuma head is never legacy in these
  // rows. 14, 17, 18 and 26 are clear at FPGA 0, while 5 and 22 need FPGA 7 and ProductID 1 needs
  // 8. Other PCI cards stay legacy even at FPGA 9 and firmware 999.
  const Case cases[] = {
      {"board type 2, new FPGA and firmware", false, kPci, 1, 7, 437, 0, 0},
      {"board type 2, firmware 436", false, kPci, 1, 7, 436, 0, 1},
      {"board type 2, FPGA 6", false, kPci, 1, 6, 500, 0, 1},
      {"board type 2 decides before the head family", false, kPci, 1, 6, 500, 1, 1},
      {"other card, not a Tuma head", false, kPci, 0, 0, 0, 1, 0},
      {"other card", false, kPci, 0, 9, 999, 0, 1},
      {"17", true, 17, 0, 0, 0, 0, 0},
      {"18", true, 18, 0, 0, 0, 0, 0},
      {"26", true, 26, 0, 0, 0, 0, 0},
      {"14", true, 14, 0, 0, 0, 0, 0},
      {"5, FPGA 7", true, 5, 0, 7, 0, 0, 0},
      {"5, FPGA 6", true, 5, 0, 6, 0, 0, 1},
      {"22, FPGA 7", true, 22, 0, 7, 0, 0, 0},
      {"1, FPGA 8", true, 1, 0, 8, 0, 0, 0},
      {"1, FPGA 7", true, 1, 0, 7, 0, 0, 1},
      {"0, not a Tuma head", true, 0, 0, 0, 0, 1, 0},
      {"0", true, 0, 0, 9, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera(c.usb, c.productId);
    // The major version is in the upper 16 bits and the minor in the lower. Only the hardware is
    // given the firmware version, so on a type 2 board the rule has to ask the card for it.
    camera.hw.firmwareWord1 = (3u << 16) | c.firmwareMinor;
    // 7 is neither result, so a flag that was not rewritten is noticed.
    camera.micro->legacyFirmware = 7;
    camera.micro->pciBoardType2 = c.boardType2;
    camera.micro->fpgaVersion = c.fpgaVersion;
    camera.micro->nonTumaHead = c.nonTuma;
    EXPECT_EQ(camera.micro->UpdateLegacyFirmwareFlag(), c.expected);
    EXPECT_EQ(camera.micro->legacyFirmware, c.expected);
  }
}

// A master file of the given mode keys; the opener records the name and folder it was asked for.
struct MasterFiles {
  std::string labels;
  bool present = true;
  std::vector<std::pair<std::string, std::string>> asked;
  TTextOpener Opener() {
    // The lambda holds a pointer to this object, which must outlive the opener. The request is
    // noted before the file's presence is checked, so an attempt at a missing file, answered with
    // a null stream, counts as well.
    return [this](const std::string &name, const std::string &directory, bool) -> std::unique_ptr<std::istream> {
      asked.emplace_back(name, directory);
      if (!present) return nullptr;
      std::string text = "FileVersion = 2\nStructureVersion = 1\nVersion = 1\nCCD = test\n";
      std::istringstream keys(labels);
      // Keys are separated by spaces, and each becomes a mode section with one empty LB1 block, so
      // four keys give four sections and an empty string gives the header lines alone.
      for (std::string key; keys >> key;) text += "<" + key + "><mode>\n<LB1>\n<\\LB1>\n<\\" + key + ">\n";
      return std::make_unique<std::istringstream>(text);
    };
  }
};

TEST(MicroIdentity, CombinedFinishByProductNameAndFinishSections) {
  const std::string all = "VIHFIN VEHFIN SIHFIN SEHFIN";
  struct Case {
    const char *name;
    uint32_t productId;
    int32_t demo;
    uint32_t fpgaVersion;
    const char *master;
    std::string labels;
    bool present;
    uint8_t expected;
    bool fileOpened;
  };
  // The file is consulted only when neither the product nor the name settles the answer. ProductID
  // 5 at FPGA 3 or in demo mode is settled, but at FPGA 2 the file is opened and its lack of
  // sections gives 0. The name is matched regardless of letter case, as the InGaAs row shows, and
  // all four finish sections are needed: with SEHSIN in place of SEHFIN the result is 0.
  const Case cases[] = {
      {"5, FPGA 3", 5, 0, 3, "m.txt", "", true, 1, false},
      {"5, FPGA 2", 5, 0, 2, "m.txt", "", true, 0, true},
      {"5 in demo mode", 5, 1, 0, "m.txt", "", true, 1, false},
      {"12, FPGA 3", 12, 0, 3, "m.txt", "", true, 1, false},
      {"13, FPGA 2", 13, 0, 2, "m.txt", "", true, 0, true},
      {"21 in demo mode", 21, 1, 0, "m.txt", "", true, 1, false},
      {"14", 14, 0, 0, "m.txt", "", true, 1, false},
      {"15", 15, 0, 0, "m.txt", "", true, 1, false},
      {"26", 26, 0, 0, "m.txt", "", true, 1, false},
      {"1", 1, 0, 0, "master.txt", "", true, 1, false},
      {"1, InGaAs master", 1, 0, 0, "Master_InGaAs.TXT", "", true, 0, true},
      {"the 4240 TDI master", 0, 0, 0, "C:\\heads\\Master4240TDI.txt", "", true, 1, false},
      {"all four sections", 17, 0, 0, "Heads/Master.TXT", all, true, 1, true},
      {"three sections", 17, 0, 0, "Heads/Master.TXT", "VIHFIN VEHFIN SIHFIN SEHSIN", true, 0, true},
      {"no master file", 17, 0, 0, "Heads/Master.TXT", all, false, 0, true},
      {"no name", 17, 0, 0, nullptr, all, true, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera(false, c.productId, c.demo);
    camera.micro->fpgaVersion = c.fpgaVersion;
    camera.micro->combinedFinish = 7;
    MasterFiles files{c.labels, c.present, {}};
    EXPECT_EQ(camera.micro->CheckFinishSections(c.master, files.Opener()), c.expected);
    EXPECT_EQ(camera.micro->combinedFinish, c.expected);
    // Also checks that settled products open no file at all, and guards the index below.
    ASSERT_EQ(files.asked.size(), c.fileOpened ? 1u : 0u);
    if (c.fileOpened) {
      EXPECT_EQ(files.asked[0].first, c.master) << "opened as given, not lower-cased";
      EXPECT_EQ(files.asked[0].second, platform::TempFolder()) << "beside the detector ini";
    }
  }
}

TEST(MicroIdentity, VersionCommandsOfAPciCard) {
  Camera camera(false, kPci);
  camera.hw.firmwareWord1 = (3u << 16) | 437u;
  // Each reply word carries two numbers, upper half first: 0x11 and 38 here become the board and
  // decode versions, and the next word's 0x12 and 0x34 the two firmware numbers.
  camera.hw.hardwareWord1 = (0x11u << 16) | 38u;
  camera.hw.hardwareWord2 = (0x12u << 16) | 0x34u;
  MicroFirmwareVersion firmware;
  MicroHardwareVersion hardware;
  ASSERT_EQ(camera.micro->GetFirmwareVersion(firmware), kOk);
  ASSERT_EQ(camera.micro->GetHardwareVersion(hardware), kOk);
  EXPECT_EQ(firmware.major, 3);
  EXPECT_EQ(firmware.minor, 437);
  EXPECT_EQ(hardware.pcbVersion, 0x11);
  EXPECT_EQ(hardware.decodeVersion, 38);
  EXPECT_EQ(hardware.firmware1, 0x12);
  EXPECT_EQ(hardware.firmware2, 0x34);
  EXPECT_EQ(hardware.build, 0u);  // the exchange never fills reply word 3
  EXPECT_EQ(camera.micro->firmwareVersion[0], 3);
  EXPECT_EQ(camera.micro->firmwareVersion[1], 437);
  EXPECT_EQ(camera.micro->hardwareVersion[0], 0x11);
  EXPECT_EQ(camera.micro->hardwareVersion[1], 38);
  // Each call sends exactly one command without parameters, in call order: 3 for the firmware,
  // then 2 for the hardware.
  const std::vector<std::array<uint32_t, 3>> expected = {{3, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(camera.hw.commands, expected);

  // A controller that answers with an error (its own code, logged): the card's failure, zeroed
  // records, the stored versions kept.
  camera.hw.errorCode = 9;
  // Filled with 77 so that the zeros below show the records were cleared on failure, not just left
  // empty.
  firmware.major = hardware.pcbVersion = 77;
  EXPECT_EQ(camera.micro->GetFirmwareVersion(firmware), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(camera.micro->GetHardwareVersion(hardware), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(firmware.major, 0);
  EXPECT_EQ(hardware.pcbVersion, 0);
  // The failed commands must not wipe what the earlier successful ones stored, so callers of these
  // fields keep the last known version.
  EXPECT_EQ(camera.micro->firmwareVersion[1], 437);
  EXPECT_EQ(camera.micro->hardwareVersion[1], 38);
}

TEST(MicroIdentity, VersionCommandsWithoutACardGiveZeros) {
  struct Case {
    const char *name;
    bool usb;
    int32_t demo;
  };
  for (const Case &c : {Case{"USB head", true, 0}, Case{"demo mode", false, 1}}) {
    SCOPED_TRACE(c.name);
    Camera camera(c.usb, 17, c.demo);
    // A reply that would show up as 1 and 1 if the command were sent after all.
    camera.hw.firmwareWord1 = 0x10001;
    MicroFirmwareVersion firmware{5, 5};
    MicroHardwareVersion hardware{5, 5, 5, 5, 5};
    EXPECT_EQ(camera.micro->GetFirmwareVersion(firmware), kOk);
    EXPECT_EQ(camera.micro->GetHardwareVersion(hardware), kOk);
    EXPECT_EQ(firmware.major + firmware.minor, 0);
    EXPECT_EQ(hardware.pcbVersion + hardware.decodeVersion + hardware.firmware1 + hardware.firmware2, 0);
    EXPECT_EQ(hardware.build, 0u);
    // In demo mode a card that could answer is present, so the empty list shows the calls return
    // before reaching it.
    EXPECT_TRUE(camera.hw.commands.empty());
  }
}

TEST(MicroIdentity, HeadDescriptionCodeGetsTheControllersAnswers) {
  Camera camera(true, 26);
  camera.micro->fpgaHead = 1;
  TMicroHeadController head(*camera.micro);
  uint32_t count = 0;
  // The head's view reports the per-setting blocks as a bool, where the controller's own call
  // fills a byte.
  bool perGain = false;
  head.GetNumberVerniers(42, count, perGain);
  EXPECT_EQ(count, 21u);
  EXPECT_TRUE(perGain);
  EXPECT_EQ(head.GetTotalNumberVerniers(42), 63u);
  EXPECT_EQ(head.GetTotalNumberVerniers(41), 43u);
  // No opener is passed here. ProductID 26 is settled by the product alone, so the result needs no
  // master file.
  head.CheckFinishSections("master.txt");
  EXPECT_EQ(camera.micro->combinedFinish, 1);
}

TEST(MicroIdentity, VersionCommandsAndTheLegacyFlagReadTheCard) {
  Camera camera(false, kPci);
  camera.hw.firmwareWord1 = (2u << 16) | 440u;
  camera.hw.hardwareWord1 = 178u;
  camera.hw.fpga = {{0, 7}, {255, 1}};
  camera.micro->pciBoardType2 = 1;
  MicroHardwareVersion hardware;
  MicroFirmwareVersion firmware;
  EXPECT_EQ(camera.micro->GetHardwareVersion(hardware), kOk);
  EXPECT_EQ(camera.micro->GetFirmwareVersion(firmware), kOk);
  EXPECT_EQ(camera.micro->firmwareVersion[1], 440);
  EXPECT_EQ(camera.micro->hardwareVersion[1], 178);
  // The flag is judged from the stored FPGA version, so the registers must be read before it is
  // updated. Version 7 with firmware minor 440 clears the flag; the major version 2 does not
  // prevent it.
  camera.micro->ReadFPGAVersion();
  EXPECT_EQ(camera.micro->fpgaVersion, 7u);
  EXPECT_EQ(camera.micro->UpdateLegacyFirmwareFlag(), 0);
  EXPECT_EQ(camera.micro->legacyFirmware, 0);
  camera.hw.errorCode = 5;
  EXPECT_EQ(camera.micro->GetFirmwareVersion(firmware), RC_CAMERA_ERROR_STATE) << "a failed command is not success";
}

}  // namespace
}  // namespace qpcam
