// The intensified head record over a simulated PCI card's head: its pages, its ini, access by id,
// the optical block with its pruning and fit, and the conversion the fit gives. Records travel
// through the controller (commands 27 and 28 of the card), as Initialize and the service exports
// move them.
#include "head/dravo_head_eeprom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "head/dravo_calibration.h"
#include "platform/paths.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

// The name is appended straight to the temp folder's text. The temporary stream is destroyed at
// the end of its statement, so the file is flushed and closed before the path goes back to a
// caller that opens it at once. A name used again replaces the earlier file, as the case loops
// below do.
std::string WriteFile(const std::string &name, const std::string &text) {
  const std::string path = platform::TempFolder() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent therefore needs another check that finds text in the same result.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A card whose head carries the record; `keys` add the card's and head's keys.
class DravoRig {
 public:
  // The checks are EXPECT because ASSERT returns from the function, which a constructor does not
  // allow. A failed start is reported, and the test carries on with the rig.
  explicit DravoRig(const std::string &keys = "")
      : sim_(CardSection(1, keys), 1), micro_(testing::PciController(0, "")), access_(*micro_) {
    EXPECT_EQ(micro_->device()->OpenDriver(), RC_SUCCESS);
    EXPECT_EQ(micro_->InitialiseDevice(0), RC_SUCCESS);
  }
  // Each call gives a separate record of defaults over the same head, so one record can write and
  // a second one prove what was stored.
  std::unique_ptr<DravoHeadEeprom> Record() { return std::make_unique<DravoHeadEeprom>(access_); }
  // Asks the simulator for the stored byte instead of going through the record, so a mistake
  // shared by the record's reader and writer still shows.
  int Byte(uint8_t device, uint8_t address) { return sim_.control().headRegister(0, device, address); }
  // A running count for the card, so a test takes it before and after the step it measures and
  // compares the difference.
  int64_t Reads() { return sim_.control().get(0, "Opcode28"); }
  Micro &micro() { return *micro_; }

 private:
  // Members are built in this order and destroyed in reverse. The clock has to be in place before
  // the controller is used in the constructor body, and access_ is built from *micro_, so it must
  // stay below it.
  testing::TickingClock clock_;  // the 10 ms pacing before each byte
  platform::ScopedClock scoped_{&clock_};
  PciSimulator sim_;
  std::unique_ptr<Micro> micro_;
  TMicroDravoAccess access_;
};

// Every field of a record, by id, as bytes.
std::vector<std::vector<uint8_t>> Fields(const DravoHeadEeprom &r) {
  // Id n lands at index n - 1, so the tests below patch id 22 as element 21.
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t id = 1; id <= 46; ++id) {
    // One byte more than the field's size, filled with 0xEE. Bytes the getter leaves alone stay
    // 0xEE, and the last one shows where the field ends: a one-byte field holding 0x12 compares as
    // {0x12, 0xEE}.
    std::vector<uint8_t> b(r.ParameterSize(id) + 1, 0xEE);
    EXPECT_EQ(r.GetParameter(id, b.data()), 0) << id;
    out.push_back(b);
  }
  return out;
}

