// The analogue tuning and the voltage, DAC, vernier, multiplexer and front-end service exports
// through the C interface on simulated heads initialised as shipped: the codes, the stored values
// and what the head's devices received.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

// The device number the tests give to the simulator's reg() to read a register back after an
// export wrote it. The lists from TakeWrites() leave it out and hold register and value only.
constexpr uint8_t kFpga = 0x70;

// Six caller tables whose every entry tells where it came from: table t, reset setting r and speed
// index s give 1000 t + 100 r + 10 s + 1.
struct CallerTables {
  // Tables 0 to 3 hold 32-bit entries and tables 4 and 5 hold 16-bit ones, as the six parameters
  // of kvsys_AdjustAmpRST require. The same formula fills both kinds.
  int32_t rows32[4][3][8];
  int16_t rows16[2][3][8];
  // The export takes arrays of row pointers, not blocks of numbers. These pointers lead into this
  // same object, so a copy of the struct would still point at the original's rows; the tests
  // therefore build it in place and use it there.
  const int32_t *p32[4][3];
  const int16_t *p16[2][3];
  CallerTables() {
    for (int t = 0; t < 6; ++t)
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 8; ++s) {
          // Table 4, reset setting 2 and speed 0 give 4201. The largest value, 5271, still fits an
          // int16_t, so the cast for tables 4 and 5 loses nothing, and the final 1 keeps even the
          // very first entry different from 0.
          const int v = 1000 * t + 100 * r + 10 * s + 1;
          if (t < 4) rows32[t][r][s] = v;
          else rows16[t - 4][r][s] = static_cast<int16_t>(v);
        }
    for (int r = 0; r < 3; ++r) {
      for (int t = 0; t < 4; ++t) p32[t][r] = rows32[t][r];
      for (int t = 0; t < 2; ++t) p16[t][r] = rows16[t][r];
    }
  }
  // The order of the arguments fixes the table numbers that the cases below expect: p32[0] is
  // table 0 and p16[1] is table 5. Swapping two of them here would make a right export look wrong.
  uint32_t Adjust(int32_t bits) const {
    return kvsys_AdjustAmpRST(bits, p32[0], p32[1], p32[2], p32[3], p16[0], p16[1]);
  }
};

// The word the amplifier reset DAC (device 64) last took with its command 48; -1 for none.
int32_t AmpResetWord() { return SimulatedEmHead::sim().dac(0, 64, 48); }

// Follows the speed in use to its channel and takes the number at the start of that channel's name
// as the bit depth. The result changes with the selected speed, so a test must call this after its
// set-up; a name without leading digits would give 0.
int32_t ChannelBits(const SimulatedEmHead &head) {
  const TCameraState &s = head.state();
  return std::atoi(s.ADChannels[s.HSSpeedChannel[s.HSSpeedIndex]].ChannelName);
}

