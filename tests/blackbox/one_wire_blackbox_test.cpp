// The OW exports on a simulated USB head with a 1-Wire bridge on its I2C bus: the ROM search over
// buses of 1, 2, 20 and 21 chips, each chip's operations, the bridge's faults in bounded time, and
// the context once its camera is shut down.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::TempFolder;

// StartCamera writes this address into the simulator's description and the tests pass the same one
// to OWInit, so both sides must use this constant; kBridge + 1 serves as an address where nothing
// answers.
constexpr uint8_t kBridge = 24;
using Rom = std::array<uint8_t, 8>;

// Bitwise CRC-8 as 1-Wire ids use it: start value 0, least significant bit first, 0x8C as the
// reflected polynomial. The single byte 0x01 gives 0x8C after its first bit and, after seven more
// shifts, 0x5E. It is computed here so that the ids the library returns are checked against an
// independent value.
uint8_t Crc8(const uint8_t *bytes, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    for (uint8_t b = bytes[i], bit = 0; bit < 8; ++bit, b >>= 1) {
      // The lowest bits of the remainder and of the data decide together; b moves down one place
      // each round, so bit 0 is always the data bit in turn.
      const bool mix = ((crc ^ b) & 1) != 0;
      crc = static_cast<uint8_t>((crc >> 1) ^ (mix ? 0x8C : 0));
    }
  }
  return crc;
}

// Builds the id as OWGetDeviceID is expected to return it: family in byte 0, the serial's low 48
// bits in bytes 1 to 6 with the lowest byte first, and the CRC of those seven in byte 7. Serial
// 0x44 puts 0x44 in byte 1 and zeros in bytes 2 to 6.
Rom RomOf(uint8_t family, uint64_t serial) {
  Rom rom{family};
  for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

// The memory a chip starts with (sim_one_wire.h): byte i of chip c.
uint8_t Initial(uint32_t chip, uint32_t i) { return static_cast<uint8_t>((i * 7 + chip * 31 + 3) & 0xFF); }

// Fixture that drives the library through its public calls and looks at the simulated chips
// through functions taken from the simulator library at run time. SetUp only prepares these and
// the configuration folder; a test has no camera until it calls StartCamera, which can be repeated
// with another set of chips.
class OneWireBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(TempFolder().c_str()), 0);
    sim_ = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW);
    ASSERT_NE(sim_, nullptr) << dlerror();
    // The casts are unchecked, so each pointer type has to match the simulator's export exactly; a
    // changed signature there would still compile here.
    reload_ = reinterpret_cast<int (*)()>(dlsym(sim_, "qpcam_sim_reload"));
    set_ = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(sim_, "qpcam_sim_set"));
    get_ = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim_, "qpcam_sim_get"));
    memory_ = reinterpret_cast<int (*)(int, uint32_t, uint32_t, uint8_t *, uint32_t)>(
        dlsym(sim_, "qpcam_sim_onewire_memory"));
    // A missing export ends the set-up here, so no test body calls through a null pointer.
    ASSERT_TRUE(reload_ && set_ && get_ && memory_);
    dir_ = ConfigFolder("onewire", {{"DemoMode", "0"}});
  }
  // The status is ignored because a test may have shut the camera down itself or never started
  // one.
  void TearDown() override { ShutDown(); }

  // A head with the bridge and these chips ("family:serial" pairs), initialised as camera 0: a USB
  // head, or the head keys given.
  uint32_t StartCamera(const std::string &chips, const std::string &extra = "") {
    // Releases the camera of an earlier call first, since the search test starts one camera per
    // bus within a single test and the description below is about to be replaced.
    ShutDown();
    const std::string ini = TempFolder() + "onewire_sim.ini";
    // A non-empty extra replaces the default head keys as a whole instead of adding to them, so it
    // has to name the transport itself.
    const std::string head = extra.empty() ? "Transport = USB\nProductID = 5\nBoot = FX2Camera\n" : extra;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the reload reads it. The cast to int matters: a uint8_t would be written as the
    // character with code 24, not as the digits.
    std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\n"
                       << head << "HeadIni = " << dir_ << "/detector.ini\nOneWireBridge = " << int(kBridge)
                       << "\nOneWireChips = " << chips << "\n";
    // The variable has to be set before the reload, which makes the simulator take up the new
    // description; only then are the cameras listed and selected.
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    reload_();
    int32_t cameras = 0, handle = 0;
    GetAvailableCameras(&cameras);
    GetCameraHandle(0, &handle);
    SetCurrentCamera(handle);
    // Only this status reaches the caller; a failure of the selection calls above is expected to
    // show up here.
    return Initialize(dir_.c_str());
  }
  // Reads the ids of all devices the last search found, in device index order.
  std::vector<Rom> Found() {
    std::vector<Rom> roms;
    const uint32_t n = OWGetNbDevices();
    // OWGetNbDevices returns a count or an error code in the same value. The bound of 64 keeps a
    // code such as RC_ONEWIRE_NOT_INITIALIZED from being looped over as a count; the list then
    // stays empty.
    for (uint32_t i = 0; i < n && n < 64; ++i) {
      Rom rom{};
      EXPECT_EQ(OWGetDeviceID(int32_t(i), rom.data()), RC_SUCCESS);
      roms.push_back(rom);
    }
    return roms;
  }
  // The device index of the chip with this family.
  int32_t IndexOf(uint8_t family) {
    // Ids are read anew on each call, and the first match wins, so this suits buses with one chip
    // per family. The -1 for no match is itself an index the library rejects.
    const std::vector<Rom> roms = Found();
    for (size_t i = 0; i < roms.size(); ++i) {
      if (roms[i][0] == family) return int32_t(i);
    }
    return -1;
  }
  // Reads the simulated chip directly, past the library, so a write is not confirmed merely by the
  // library's own read. The chip number is the position in the StartCamera list, not the device
  // index that the search assigns.
  std::vector<uint8_t> Memory(uint32_t chip, uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(memory_(0, chip, address, bytes.data(), length), 0);
    return bytes;
  }

  std::string dir_;
  void *sim_ = nullptr;
  int (*reload_)() = nullptr;
  int (*set_)(int, const char *, int64_t) = nullptr;
  int64_t (*get_)(int, const char *) = nullptr;
  int (*memory_)(int, uint32_t, uint32_t, uint8_t *, uint32_t) = nullptr;
};

