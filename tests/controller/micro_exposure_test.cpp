// Exposure-table download: the blocks and their order on the simulated USB head (as its bus log and
// its FPGA see them), what a repeated call sends, arming and its refusal, a block the head does not
// acknowledge, and on a PCI card the announcing command and the ProductID 14 rotation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "controller/exposure_block.h"
#include "controller/micro.h"
#include "patterns/acquisition_timings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/device_pci.h"
#include "transport/device_usb.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimControl;
using testing::SimSwitch;

// The stream is a temporary, so it is flushed and closed before the path is returned and the file
// is complete when a controller opens it. LogI2C=1 turns on the log that BusLog reads.
std::string Ini() {
  const std::string path = platform::TempFolder() + "exposure.ini";
  std::ofstream(path) << "[System]\nLogI2C=1\n";
  return path;
}

// The bus log's entries from the I2C tags on, read from the offset the test last reached.
class BusLog {
 public:
  // Rereads the whole log on each call and returns the tagged lines past the count already seen.
  // Calling it and dropping the result therefore discards everything up to that moment. A missing
  // or shorter log gives an empty result, because the start is clamped to the number of lines
  // found.
  std::vector<std::string> Next() {
    std::ifstream in(platform::TempFolder() + "I2CLog0.txt");
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
      const size_t tag = line.find("I2C_");
      if (tag != std::string::npos) all.push_back(line.substr(tag));
    }
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  // Counts tagged lines, not bytes or raw lines of the log.
  size_t seen_ = 0;
};

// The head's ring in whole clock periods (25 ns): which 0 armed, 1 sent and not armed.
std::vector<int64_t> Ring(int which) {
  // The ring reports seconds as doubles, so rounding to whole periods allows exact comparison:
  // 0.01000935 s / 25 ns gives 400374, which is 377 * 1062. At most 16 entries are read.
  double exposures[16] = {};
  const int n = SimControl::Get().exposureRing(0, which, exposures, nullptr, 16);
  std::vector<int64_t> periods;
  for (int i = 0; i < n; ++i) periods.push_back(std::llround(exposures[i] / 25e-9));
  return periods;
}

// Runs a real Micro over DeviceUSB against the simulator, so each test can compare three views of
// one download: the returned outcome, the bus log and the head's rings.
class ExposureTablesOnTheSimulatedHead : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the folder that BusLog reads from the working directory before the controller is
    // built.
    ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
    LoadSimulator("[Camera1]\nProductID = 5\n", 1);
    ASSERT_NE(SimControl::Get().exposureRing, nullptr);
    sim_.emplace(Libraries::kCyUserOnly);
    // The device is handed over as a raw pointer and nothing in the fixture deletes it.
    micro_.emplace(0, ini_.c_str(), new DeviceUSB(nullptr, 0, ini_.c_str()), true);
    // Drops whatever construction logged, so the first Next() in a test holds only that test's
    // traffic.
    log_.Next();
  }
  void TearDown() override {
    // The controller must go first, while the simulator switch that its device was opened under is
    // still in force.
    micro_.reset();
    sim_.reset();
  }
  // Sizes quantised_ to the table before the call, since the controller writes one rounded time
  // per entry into it. 25.0f is the clock period in nanoseconds. The four zeros after it stay
  // fixed here, so a test that needs another value calls WriteExposureTimes directly.
  uint32_t Write(std::vector<float> times, ExposureTableOutcome &outcome, uint32_t mode = 0) {
    quantised_.assign(times.size(), 0.0f);
    return micro_->WriteExposureTimes(mode, static_cast<uint32_t>(times.size()), times.data(), quantised_.data(),
                                      &minimum_, &maximum_, 25.0f, 0, 0, 0, 0, outcome);
  }

  std::string ini_ = Ini();
  std::optional<SimSwitch> sim_;
  std::optional<Micro> micro_;
  BusLog log_;
  std::vector<float> quantised_;
  float minimum_ = 0, maximum_ = 0;
};