// The exports are called with real buffers, so a check for null can't be what answers, and the one
// code left to expect is that of the missing camera.
TEST(ServiceAnalogue, WithoutAnInitialisedCameraEveryExportAnswersNotInitialised) {
  CallerTables t;
  uint8_t bytes[64] = {};
  uint16_t words[64] = {};
  int16_t offsets[64] = {};
  // Both start at 7 so that the zeros expected after kvsys_GetNumberVerniers must have been
  // written by an export. That call is the only one here that gets b.
  uint32_t a = 7, b = 7;
  char text[32];
  // Each call is wrapped in a lambda so that it runs inside the loop below, under a trace with its
  // index. Evaluated straight into a list of codes, a failure would not tell which export gave it.
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return t.Adjust(16); }, [] { return kvsys_AdjustCurrentAMPRST(1); },
      [] { return kvsys_SetAMPRST(0, 0, 1, 2, 3); }, [&] { return kvsys_AdjustCDSSamples(words); },
      [&] { return kvsys_AdjustPAGDivider(words); }, [&] { return kvsys_AdjustPAGOffset(bytes); },
      [&] { return kvsys_AdjustBinPAGOffset(bytes); }, [&] { return kvsys_AdjustDigitalPAGOffset(offsets); },
      [] { return kvsys_AdjustCurrentDigitalPAGOffset(1); },
      [&] { return kvsys_AdjustDigitalPAGDynamicOffset(words, offsets, offsets, offsets, words); },
      [] { return kvsys_AdjustLowFreqNoiseSuppression(1); }, [] { return kvsys_SetKestelAmplifier(0); },
      [] { return kvsys_SetKestelFilter(0, 0); }, [] { return kvsys_SetKestelGainDAC(1); },
      [&] { return kvsys_SetKestelReferenceOffset(bytes); }, [&] { return kvsys_SetKestelCDSSamples(bytes, words); },
      [&] { return kvsys_SetRegisterBits(bytes); }, [] { return kvsys_SaveKestelDefaultPots(); },
      [] { return kvsys_SetupKestelDefaultPots(); }, [&] { return kvsys_GetVoltage(0, bytes); },
      [] { return kvsys_SetVoltage(0, 1); }, [&] { return kvsys_GetVoltageAdjustStatus(bytes); },
      [] { return kvsys_SetVoltageAdjustStatus(1); }, [&] { return kvsys_GetVoltageEEPROMString(0, text, 32); },
      [&] { return kvsys_GetStatusVoltageEEPROMString(text, 32); }, [&] { return kvsys_GetTotalNumberVerniers(&a); },
      [] { return kvsys_WriteADCMuxSelectToFPGA(); }, [&] { return kvsys_GetADCMuxStatus(&a); },
      [] { return kvsys_SetADCMuxStatus(1); }, [] { return kvsys_I2CFrontEndControl(1); },
      [&] { return kvsys_GetBaselineLevel(&a); }};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i](), RC_NOT_INITIALIZED);
  }
  // This export clears both of its outputs even when it fails, unlike a plain early return, so it
  // is tested apart from the list.
  EXPECT_EQ(kvsys_GetNumberVerniers('A', 30, &a, &b), RC_NOT_INITIALIZED);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  // Command 1 in the list above gives the code for a missing camera, while command 5 is refused as
  // an argument. The two together fix the order of the checks.
  EXPECT_EQ(kvsys_I2CFrontEndControl(5), RC_P1_INVALID) << "the command is checked before the camera";
  // The gated exports need the switch first; without a camera behind it they answer 20049 or 20075.
  for (uint32_t code : {kvsys_DisableI2CWritingToVertClockVoltAmp(1), SetTemperatureOffsetDAC(1),
                        SetCameraVoltages("pots.ini")})
    EXPECT_TRUE(code == RC_NOT_PERMITTED_OR_FAILED || code == RC_NOT_INITIALIZED) << code;
}