// A record ini with every field away from its default; rows of optical widths 3 to 50 ns whose TTL
// width is 1 + x + 0.01 x^2 (in the order the version reads: two values up to "1.1").
std::string RecordIni(const std::string &version, bool directGate = true) {
  std::string ini = "[General]\nCOMMADD=43\nIDSTRING=Nivra Technology\nSVERNO=" + version +
                    "\nIVERNO=IV-0042\nDOM=03/03/2003\nDATE=04/04/2004\nOPERATOR=QZ\n"
                    "[CCD]\nHEAD=QJ9\nDEVICE=77\nSENSOR=XY\nGRADE=B\nFEATURES=SM\nCCDNO=123.45\nHEADBOARD=H7\n"
                    "COOLER=2\nSLOWREADOUT=1\nFT=1\nPHOTONCOUNTING=1\nREGISTERSIZE=600\nSLOWFACTOR=4660\nNIMO=1\n"
                    "PIXELSIZE1=16\nFORMAT1=512\nPIXELSIZE2=6.5\nFORMAT2=256\nDUMMIES1=8\nDUMMIES2=9\nDUMMIES3=10\n"
                    "DUMMIES4=11\n"
                    "[ICCD]\nTUBEDIAM=18\nGATEWIDTH=S\nTUBEOPT=05\nPCATHODE=X\nPHOSPHOR=P46\nPALVER=4.1\nGATERVER=D\n"
                    "DDGVER=E\nPLDVER=9\nMORVALUCENT=1\nGENII=0\nFILMLESS=1\nDDG=0\nDirectGate=" +
                    std::string(directGate ? "1" : "0") + "\n[OPTICAL]\nPoints=5\n";
  // This compares text, not numbers. It holds for "1.0", "1.1" and "1.2", but "1.10" would sort
  // above "1.1" and get five-value rows.
  const bool two = version <= "1.1";
  const double xs[] = {3, 10, 20, 35, 50};
  for (int k = 0; k < 5; ++k) {
    // For x = 50 the TTL width is 1 + 50 + 25 = 76, the last point that later checks name. The
    // two-value row puts x first and the five-value row puts t first, with x repeated as its
    // fourth value.
    const double x = xs[k], t = 1 + x + 0.01 * x * x;
    char row[96];
    if (two) std::snprintf(row, sizeof row, "%d=%g,%g\n", k + 1, x, t);
    else std::snprintf(row, sizeof row, "%d=%g,%g,%g,%g,%g\n", k + 1, t, x, 0.5 * k, x, 7.0 + k);
    ini += row;
  }
  return ini;
}