TEST_F(ExposureTablesOnTheSimulatedHead, BlocksTheirOrderAndWhatTheHeadArms) {
  ExposureTableOutcome outcome;
  ASSERT_EQ(Write({0.01f}, outcome), RC_SUCCESS);
  EXPECT_EQ(outcome, ExposureTableOutcome::kArmed);
  // 0.01 s in units of 1062 clock periods (26.55 us) is 377 units.
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_WR:112-249-204",
                                                   "I2C_BWR:112-5-[244, 38, 4, 0, 0]", "I2C_BWR:112-3-[245, 0, 0]",
                                                   "I2C_BWR:112-5-[246, 38, 4, 0, 0]", "I2C_BWR:112-3-[247, 121, 1]",
                                                   "I2C_WR:112-249-196"}));
  EXPECT_FLOAT_EQ(quantised_[0], 377 * 26.55e-6f);
  EXPECT_FLOAT_EQ(minimum_, 26.55e-6f);
  // A count is sent in two bytes, so 65535 units is the longest time this unit can express.
  EXPECT_FLOAT_EQ(maximum_, 65535 * 26.55e-6f);
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{377 * 1062}));
  // Arming moves the table out of the sent ring, so nothing may be left waiting there.
  EXPECT_TRUE(Ring(1).empty());
  EXPECT_EQ(SimControl::Get().get(0, "ExposureControl"), 196);

  // The same times again: no block, only the run and control registers.
  ASSERT_EQ(Write({0.01f}, outcome), RC_SUCCESS);
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_WR:112-249-204", "I2C_WR:112-249-196"}));
  EXPECT_EQ(outcome, ExposureTableOutcome::kArmed);

  // Another time of the same unit: only the counts change.
  ASSERT_EQ(Write({0.02f}, outcome), RC_SUCCESS);
  // 0.02 s / 26.55 us rounds to 753 units, sent as 241 + 2 * 256. The blocks tagged 244 to 246
  // equal the cached ones and are left out.
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_WR:112-249-204",
                                                   "I2C_BWR:112-3-[247, 241, 2]", "I2C_WR:112-249-196"}));
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{753 * 1062}));
}

TEST_F(ExposureTablesOnTheSimulatedHead, AnAcquisitionThatCannotTakeTheTableLeavesItUnarmed) {
  ExposureTableOutcome outcome;
  ASSERT_EQ(Write({0.01f}, outcome), RC_SUCCESS);
  log_.Next();
  micro_->acquisitionRunning = 1;
  micro_->triggerMode = 0;
  // The call reports an error although the head acknowledged the block, so a caller needs the
  // outcome to tell a table sent but not armed from one that was not sent.
  EXPECT_EQ(Write({0.02f}, outcome), RC_ERROR);
  EXPECT_EQ(outcome, ExposureTableOutcome::kSentNotArmed);
  // No run register during the acquisition, the new counts, no arming.
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-249-204", "I2C_BWR:112-3-[247, 241, 2]"}));
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{377 * 1062})) << "the head still runs the armed table";
  EXPECT_EQ(Ring(1), (std::vector<int64_t>{753 * 1062})) << "and holds the new one unarmed";

  // The caches kept the armed table, so the next call sends the new counts again and arms them.
  micro_->acquisitionRunning = 0;
  ASSERT_EQ(Write({0.02f}, outcome), RC_SUCCESS);
  EXPECT_EQ(outcome, ExposureTableOutcome::kArmed);
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_WR:112-249-204",
                                                   "I2C_BWR:112-3-[247, 241, 2]", "I2C_WR:112-249-196"}));
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{753 * 1062}));
  EXPECT_TRUE(Ring(1).empty());

  // Trigger modes that take a table during an acquisition arm it (external: bit 3 cleared).
  micro_->acquisitionRunning = 1;
  micro_->triggerMode = 1;
  ASSERT_EQ(Write({0.01f}, outcome), RC_SUCCESS);
  EXPECT_EQ(outcome, ExposureTableOutcome::kArmed);
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{377 * 1062}));
}

TEST_F(ExposureTablesOnTheSimulatedHead, ABlockTheHeadDoesNotAcknowledgeLeavesTheCaches) {
  ExposureTableOutcome outcome;
  ASSERT_EQ(Write({0.01f}, outcome), RC_SUCCESS);
  log_.Next();
  // Makes the simulator refuse the block with tag 247, the only one the change from 0.01 s to 0.02
  // s sends. Setting -1 further down ends the refusal.
  ASSERT_EQ(SimControl::Get().set(0, "NakExposureTag", 247), 0);
  EXPECT_NE(Write({0.02f}, outcome), RC_SUCCESS);
  EXPECT_EQ(outcome, ExposureTableOutcome::kNotSent);
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_WR:112-249-204",
                                                   "I2C_BWR:112-3-[247, 241, 2]"}))
      << "the failed block ends the download before the arming";
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{377 * 1062}));
  ASSERT_EQ(SimControl::Get().set(0, "NakExposureTag", -1), 0);
  // The retry sends the counts again. Had the refused block entered the cache, this call would
  // find nothing changed and arm the old table.
  ASSERT_EQ(Write({0.02f}, outcome), RC_SUCCESS);
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_WR:112-249-204",
                                                   "I2C_BWR:112-3-[247, 241, 2]", "I2C_WR:112-249-196"}));
  EXPECT_EQ(Ring(0), (std::vector<int64_t>{753 * 1062}));
}