// Each case starts a head, brings it to a read-out mode and passes all six tables at once. The
// word that reaches the DAC is then taken apart into table, reset setting and speed, which shows
// the entry the export picked without looking inside it.
TEST(ServiceAnalogue, TheAmplifierResetValueComesFromTheTableTheReadOutChooses) {
  struct Case {
    uint32_t productId;
    std::map<std::string, std::string> headKeys;
    // Runs once the head is initialised and before the bit depth is read. An ASSERT inside it
    // leaves only the lambda, so the test goes on after a failed set-up, with the failure
    // recorded.
    std::function<void()> setUp;
    int table;  // 0 hs16, 1 hc16, 2 hs18, 3 hc18, 4 hs20, 5 hc20
  };
  // Product 22 moves from table 0 to table 1 with its second output amplifier. Product 26 moves
  // from table 4 to table 5 with high capacity only when EPROMVersion is 42; without that key
  // SetHighCapacity(1) still succeeds, but the export stays with table 4.
  const std::vector<Case> cases = {
      {5, {{"Fortify", "1"}}, [] {}, 0},
      {22, {{"Fortify", "1"}}, [] {}, 0},
      {22, {{"Fortify", "1"}, {"NoSensorOutputs", "2"}}, [] { ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS); }, 1},
      {26, {{"Fortify", "1"}}, [] {}, 4},
      {26, {{"Fortify", "1"}, {"EPROMVersion", "42"}}, [] { ASSERT_EQ(SetHighCapacity(1), RC_SUCCESS); }, 5},
      {26, {{"Fortify", "1"}}, [] { ASSERT_EQ(SetHighCapacity(1), RC_SUCCESS); }, 4},
      // A channel whose pattern file lists its fastest speed twice (its high-responsivity copy
      // counts): the reset value is still the first entry's.
      {5, {{"Fortify", "1"}, {"ADChannels", "1,1C,2B"}, {"HellAD1C", "simhead_1C.txt"}, {"AD1CPipeLine", "3,3,0"},
           {"AD1CFilter", "0"}, {"AD1CBits", "16"}}, [] {
         // The channel is selected before the speed because a speed index counts within a channel.
         // The duplicate fastest speed could otherwise be looked up in another channel's list.
         ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
         ASSERT_EQ(SetHSSpeed(0, 0), RC_SUCCESS);
       }, 0},
  };
  CallerTables t;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(i);
    // The head lives for one pass of the loop, so every case starts from a fresh initialisation
    // and no amplifier or capacity setting carries over to the next.
    SimulatedEmHead head(EmHeadOptions{c.productId, c.headKeys, "SIMhead_SIMQE", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    c.setUp();
    const int32_t bits = ChannelBits(head);
    // Initialisation may already have sent a word to this DAC, so the refused call is judged
    // against the word found here and not against -1.
    const int32_t before = AmpResetWord();
    EXPECT_EQ(t.Adjust(bits + 1), RC_P1_INVALID);
    EXPECT_EQ(AmpResetWord(), before) << "a wrong bit depth writes nothing";
    ASSERT_EQ(t.Adjust(bits), RC_SUCCESS);
    const int32_t word = AmpResetWord();
    // A word of 4201 would read as table 4200 / 1000 = 4, reset setting 201 / 100 = 2 and speed 1
    // / 10 = 0, all in whole-number division.
    EXPECT_EQ(word / 1000, c.table);
    // The reset setting depends on the head's own state, so only its range is checked; a word that
    // didn't come from the tables could exceed it.
    EXPECT_LT(word % 1000 / 100, 3);
    EXPECT_EQ(word % 100 / 10, 0) << "the fastest speed is the first of the channel's";
  }
}