// The same bridge behind a PCI card: the card's block commands carry every transfer.
TEST_F(OneWireBlackBox, APciCameraReachesTheBridgeThroughTheCardsBlockCommands) {
  ASSERT_EQ(StartCamera("1D:000000000033,2D:000000000011", "Transport = PCI\n"), RC_SUCCESS);
  auto pciGet = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim_, "qpcam_sim_pci_get"));
  ASSERT_NE(pciGet, nullptr);
  // Taken before OWInit so that the search's own transfers count towards the increase checked
  // below.
  const int64_t writes = pciGet(0, "Opcode29"), reads = pciGet(0, "Opcode30");
  ASSERT_EQ(OWInit(kBridge), RC_SUCCESS);
  ASSERT_EQ(OWGetNbDevices(), 2u);
  EXPECT_GT(pciGet(0, "Opcode29"), writes);
  EXPECT_GT(pciGet(0, "Opcode30"), reads);
  // The device index comes from the search, while the direct memory check below uses chip 0
  // because 1D stands first in the list.
  const int32_t ds2423 = IndexOf(0x1D);
  const uint8_t data[5] = {9, 8, 7, 6, 5};
  EXPECT_EQ(OWWriteMem(ds2423, 0x20, 5, data), RC_SUCCESS);
  uint8_t back[5] = {};
  EXPECT_EQ(OWReadMem(ds2423, 0x20, 5, back), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));
  std::vector<uint8_t> held(5);
  ASSERT_EQ(memory_(-1, 0, 0x20, held.data(), 5), 0) << "the first card's head";
  EXPECT_EQ(held, std::vector<uint8_t>(data, data + 5));
}