TEST_F(ExposureTablesOnTheSimulatedHead, ModeTwoSendsZeroExposureBlocksAndTheCycleTime) {
  ExposureTableOutcome outcome;
  // Half a millisecond, so that the doubled cycle is 40000 periods of 25 ns, sent as 64 + 156 *
  // 256.
  micro_->programCycleTime = 0.0005f;
  quantised_.assign(1, 0.0f);
  const float times[1] = {0.01f};
  ASSERT_EQ(micro_->WriteExposureTimes(2, 1, times, quantised_.data(), &minimum_, &maximum_, 25.0f, 0, 0, 4, 0, outcome),
            RC_SUCCESS);
  // The cycle block counts twice the program cycle, 1 ms, in clock periods (40000); the exposure
  // blocks are zeros of their lengths; the delays follow nothing (base 0 with no timings).
  EXPECT_EQ(log_.Next(), (std::vector<std::string>{"I2C_WR:112-60-1", "I2C_BWR:112-3-[243, 64, 156]",
                                                   "I2C_WR:112-249-205", "I2C_BWR:112-5-[244, 38, 4, 0, 0]",
                                                   "I2C_BWR:112-3-[245, 0, 0]", "I2C_BWR:112-5-[246, 0, 0, 0, 0]",
                                                   "I2C_BWR:112-3-[247, 0, 0]", "I2C_WR:112-249-197"}));
}

// A PCI card whose mailbox answers at once: the register writes of commands 27 and 41 + N (device
// 112, register 249) and the bursts of command 29 as the card would apply them.
class RegisterCard : public DevicePCI {
 public:
  RegisterCard() : DevicePCI(nullptr, 0, nullptr) {}
  uint32_t productId = 5;
  // Completed writes in order. A register write reads "command:device-register=value", a burst
  // "29:device-[bytes]". Other commands are answered but leave no entry.
  std::vector<std::string> traffic;

  uint32_t TestMailboxStatusLow(uint32_t) override { return RC_SUCCESS; }
  // Reports 101 while a reply is queued and success once the queue is empty.
  uint32_t TestMailboxStatusHigh(uint32_t) override { return replies_.empty() ? RC_SUCCESS : 101u; }
  // Mailboxes 2 to 4 collect a command's parameters and mailbox 1 completes it with the command
  // number. A write to mailbox 1 with no parameters collected is instead one data byte of the
  // current burst, so pending_ is what separates a command from data.
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    if (mailbox != 1) {
      // Mailbox 4 starts a fresh set each time, so parameters of an abandoned command cannot leak
      // into the next one. Words not written stay 0.
      if (!pending_ || mailbox == 4) pending_ = std::array<uint32_t, 4>{};
      (*pending_)[mailbox - 1] = value;
      return RC_SUCCESS;
    }
    if (pending_) {
      const std::array<uint32_t, 4> c = {value, (*pending_)[1], (*pending_)[2], (*pending_)[3]};
      pending_.reset();
      current_ = c;
      block_.clear();
      if (c[0] == kOpI2CWrite || (c[0] >= kOpExposureControlFirst && c[0] <= kOpExposureControlLast))
        traffic.push_back(std::to_string(c[0]) + ":" + std::to_string(c[1]) + "-" + std::to_string(c[2]) + "=" +
                          std::to_string(c[3]));
      replies_.push_back({c[0] | kReplySucceeded, 0, 0});
      // A burst gets two replies, both queued at once, before its data bytes arrive.
      if (c[0] == kOpI2CBurstWrite) replies_.push_back({c[0] | kReplySucceeded, 0, 0});
    } else if (current_[0] == kOpI2CBurstWrite) {
      // For a burst the third command word is the byte count. The block is logged when its last
      // byte arrives, and further bytes are ignored.
      if (block_.size() < current_[2]) {
        block_.push_back(value);
        if (block_.size() == current_[2]) {
          std::string text = "29:" + std::to_string(current_[1]) + "-[";
          for (size_t i = 0; i < block_.size(); ++i) text += (i ? ", " : "") + std::to_string(block_[i]);
          traffic.push_back(text + "]");
        }
      }
    }
    return RC_SUCCESS;
  }
  // Reads the front reply without removing it, so its three words can be fetched in separate
  // calls. With no reply queued, or a mailbox outside 2 to 4, it returns 102.
  uint32_t ReadMailboxChecked(uint32_t mailbox, uint32_t *value) override {
    if (replies_.empty() || mailbox < 2 || mailbox > 4) return 102;
    *value = replies_.front()[mailbox - 2];
    return RC_SUCCESS;
  }
  uint32_t WriteMailboxControl(uint32_t) override { return RC_SUCCESS; }
  uint32_t MailboxHandshakeOut() override { return RC_SUCCESS; }
  uint32_t MailboxHandshakeIn() override {
    // Only this handshake removes a reply, so it has to come after the reply's words have been
    // read.
    if (!replies_.empty()) replies_.pop_front();
    return RC_SUCCESS;
  }
  uint32_t ResetMailbox() override { return RC_SUCCESS; }
  uint32_t GetProductID(uint32_t *id) override {
    *id = productId;
    return RC_SUCCESS;
  }

 private:
  std::optional<std::array<uint32_t, 4>> pending_;
  std::array<uint32_t, 4> current_{};
  std::vector<uint32_t> block_;
  std::deque<std::array<uint32_t, 3>> replies_;
};

