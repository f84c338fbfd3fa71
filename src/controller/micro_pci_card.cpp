// Micro: the PCI controller card's bring-up (open and configure once), its program and FPGA image,
// the DMA page tables of its two image buffers, and the controller's answers to the PCI transport.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <istream>
#include <vector>

#include "controller/micro.h"
#include "core/config_file.h"
#include "core/log.h"
#include "platform/clock.h"
#include "transport/device.h"
#include "transport/device_pci.h"
#include "transport/pci_ioctl.h"

namespace qpcam {

namespace {

// Opens and configures the PCI card, sends it its program and FPGA image, and tells it which
// memory pages make up the two image buffers. The loaders read a file, check the sizes it gives
// against its real length and pass the bytes to the card through SendCommand. LoadCodeFile relies
// on LoadCOFFImage, which leaves the parsed headers in programImage, and then sends the text
// section before the data section. In the other direction, the installed callbacks let the
// transport layer read and set controller state without calling Micro's methods directly.
constexpr uint32_t kOpProgramData = 6;
constexpr uint32_t kOpControllerFpga = 26;
constexpr uint32_t kOpPageTable = 35;
// A section is taken only when its flag bit is set and its name matches as well.
constexpr uint32_t kTextFlag = 0x20;
constexpr uint32_t kDataFlag = 0x40;
// The file header and the optional header are read together as 48 bytes, so the section headers
// are expected from byte 48 on.
constexpr size_t kFileHeaderBytes = 20;
constexpr size_t kOptionalHeaderBytes = 28;
constexpr size_t kSectionHeaderBytes = 40;
// An FPGA image is a few megabytes; a larger file is not one.
constexpr uint64_t kMaxFpgaImageBytes = 64ull << 20;
// A Tuma head's FPGA starts this long after the controller's image is loaded.
constexpr uint32_t kFpgaStartMs = 4000;
constexpr uint32_t kPageBytes = pci::kDmaPageBytes;

// Program files store their numbers with the high byte first: bytes 01 02 give 0x0102. Building
// the value by shifts gives the same result on any host.
uint16_t Big16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Big32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
// For the locked chunk's address and length, which come with the low byte first.
uint32_t Little32(const uint8_t *p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// A short read fails. A complete one passes even with the end-of-file flag set, and a count of 0
// succeeds on a good stream.
bool ReadBytes(std::istream &in, uint8_t *bytes, size_t count) {
  in.read(reinterpret_cast<char *>(bytes), static_cast<std::streamsize>(count));
  return in.good() || (in.eof() && static_cast<size_t>(in.gcount()) == count);
}

// The stream's size in bytes (0 when it cannot be told); the position is put back.
uint64_t StreamSize(std::istream &in) {
  // On a stream still in a failed state tellg returns -1 and the size would come out as 0, so
  // earlier errors are cleared first.
  in.clear();
  const std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// "text" or "data" within the section header, from its name on (the name need not end in a zero).
bool HeaderNames(const uint8_t *header, const char *word) {
  // The search stops at the first zero byte or at the end of the 40-byte header, so a name without
  // a terminator cannot lead it past the buffer.
  const size_t length = strnlen(reinterpret_cast<const char *>(header), kSectionHeaderBytes);
  const std::string text(reinterpret_cast<const char *>(header), length);
  return text.find(word) != std::string::npos;
}

// The caller must supply a whole 40-byte header: the name fills bytes 0 to 7 and the flags end at
// byte 39.
MicroCoffSection ReadSection(const uint8_t *h) {
  MicroCoffSection s;
  s.physicalAddress = Big32(h + 8);
  s.virtualAddress = Big32(h + 12);
  s.size = Big32(h + 16);
  s.rawDataOffset = Big32(h + 20);
  s.relocationOffset = Big32(h + 24);
  s.lineNumberOffset = Big32(h + 28);
  s.relocationCount = Big16(h + 32);
  s.lineNumberCount = Big16(h + 34);
  s.flags = Big32(h + 36);
  return s;
}

// A section's raw data, which must lie inside the file.
bool ReadRawData(std::istream &in, const MicroCoffSection &section, uint64_t fileSize, std::vector<uint8_t> &out) {
  // Added in 64 bits: an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to 0x10 in 32 bits
  // and pass the check.
  if (uint64_t{section.rawDataOffset} + section.size > fileSize) return false;
  // A failure flag left by an earlier read would make the seek fail.
  in.clear();
  in.seekg(section.rawDataOffset);
  out.assign(section.size, 0);
  return !in.fail() && ReadBytes(in, out.data(), out.size());
}

std::atomic<bool> g_seamsInstalled{false};

}  // namespace

void InstallPciControllerSeams() {
  // The atomic exchange lets only the first caller install the callbacks; later calls leave them
  // as they are.
  if (g_seamsInstalled.exchange(true)) return;
  DeviceControllerSeams &seams = ControllerSeams();
  seams.pciCardOpened = [](Micro *controller, const PciCardFlags &flags) {
    if (!controller) return;
    // Follows the card in both directions, whereas the card and board flags below are only ever
    // raised here, never lowered.
    controller->fpgaHead = flags.fpgaHead ? 1 : 0;
    if (flags.oldCard) controller->legacyCard = 1;
    // Board type 2 raises both flags, type 1 only the first.
    if (flags.boardType == 1 || flags.boardType == 2) controller->pciBoardType1 = 1;
    if (flags.boardType == 2) controller->pciBoardType2 = 1;
  };
  seams.legacyFirmware = [](Micro *controller) { return controller && controller->legacyFirmware != 0; };
  seams.i2cWrite = [](Micro *controller, uint8_t device, uint8_t reg, uint8_t value) {
    return controller ? controller->I2CWrite(device, reg, value) : RC_DEVICE_NOT_OPEN;
  };
  seams.metadataOn = [](Micro *controller) { return controller && controller->metadataState.load() != 0; };
  seams.restartTransfer = [](Micro *controller) {
    if (controller) controller->RestartAcquisitionTransfer();
  };
  // Answers false when either pointer is null or the check is switched off, and then leaves the
  // threshold unwritten.
  seams.saturationThreshold = [](Micro *controller, double *threshold) {
    return controller && threshold && controller->SaturationThreshold(*threshold);
  };
  seams.setSaturated = [](Micro *controller, uint8_t flag) {
    if (controller) controller->saturated = flag;
  };
}

// The offset counts only while its switch is on and the read-out selector is 4: a level of 60000
// with an offset of 500 then gives 60500, otherwise 60000.
bool Micro::SaturationThreshold(double &threshold) const {
  if (!saturationCheck.load()) return false;
  threshold = static_cast<double>(saturationLevel.load());
  if (saturationOffsetSwitch.load() != 0 && saturationReadoutSelector.load() == 4)
    threshold += static_cast<double>(saturationLevelOffset.load());
  return true;
}

uint32_t Micro::InitialiseDevice(uint32_t flags) {
  if (!device_) return RC_DEVICE_NOT_OPEN;
  uint32_t status = RC_SUCCESS;
  // Opening is skipped in demo mode and on a card already set up, so repeated calls do not
  // configure it twice.
  if (!demoMode && !cardInitialised) {
    status = device_->PrepareCard();
    if (status == RC_SUCCESS) status = device_->OpenAndConfigure(static_cast<uint8_t>(flags & 0xFF));
    // The flag is raised only after both steps succeed, so a failed opening is tried again on the
    // next call.
    if (status == RC_SUCCESS && pciDevice_) {
      std::copy(pciDevice_->cardLocation(), pciDevice_->cardLocation() + 4, cardResources);
      cardInitialised = 1;
    }
  }
  // These steps run on every call that has a device, whatever the opening gave; the status
  // returned is still the opening's.
  DeviceClosedFlag(static_cast<uint32_t>(cameraIndex)) = 0;
  device_->InitialiseCard();
  ReadDriverParameters();
  return status;
}

uint32_t Micro::LoadCOFFImage(std::istream &stream) {
  uint8_t header[kFileHeaderBytes + kOptionalHeaderBytes];
  if (!ReadBytes(stream, header, sizeof header)) return RC_LOAD_ERROR;
  // Filled locally and stored only at the end, so a truncated file leaves the previous
  // programImage untouched.
  MicroProgramImage image;
  image.magic = Big16(header);
  image.sectionCount = Big16(header + 2);
  image.timeStamp = Big32(header + 4);
  image.symbolTableOffset = Big32(header + 8);
  image.symbolCount = Big32(header + 12);
  image.optionalHeaderSize = Big16(header + 16);
  image.fileFlags = Big16(header + 18);
  const uint8_t *optional = header + kFileHeaderBytes;
  image.optionalMagic = Big16(optional);
  image.versionStamp = Big16(optional + 2);
  image.textSize = Big32(optional + 4);
  image.dataSize = Big32(optional + 8);
  image.bssSize = Big32(optional + 12);
  image.entryPoint = Big32(optional + 16);
  image.textStart = Big32(optional + 20);
  image.dataStart = Big32(optional + 24);
  // Sections that match neither test are skipped. When several match the same one, the last in the
  // file wins.
  for (uint16_t i = 0; i < image.sectionCount; ++i) {
    uint8_t section[kSectionHeaderBytes];
    if (!ReadBytes(stream, section, sizeof section)) return RC_LOAD_ERROR;
    const uint32_t sectionFlags = Big32(section + 36);
    if ((sectionFlags & kTextFlag) && HeaderNames(section, "text")) {
      image.text = ReadSection(section);
    } else if ((sectionFlags & kDataFlag) && HeaderNames(section, "data")) {
      image.data = ReadSection(section);
    }
  }
  programImage = image;
  return RC_SUCCESS;
}

uint32_t Micro::LoadCodeFile(const char *path) {
  TConfigFile file(path, iniPath.c_str(), OwnModule());
  std::istream *in = file.OpenLocal();
  if (!in || !*in) {
    LOG_ERROR("Micro::LoadCodeFile - %s cannot be opened", path ? path : "(null)");
    return RC_LOAD_ERROR;
  }
  if (LoadCOFFImage(*in) != RC_SUCCESS) return RC_LOAD_ERROR;
  // The sections' sizes come from the file: they are taken only as far as the file holds them.
  const uint64_t size = StreamSize(*in);
  std::vector<uint8_t> text;
  // An empty text section passes and gives an empty buffer; one reaching past the end of the file
  // is refused before anything is sent.
  if (!ReadRawData(*in, programImage.text, size, text)) {
    LOG_ERROR("Micro::LoadCodeFile - the text section of %s lies outside the file", path);
    return RC_LOAD_ERROR;
  }
  MicroReply reply;
  // The exchange reverses the bytes of each text word in place, so the buffer no longer matches
  // the file afterwards. Data sections go out under another opcode and are not reversed.
  uint32_t status = SendCommand(MicroCommand{kOpLoadProgramText, programImage.text.size,
                                             programImage.text.physicalAddress, programImage.entryPoint},
                                reply, text.data(), text.size());
  // The data section follows only once the card has accepted the text; a program without one is
  // complete at this point.
  if (status == RC_SUCCESS && programImage.data.size >= 1) {
    std::vector<uint8_t> data;
    if (!ReadRawData(*in, programImage.data, size, data)) {
      LOG_ERROR("Micro::LoadCodeFile - the data section of %s lies outside the file", path);
      return RC_LOAD_ERROR;
    }
    status = SendCommand(MicroCommand{kOpProgramData, programImage.data.size, programImage.data.physicalAddress, 0},
                         reply, data.data(), data.size());
  }
  return status;
}

uint32_t Micro::LoadControllerFPGA(const char *path) {
  if (!device_) return RC_DEVICE_NOT_OPEN;
  TConfigFile file(path, iniPath.c_str(), OwnModule());
  std::istream *in = file.OpenLocal();
  if (!in || !*in) {
    LOG_ERROR("Micro::LoadControllerFPGA - %s cannot be opened", path ? path : "(null)");
    return RC_FPGA_FILE_ERROR;
  }
  const uint64_t size = StreamSize(*in);
  // Checked before the buffer is allocated, since the file's length decides the allocation.
  if (size > kMaxFpgaImageBytes) {
    LOG_ERROR("Micro::LoadControllerFPGA - %s is no image (%llu bytes)", path, static_cast<unsigned long long>(size));
    return RC_FPGA_FILE_ERROR;
  }
  // Rounded up to whole 32-bit words: 10 bytes become 12, and the zeroed buffer supplies the
  // padding.
  const uint32_t length = static_cast<uint32_t>((size + 3) & ~uint64_t{3});
  std::vector<uint8_t> image(length, 0);
  in->clear();
  in->seekg(0);
  if (size > 0 && !ReadBytes(*in, image.data(), size_t(size))) return RC_FPGA_FILE_ERROR;

  // Comes after every check that can return early, so each path that stops transfers also reaches
  // the call that starts them again.
  device_->DisableTransfer();
  MicroReply reply;
  uint32_t status = SendCommand(MicroCommand{kOpControllerFpga, length, 0, 0}, reply, image.data(), image.size());
  // The exchange can succeed while the first result word still reports a rejected image, so both
  // are checked.
  if (status == RC_SUCCESS && reply.value1 != 0) {
    LOG_ERROR("Micro::LoadControllerFPGA - the card rejected %s (%u)", path, reply.value1);
    status = RC_FPGA_PROGRAMMING_ERROR;
  }
  // The wait precedes EnableTransfer, so transfers do not resume while the head's FPGA is still
  // starting.
  if (fpgaHead && !demoMode) platform::Clock().SleepMilliseconds(kFpgaStartMs);
  device_->EnableTransfer();
  return status;
}

uint32_t Micro::SetupDMAPageTable(uint32_t width, uint32_t height) {
  if (demoMode || isUSB) return RC_SUCCESS;  // no card
  if (!device_) return RC_DEVICE_NOT_OPEN;
  // Counted at 4 bytes per pixel whatever the acquisition's real pixel size: 1024 x 1024 gives
  // 4194304 bytes.
  const uint64_t bytes = uint64_t{width} * height * 4;
  if (bytes == 0 || bytes > UINT32_MAX) {
    LOG_ERROR("Micro::SetupDMAPageTable - no page table for a %u x %u image", width, height);
    return RC_CONTROLLER_SETUP_ERROR;
  }
  // Rounds up, so an image one byte longer than two pages takes three.
  const uint32_t pages = static_cast<uint32_t>((bytes + kPageBytes - 1) / kPageBytes);
  std::vector<uint32_t> table;
  // The first failure ends the loop, so the card may already hold the table of buffer 0 when
  // buffer 1 fails.
  for (uint32_t buffer = 0; buffer < 2; ++buffer) {
    // Zeroed first: if the lock fills nothing in, the length reads 0 and the size check below
    // rejects it.
    std::array<uint8_t, 8> chunk{};
    device_->LockImageBuffer(buffer, static_cast<uint32_t>(bytes), pages, chunk);
    const uint32_t address = Little32(chunk.data());
    const uint32_t length = Little32(chunk.data() + 4);
    // One entry per page of the chunk: entries stepping by an image row would point past the chunk
    // for wide images and miss part of it for narrow ones.
    if (length < bytes || uint64_t{address} + bytes > uint64_t{UINT32_MAX} + 1) {
      LOG_ERROR("Micro::SetupDMAPageTable - buffer %u: the locked chunk (%u bytes) does not hold the image (%llu)",
                buffer, length, static_cast<unsigned long long>(bytes));
      return RC_CONTROLLER_SETUP_ERROR;
    }
    // Each page takes two words, its address and then its length.
    table.assign(size_t{pages} * 2, 0);
    for (uint32_t k = 0; k < pages; ++k) {
      const uint64_t offset = uint64_t{k} * kPageBytes;
      // The cast loses nothing, because the check above keeps the end of the image within the
      // first 4 GiB.
      table[2 * k] = static_cast<uint32_t>(address + offset);
      // Full pages except possibly the last: an image of two pages plus 100 bytes ends with an
      // entry of 100.
      table[2 * k + 1] = static_cast<uint32_t>(std::min<uint64_t>(kPageBytes, bytes - offset));
    }
    MicroReply reply;
    // The block length is 8 bytes per page, the same as the table's size in bytes, and the second
    // parameter tells the card which buffer it describes.
    const uint32_t status = SendCommand(MicroCommand{kOpPageTable, pages * 8, buffer, 0}, reply,
                                        reinterpret_cast<uint8_t *>(table.data()), table.size() * sizeof(uint32_t));
    if (status != RC_SUCCESS) return status;
    if (reply.value1 != 0) {
      LOG_ERROR("Micro::SetupDMAPageTable - the card rejected the page table of buffer %u", buffer);
      return RC_CONTROLLER_SETUP_ERROR;
    }
  }
  return RC_SUCCESS;
}

}  // namespace qpcam