TEST_F(OneWireBlackBox, SearchFindsEveryChipUpToTwenty) {
  // The last bus has one chip more than the library reports: 21 present, 20 found, and OWInit
  // still succeeds.
  const struct {
    int chips;
    uint32_t found;
  } buses[] = {{1, 1}, {2, 2}, {20, 20}, {21, 20}};
  for (const auto &bus : buses) {
    SCOPED_TRACE(bus.chips);
    std::string list;
    std::set<Rom> present;
    for (int c = 0; c < bus.chips; ++c) {
      // Serials that share long prefixes, so the search branches deep in the id.
      const uint64_t serial = 0x10000000 + uint64_t(c) * 0x0101 + (uint64_t(c & 1) << 40);
      // Families rotate so that ids differ in their first byte too. Chip 3 has family 2D and
      // serial 0x10000000 + 0x0303 + 2^40, which is written as ",2D:010010000303".
      const uint8_t family = c % 3 == 0 ? 0x2D : c % 3 == 1 ? 0x1C : 0x1D;
      char item[40];
      std::snprintf(item, sizeof item, "%s%02X:%012llX", c ? "," : "", family, static_cast<unsigned long long>(serial));
      list += item;
      present.insert(RomOf(family, serial));
    }
    ASSERT_EQ(StartCamera(list), RC_SUCCESS);
    ASSERT_EQ(OWInit(kBridge), RC_SUCCESS);
    EXPECT_EQ(OWGetNbDevices(), bus.found);
    const std::vector<Rom> roms = Found();
    std::set<Rom> distinct(roms.begin(), roms.end());
    EXPECT_EQ(distinct.size(), roms.size()) << "every chip once";
    for (const Rom &rom : roms) EXPECT_TRUE(present.count(rom)) << "an id of the bus, its CRC computed";
    // With 21 chips, which one is left out is not fixed by the test; it only requires 20 distinct
    // ids that belong to the bus.
    if (bus.chips <= 20) EXPECT_EQ(distinct, present);
  }
}