// Members are built in declaration order: the virtual clock is in force before micro exists and
// stays until micro is gone, and card is set before micro receives it. Tests keep the card pointer
// to read its traffic.
struct PciController {
  explicit PciController(uint32_t productId) : card(new RegisterCard), micro(0, "", card, false) {
    card->productId = productId;
    micro.cardInitialised = 1;
  }
  platform::VirtualClock clock;
  platform::ScopedClock scoped{&clock};
  RegisterCard *card;
  Micro micro;
};

TEST(ExposureTablesOnAPciCard, TheAnnouncementCountsTheBlocksToFollow) {
  PciController pc(5);
  ExposureTableOutcome outcome;
  float q[1], lo, hi;
  const float t[1] = {0.01f};
  ASSERT_EQ(pc.micro.WriteExposureTimes(0, 1, t, q, &lo, &hi, 25.0f, 0, 0, 0, 0, outcome), RC_SUCCESS);
  // Four blocks follow, so the announcing command is 41 + 4 = 45. In the last call only the counts
  // change and it is 42.
  EXPECT_EQ(pc.card->traffic,
            (std::vector<std::string>{"27:112-60=1", "45:112-249=204", "29:112-[244, 38, 4, 0, 0]", "29:112-[245, 0, 0]",
                                      "29:112-[246, 38, 4, 0, 0]", "29:112-[247, 121, 1]", "27:112-249=196"}));
  pc.card->traffic.clear();
  // Nothing changed: a plain write announces no block.
  ASSERT_EQ(pc.micro.WriteExposureTimes(0, 1, t, q, &lo, &hi, 25.0f, 0, 0, 0, 0, outcome), RC_SUCCESS);
  EXPECT_EQ(pc.card->traffic, (std::vector<std::string>{"27:112-60=1", "27:112-249=204", "27:112-249=196"}));
  pc.card->traffic.clear();
  const float t2[1] = {0.02f};
  ASSERT_EQ(pc.micro.WriteExposureTimes(0, 1, t2, q, &lo, &hi, 25.0f, 0, 0, 0, 0, outcome), RC_SUCCESS);
  EXPECT_EQ(pc.card->traffic[1], "42:112-249=204");
}

