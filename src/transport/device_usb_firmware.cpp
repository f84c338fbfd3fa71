// DeviceUSB: controller firmware loading, FPGA programming and the FPGA's data port.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "core/config_file.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"
#include "transport/firmware_image.h"

namespace qpcam {

namespace {

// Downloads controller firmware, rewrites the FPGA's image and moves data through the FPGA's port
// in small pieces. LoadFile finds the source and passes the stream to LoadFx3 or LoadFx2 by
// product, and both finish by waiting for the camera count to return to the value noted before the
// download. SetRequest and VendorRequest go together under requestLock_, which also covers the
// shared staging_ buffer. The sleeps fall outside that lock, so other threads can send requests
// meanwhile.
constexpr uint32_t kOk = RC_SUCCESS;
// The first address that needs the two-stage download: a record at 0x2000 still counts as low, one
// at 0x2001 as high.
constexpr uint16_t kSecondStageAddress = 0x2001;
constexpr uint32_t kFpgaImageLimit = 10485760;
constexpr uint32_t kFpgaPiece = 32768;
constexpr uint32_t kPortPiece = 48;
constexpr uint32_t kPortFileLimit = 65536;
constexpr uint8_t kFpgaDevice = 0x70;

// Turns line breaks into blanks so that a file name cannot split a log entry over several lines.
std::string Printable(const char *text) {
  std::string s = text ? text : "NULL";
  for (char &c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

// Sends one half of the image per call: high selects the records from kSecondStageAddress up,
// otherwise those below it. A record is judged by its start address alone and is never split.
bool DeviceUSB::SendFx2Records(const std::vector<FirmwareRecord> &records, bool high, uint8_t request) {
  for (const FirmwareRecord &r : records) {
    // The first record that is not data ends the download, so data behind it is not sent.
    if (r.type != 0) break;
    if ((r.address >= kSecondStageAddress) != high) continue;
    // Intel HEX gives a record's length in one byte, so 255 is the most it can carry.
    uint8_t data[255];
    // A record of no data (":00aaaa00") has no bytes to copy, and its vector may have no storage.
    if (!r.data.empty()) std::memcpy(data, r.data.data(), r.data.size());
    std::lock_guard<TCriticalSection> lock(requestLock_);
    SetRequest(0, request, r.address, 0);
    if (!VendorRequest(static_cast<uint32_t>(r.data.size()), nullptr, data)) return false;
  }
  return true;
}

// Returns 0 on success, 1 for text that does not parse, 2 for a failed reset call, 3 or 4 for a
// failed low or high download, 5 or 6 when the loader gives no answer or answers 0, and 7 when the
// camera count does not recover.
int DeviceUSB::LoadFx2(std::istream &in) {
  std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<FirmwareRecord> records;
  if (ParseIntelHex(text, records) != 0) return 1;
  const uint32_t noted = CameraCount();
  bool twoStage = false;
  for (const FirmwareRecord &r : records) {
    if (r.type == 0 && r.address >= kSecondStageAddress) twoStage = true;
  }
  // High records are sent with request 163 while the built-in loader runs, so they must go first:
  // the low records are then written to the address range the loader itself was sent to.
  if (twoStage) {
    if (ResetFX2(1) != kOk) return 2;
    if (!SendFx2Records(BuiltInFx2Loader(), false, 160)) return 3;
    if (ResetFX2(0) != kOk) return 2;
    platform::Clock().SleepMilliseconds(100);
    uint8_t answer = 0;
    {
      std::lock_guard<TCriticalSection> lock(requestLock_);
      SetRequest(1, 172, 0, 0);
      if (!VendorRequest(1, nullptr, &answer)) return 5;
    }
    if (answer == 0) return 6;
    if (!SendFx2Records(records, true, 163)) return 4;
  }
  if (ResetFX2(1) != kOk) return 2;
  if (!SendFx2Records(records, false, 160)) return 3;
  if (ResetFX2(0) != kOk) return 2;
  platform::Clock().SleepMilliseconds(1000);
  // Up to 501 checks 10 ms apart, so about five seconds on top of the first one. That first sleep
  // gives the device time to drop off the bus; without it the old count could pass for a completed
  // restart.
  for (int i = 0; i < 501; ++i) {
    if (CameraCount() == noted) return 0;
    platform::Clock().SleepMilliseconds(10);
  }
  return 7;
}

int DeviceUSB::LoadFx3(std::istream &in) {
  const uint32_t noted = CameraCount();
  std::vector<Fx3Section> sections;
  uint32_t entry = 0;
  if (ReadFx3Image(in, sections, &entry) != 0) return 9;
  for (const Fx3Section &s : sections) {
    // A section of 10000 bytes goes out as 4096, 4096 and 1808. The lock is taken for each piece,
    // because staging_ must stay untouched from the copy until the transfer is done.
    for (size_t done = 0; done < s.data.size(); done += 4096) {
      uint32_t piece = static_cast<uint32_t>(std::min<size_t>(4096, s.data.size() - done));
      uint32_t address = s.address + static_cast<uint32_t>(done);
      std::lock_guard<TCriticalSection> lock(requestLock_);
      std::memcpy(staging_.data(), s.data.data() + done, piece);
      // The 32-bit address travels in two 16-bit fields, low half first: 0x40012345 becomes 0x2345
      // and 0x4001.
      SetRequest(0, 160, static_cast<uint16_t>(address & 0xFFFF), static_cast<uint16_t>(address >> 16));
      if (!VendorRequest(piece, nullptr, staging_.data())) return 3;
    }
  }
  {
    std::lock_guard<TCriticalSection> lock(requestLock_);
    // A request without data, carrying the entry address, starts the downloaded image.
    SetRequest(0, 160, static_cast<uint16_t>(entry & 0xFFFF), static_cast<uint16_t>(entry >> 16));
    VendorRequest(0, nullptr, nullptr);  // the device jumps away and may not answer
  }
  platform::Clock().SleepMilliseconds(1000);
  for (int i = 0; i < 21; ++i) {
    if (CameraCount() == noted) return 0;
    platform::Clock().SleepMilliseconds(250);
  }
  return 10;
}

uint32_t DeviceUSB::LoadFile(const char *path, uint32_t) {
  // The interface carries no alternate folder (its second argument is a number): the file is
  // looked for as named, then in the configuration archive.
  LOG_DEBUG("Params: filename[ %s ] AlternatePath[ %s ]", Printable(path).c_str(), "NULL");
  // While a hold exists, HasSsResetOccurred returns early, so the restart is not reported as a
  // lost link. It must outlive the wait for the device inside the loaders.
  const RestartHold hold(this);
  uint16_t vendor = 0, product = 0, release = 0;
  GetDeviceDetails(&vendor, &product, &release, nullptr);
  LOG_DEBUG("VendId[ %u ] ProdId[ %u ] FWVer[ %u ]", vendor, product, release);
  if (!IsFX3ProductID(product) && release >= 3 && release < 32768) {
    LOG_DEBUG("Stopping Polling for firmware");
    uint8_t zero = 0;
    NivraVendorRequest(204, 0, 0, 1, 0, &zero);
  }
  if (!path) return 8;
  std::unique_ptr<std::istream> in;
  TSystemSwitches switches;
  switches.iniPath = iniPath_.c_str();
  if (!iniPath_.empty()) ReadSystemSwitches(switches);
  // The disk is tried only when the switch is set; a file that does not open there still falls
  // through to the archive.
  if (switches.TryDir) {
    auto file = std::make_unique<std::ifstream>(platform::FindFileNoCase(path), std::ios::binary);
    if (file->is_open()) in = std::move(file);
  }
  if (!in) in = OpenEmbeddedArchiveFile("ConfigFiles", path, OwnModule());
  int result;
  if (!in) {
    result = 8;
  } else if (IsFX3ProductID(product)) {
    result = LoadFx3(*in);
  } else {
    result = LoadFx2(*in);
  }
  LOG_DEBUG("Result: i_ret[ %d ]", result);
  return static_cast<uint32_t>(result);
}

uint32_t DeviceUSB::ProgramFPGA(const char *image) {
  return static_cast<uint32_t>(ProgramFPGA(image, nullptr, nullptr));
}

// Each stage reports its own percentage, which starts afresh. Once sending is reached, a failure
// still runs the closing request and the pin check before the result is returned.
int32_t DeviceUSB::ProgramFPGA(const char *image, FpgaProgress progress, void *context) {
  auto report = [&](int32_t percent, const char *text) {
    if (progress) progress(context, percent, text);
  };
  if (!image || !platform::FileExists(image)) return kFpgaFileMissing;
  uint32_t byte = 0;
  StopBandwidthCount(&byte);
  const int eraseSeconds = byte == 22 ? 120 : 10;
  std::ifstream file(platform::ToDiskPath(image), std::ios::binary);
  if (!file.is_open()) return kFpgaFileUnreadable;
  std::vector<uint8_t> data(kFpgaImageLimit);
  file.read(reinterpret_cast<char *>(data.data()), kFpgaImageLimit);
  data.resize(static_cast<size_t>(file.gcount()));
  // A file shorter than the limit sets eofbit and failbit, which is normal here; only badbit means
  // a read error, and gcount gives the real size.
  if (file.bad()) return kFpgaFileUnreadable;
  if (data.empty()) return kFpgaFileEmpty;

  bool erased = false;
  for (int round = 0; round < (dualErase_ ? 2 : 1); ++round) {
    {
      std::lock_guard<TCriticalSection> lock(requestLock_);
      SetRequest(0, 192, 0, 0);
      erased = VendorRequest(0, nullptr, nullptr);
    }
    for (int step = 0; step < eraseSeconds; ++step) {
      platform::Clock().SleepMilliseconds(1000);
      // With 120 steps the first report is 0 and the 60th is 50; with 10 steps each adds 10.
      report(static_cast<int32_t>((step + 1) * 100 / eraseSeconds), "Erasing FPGA ...");
    }
  }
  bool prepared = false;
  for (int i = 0; i < 2; ++i) {
    std::lock_guard<TCriticalSection> lock(requestLock_);
    SetRequest(0, 178, 0, 0);
    bool ok = VendorRequest(0, nullptr, nullptr);
    // The request goes out twice, but the first answer alone decides whether data is sent.
    if (i == 0) prepared = ok;
  }
  platform::Clock().SleepMilliseconds(1000);
  bool sent = erased && prepared;
  if (sent) {
    for (size_t done = 0; done < data.size();) {
      uint32_t piece = static_cast<uint32_t>(std::min<size_t>(kFpgaPiece, data.size() - done));
      if (!BulkTransferOut(data.data() + done, piece)) {
        sent = false;
        break;
      }
      done += piece;
      // For 100000 bytes the reports are 32, 65, 98 and 100. At the image limit done * 100 stays
      // below 2^32, so it fits even a 32-bit size_t.
      report(static_cast<int32_t>(done * 100 / data.size()), "Programming FPGA ...");
    }
  }
  {
    std::lock_guard<TCriticalSection> lock(requestLock_);
    SetRequest(0, 179, 0, 0);
    VendorRequest(0, nullptr, nullptr);
  }
  for (int i = 1; i <= 10; ++i) {
    platform::Clock().SleepMilliseconds(500);
    report(i * 10, "Booting EEPROM ...");
  }
  bool pin = false;
  // The second round runs only if the first did not read 1. The rounds report 5 to 50 and 55 to
  // 100, so an early success stops at 50.
  for (int round = 0; round < 2 && !pin; ++round) {
    uint8_t value = 0;
    {
      std::lock_guard<TCriticalSection> lock(requestLock_);
      SetRequest(1, 185, 0, 0);
      pin = VendorRequest(1, nullptr, &value) && value == 1;
    }
    for (int i = 1; i <= 10; ++i) {
      platform::Clock().SleepMilliseconds(100);
      report(round * 50 + i * 5, "Checking Configuration Pin ...");
    }
  }
  {
    std::lock_guard<TCriticalSection> lock(requestLock_);
    request_.request = 176;
    request_.index = 0x70;
  }
  report(0, "");
  // A failed transfer takes precedence over whatever the pin reads.
  if (!sent) return kFpgaTransferFailed;
  return pin ? kFpgaProgrammed : kFpgaPinNotSet;
}

uint32_t DeviceUSB::WriteBytesToI2C(const uint8_t *source, uint32_t length) {
  if (!source || length == 0) return kOk;
  // Held over the whole loop, so that no other holder's request comes between a rewind and its
  // piece.
  std::lock_guard<TCriticalSection> lock(requestLock_);
  length = std::min<uint32_t>(length, static_cast<uint32_t>(staging_.size()) - 1);
  // Copied first because source may point into staging_, which every piece overwrites.
  std::vector<uint8_t> bytes(source, source + length);
  for (uint32_t done = 0; done < length;) {
    // Rewinds the FPGA's port; a port that was not rewound would take the piece at a wrong place.
    if (const uint32_t rewound = I2CWrite(kFpgaDevice, 27, 0); rewound != kOk) return rewound;
    // 100 bytes go out as 48, 48 and 4, each after its own rewind.
    uint32_t piece = std::min(kPortPiece, length - done);
    std::memcpy(staging_.data(), bytes.data() + done, piece);
    SetRequest(0, 177, 0, kFpgaDevice);
    // The rest of the data would land where this piece belonged.
    if (!VendorRequest(piece, nullptr, staging_.data())) return RC_I2C_TRANSFER_ERROR;
    done += piece;
  }
  return kOk;
}

// A missing or unopenable file counts as nothing to send and gives kOk.
uint32_t DeviceUSB::WriteFileToI2C(const char *file) {
  if (!file || !platform::FileExists(file)) return kOk;
  std::ifstream in(platform::ToDiskPath(file), std::ios::binary);
  if (!in.is_open()) return kOk;
  std::vector<uint8_t> bytes(kPortFileLimit);
  in.read(reinterpret_cast<char *>(bytes.data()), kPortFileLimit);
  WriteBytesToI2C(bytes.data(), static_cast<uint32_t>(in.gcount()));
  return kOk;
}

uint32_t DeviceUSB::ReadBlockFromI2C(uint32_t length, uint8_t *buffer) {
  if (!buffer) return kOk;
  // The buffer needs room for one byte even when length is 0.
  buffer[0] = 0;
  SetFPGARegister35();
  ClearFPGARegister35();
  std::lock_guard<TCriticalSection> lock(requestLock_);
  for (uint32_t done = 0; done < length;) {
    I2CWrite(kFpgaDevice, 27, 0);
    uint32_t piece = std::min(kPortPiece, length - done);
    SetRequest(1, 177, 0, request_.index);
    if (!VendorRequest(piece, nullptr, staging_.data())) return kOk;
    // Copied only after a successful request, so a failed piece leaves its part of the buffer as
    // it was.
    std::memcpy(buffer + done, staging_.data(), piece);
    done += piece;
  }
  return kOk;
}

void DeviceUSB::ClearAcquisitionFIFO() {
  if (!IsFX3Device(CurrentProductID())) NivraVendorRequest(198, 163, 0, 0, 0, nullptr);
  else I2CWrite(kFpgaDevice, 124, 1);
}

// Register 35 is cleared before the other steps and set again last, so the optional FIFO clear and
// the writes of 4 and 5 around request 180 all happen in between.
uint32_t DeviceUSB::ResetFPGAAcquisition(uint32_t clear) {
  ClearFPGARegister35();
  if (clear) ClearAcquisitionFIFO();
  I2CWrite(kFpgaDevice, 128, 4);
  {
    std::lock_guard<TCriticalSection> lock(requestLock_);
    SetRequest(0, 180, 0x80, 0x70);
    VendorRequest(0, nullptr, nullptr);
  }
  I2CWrite(kFpgaDevice, 128, 5);
  SetFPGARegister35();
  return kOk;
}

}  // namespace qpcam