TEST(DravoHeadEeprom, RecordsRoundTripOverTheHeadAndTheIni) {
  struct Case {
    const char *version;
    bool directGateOnHead;  // read and written only above "1.0"
    bool fiveValues;        // above "1.1"
  } cases[] = {{"1.0", false, false}, {"1.1", true, false}, {"1.2", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    // Four pages of 256 bytes, all 0xFF. A byte the writer skips stays recognisable, as byte 248
    // of page 1 does for "1.0".
    DravoRig rig("DravoImage = " + WriteFile("blank.bin", std::string(1024, '\xFF')) + "\n");
    const std::string path = WriteFile("record.ini", RecordIni(c.version));
    auto loaded = rig.Record();
    ASSERT_EQ(loaded->LoadFromIni(path.c_str()), 0);
    EXPECT_EQ(loaded->LoadedFromFile, 1);
    EXPECT_EQ(loaded->OpticalPoints, 5);
    EXPECT_TRUE(loaded->FitValid());
    // The coefficients come lowest power first: constant, linear, quadratic. They must give back
    // the 1 + x + 0.01 x^2 that RecordIni used, within what float columns allow.
    EXPECT_NEAR(loaded->Fit()[0], 1.0, 1e-3);
    EXPECT_NEAR(loaded->Fit()[1], 1.0, 1e-3);
    EXPECT_NEAR(loaded->Fit()[2], 0.01, 1e-5);
    if (!c.fiveValues) {
      EXPECT_FLOAT_EQ(loaded->Column(0, 4), 76.0f) << "a two-value row is optical, then TTL";
      EXPECT_FLOAT_EQ(loaded->Column(1, 4), 50.0f);
      EXPECT_FLOAT_EQ(loaded->Column(3, 4), 50.0f);
    }

    ASSERT_EQ(loaded->WriteToHead(), 0);
    EXPECT_EQ(rig.micro().intensifierVersion, 42u) << "the digits of IVERNO";
    EXPECT_EQ(rig.Byte(0x50, 0), 43);
    // SLOWFACTOR is 4660, which is 0x1234, so its upper byte 0x12 replaces the 1 that SLOWREADOUT
    // had.
    EXPECT_EQ(rig.Byte(0x51, 39), 0x12) << "byte 39: SLOWFACTOR's second byte over SLOWREADOUT";
    EXPECT_EQ(rig.Byte(0x51, 248), c.directGateOnHead ? 1 : 0xFF);
    EXPECT_EQ(rig.Byte(0x57, 255), 0x06) << "the write-protect register's sequence";

    auto head = rig.Record();
    // Cleared so that the 42 checked below can only come from ReadFromHead and not from the
    // earlier write.
    rig.micro().intensifierVersion = 0;
    ASSERT_EQ(head->ReadFromHead(), 0);
    EXPECT_EQ(head->LoadedFromHead, 1);
    EXPECT_EQ(head->LoadedFromFile, 0);
    EXPECT_EQ(rig.micro().intensifierVersion, 42u);
    EXPECT_EQ(head->IniPath(), nullptr);
    // The loaded record is the expectation, except for the fields that the head's layout changes
    // or that the ini does not carry. Those are patched one by one before the comparison.
    std::vector<std::vector<uint8_t>> want = Fields(*loaded);
    want[21] = {0x12, 0xEE};  // id 22
    // The ini set DirectGate to 1, but "1.0" does not store it, so the record read back keeps its
    // default of 0.
    if (!c.directGateOnHead) want[37] = {0, 0xEE};  // id 38
    std::memcpy(want[38].data(), "OPTICAL", 8);  // id 39: the tag read from the head
    EXPECT_EQ(Fields(*head), want);

    // Saved and loaded again: the same record, with the TTL and optical columns in their places
    // even where the version reads two values per row.
    const std::string saved = platform::TempFolder() + "saved.ini";
    ASSERT_EQ(head->SaveToIni(saved.c_str()), 0);
    EXPECT_NE(ReadFile(saved).find("COMMADD=43"), std::string::npos);
    auto again = rig.Record();
    ASSERT_EQ(again->LoadFromIni(saved.c_str()), 0);
    // The tag is the head's alone; the ini form has none.
    std::vector<std::vector<uint8_t>> fromFile = Fields(*again), fromHead = Fields(*head);
    // Emptied on both sides so that the remaining 45 fields can be compared in one go.
    fromFile[38] = fromHead[38] = {};
    EXPECT_EQ(fromFile, fromHead);
    EXPECT_STREQ(again->IniPath(), saved.c_str());
  }
}

// What the head's pages hold decides what is read, and nothing is read past them.
TEST(DravoHeadEeprom, HeadPagesThatHoldNoUsableRecordOrBlock) {
  // Page images: page 0 marker and SVERNO, page 2 the optical header.
  const auto image = [](uint8_t marker, const char *version, const char *tag, uint32_t count) {
    // Offsets count through the four pages in a row: page 0 at 0, page 2 at 512, page 3 at 768.
    std::string bytes(1024, '\0');
    bytes[0] = static_cast<char>(marker);
    std::memcpy(&bytes[1], "Nivra Technology", 17);
    std::memcpy(&bytes[21], version, std::strlen(version) + 1);
    // Copied without its terminator, because the count starts at byte 7, right after the tag. The
    // count follows with its lowest byte first.
    std::memcpy(&bytes[512], tag, std::strlen(tag));
    for (int i = 0; i < 4; ++i) bytes[512 + 7 + i] = static_cast<char>(count >> (8 * i));
    // Five floats per point, strictly increasing optical widths, over pages 2 and 3.
    uint32_t at = 512 + 11;
    // 125 floats are 25 points of five. The first starts at byte 11 of page 2, where 61 fit, the
    // last ending at byte 254. The other 64 fill page 3 exactly, up to byte 1023.
    for (int f = 0; f < 125; ++f) {
      const float v = 1.0f + static_cast<float>(f);
      std::memcpy(&bytes[at], &v, 4);
      at += 4;
      // A float never straddles two pages: when fewer than four bytes are left, it moves to the
      // next page's start. After the 61st float the position is 767, which becomes 768.
      if (at % 256 > 252) at = (at / 256 + 1) * 256;
    }
    return bytes;
  };
  struct Case {
    const char *name;
    std::string image;
    int result;
    uint8_t loadedFromHead;
    int32_t points;
    // Catches a read loop that runs by the count stored in the head instead of by the room in the
    // pages.
    int64_t maxReads;  // command 28 reads at most
  } cases[] = {
      {"byte 0 erased: no record, one read", image(0xFF, "1.2", "OPTICAL", 5), 0, 0, 0, 1},
      {"a wrong tag", image(43, "1.2", "OPTICAL", 5).replace(512, 7, "OPTICAX"), 0, 1, 0, 1000},
      {"a count of 1", image(43, "1.2", "OPTICAL", 1), 0, 1, 0, 1000},
      {"a count of 254: the 25 points the pages hold", image(43, "1.2", "OPTICAL", 254), 0, 1, 25, 1200},
      {"a count of 254 with two values per point: 30", image(43, "1.1", "OPTICAL", 254), 0, 1, 30, 1200},
      {"a count of 255", image(43, "1.2", "OPTICAL", 255), 0, 1, 0, 1000},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = WriteFile("raw.bin", c.image);
    DravoRig rig("DravoImage = " + raw + "\n");
    auto r = rig.Record();
    const int64_t before = rig.Reads();
    EXPECT_EQ(r->ReadFromHead(), c.result);
    EXPECT_LE(rig.Reads() - before, c.maxReads);
    EXPECT_EQ(r->LoadedFromHead, c.loadedFromHead);
    EXPECT_EQ(r->LoadedFromFile, 0);
    EXPECT_EQ(r->OpticalPoints, c.points);
    if (!c.loadedFromHead) {
      // The image holds "1.2" here, so "1.0" shows that nothing after the erased marker was taken
      // over.
      EXPECT_STREQ(r->TextField(DravoHeadEeprom::SVERNO), "1.0") << "defaults kept";
    }
  }
}

TEST(DravoHeadEeprom, TransfersThatFailAreReported) {
  const std::string path = WriteFile("record.ini", RecordIni("1.2"));
  struct Case {
    const char *name;
    // The device address that refuses its transfers; the others still answer. read and write are
    // the results expected from ReadFromHead and WriteToHead.
    int nak;
    int read, write;
  } cases[] = {
      {"the write-protect register", 0x57, 1, 1},
      {"page 0", 0x50, 1, 1},
      {"page 1", 0x51, 1, 1},
      {"the optical page: the record reads without points", 0x52, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The head is given a complete record, so a failed read can only come from the refusing
    // device.
    DravoRig rig("DravoIni = " + path + "\nNakDevice = " + std::to_string(c.nak) + "\n");
    auto head = rig.Record();
    EXPECT_EQ(head->ReadFromHead(), c.read);
    EXPECT_EQ(head->LoadedFromHead, c.read == 0 ? 1 : 0) << "a failed read leaves the flags";
    // A second record loaded from the file, so the write starts from full contents whatever the
    // read above did.
    auto file = rig.Record();
    ASSERT_EQ(file->LoadFromIni(path.c_str()), 0);
    EXPECT_EQ(file->WriteToHead(), c.write);
  }
}

// A head never unlocked keeps its record: the writes go through the register's sequence.
TEST(DravoHeadEeprom, WritesReachThePagesOnlyThroughTheUnlockSequence) {
  const std::string path = WriteFile("record.ini", RecordIni("1.2"));
  DravoRig rig("DravoImage = " + WriteFile("blank.bin", std::string(1024, '\xFF')) + "\n");
  auto file = rig.Record();
  ASSERT_EQ(file->LoadFromIni(path.c_str()), 0);
  // The transfer itself succeeds although the locked page stores nothing. A success code is
  // therefore no proof of a write, and the test looks at the byte.
  ASSERT_EQ(rig.micro().I2CWrite(0x50, 0, 43), RC_SUCCESS);
  EXPECT_EQ(rig.Byte(0x50, 0), 0xFF) << "a locked page takes nothing";
  ASSERT_EQ(file->WriteToHead(), 0);
  // 'N' begins the IDSTRING on page 0 and 'O' the "OPTICAL" tag on page 2, so both pages were
  // reached after the unlock.
  EXPECT_EQ(rig.Byte(0x50, 1), 'N');
  EXPECT_EQ(rig.Byte(0x52, 0), 'O');
}

TEST(DravoHeadEeprom, IniFilesAndPaths) {
  DravoRig rig;
  // The caller's text is a literal: completion never writes it.
  const char *const bare = "bare_record";
  char cwd[4096] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string folder = platform::TempFolder();
  // The working directory belongs to the whole process, so it is put back below, before other
  // tests use relative paths.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  auto r = rig.Record();
  ASSERT_EQ(r->SaveToIni(bare), 0);
  EXPECT_TRUE(platform::FileExists(folder + "bare_record.ini"));
  ASSERT_EQ(r->LoadFromIni(bare), 0);
  char here[4096] = {};
  // Asked for again after the change instead of using the folder's text, since the system may
  // report the same folder by another path, for instance through a symbolic link.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(r->IniPath()), std::string(here) + "/bare_record.ini");
  ASSERT_EQ(chdir(cwd), 0);

  // A path that would not fit the record's buffer is refused, and nothing is written.
  const std::string longPath = folder + std::string(300, 'a') + ".ini";
  EXPECT_EQ(r->SaveToIni(longPath.c_str()), 1);
  EXPECT_EQ(r->LoadFromIni(longPath.c_str()), 1);
  // A file that cannot be written answers 1.
  EXPECT_EQ(r->SaveToIni((folder + "missing_folder/x.ini").c_str()), 1);

  struct Case {
    const char *name;
    std::string text;
    const char *ivern;
    uint8_t commadd;
  } cases[] = {
      {"no COMMADD and no IVERNO", "[General]\nIDSTRING=Nivra Technology\n", "PP004", 43},
      {"COMMADD 42: the question box answers Yes", "[General]\nCOMMADD=42\n", "PP004", 43},
      {"an IVERNO of its own", "[General]\nIVERNO=X7\n", "X7", 43},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto f = rig.Record();
    ASSERT_EQ(f->LoadFromIni(WriteFile("case.ini", c.text).c_str()), 0);
    EXPECT_STREQ(f->TextField(DravoHeadEeprom::IVERNO), c.ivern);
    EXPECT_EQ(f->COMMADD, c.commadd);
  }
  // Loading an ini without IVERNO gives "PP004", while a record never loaded has "1234": the two
  // defaults differ.
  EXPECT_STREQ(rig.Record()->TextField(DravoHeadEeprom::IVERNO), "1234") << "a new record";
}

// Hostile counts: refused before anything is set aside, or bounded by the columns and the pages.
TEST(DravoHeadEeprom, CountsBeyondTheRecordAreRefusedOrBounded) {
  DravoRig rig;
  auto r = rig.Record();
  ASSERT_EQ(r->LoadFromIni(WriteFile("five.ini", RecordIni("1.2")).c_str()), 0);
  ASSERT_EQ(r->OpticalPoints, 5);

  // SVERNO stands before the count in the file, so the two checks below also show that no earlier
  // field was taken over before the refusal.
  EXPECT_EQ(r->LoadFromIni(WriteFile("huge.ini", "[General]\nSVERNO=9.9\n[OPTICAL]\nPoints=2000000000\n").c_str()), 1);
  EXPECT_EQ(r->OpticalPoints, 5) << "the record stays as it was";
  EXPECT_STREQ(r->TextField(DravoHeadEeprom::SVERNO), "1.2");

  // 254 is the highest count accepted. 100 is accepted too, but it changes the count alone: the
  // columns keep the five values they were loaded with.
  const int32_t tooMany = 255, more = 100;
  EXPECT_EQ(r->SetParameter(40, &tooMany), 1);
  ASSERT_EQ(r->SetParameter(40, &more), 0);
  // Filled with -1 so that a 0 past the fifth value is one the getter wrote, not one left from the
  // start.
  std::vector<float> column(more, -1.0f);
  ASSERT_EQ(r->GetParameter(41, column.data()), 0);
  EXPECT_FLOAT_EQ(column[4], 76.0f);
  EXPECT_EQ(column[5], 0.0f) << "past the column: 0";
  std::vector<float> set(more, 9.0f);
  ASSERT_EQ(r->SetParameter(42, set.data()), 0);
  EXPECT_FLOAT_EQ(r->Column(1, 4), 9.0f);
  EXPECT_EQ(r->Column(1, 5), 0.0f) << "the column kept its size";

  // 100 points do not fit the pages: nothing is written to them.
  const int before = rig.Byte(0x52, 7);
  EXPECT_EQ(r->WriteToHead(), 1);
  EXPECT_EQ(rig.Byte(0x52, 7), before);
  EXPECT_EQ(rig.Byte(0x54, 0), 0) << "nothing beyond page 3";

  // 254 rows of five values: loaded, but refused by the pages.
  std::string rows = "[General]\nSVERNO=1.2\n[OPTICAL]\nPoints=254\n";
  // The optical widths run 1, 2, 3 and so on up to 254, strictly rising, so pruning removes none
  // and the full count reaches the writer.
  for (int k = 1; k <= 254; ++k) rows += std::to_string(k) + "=" + std::to_string(k + 1) + "," + std::to_string(k) + ",0," + std::to_string(k) + ",0\n";
  ASSERT_EQ(r->LoadFromIni(WriteFile("many.ini", rows).c_str()), 0);
  EXPECT_EQ(r->OpticalPoints, 254);
  EXPECT_EQ(r->WriteToHead(), 1);
}

TEST(DravoHeadEeprom, AccessByIdAndTheSoftwareVersion) {
  DravoRig rig;
  auto fresh = rig.Record();
  char text[20] = {};
  int32_t major = -1, minor = -1;
  EXPECT_EQ(fresh->GetParameter(2, text), 2) << "a record of defaults only";
  EXPECT_EQ(fresh->GetSoftwareVersion(&major, &minor), 2);

  auto other = rig.Record();
  ASSERT_EQ(other->LoadFromIni(WriteFile("other.ini", "[General]\nIDSTRING=Someone Else\n").c_str()), 0);
  // The first and last ids and the point count's are tried: a foreign IDSTRING closes the whole
  // record with 2, while an id outside 1 to 46 answers 1.
  for (uint32_t id : {1u, 2u, 40u, 46u}) EXPECT_EQ(other->GetParameter(id, text), 2) << id;

  struct Case {
    // The digits after the dot are read as a whole number, so "1.10" has minor 10, not 1. Without
    // a dot the minor is 0.
    const char *version;
    int32_t major, minor;
  } versions[] = {{"1.10", 1, 10}, {"2", 2, 0}, {"1.2", 1, 2}};
  for (const Case &c : versions) {
    SCOPED_TRACE(c.version);
    auto r = rig.Record();
    ASSERT_EQ(r->LoadFromIni(WriteFile("v.ini", std::string("[General]\nSVERNO=") + c.version + "\n").c_str()), 0);
    ASSERT_EQ(r->GetSoftwareVersion(&major, &minor), 0);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(r->GetParameter(0, text), 1);
    EXPECT_EQ(r->GetParameter(47, text), 1);
    // Twenty characters with no terminator among them: the setter must refuse the text within the
    // field's size instead of searching on past it.
    char unterminated[20];
    std::memset(unterminated, 'x', sizeof unterminated);
    EXPECT_EQ(r->SetParameter(8, unterminated), 1) << "a text without terminator in the field";
    char qj5[20] = "QJ5";
    ASSERT_EQ(r->SetParameter(8, qj5), 0);
    ASSERT_EQ(r->GetParameter(8, text), 0);
    EXPECT_STREQ(text, "QJ5");
  }
}

// The optical block's points as files give them: pruning, fitting and the two row forms.
TEST(DravoHeadEeprom, OpticalRowsArePrunedAndFitted) {
  DravoRig rig;
  struct Case {
    const char *name;
    // rows starts with the point count, because the ini text below ends in "Points=" and the rows
    // are joined straight to it.
    std::string version, rows;
    int result;
    int32_t points;
    bool fit;
    // The expected columns after pruning. When column 2 or 4 fails to rise, the points before the
    // break go: 1, 2, 2, 3, 4, 5 keeps the second 2 and what follows. Four points remain there,
    // enough for a fit, where three are not.
    std::vector<float> column1, column2, column4;
  } cases[] = {
      {"three valid points: no fit", "1.2", "3\n1=2,1,0,1,0\n2=3,2,0,2,0\n3=4,3,0,3,0\n", 0, 3, false, {2, 3, 4}, {1, 2, 3}, {1, 2, 3}},
      {"column 2 reading 1, 2, 2, 3, 4, 5: points 0 and 1 go", "1.2",
       "6\n1=1,1,0,1,0\n2=2,2,0,2,0\n3=3,2,0,3,0\n4=4,3,0,4,0\n5=5,4,0,5,0\n6=6,5,0,6,0\n", 0, 4, true,
       {3, 4, 5, 6}, {2, 3, 4, 5}, {3, 4, 5, 6}},
      {"column 4 falling at the last point: only it remains", "1.2",
       "4\n1=1,1,0,1,0\n2=2,2,0,2,0\n3=3,3,0,3,0\n4=4,4,0,2,0\n", 0, 1, false, {4}, {4}, {2}},
      {"four points at or below 0: no row takes part", "1.2",
       "4\n1=1,-4,0,-4,0\n2=2,-3,0,-3,0\n3=3,-2,0,-2,0\n4=4,0,0,0,0\n", -1, 4, false, {1, 2, 3, 4}, {-4, -3, -2, 0}, {-4, -3, -2, 0}},
      {"\"1.1\" with 12.5 and 20", "1.1", "1\n1=12.5,20\n", 0, 1, false, {20}, {12.5}, {12.5}},
      {"\"1.2\" with 12.5 and 20", "1.2", "1\n1=12.5,20\n", 0, 1, false, {12.5}, {20}, {0}},
      {"an empty row is skipped", "1.2", "2\n1=\n2=5,6,0,7,0\n", 0, 1, false, {5}, {6}, {7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = rig.Record();
    const std::string ini = "[General]\nSVERNO=" + c.version + "\n[OPTICAL]\nPoints=" + c.rows;
    // Not an ASSERT: the case without usable rows answers -1 and still keeps its four points,
    // which the checks below compare.
    EXPECT_EQ(r->LoadFromIni(WriteFile("rows.ini", ini).c_str()), c.result);
    // This one must stop the test, since the loop indexes the expected columns by this count.
    ASSERT_EQ(r->OpticalPoints, c.points);
    EXPECT_EQ(r->FitValid(), c.fit);
    for (int32_t i = 0; i < c.points; ++i) {
      EXPECT_FLOAT_EQ(r->Column(0, i), c.column1[i]) << i;
      EXPECT_FLOAT_EQ(r->Column(1, i), c.column2[i]) << i;
      EXPECT_FLOAT_EQ(r->Column(3, i), c.column4[i]) << i;
    }
  }
  auto three = rig.Record();
  ASSERT_EQ(three->LoadFromIni(WriteFile("three.ini", "[OPTICAL]\nPoints=3\n1=2,1\n2=3,2\n3=4,3\n").c_str()), 0);
  const std::string saved = platform::TempFolder() + "three_saved.ini";
  ASSERT_EQ(three->SaveToIni(saved.c_str()), 0);
  const std::string text = ReadFile(saved);
  // Also proves that the file was read, without which the next check would pass on an empty text.
  // The newline in "\n1=" keeps keys that merely end in 1, such as PIXELSIZE1, from matching.
  EXPECT_NE(text.find("Points=3"), std::string::npos);
  EXPECT_EQ(text.find("\n1="), std::string::npos) << "three points: no rows";
}

TEST(DravoHeadEeprom, TheFitConvertsOpticalWidths) {
  DravoRig rig;
  auto r = rig.Record();
  ASSERT_EQ(r->LoadFromIni(WriteFile("fit.ini", RecordIni("1.2")).c_str()), 0);
  struct Case {
    // Both in picoseconds, while the points are in nanoseconds. For 20000 the fit takes x = 20 and
    // gives 25, so 25000. For 60000 the last point's 26 ns are added, giving 86000.
    double w, ttl;
  } cases[] = {
      {2000, 2000},    // below the first point (3 ns)
      {20000, 25000},  // the quadratic: 1 + 20 + 4 ns
      {60000, 86000},  // beyond: the last point's difference, 76 - 50 ns
  };
  for (const Case &c : cases) EXPECT_NEAR(DravoOpticalToTTL(*r, c.w), c.ttl, 5.0) << c.w;

  // A calibration that gives a negative width, or none, leaves the width as asked.
  auto negative = rig.Record();
  // Four points, so that a fit exists. Every TTL width is -9, so the curve gives about -9 ns at 5
  // ns and the requested width has to come back unchanged.
  ASSERT_EQ(negative->LoadFromIni(WriteFile("neg.ini", "[General]\nSVERNO=1.2\n[OPTICAL]\nPoints=4\n"
                                                       "1=-9,3,0,3,0\n2=-9,5,0,5,0\n3=-9,7,0,7,0\n4=-9,9,0,9,0\n")
                                        .c_str()),
            0);
  EXPECT_EQ(DravoOpticalToTTL(*negative, 5000), 5000);
  auto unread = rig.Record();
  EXPECT_EQ(DravoOpticalToTTL(*unread, 5000), 5000) << "a record of defaults";
}

}  // namespace
}  // namespace qpcam