TEST(ExposureTablesOnAPciCard, ProductFourteenSendsTheLastEntryFirst) {
  PciController pc(14);
  ExposureTableOutcome outcome;
  float q[3], lo, hi;
  // 38, 75 and 113 units of 26.55 us; the counts go out as t2, t0, t1.
  const float t[3] = {0.001f, 0.002f, 0.003f};
  ASSERT_EQ(pc.micro.WriteExposureTimes(0, 3, t, q, &lo, &hi, 25.0f, 0, 0, 0, 0, outcome), RC_SUCCESS);
  ASSERT_GE(pc.card->traffic.size(), 6u);
  // Entry 5 is the count block: the run register, the announcement and the blocks tagged 244 to
  // 246 come before it.
  EXPECT_EQ(pc.card->traffic[5], "29:112-[247, 113, 0, 38, 0, 75, 0]");
  EXPECT_EQ(pc.card->traffic[1], "45:112-249=204") << "ProductID 14 adds 64 whatever the delay rule";
  EXPECT_FLOAT_EQ(lo, 26.55e-6f);
  // The caches hold the blocks as built: the same times send nothing.
  pc.card->traffic.clear();
  ASSERT_EQ(pc.micro.WriteExposureTimes(0, 3, t, q, &lo, &hi, 25.0f, 0, 0, 0, 0, outcome), RC_SUCCESS);
  // The run register, the plain control write and the arming. Caching the rotated bytes instead
  // would make the comparison fail and resend the counts.
  EXPECT_EQ(pc.card->traffic.size(), 3u);
}

TEST(ExposureTablesOnAPciCard, ControlBytesByModeAndTrigger) {
  struct Case {
    uint32_t productId, mode;
    uint8_t delayFollows, trigger;
    std::string announce, arm;
  };
  // The arming byte is normally the announced one without bit 3, as in 143 - 8 = 135, while
  // trigger 10 gives 143 - 4 = 139. In mode 3 bit 3 is not set to begin with, so both bytes are
  // equal.
  const Case cases[] = {
      {5, 1, 1, 0, "45:112-249=143", "27:112-249=135"},
      {5, 1, 1, 10, "45:112-249=143", "27:112-249=139"},  // trigger 10 clears bit 2
      {5, 1, 1, 1, "45:112-249=143", "27:112-249=135"},
      {5, 0, 0, 0, "45:112-249=204", "27:112-249=196"},
      {5, 2, 1, 0, "45:112-249=141", "27:112-249=133"},
      {14, 3, 0, 0, "43:112-249=199", "27:112-249=199"},  // mode 3 on 14: its delay blocks go uncounted
      {5, 3, 0, 0, "43:112-249=131", "27:112-249=131"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.productId) + " mode " + std::to_string(c.mode) + " trigger " +
                 std::to_string(c.trigger));
    // A new controller for each case starts with empty caches, so no block is skipped and the
    // announced count depends on the case alone.
    PciController pc(c.productId);
    pc.micro.triggerMode = c.trigger;
    ExposureTableOutcome outcome;
    float q[1], lo, hi;
    const float t[1] = {0.01f};
    ASSERT_EQ(pc.micro.WriteExposureTimes(c.mode, 1, t, q, &lo, &hi, 25.0f, 0, c.delayFollows, 0, 0, outcome),
              RC_SUCCESS);
    // With three entries or more, the last one cannot be the announcement itself.
    ASSERT_GE(pc.card->traffic.size(), 3u);
    EXPECT_EQ(pc.card->traffic[1], c.announce);
    EXPECT_EQ(pc.card->traffic.back(), c.arm);
  }
}

// Variable units swap the widths seen in the downloads above: two bytes for the unit and four for
// each count. The whole table shares one multiplier, so the longest time sets the resolution of
// the short ones too.
TEST(ExposureBlock, VariableUnitsDoubleTheMultiplierUntilTheTimeFits) {
  ExposureBlock block;
  float q[2];
  const float t[2] = {1.0f, 2000.0f};
  block.Build(0, t, 2, q, 25.0f, 0.0f, 0.0f, false, true, 1e-5f);
  EXPECT_EQ(block.unitWidth, 2u);
  EXPECT_EQ(block.entryWidth, 4u);
  // 2000 s needs 2000 / (25 ns x 4294967295) = 18.6 periods per unit: 32 after doubling.
  EXPECT_EQ(block.exposureMultiplier, 32u);
  EXPECT_NEAR(q[1], 2000.0, 1e-3 * 2000);
  const std::vector<uint8_t> counts = block.EncodeExposureBlock();
  // Two counts of four bytes, one tag byte and one trailing byte make 10.
  ASSERT_EQ(counts.size(), 2u * 4 + 2);
  EXPECT_EQ(counts.back(), 0) << "the byte beyond what is sent";
}

}  // namespace
}  // namespace qpcam