TEST_F(OneWireBlackBox, EachChipAnswersItsOperations) {
  // Chip c of the list starts with memory Initial(c, i).
  ASSERT_EQ(StartCamera("2D:000000000011,1C:000000000022,1D:000000000033,77:000000000044"), RC_SUCCESS);
  EXPECT_EQ(OWGetNbDevices(), RC_ONEWIRE_NOT_INITIALIZED) << "before OWInit";
  ASSERT_EQ(OWInit(kBridge), RC_SUCCESS);
  ASSERT_EQ(OWGetNbDevices(), 4u);
  // Looked up by family because the search order need not be the order of the list.
  const int32_t ds2431 = IndexOf(0x2D), ds28e04 = IndexOf(0x1C), ds2423 = IndexOf(0x1D), unknown = IndexOf(0x77);
  ASSERT_TRUE(ds2431 >= 0 && ds28e04 >= 0 && ds2423 >= 0 && unknown >= 0);
  Rom id{};
  EXPECT_EQ(OWGetDeviceID(unknown, id.data()), RC_SUCCESS) << "an unknown family still has its id";
  EXPECT_EQ(id, RomOf(0x77, 0x44));

  const uint8_t three[3] = {0xA1, 0xA2, 0xA3};
  std::vector<uint8_t> forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = uint8_t(0xC0 + i);
  uint8_t byte = 0, read[8] = {};
  // The rows run in order on the same chips and build on one another: register 3 is written before
  // it is read into byte, and no later row overwrites byte, so its value can be checked after the
  // loop.
  struct Row {
    const char *what;
    std::function<uint32_t()> call;
    uint32_t ret;
    // Expected traffic of the one call. Three bytes at 6 touch the 8-byte rows at 0 and 8, both
    // only partly, so each is read, merged and copied: 2 and 2. Eight bytes at 0x78 fill their
    // row, so nothing is read: 0 and 1. Forty bytes on a DS2423 go as 32 and 8: 2 copies. Zero
    // bridge writes show that an argument was refused before reaching the bus; 0xFFFF + 2 would
    // wrap to 1 in 16 bits and seem in range.
    int64_t memoryReads, copies, bridgeWrites;  // differences; -1: not checked
  } rows[] = {
      {"DS2431: 3 bytes at 6 read rows 0 and 8 and write both", [&] { return OWWriteMem(ds2431, 6, 3, three); },
       RC_SUCCESS, 2, 2, -1},
      {"DS2431: a write ending past 0x7F, no traffic", [&] { return OWWriteMem(ds2431, 0x7E, 3, three); },
       RC_ONEWIRE_ADDRESS_ERROR, 0, 0, 0},
      {"DS2431: the sum of address and length does not wrap", [&] { return OWWriteMem(ds2431, 0xFFFF, 2, three); },
       RC_ONEWIRE_ADDRESS_ERROR, 0, 0, 0},
      {"DS2431: a whole row at 0x78", [&] { return OWWriteMem(ds2431, 0x78, 8, forty.data()); }, RC_SUCCESS, 0, 1, -1},
      {"DS2431: no PIO", [&] { return OWReadPIORegister(ds2431, 0, &byte); }, RC_ONEWIRE_INDEX_ERROR, 0, 0, 0},
      {"DS2431: page 4", [&] { return OWSetMemPageRegister(ds2431, 4, 1); }, RC_ONEWIRE_INDEX_ERROR, 0, 0, 0},
      {"DS2431: page 1", [&] { return OWSetMemPageRegister(ds2431, 1, 0xAA); }, RC_SUCCESS, 1, 1, -1},
      {"DS2431: lock", [&] { return OWLockMemPageRegister(ds2431); }, RC_SUCCESS, 1, 1, -1},
      {"DS2423: 40 bytes at 0 as 32 and 8", [&] { return OWWriteMem(ds2423, 0, 40, forty.data()); }, RC_SUCCESS, 0,
       2, -1},
      {"DS2423: no PIO", [&] { return OWReadPIO(ds2423, &byte); }, RC_ONEWIRE_INDEX_ERROR, 0, 0, 0},
      {"DS2423: no page registers", [&] { return OWSetMemPageRegister(ds2423, 0, 0); }, RC_ONEWIRE_INDEX_ERROR, 0, 0,
       0},
      {"DS28E04: register index 6", [&] { return OWReadPIORegister(ds28e04, 6, &byte); }, RC_ONEWIRE_INDEX_ERROR, 0,
       0, 0},
      {"DS28E04: page 16", [&] { return OWSetMemPageRegister(ds28e04, 16, 0); }, RC_ONEWIRE_INDEX_ERROR, 0, 0, 0},
      {"DS28E04: page 2", [&] { return OWSetMemPageRegister(ds28e04, 2, 0x11); }, RC_SUCCESS, 0, 1, -1},
      {"DS28E04: lock", [&] { return OWLockMemPageRegister(ds28e04); }, RC_SUCCESS, 0, 1, -1},
      {"DS28E04: PIO", [&] { return OWSetPIO(ds28e04, 0x0F, 0); }, RC_SUCCESS, 0, 0, -1},
      {"DS28E04: PIO read", [&] { return OWReadPIO(ds28e04, &byte); }, RC_SUCCESS, 0, 0, -1},
      {"DS28E04: pulse", [&] { return OWPulsePIO(ds28e04, 0x01); }, RC_SUCCESS, 0, 0, -1},
      {"DS28E04: latch reset", [&] { return OWResetPIOActivityLatch(ds28e04); }, RC_SUCCESS, 0, 0, -1},
      {"DS28E04: register 3 takes the byte", [&] { return OWWritePIORegister(ds28e04, 3, 0x5A); }, RC_SUCCESS, 1, 0,
       -1},
      {"DS28E04: register 0 is read-only", [&] { return OWWritePIORegister(ds28e04, 0, 0x01); },
       RC_ONEWIRE_DEVICE_ERROR, 1, 0, -1},
      {"DS28E04: register 3 read", [&] { return OWReadPIORegister(ds28e04, 3, &byte); }, RC_SUCCESS, 1, 0, -1},
      {"DS28E04: a 40-byte write", [&] { return OWWriteMem(ds28e04, 0x100, 40, forty.data()); }, RC_SUCCESS, 0, 2,
       -1},
      {"unknown family", [&] { return OWReadMem(unknown, 0, 1, read); }, RC_ONEWIRE_INDEX_ERROR, 0, 0, 0},
      {"index 4", [&] { return OWReadMem(4, 0, 1, read); }, RC_ONEWIRE_NO_DEVICE, 0, 0, 0},
      {"index -1", [&] { return OWLockMemPageRegister(-1); }, RC_ONEWIRE_NO_DEVICE, 0, 0, 0},
      {"null data", [&] { return OWReadMem(ds2431, 0, 1, nullptr); }, RC_P4_INVALID, 0, 0, 0},
      {"null data to write", [&] { return OWWriteMem(ds2431, 0, 1, nullptr); }, RC_P4_INVALID, 0, 0, 0},
      {"null PIO byte", [&] { return OWReadPIO(ds28e04, nullptr); }, RC_P2_INVALID, 0, 0, 0},
      {"null register byte", [&] { return OWReadPIORegister(ds28e04, 1, nullptr); }, RC_P3_INVALID, 0, 0, 0},
      {"null id", [&] { return OWGetDeviceID(0, nullptr); }, RC_P2_INVALID, 0, 0, 0},
      {"the index comes before the null", [&] { return OWReadPIO(9, nullptr); }, RC_ONEWIRE_NO_DEVICE, 0, 0, 0},
      {"mode 2 changes nothing", [] { return OWSetTransmissionMode(2); }, RC_SUCCESS, 0, 0, 0},
  };
  for (const Row &r : rows) {
    // The simulator's counters keep running, so each is sampled before the call and compared as a
    // difference.
    const int64_t reads = get_(0, "OneWireMemoryReads"), copies = get_(0, "OneWireCopies");
    const int64_t writes = get_(0, "OneWireBridgeWrites");
    EXPECT_EQ(r.call(), r.ret) << r.what;
    if (r.memoryReads >= 0) EXPECT_EQ(get_(0, "OneWireMemoryReads") - reads, r.memoryReads) << r.what;
    if (r.copies >= 0) EXPECT_EQ(get_(0, "OneWireCopies") - copies, r.copies) << r.what;
    if (r.bridgeWrites >= 0) EXPECT_EQ(get_(0, "OneWireBridgeWrites") - writes, r.bridgeWrites) << r.what;
  }

  // What the chips hold now. Chip order in the list: DS2431 0, DS28E04 1, DS2423 2.
  std::vector<uint8_t> rows0to15 = Memory(0, 0, 16);
  for (uint32_t i = 0; i < 16; ++i) {
    // Only the three written bytes may differ; bytes 0 to 5 and 9 to 15 must survive the rewriting
    // of their rows.
    const uint8_t want = i == 6 ? 0xA1 : i == 7 ? 0xA2 : i == 8 ? 0xA3 : Initial(0, i);
    EXPECT_EQ(rows0to15[i], want) << "DS2431 byte " << i << ": the rows merged around the data";
  }
  EXPECT_EQ(Memory(0, 0x78, 8), std::vector<uint8_t>(forty.begin(), forty.begin() + 8));
  // The DS2431's page registers share the row at 0x80: page 1 is byte 0x81 and the lock is byte
  // 0x84. Setting one therefore needs the read and the copy counted in its table row.
  std::vector<uint8_t> registers = Memory(0, 0x80, 8);
  EXPECT_EQ(registers[1], 0xAA) << "page 1 protection";
  EXPECT_EQ(registers[4], 0x55) << "locked";
  EXPECT_EQ(registers[0], Initial(0, 0x80)) << "the rest of the row kept";
  EXPECT_EQ(Memory(2, 0, 40), forty) << "DS2423";
  // The first byte past the 40 written still has its starting value, (280 + 62 + 3) & 0xFF = 0x59,
  // so the shorter second block did not spill over.
  EXPECT_EQ(Memory(2, 40, 1)[0], Initial(2, 40));
  EXPECT_EQ(Memory(1, 0x100, 40), forty) << "DS28E04";
  // On the DS28E04, page 2's register lies at 0x200 + 2, the lock at 0x210 and PIO register 3 at
  // 0x220 + 3.
  EXPECT_EQ(Memory(1, 0x202, 1)[0], 0x11);
  EXPECT_EQ(Memory(1, 0x210, 1)[0], 0x55);
  EXPECT_EQ(Memory(1, 0x223, 1)[0], 0x5A);
  EXPECT_EQ(byte, 0x5A) << "register 3 read back";
  // The pulse on bit 0 came after OWSetPIO and must leave the output value as it was set.
  EXPECT_EQ(get_(0, "OneWirePIO"), 0x0F);
  EXPECT_EQ(get_(0, "OneWireActivity"), 0) << "the latch was reset";

  // Overdrive addresses the chips as well.
  EXPECT_EQ(OWSetTransmissionMode(1), RC_SUCCESS);
  uint8_t back[3] = {};
  EXPECT_EQ(OWReadMem(ds2431, 6, 3, back), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(three, three + 3));
  EXPECT_EQ(OWReadPIORegister(ds28e04, 3, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(OneWireBlackBox, FaultsEndInBoundedTime) {
  ASSERT_EQ(StartCamera("2D:000000000011,1D:000000000033"), RC_SUCCESS);
  ASSERT_EQ(OWInit(kBridge), RC_SUCCESS);
  const int32_t ds2431 = IndexOf(0x2D), ds2423 = IndexOf(0x1D);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t read[4] = {};
  // Each entry switches on one simulator fault, makes one call and names the status it must end
  // with. The failing OWInit has to stay last, because it discards the device list that the calls
  // before it use.
  const struct {
    const char *key;
    std::function<uint32_t()> call;
    uint32_t ret;
  } faults[] = {
      {"OneWireReadBack", [&] { return OWWriteMem(ds2423, 0, 8, data); }, RC_ONEWIRE_DEVICE_ERROR},
      {"OneWireCopyFails", [&] { return OWWriteMem(ds2431, 0, 8, data); }, RC_ONEWIRE_ADDRESS_ERROR},
      {"OneWireBusy", [&] { return OWReadMem(ds2431, 0, 4, read); }, RC_ONEWIRE_DEVICE_ERROR},
      {"OneWireBusy", [] { return OWInit(kBridge); }, RC_ONEWIRE_DEVICE_ERROR},
  };
  for (const auto &f : faults) {
    ASSERT_EQ(set_(0, f.key, 1), 0) << f.key;
    // A steady clock, so a change of the system time cannot distort the measured bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.call(), f.ret) << f.key;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << f.key;
    // Switched off before the next entry, so one fault cannot cause another's result. The checks
    // above are EXPECTs, so this line is reached even when one of them fails.
    set_(0, f.key, 0);
  }
  EXPECT_EQ(OWGetNbDevices(), RC_ONEWIRE_NOT_INITIALIZED) << "the search that failed left nothing";
  ASSERT_EQ(OWInit(kBridge), RC_SUCCESS) << "the bridge answers again";
  EXPECT_EQ(OWGetNbDevices(), 2u);
}

TEST_F(OneWireBlackBox, TheContextGoesWithItsCamera) {
  // SetUp starts no camera, so this call meets the library before Initialize.
  EXPECT_EQ(OWInit(kBridge), RC_NOT_INITIALIZED) << "no camera to reach the bridge through";
  ASSERT_EQ(StartCamera("2D:000000000011"), RC_SUCCESS);
  // 0 and 128 are the values just outside the accepted addresses 1 to 127.
  EXPECT_EQ(OWInit(0), RC_P1_INVALID);
  EXPECT_EQ(OWInit(128), RC_P1_INVALID);
  // An empty bus is a successful search with zero devices, unlike the error code that a missing
  // context gives.
  EXPECT_EQ(OWInit(kBridge + 1), RC_SUCCESS) << "nothing answers there";
  EXPECT_EQ(OWGetNbDevices(), 0u) << "no presence pulse, no chips";
  // A second OWInit without a shutdown replaces the empty result with that of the right address.
  ASSERT_EQ(OWInit(kBridge), RC_SUCCESS);
  EXPECT_EQ(OWGetNbDevices(), 1u);
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  uint8_t read[2] = {};
  // The device calls report the lost 1-Wire context, whereas OWInit below reports the missing
  // camera, just as it did at the start of the test.
  EXPECT_EQ(OWGetNbDevices(), RC_ONEWIRE_NOT_INITIALIZED);
  EXPECT_EQ(OWReadMem(0, 0, 2, read), RC_ONEWIRE_NOT_INITIALIZED);
  EXPECT_EQ(OWSetTransmissionMode(1), RC_ONEWIRE_NOT_INITIALIZED);
  EXPECT_EQ(OWInit(kBridge), RC_NOT_INITIALIZED);
}

}  // namespace