TEST(ServiceAnalogue, ANegativeTwentyBitEntryGoesAsItsTwoBytes) {
  SimulatedEmHead head(EmHeadOptions{26, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // All eight entries and all three rows are the same, so the test doesn't depend on which reset
  // setting or speed the head uses.
  const int16_t row[8] = {-2, -2, -2, -2, -2, -2, -2, -2};
  const int16_t *rows[3] = {row, row, row};
  // Five of the six tables are null and the call still succeeds: only the table the read-out
  // chooses has to exist.
  EXPECT_EQ(kvsys_AdjustAmpRST(ChannelBits(head), nullptr, nullptr, nullptr, nullptr, rows, nullptr), RC_SUCCESS);
  // As 16 bits, -2 is 0xFFFE, or 65534. AmpResetWord() returns 32 bits, so a word that had been
  // sign-extended on its way would come back as -2 and fail here.
  EXPECT_EQ(AmpResetWord(), 0xFFFE);
  // The table the read-out chooses must be there: the position's code, nothing written.
  SimulatedEmHead::sim().set(0, "ClearFpgaWrites", 1);
  // The chosen table is the fifth one but the sixth parameter, since the bit depth comes first.
  // The table given in the seventh place doesn't stand in for it.
  EXPECT_EQ(kvsys_AdjustAmpRST(ChannelBits(head), nullptr, nullptr, nullptr, nullptr, nullptr, rows), RC_P6_INVALID);
  // An array of rows that exists but holds null pointers counts as a missing table and gets the
  // same code as a null array.
  const int16_t *missingRow[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(kvsys_AdjustAmpRST(ChannelBits(head), nullptr, nullptr, nullptr, nullptr, missingRow, rows),
            RC_P6_INVALID);
}

TEST(ServiceAnalogue, TablesAreStoredAndTheKestelOptionsReachTheFpga) {
  SimulatedEmHead head(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // The arguments are speed, reset setting, then the normal, minimum and maximum value. Storage is
  // indexed the other way round, reset setting before speed, which is why speed 7 and setting 2
  // are read back as [2][7].
  EXPECT_EQ(kvsys_SetAMPRST(7, 2, 11, 12, 13), RC_SUCCESS);
  const auto &g = head.state().ADChannels[0].GainTables;
  EXPECT_EQ(g[kGainChNormal][2][7], 11);
  EXPECT_EQ(g[kGainChMin][2][7], 12);
  EXPECT_EQ(g[kGainChMax][2][7], 13);
  // These three calls mark the limits: speeds run from 0 to 7 and reset settings from 0 to 2, each
  // refused with the code of its own position.
  EXPECT_EQ(kvsys_SetAMPRST(8, 0, 1, 1, 1), RC_P1_INVALID);
  EXPECT_EQ(kvsys_SetAMPRST(-1, 0, 1, 1, 1), RC_P1_INVALID);
  EXPECT_EQ(kvsys_SetAMPRST(0, 3, 1, 1, 1), RC_P2_INVALID);
  EXPECT_EQ(kvsys_AdjustCurrentAMPRST(5), RC_NOT_SUPPORTED) << "ProductIDs 22 and 26 only";
  EXPECT_EQ(kvsys_AdjustCurrentDigitalPAGOffset(5), RC_NOT_SUPPORTED);

  // Discards the writes made by the initialisation and the calls so far, so that the next
  // TakeWrites() shows only what the Kestel exports sent.
  SimulatedEmHead::TakeWrites();
  // Both arguments are wrong here and the second one is reported; with a valid second argument the
  // first is. The export thus checks its second parameter first.
  EXPECT_EQ(kvsys_SetKestelFilter(3, 2), RC_P2_INVALID);
  EXPECT_EQ(kvsys_SetKestelFilter(3, 1), RC_P1_INVALID);
  EXPECT_EQ(kvsys_SetKestelAmplifier(2), RC_P1_INVALID);
  EXPECT_TRUE(SimulatedEmHead::TakeWrites().empty());
  EXPECT_EQ(kvsys_SetKestelFilter(0, 1), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetKestelFilter(1, 0), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetKestelAmplifier(1), RC_SUCCESS);
  // Filter 0 goes to register 43, filter 1 to register 44 and the amplifier to register 46.
  // Comparing the whole list also proves the order and that nothing else was written.
  EXPECT_EQ(SimulatedEmHead::TakeWrites(), (std::vector<std::vector<uint8_t>>{{43, 1}, {44, 0}, {46, 1}}));
  EXPECT_EQ(SimulatedEmHead::sim().reg(0, kFpga, 43), 1);
  EXPECT_EQ(SimulatedEmHead::sim().reg(0, kFpga, 46), 1);
  // The head refuses the register: not reported, as every Kestel option.
  SimulatedEmHead::Set("FailRegister", 46);
  EXPECT_EQ(kvsys_SetKestelAmplifier(0), RC_SUCCESS);
  SimulatedEmHead::Set("FailRegister", -1);
  // The call asked for 0, but the register still holds the 1 from before. This shows that the
  // write really failed, although the export answered success.
  EXPECT_EQ(SimulatedEmHead::sim().reg(0, kFpga, 46), 1);

  EXPECT_EQ(kvsys_AdjustCDSSamples(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_AdjustPAGDivider(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_AdjustPAGOffset(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_AdjustBinPAGOffset(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_AdjustDigitalPAGOffset(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_SetKestelReferenceOffset(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_SetKestelCDSSamples(nullptr, nullptr), RC_P1_INVALID);
  uint8_t bytes[16] = {};
  // With the first buffer present, the code moves on to the second parameter. The call before it,
  // with both null, shows that the first is looked at first.
  EXPECT_EQ(kvsys_SetKestelCDSSamples(bytes, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_SetRegisterBits(nullptr), RC_P1_INVALID);
  uint16_t words[64] = {};
  int16_t offsets[64] = {};
  EXPECT_EQ(kvsys_AdjustDigitalPAGDynamicOffset(words, offsets, offsets, nullptr, words), RC_P4_INVALID);
  EXPECT_EQ(kvsys_SaveKestelDefaultPots(), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetupKestelDefaultPots(), RC_SUCCESS);
}

TEST(ServiceAnalogue, TheCurrentDigitalOffsetGoesToTheTablesOfItsHeadVersion) {
  // The four flags after highCapacity say which of the four offset tables must hold the new value,
  // and by being false which must not.
  struct Case {
    const char *version;
    int32_t hbin;
    bool highCapacity;
    bool normal, binned, hc, hcBinned;
  };
  // Version 40 writes two tables at once, chosen by binning alone: the plain and the high-capacity
  // one for that binning. Version 43 writes a single table, chosen by binning and by the capacity
  // mode in use.
  const Case cases[] = {
      {"40", 2, false, false, true, false, true}, {"40", 1, false, true, false, true, false},
      {"43", 1, false, true, false, false, false}, {"43", 2, true, false, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.version) + " hbin " + std::to_string(c.hbin));
    SimulatedEmHead head(EmHeadOptions{17, {{"Fortify", "1"}, {"EPROMVersion", c.version}}, "SIMhead_SIMQE", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    // Read mode, image and capacity are set before PrepareAcquisition, because the offset's index
    // is worked out from the regions that call builds. Changing them afterwards would leave the
    // index describing the earlier set-up.
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(c.hbin, 1, 1, 64, 1, 16), RC_SUCCESS);
    if (c.highCapacity) ASSERT_EQ(SetHighCapacity(1), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << "the region list the offset follows";
    const int32_t i = head.controller().GetDigitalPAGOffsetIndex(head.state());
    // The index is used on the state's tables below, so a value out of range has to end the test
    // before those reads.
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 64);
    EXPECT_EQ(kvsys_AdjustCurrentDigitalPAGOffset(-321), RC_SUCCESS);
    const TCameraState &s = head.state();
    // Each comparison is tested against its flag, so a value found in a table that should have
    // been left alone fails just like one that is missing.
    EXPECT_EQ(s.XDigitalPAGOffset[i] == -321, c.normal);
    EXPECT_EQ(s.XDigitalBinPAGOffset[i] == -321, c.binned);
    EXPECT_EQ(s.DigitalPAGOffsetTables[0][i] == -321, c.hc);
    EXPECT_EQ(s.DigitalPAGOffsetTables[1][i] == -321, c.hcBinned);
  }
}

TEST(ServiceVoltages, TheAdjusterMuxAndVerniersAnswerByHead) {
  for (uint32_t product : {5u, 17u, 22u}) {
    SCOPED_TRACE(product);
    SimulatedEmHead head(EmHeadOptions{product, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    // Taken from the state and not from the product number, so the expectations follow whatever
    // the head set up. The multiplexer below is tied to product 17 instead.
    const bool adjuster = head.state().VoltageAdjust != nullptr;
    // Starts at 99, a value none of these calls should deliver, so an output left alone can be
    // told from one that was written.
    uint8_t value = 99, enabled = 99;
    char key[64] = {};
    EXPECT_EQ(kvsys_GetVoltage(0, nullptr), RC_P1_INVALID);
    EXPECT_EQ(kvsys_SetVoltage(1, 42), adjuster ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(kvsys_GetVoltage(1, &value), adjuster ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(value, adjuster ? 42 : 99);
    // With an adjuster, a channel such as 5 is accepted and the call succeeds, but nothing is
    // kept: the 42 written here reads back as 0.
    EXPECT_EQ(kvsys_SetVoltage(5, 42), adjuster ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(kvsys_GetVoltage(5, &value), adjuster ? RC_SUCCESS : RC_NOT_AVAILABLE);
    if (adjuster) EXPECT_EQ(value, 0) << "other channels read 0";
    EXPECT_EQ(kvsys_SetVoltageAdjustStatus(1), adjuster ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(kvsys_GetVoltageAdjustStatus(&enabled), adjuster ? RC_SUCCESS : RC_NOT_AVAILABLE);
    // The null pointer is reported on heads without an adjuster too, so the argument is checked
    // before the availability.
    EXPECT_EQ(kvsys_GetVoltageAdjustStatus(nullptr), RC_P1_INVALID);
    EXPECT_EQ(kvsys_GetVoltageEEPROMString(0, nullptr, 64), RC_P1_INVALID);
    EXPECT_EQ(kvsys_GetStatusVoltageEEPROMString(nullptr, 64), RC_P1_INVALID);
    if (adjuster) {
      EXPECT_EQ(enabled, 1);
      EXPECT_EQ(kvsys_GetVoltageEEPROMString(0, key, sizeof key), RC_SUCCESS);
      EXPECT_GT(strnlen(key, sizeof key), 0u);
      EXPECT_EQ(kvsys_GetStatusVoltageEEPROMString(key, sizeof key), RC_SUCCESS);
    } else {
      EXPECT_EQ(kvsys_GetVoltageEEPROMString(0, key, sizeof key), RC_NOT_AVAILABLE);
    }

    const bool mux = product == 17;
    uint32_t status = 99;
    // Clears the record so that the single write expected below can only come from the multiplexer
    // calls.
    SimulatedEmHead::TakeWrites();
    EXPECT_EQ(kvsys_SetADCMuxStatus(2), mux ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(kvsys_GetADCMuxStatus(&status), mux ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(kvsys_GetADCMuxStatus(nullptr), RC_P1_INVALID);
    EXPECT_EQ(kvsys_WriteADCMuxSelectToFPGA(), mux ? RC_SUCCESS : RC_NOT_AVAILABLE);
    if (mux) {
      EXPECT_EQ(status, 2u);
      // Setting and reading the status adds no write of its own; the one entry comes from
      // kvsys_WriteADCMuxSelectToFPGA, which sends the stored status to register 120.
      EXPECT_EQ(SimulatedEmHead::TakeWrites(), (std::vector<std::vector<uint8_t>>{{120, 2}}));
      EXPECT_EQ(SimulatedEmHead::sim().reg(0, kFpga, 120), 2);
      // A status of 3 is stored without complaint and refused only when it is to be sent, so the
      // register keeps the 2 from before.
      EXPECT_EQ(kvsys_SetADCMuxStatus(3), RC_SUCCESS);
      EXPECT_EQ(kvsys_WriteADCMuxSelectToFPGA(), RC_P1_INVALID);
      EXPECT_EQ(SimulatedEmHead::sim().reg(0, kFpga, 120), 2);
    } else {
      EXPECT_TRUE(SimulatedEmHead::TakeWrites().empty());
    }

    uint32_t number = 99, blocks = 99;
    // The block count is set to 0 although the call fails on its other output, the same clearing
    // as without a camera.
    EXPECT_EQ(kvsys_GetNumberVerniers('A', 30, nullptr, &blocks), RC_P3_INVALID);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(kvsys_GetNumberVerniers('A', 30, &number, nullptr), RC_P4_INVALID);
    EXPECT_EQ(kvsys_GetNumberVerniers('A', 30, &number, &blocks), RC_SUCCESS);
    EXPECT_EQ(kvsys_GetTotalNumberVerniers(nullptr), RC_P1_INVALID);
    EXPECT_EQ(kvsys_GetTotalNumberVerniers(&number), RC_SUCCESS);
    EXPECT_EQ(number, mux ? 63u : 43u);
    EXPECT_EQ(kvsys_I2CFrontEndControl(1), RC_NOT_SUPPORTED) << "ProductID 9 only";
    // Command 2 is refused as an argument on heads that don't support the export at all, so the
    // command check comes before the product check.
    EXPECT_EQ(kvsys_I2CFrontEndControl(2), RC_P1_INVALID);
  }
}

TEST(ServiceVoltages, TheBaselineLevelIsTheClampsOrTheHeadsWithItsOffset) {
  SimulatedEmHead head(EmHeadOptions{5, {{"Fortify", "1"}, {"Baseline", "100"}, {"BaselineClampLevel", "250"}},
                                     "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  uint32_t level = 0;
  EXPECT_EQ(kvsys_GetBaselineLevel(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetBaselineLevel(&level), RC_SUCCESS);
  // Whether the clamp is on after initialisation is the head's choice, so the test accepts either
  // source: the level in the state with the clamp on, or the 100 from the Baseline key with it
  // off.
  EXPECT_EQ(level, head.state().BaselineClamp != 0 ? head.state().BaselineLevel : 100u);
  if (SetBaselineClamp(0) == RC_SUCCESS) {
    if (SetBaselineOffset(-200) == RC_SUCCESS) {
      EXPECT_EQ(kvsys_GetBaselineLevel(&level), RC_SUCCESS);
      // The offset is added to the head's baseline: 100 - 200 = -100. The output is unsigned, so
      // it holds 4294967196 and must be read back as a signed number.
      EXPECT_EQ(static_cast<int32_t>(level), -100);
    }
  }
}

TEST(ServiceVoltages, TheMaintenanceExportsNeedTheDebugSwitchReadAfresh) {
  const std::string pots = platform::TempFolder() + "maintenance_pots.ini";
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before a head or an export reads it.
  std::ofstream(pots) << "[Bias]\nNoPots=1\nPot0_I2CAddress=0x2C\nPot0_I2CInternalAddress=3\nPot0_Default=42\n";
  for (uint32_t product : {13u, 17u}) {
    SCOPED_TRACE(product);
    SimulatedEmHead head(EmHeadOptions{product, {{"Fortify", "1"}}, "SIMhead_SIMQE", "PotsIni = " + pots + "\n"});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    // The switch is read from the ini in the head's own library folder, so this is the copy the
    // test has to edit.
    const std::string ini = head.library() + "/detector.ini";
    EXPECT_EQ(SetTemperatureOffsetDAC(4095), RC_NOT_PERMITTED_OR_FAILED);
    EXPECT_EQ(SetCameraVoltages(pots.c_str()), RC_NOT_PERMITTED_OR_FAILED);
    EXPECT_EQ(kvsys_DisableI2CWritingToVertClockVoltAmp(1), RC_NOT_PERMITTED_OR_FAILED);
    // The switch is changed on a running camera with no new Initialize, and the calls below are
    // let through at once. A value cached at start-up would fail them.
    ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "Debug", "1", ini.c_str()));

    // The range, 0 to 4095, is checked before the availability, so product 17 gives this code too
    // although it lacks the DAC.
    EXPECT_EQ(SetTemperatureOffsetDAC(4096), RC_P1_INVALID);
    const int32_t before = SimulatedEmHead::sim().dac(0, 13, 8);
    EXPECT_EQ(SetTemperatureOffsetDAC(4095), product == 13 ? RC_SUCCESS : RC_NOT_AVAILABLE);
    // 12287 is 0x2FFF, the 4095 passed in plus 8192, so the device's word carries one more bit
    // than the value. On product 17 the word must stay what it was before the call.
    EXPECT_EQ(SimulatedEmHead::sim().dac(0, 13, 8), product == 13 ? 12287 : before);

    EXPECT_EQ(kvsys_DisableI2CWritingToVertClockVoltAmp(1), RC_SUCCESS);
    EXPECT_EQ(head.state().VertClockI2CDisabled, 1);
    EXPECT_EQ(kvsys_DisableI2CWritingToVertClockVoltAmp(5), RC_P1_INVALID) << "the setting holds already";
    EXPECT_EQ(kvsys_DisableI2CWritingToVertClockVoltAmp(0), RC_SUCCESS);
    EXPECT_EQ(head.state().VertClockI2CDisabled, 0);

    EXPECT_EQ(SetCameraVoltages("no_such_pots.ini"), RC_LOAD_ERROR);
    EXPECT_EQ(SetCameraVoltages(pots.c_str()), RC_SUCCESS);
    // The bytes come straight from the file above: internal address 3, then the default value 42,
    // sent to the device at 0x2C.
    EXPECT_EQ(SimulatedEmHead::sim().DeviceWrites(0, 0x2C).back(), (std::vector<uint8_t>{3, 42}));

    // Turning the switch off takes effect just as directly, so permission can't outlive the ini
    // entry.
    ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "Debug", "0", ini.c_str()));
    EXPECT_EQ(SetTemperatureOffsetDAC(1), RC_NOT_PERMITTED_OR_FAILED);
  }
}

}  // namespace
}  // namespace qpcam
