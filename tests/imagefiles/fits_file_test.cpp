// The FITS writers and their pool, and the header cards, read back with CFITSIO's read routines.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/fits_cards.h"
#include "imagefiles/fits_file.h"
#include "tests/imagefiles/fits_reader.h"
#include "tests/imagefiles/format_fixture.h"

namespace qpcam {
namespace {

using test::FitsContent;
using test::ReadFits;
using test::SaveFolder;

// Takes a writer for the test and gives it back.
struct Writer {
  // Null when the pool is used up, which is why the destructor tests it. Tests that need a
  // TFitsFile reference go through this member.
  TFitsFile *w = AllocateFitsFile();
  ~Writer() {
    if (w) w->Release();
  }
  TFitsFile *operator->() const { return w; }
};

TEST(FitsPool, TakesEveryRecordOnceAndHandsOutReleasedOnesReset) {
  std::vector<TFitsFile *> taken;
  // Needs every record to be free at the start, so a test that kept one would make this one fail.
  for (uint32_t i = 0; i < kFitsPoolSize; ++i) {
    TFitsFile *w = AllocateFitsFile();
    ASSERT_NE(w, nullptr) << i;
    taken.push_back(w);
  }
  // An empty pool answers null at once and doesn't wait for a release.
  EXPECT_EQ(AllocateFitsFile(), nullptr) << "all 256 are in use";
  TFitsFile *again = taken[17];
  // Values unlike the defaults go into the record before its release, so that a reset which misses
  // one of these fields shows below.
  again->GateRecord.Valid = 1;
  again->GateRecord.GateMode = 3;
  again->IrigAvailable = 1;
  again->SerialNumber = 40000;
  again->HorizontalBinning = 4;
  again->AddIrigRecord("x");
  again->RandomTracks[1] = {1, 2, 3, 4};
  again->Release();
  // The record just released is the only free one, so this call has to return it.
  TFitsFile *next = AllocateFitsFile();
  EXPECT_EQ(next, again) << "the first free record in pool order";
  EXPECT_EQ(next->GateRecord.Valid, 0u) << "a previous user's gate record must not reach another file";
  EXPECT_EQ(next->IrigAvailable, 0);
  EXPECT_EQ(next->SerialNumber, 0);
  EXPECT_EQ(next->HorizontalBinning, 1);
  // The default calibration is the identity: a factor of 1 for the pixel number.
  EXPECT_EQ(next->CalibrationCoefficients[1], 1.0f);
  EXPECT_EQ(next->ImageRect.Top, 256);
  EXPECT_TRUE(next->IrigRecords.empty());
  EXPECT_TRUE(next->RandomTracks.empty());
  // Record 17 was released and taken again through next, so it is in use like the others and gets
  // exactly one release here.
  for (TFitsFile *w : taken) w->Release();
}

TEST(FitsPool, ConcurrentTakersNeverShareARecord) {
  // One list per thread, so the threads append without a lock.
  std::vector<TFitsFile *> got[4];
  std::vector<std::thread> threads;
  for (auto &list : got)
    threads.emplace_back([&list] {
      // Four threads with 64 takes each ask for 256 records, exactly the pool's size. A taker that
      // passed over a free record would therefore leave someone with null.
      for (int i = 0; i < 64; ++i) list.push_back(AllocateFitsFile());
    });
  for (auto &t : threads) t.join();
  std::vector<TFitsFile *> all;
  for (auto &list : got) all.insert(all.end(), list.begin(), list.end());
  // Sorting brings equal pointers next to each other, which is what adjacent_find needs to see a
  // record handed out twice.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(std::count(all.begin(), all.end(), nullptr), 0);
  for (TFitsFile *w : all)
    if (w) w->Release();
}

TEST(FitsSeries, AxesFollowReadAndAcquisitionModesAndClosingSetsTheFramesWritten) {
  const std::string dir = SaveFolder("fits_series");
  struct Case {
    const char *name;
    int32_t readMode, acquisitionMode, seriesLength, fkLength;
    TFitsRect sub;
    int32_t hbin, vbin, tracks;
    // May be smaller than seriesLength, as when an acquisition stops early.
    int32_t framesToWrite;
    std::vector<long> axes;  // after Close
  };
  // The first case bins 512 x 512 by 2 x 2 to 256 x 256, and stopping after 7 frames cuts the
  // third axis from 10 to 7. In the second, 1024 columns binned by 2 leave a single axis of 512.
  // In the third, the number of tracks becomes the second axis.
  const Case cases[] = {
      {"image 512 x 512 binned 2 x 2, 7 of 10 frames", 4, 3, 10, 0, {1, 512, 512, 1}, 2, 2, 1, 7, {256, 256, 7}},
      {"full vertical binning, single scan", 0, 1, 1, 0, {1, 256, 1024, 1}, 2, 1, 1, 1, {512, 1}},
      {"multi-track series of 4", 1, 3, 4, 0, {1, 256, 1024, 1}, 1, 1, 3, 4, {1024, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    // The geometry and the modes have to be filled in before Open, which lays out the axes from
    // them.
    w->ReadMode = c.readMode;
    w->AcquisitionMode = c.acquisitionMode;
    w->SeriesLength = c.seriesLength;
    w->SubImageRect = c.sub;
    w->HorizontalBinning = c.hbin;
    w->VerticalBinning = c.vbin;
    w->NumberTracks = c.tracks;
    const std::string path = dir + "/series.fits";
    ASSERT_EQ(w->Open(path.c_str(), kFitsTUShort), 0);
    std::vector<uint16_t> frame(static_cast<size_t>(w->PixelsPerFrame));
    for (int32_t f = 0; f < c.framesToWrite; ++f) {
      // The value tells both the frame and the position within it, and the largest, 6999, still
      // fits 16 bits.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(f * 1000 + i % 1000);
      w->WriteFrame(frame.data(), f);
    }
    EXPECT_EQ(w->Close(), 0);
    EXPECT_EQ(w->WriteStatus(), 0);
    const FitsContent fits = ReadFits(path);
    ASSERT_TRUE(fits.opened);
    EXPECT_EQ(fits.axes, c.axes);
    if (c.acquisitionMode == 3) {
      // NUMKIN has to follow the frames really written: 7 in the first case, although 10 were
      // announced.
      EXPECT_EQ(fits.Value("NUMKIN"), std::to_string(c.framesToWrite));
    }
    ASSERT_EQ(fits.pixels.size(), frame.size() * static_cast<size_t>(c.framesToWrite));
    const int32_t last = c.framesToWrite - 1;
    // A pixel of the last frame shows that the frames lie one after another: in the first case it
    // is 6 * 1000 + 5 = 6005.
    EXPECT_EQ(fits.pixels[frame.size() * static_cast<size_t>(last) + 5], last * 1000 + 5);
  }
}

TEST(FitsSeries, FastKineticsWritesTheWholeSeriesFromOneBuffer) {
  const std::string dir = SaveFolder("fits_fk");
  Writer w;
  w->ReadMode = 4;
  w->AcquisitionMode = 4;
  // Fast kinetics takes its length from this field; SeriesLength isn't set in this test.
  w->FastKineticsSeriesLength = 3;
  w->SubImageRect = {1, 4, 8, 1};
  const std::string path = dir + "/fk.fits";
  ASSERT_EQ(w->Open(path.c_str(), kFitsTFloat), 0);
  // The area of 8 x 4 holds 32 pixels, and three images follow one another in the buffer.
  std::vector<float> data(32 * 3);
  // The added half would be lost if the data passed through an integer type.
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0.5f + static_cast<float>(i);
  // The call gets no length, so the buffer has to hold as many frames as the settings say.
  w->WriteFrames(data.data());
  EXPECT_EQ(w->FramesWritten, 3);
  w->Close();
  const FitsContent fits = ReadFits(path);
  EXPECT_EQ(fits.axes, (std::vector<long>{8, 4, 3}));
  ASSERT_EQ(fits.pixels.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(fits.pixels[i], data[i]) << i;
  EXPECT_TRUE(fits.Has("FKLENGTH"));
  EXPECT_FALSE(fits.Has("NUMACC"));
}

TEST(FitsImageTypes, EachDataTypeGetsItsBitpixAndOffsetInEveryWriter) {
  const std::string dir = SaveFolder("fits_types");
  struct Case {
    int dataType;
    int bitpix;
    // Empty where no offset is expected.
    const char *bzero;
    std::vector<uint8_t> bytes;  // two pixels
    std::vector<double> read;
  };
  // The extremes of each integer type come first. FITS has no unsigned 16-bit or 32-bit pixels and
  // stores them signed with an offset: 65535 is kept as 32767 with a BZERO of 32768.
  const uint16_t u16[] = {65535, 1};
  const int16_t s16[] = {-32768, 7};
  const uint32_t u32[] = {4294967295u, 3};
  // Written as a subtraction because 2147483648 doesn't fit an int before the sign is applied.
  const int32_t s32[] = {-2147483647 - 1, 9};
  // Too large for 16 bits, with a fraction, and negative in the second pixel, so a conversion to
  // an integer type would show.
  const float f32[] = {70000.6f, -1.5f};
  auto bytes = [](const void *p, size_t n) {
    return std::vector<uint8_t>(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
  };
  // Both long types are given four bytes per pixel, like the int types, although a long has eight
  // on 64-bit Linux.
  const Case cases[] = {
      {kFitsTUShort, 16, "32768", bytes(u16, 4), {65535, 1}},
      {kFitsTShort, 16, "", bytes(s16, 4), {-32768, 7}},
      {kFitsTUInt, 32, "2147483648", bytes(u32, 8), {4294967295.0, 3}},
      {kFitsTULong, 32, "2147483648", bytes(u32, 8), {4294967295.0, 3}},
      {kFitsTInt, 32, "", bytes(s32, 8), {-2147483648.0, 9}},
      {kFitsTLong, 32, "", bytes(s32, 8), {-2147483648.0, 9}},
      {kFitsTFloat, -32, "", bytes(f32, 8), {double(70000.6f), -1.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dataType);
    // 0 writes a single row, 1 a two-dimensional image, and 2 opens a file and adds a frame to it.
    // The three have to agree on every type.
    for (int writer = 0; writer < 3; ++writer) {
      SCOPED_TRACE(writer);
      Writer w;
      w->ImageRect = {1, 1, 2, 1};
      w->SubImageRect = {1, 1, 2, 1};
      w->ReadMode = writer == 0 ? 0 : 4;
      const std::string path = dir + "/t.fits";
      if (writer == 0) {
        ASSERT_EQ(w->WriteImage1D(path.c_str(), c.bytes.data(), c.dataType), 0);
      } else if (writer == 1) {
        ASSERT_EQ(w->WriteImage2D(path.c_str(), c.bytes.data(), c.dataType), 0);
      } else {
        ASSERT_EQ(w->Open(path.c_str(), c.dataType), 0);
        w->WriteFrame(c.bytes.data(), 0);
        w->Close();
      }
      // Checked in addition to the return values, because the results of WriteFrame and Close
      // aren't looked at above.
      EXPECT_EQ(w->WriteStatus(), 0);
      const FitsContent fits = ReadFits(path);
      EXPECT_EQ(fits.bitpix, c.bitpix);
      EXPECT_EQ(fits.Value("BZERO"), c.bzero);
      EXPECT_EQ(fits.pixels, c.read);
    }
  }
}

TEST(FitsNames, AnExistingFileIsReplacedAndEveryNameIsTakenLiterally) {
  const std::string dir = SaveFolder("fits_names");
  // Each name means something in CFITSIO's extended file name syntax: a leading ! overwrites, .gz
  // compresses, brackets and +1 pick a part of the file, parentheses give an output name, and - is
  // the standard output. None of that may happen here.
  const char *names[] = {"!x.fits", "x.fits.gz", "a[1].fits", "x.fits(t.fits)", "-", "x.fits+1"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    // The second round meets the file of the first, and its first pixel is 2 instead of 1, so the
    // contents tell which of the two was kept.
    for (int round = 0; round < 2; ++round) {
      Writer w;
      w->ImageRect = {1, 1, 3, 1};
      const float pixels[] = {1.0f + round, 2.0f, 3.0f};
      ASSERT_EQ(w->WriteImage1D(path.c_str(), pixels, kFitsTFloat), 0);
    }
    const FitsContent fits = ReadFits(path);
    ASSERT_TRUE(fits.opened) << "the file exists under its own name";
    EXPECT_EQ(fits.pixels, (std::vector<double>{2.0, 2.0, 3.0})) << "the second write replaced the first";
    EXPECT_TRUE(fits.extensions.empty());
  }
  // A path with "!" does not replace a file of the name without it.
  EXPECT_FALSE(test::Exists(dir + "/x.fits"));
  // Taken as extended syntax, the bracketed name would point at a file called a, so this one must
  // not appear.
  EXPECT_FALSE(test::Exists(dir + "/a"));
  // A name CFITSIO cannot create reports its status and leaves no writer state behind.
  Writer w;
  EXPECT_NE(w->Open((dir + "/missing/folder.fits").c_str(), kFitsTFloat), 0);
  EXPECT_FALSE(w->IsOpen());
  // With no open file the call has to answer 0 and leave the writer as it was.
  EXPECT_EQ(w->WriteFrame("abcd", 0), 0);
  EXPECT_EQ(w->Close(), 0) << "closing without a file changes nothing";
}

TEST(FitsIrigTable, WrittenOnlyWhenAvailableWithOneRowPerSeriesImage) {
  const std::string dir = SaveFolder("fits_irig");
  for (bool available : {false, true}) {
    SCOPED_TRACE(available);
    Writer w;
    w->ReadMode = 4;
    w->AcquisitionMode = 3;
    w->SeriesLength = 3;
    w->SubImageRect = {1, 2, 2, 1};
    // The records are added in both rounds, so this flag alone decides whether the table is
    // written.
    w->IrigAvailable = available;
    w->AddIrigRecord("0,1,2,|");
    // Longer than the column: 60 characters go in, and the 51 that fit are expected back.
    w->AddIrigRecord(std::string(60, 'a').c_str());
    w->AddIrigRecord("x");
    const std::string path = dir + "/irig.fits";
    ASSERT_EQ(w->Open(path.c_str(), kFitsTShort), 0);
    const int16_t frame[4] = {1, 2, 3, 4};
    for (int f = 0; f < 3; ++f) w->WriteFrame(frame, f);
    w->Close();
    EXPECT_EQ(w->WriteStatus(), 0);
    const FitsContent fits = ReadFits(path);
    ASSERT_TRUE(fits.opened);
    // The card is there in both cases and tells a reader whether to expect the table.
    EXPECT_EQ(fits.Value("IRIGDATAAVAILABLE"), available ? "1" : "0");
    if (!available) {
      EXPECT_TRUE(fits.extensions.empty());
      continue;
    }
    EXPECT_EQ(fits.extensions, (std::vector<std::string>{"TABLE:IRIG DATA"}));
    EXPECT_EQ(fits.irigWidth, 51);
    // The rows come back in the order the records were added, one for each of the three frames.
    EXPECT_EQ(fits.irigRows, (std::vector<std::string>{"0,1,2,|", std::string(51, 'a'), "x"}));
  }
}

// A writer with the settings the card tests vary, written once as a one-shot file.
FitsContent CardsOf(const std::string &dir, void (*fill)(TFitsFile &), int writes = 1) {
  Writer w;
  // A small default set before fill runs, so that a test can put its own geometry in its place.
  w->ImageRect = {1, 1, 2, 1};
  // fill is a plain function pointer, so callers can pass only lambdas without captures.
  fill(*w.w);
  const std::string path = dir + "/cards.fits";
  // As many pixels as the filled geometry's row holds.
  const std::vector<float> pixels(size_t(std::max(w->ImageRect.Right - w->ImageRect.Left + 1, 1)), 0.0f);
  EXPECT_EQ(w->WriteImage1D(path.c_str(), pixels.data(), kFitsTFloat), 0);
  // Opens the finished file and writes the cards again. They have to replace the first set, which
  // the tests see from the number of times a key occurs.
  if (writes > 1) {
    fitsfile *f = nullptr;
    int status = 0;
    fits_open_diskfile(&f, path.c_str(), READWRITE, &status);
    // Starts at 1 because WriteImage1D has already written the cards once.
    for (int i = 1; i < writes; ++i) w->WriteHeaderCards(f);
    // CFITSIO carries the status from call to call, so the single check after closing covers the
    // opening too.
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(w->WriteStatus(), 0);
  return ReadFits(path);
}

TEST(FitsCards, EachCardIsWrittenExactlyWhenItsConditionHolds) {
  const std::string dir = SaveFolder("fits_cards");
  struct Mode {
    int32_t acquisition, trigger, read, system;
    const char *head;
    int32_t photonCounting;
    uint32_t gateValid;
  };
  // The rows vary modes, triggers, system types, heads, photon counting and the gate record
  // together, so that conditions are met in some rows and not in others.
  const Mode modes[] = {{0, 0, 0, 1, "DU401", 0, 0},  {2, 1, 3, 1, "DU897", 0, 0}, {2, 0, 1, 5, "XL23x", 1, 1},
                        {3, 0, 2, 1, "DV887", 0, 0},  {4, 0, 4, 5, "DH734", 0, 1}, {6, 6, 4, 1, "iXon", 1, 0},
                        {7, 0, 1, 1, "DU420", 0, 0},  {5, 1, 0, 1, "DU970", 0, 0}};
  for (const Mode &m : modes) {
    SCOPED_TRACE(::testing::Message() << "acquisition " << m.acquisition << " trigger " << m.trigger << " read "
                                    << m.read << " head " << m.head);
    // The lambda below can't capture the loop's row and reads it through this static pointer
    // instead.
    static const Mode *current;
    current = &m;
    const FitsContent fits = CardsOf(dir, [](TFitsFile &w) {
      w.AcquisitionMode = current->acquisition;
      w.TriggerMode = current->trigger;
      w.ReadMode = current->read;
      w.SystemType = current->system;
      std::strcpy(w.HeadModel, current->head);
      w.PhotonCountingEnabled = current->photonCounting;
      w.GateRecord.Valid = current->gateValid;
    });
    ASSERT_TRUE(fits.opened);
    // A second writer with the same settings that never writes a file; it is there for
    // FitsCardApplies to judge the conditions.
    Writer probe;
    probe->AcquisitionMode = m.acquisition;
    probe->TriggerMode = m.trigger;
    probe->ReadMode = m.read;
    probe->SystemType = m.system;
    std::strcpy(probe->HeadModel, m.head);
    probe->PhotonCountingEnabled = m.photonCounting;
    probe->GateRecord.Valid = m.gateValid;
    size_t count = 0;
    const TFitsCard *cards = FitsCards(count);
    EXPECT_EQ(count, 100u) << "88 rows, RNDTRK_0..9 and PTNTHLD1..4 expanded";
    std::map<std::string, bool> expected;
    for (size_t i = 0; i < count; ++i) {
      const TFitsCard &c = cards[i];
      const bool applies = FitsCardApplies(c.When, *probe.w);
      // A single row of the card table stands for the whole group of gate cards, so its condition
      // counts for every key in the group.
      if (c.Kind == FitsCardKind::kDDGGroup) {
        size_t n = 0;
        const TFitsCard *ddg = FitsDDGCards(n);
        // A key can stand in more than one row under different conditions. It is expected as soon
        // as one of them holds, so a later row that doesn't apply must not clear it.
        for (size_t k = 0; k < n; ++k) expected[ddg[k].Key] = expected[ddg[k].Key] || applies;
      } else if (c.Kind == FitsCardKind::kUserText) {
        for (int k = 1; k <= 4; ++k) expected["USERTXT" + std::to_string(k)] = true;
      } else {
        expected[c.Key] = expected[c.Key] || applies;
      }
    }
    for (const auto &[key, present] : expected) {
      // Works in both directions: a missing card fails, and so does one written without its
      // condition.
      EXPECT_EQ(fits.Has(key), present) << key;
      // Where several rows share a key, the file may still hold it only once.
      EXPECT_LE(fits.Count(key), 1u) << key;
    }
  }
}

TEST(FitsCards, GoldenValuesOfTheEdgeCases) {
  const std::string dir = SaveFolder("fits_golden");
  const FitsContent fits = CardsOf(
      dir,
      [](TFitsFile &w) {
        w.AcquisitionMode = 2;
        w.TriggerMode = 0;
        w.ReadMode = 2;
        // Above 32767, so it would turn negative if kept as a signed 16-bit number.
        w.SerialNumber = 40000;
        w.CountConvert = 40000;
        // Above 65535, so 16 bits of either kind would cut it.
        w.NumberAccumulations = 70000;
        w.SystemType = 5;
        w.GateWidth = 1.5e6f;
        // A negative delay is expected in the header as 0.
        w.GateDelay = -3.0f;
        std::strcpy(w.HeadModel, "DU897_BV");
        w.OutputAmplifier = 0;
        w.CalibrationCoefficients[0] = 0.0f;
        w.CalibrationCoefficients[1] = 1.0f;
        w.CalibrationCoefficients[2] = 0.125f;
        w.CalibrationCoefficients[3] = 1e-10f;
        w.SoftwareVersion[0] = 2;
        w.SoftwareVersion[1] = 104;
        w.SoftwareVersion[2] = 30000;
        w.SoftwareVersion[3] = 7;
        w.TimeStamp = 1614953220;
        // Tracks are keyed from 1, and RNDTRK_0 lists the bottom and top row of each: {3, 20, 60,
        // 10} becomes 10,20@. RNDTRK_S and RNDTRK_E take the first track's columns, 3 and 60.
        w.RandomTracks[1] = {3, 20, 60, 10};
        w.RandomTracks[2] = {1, 40, 64, 30};
        w.RandomTracks[3] = {1, 60, 64, 50};
        // The text is cut into cards of 68 characters: 150 gives 68, 68 and 14, with the fourth
        // empty. The tab at 3 and the byte outside ASCII at 70 turn into blanks, and 70 is the
        // third character of the second card.
        std::string text(150, 'u');
        text[3] = '\t';
        text[70] = static_cast<char>(0xE9);
        // One byte more than the text, so that the closing zero is copied too.
        std::memcpy(w.UserText, text.c_str(), text.size() + 1);
        w.ImageRect = {1, 256, 1024, 1};
        w.SubImageRect = {5, 200, 1000, 3};
      },
      2);
  ASSERT_TRUE(fits.opened);
  EXPECT_EQ(fits.Value("SERNO"), "40000") << "the full value, not its low 16 bits";
  EXPECT_EQ(fits.Value("CNTCVT"), "40000");
  EXPECT_EQ(fits.Value("NUMACC"), "70000");
  EXPECT_EQ(fits.Value("GATEWID"), "1500000");
  EXPECT_EQ(fits.Value("GATEDLY"), "0");
  EXPECT_EQ(fits.Value("OUTPTAMP"), "Electron Multiplying");
  EXPECT_EQ(fits.Value("CALIB"), "0.,1.,0.125,1.e-10");
  EXPECT_EQ(fits.Value("DLLVER"), "2.104.30000.7");
  // The order in the card is left, right, top, bottom, while the rectangle above is filled as
  // left, top, right, bottom.
  EXPECT_EQ(fits.Value("IMGRECT"), "1, 1024, 256, 1");
  EXPECT_EQ(fits.Value("ACQMODE"), "Accumulate");
  EXPECT_EQ(fits.Value("READMODE"), "Multi-Track (User defined)");
  EXPECT_EQ(fits.Value("RNDTRK_0"), "10,20@30,40@50,60@");
  for (int i = 1; i < 10; ++i) EXPECT_EQ(fits.Value("RNDTRK_" + std::to_string(i)), "") << i;
  EXPECT_EQ(fits.Value("RNDTRK_S"), "3");
  EXPECT_EQ(fits.Value("RNDTRK_E"), "60");
  EXPECT_EQ(fits.Value("USERTXT1"), "uuu " + std::string(64, 'u'));
  EXPECT_EQ(fits.Value("USERTXT2"), "uu u" + std::string(64, 'u'));
  EXPECT_EQ(fits.Value("USERTXT3"), std::string(14, 'u'));
  EXPECT_EQ(fits.Value("USERTXT4"), "");
  EXPECT_EQ(fits.Record("DATE"), "DATE    = '2021-03-05T14:07:00' / file creation date (YYYY-MM-DDThh:mm:ss)");
  EXPECT_EQ(fits.Record("FRAME"), "FRAME   = '2021-03-05T14:07:00.000' / Start of Frame Exposure");
  EXPECT_EQ(fits.Value("DATATYPE"), "Not available");
  EXPECT_EQ(fits.Count("ACT"), 1u);
  // Written twice: every card once.
  for (const char *key : {"HEAD", "SERNO", "DATE", "FRAME", "USERTXT1", "RNDTRK_0", "PREAMPGAINTEXT"})
    EXPECT_EQ(fits.Count(key), 1u) << key;
}

TEST(FitsCards, OutputAmplifierNamesByHeadModel) {
  struct Case {
    const char *head;
    int32_t amplifier;
    const char *name;
  };
  // The same amplifier number has different names on different heads, and a number outside the
  // known ones gives a fallback text.
  const Case cases[] = {{"DU888", 0, "Electron Multiplying"}, {"DU888", 1, "Conventional"},
                        {"DU918", 0, "Conventional"},         {"DU319x", 0, "Electron Multiplying"},
                        {"XL23", 0, "High Sensitivity"},      {"DU9378", 1, "High Capacity"},
                        {"DU9", 2, "Not available"}};
  for (const Case &c : cases) EXPECT_STREQ(FitsOutputAmplifierName(c.head, c.amplifier), c.name) << c.head;
}

TEST(FitsCards, GateRecordGroupReplacesTheGatedCardsAndSurvivesAnEarlierFailure) {
  const std::string dir = SaveFolder("fits_ddg");
  const FitsContent fits = CardsOf(dir, [](TFitsFile &w) {
    w.SystemType = 5;
    // Differs from the gate record's width, so the value read back tells which of the two was
    // written.
    w.GateWidth = 10.0f;
    w.GateRecord.Valid = 1;
    w.GateRecord.GateWidth = 123456789012ull;
    w.GateRecord.McpGain = 4000000000u;
    // Larger than a signed 64-bit number can hold (about 9.2e18) but within the unsigned range, so
    // the card has to be written as unsigned.
    w.GateRecord.OutputDelay[2] = 18000000000000000000ull;
    w.GateRecord.GateDelayStepCoeff1 = 0.1;
  });
  EXPECT_EQ(fits.Value("GATEWID"), "123456789012");
  EXPECT_EQ(fits.Count("GATEWID"), 1u);
  EXPECT_EQ(fits.Value("MCPGAIN"), "4000000000");
  EXPECT_EQ(fits.Value("DDGCDLY"), "18000000000000000000");
  EXPECT_EQ(fits.Value("STPCOEF1"), "0.1");
  EXPECT_EQ(fits.Value("DDGAON"), "0");
}

TEST(FitsCards, NumbersKeepTheirPointUnderADecimalCommaLocale) {
  locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (!comma) GTEST_SKIP() << "no decimal-comma locale on this machine";
  const std::string dir = SaveFolder("fits_locale");
  // Switches this thread only, and the former locale is kept so it can be put back.
  const locale_t before = uselocale(comma);
  const FitsContent fits = CardsOf(dir, [](TFitsFile &w) {
    w.ExposureTime = 0.125f;
    w.PixelReadoutTime = 1e-5f;
    w.GateRecord.Valid = 1;
    w.GateRecord.GateDelayStepCoeff2 = 2.5e-12;
    w.CalibrationCoefficients[2] = 0.5f;
  });
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Checked after the file has been written, which shows that the writer left or restored the
  // thread's locale.
  EXPECT_STREQ(probe, "1,5") << "the test thread keeps its own locale";
  // The thread has to leave the locale before it is freed, since a locale in use must not be
  // freed.
  uselocale(before);
  freelocale(comma);
  EXPECT_EQ(fits.Value("EXPOSURE"), "0.125");
  EXPECT_EQ(fits.Value("READTIME"), "1.0E-05");
  EXPECT_EQ(fits.Value("STPCOEF2"), "2.5E-12");
  EXPECT_EQ(fits.Value("CALIB"), "0.,1.,0.5,0.");
}

TEST(FitsCards, GcvtFormKeepsThePoint) {
  // Seven significant digits are allowed and six are needed; the point stays although nothing
  // follows it.
  EXPECT_EQ(GcvtText(-314150.0, 7), "-314150.");
  EXPECT_EQ(GcvtText(-3.1415, 7), "-3.1415");
  EXPECT_EQ(GcvtText(0.0, 5), "0.");
  // Nine digits before the point don't fit into five significant ones, so the value is rounded and
  // gets an exponent.
  EXPECT_EQ(GcvtText(123456789.0, 5), "1.2346e+08");
  EXPECT_EQ(GcvtText(1e10, 5), "1.e+10");
  // Small values down to this size keep the plain form without an exponent.
  EXPECT_EQ(GcvtText(0.00012, 5), "0.00012");
}

}  // namespace
}  // namespace qpcam
