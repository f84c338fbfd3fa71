// Micro: the acquisition's stores, the device's acquisition record, the DMA block size, and the
// start, restart and abort of an acquisition.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "controller/micro.h"
#include "controller/spooled_stores.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "datapath/camera_data_stores.h"
#include "patterns/acquisition_parameter_set.h"
#include "patterns/acquisition_timings.h"
#include "platform/clock.h"
#include "transport/device.h"
#include "transport/device_pci.h"

namespace qpcam {

namespace {

// Turns the acquisition settings held in Micro into image stores, an eight-word device record and
// a DMA block size, then starts, restarts or aborts the transfer. PrepareAcquisition runs the
// set-up steps in a fixed order and sets acquisitionPrepared. StartAcquisition uses that flag up,
// preparing first when it is clear, and goes through StartExposureSequence, which ends with the
// DMA command. ConfigureReadoutTiming stands apart: it may write totalTransferImages, which
// PrepareAcquisition copies into frameTotal, so it must run before preparation for that copy to be
// current.
constexpr uint8_t kFpga = 112;
constexpr uint8_t kRegSequencerReset = 35;
constexpr uint8_t kRegStart = 26;
constexpr uint8_t kRegBlockSize = 144;
constexpr uint8_t kRegBlockCount = 146;
constexpr uint32_t kOpAcquisitionRecordCommand = 7;
constexpr uint32_t kOpStartDMA = 8;
constexpr uint32_t kOpAbort = 21;
constexpr uint32_t kResetSettleMs = 10;
// 16383 is fourteen one bits, the most the two-register form of the block size can carry: six bits
// beside the flags and eight in the next register.
constexpr uint32_t kFpgaGroupBlockLimit = 16383;
constexpr float kFpgaGroupSecondsPerDMA = 0.01f;
constexpr uint32_t kTransferGranule = 512;

// The reply is dropped and only the status of SendCommand comes back; both senders of kOpAbort
// ignore even that.
uint32_t Send(Micro &m, uint32_t opcode, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
  MicroReply reply;
  return m.SendCommand(MicroCommand{opcode, p1, p2, p3}, reply);
}

// [35, 0] then [35, 1]: the FPGA's acquisition logic starts afresh.
void PulseSequencerReset(Micro &m) {
  const uint8_t low[2] = {kRegSequencerReset, 0};
  const uint8_t high[2] = {kRegSequencerReset, 1};
  m.I2CBurstWrite(kFpga, 2, low);
  m.I2CBurstWrite(kFpga, 2, high);
}

// The named half is sent first and the other second, so half must be 0 or 1: with 1 the command
// carries the addresses of halves 1 and 0. Without a PCI device both go out as 0.
uint32_t StartDMA(Micro &m, uint32_t half) {
  DevicePCI *pci = m.pciDevice();
  const uint32_t first = pci ? pci->dmaAddress(static_cast<int>(half)) : 0;
  const uint32_t second = pci ? pci->dmaAddress(static_cast<int>(1 - half)) : 0;
  return Send(m, kOpStartDMA, first, second, 0);
}

// Accumulations and series length are raised to at least 1, so a zero or negative setting still
// asks for one image. The pointer store is not given the series length.
template <class T>
uint32_t CreatePlainStore(Micro &m, TCameraDataStores &stores, uint32_t pixels, bool pointerStore) {
  const uint32_t accumulations = static_cast<uint32_t>(std::max(1, m.accumulationCount));
  if (pointerStore) return stores.CreateCircularBufferPointerStore<T>(pixels, accumulations, &m);
  return stores.CreateFixedStore<T>(static_cast<uint32_t>(std::max(1, m.seriesLength)), pixels, accumulations, &m);
}

// The creators return 0 for success; any other value becomes the same error code.
uint32_t StoreResult(uint32_t created) { return created == 0 ? RC_SUCCESS : RC_FILE_OR_SETUP_ERROR; }

}  // namespace

// PixelG is used when circularPointerStore is set and PixelK otherwise. File spoolers of the
// previous acquisition are released before the choice of store, so they are gone even when that
// choice ends in an error.
uint32_t Micro::CreateAcquisitionStores(uint32_t pixels) {
  TCameraDataStores *stores = storeManager();
  if (!stores) return RC_FILE_OR_SETUP_ERROR;
  ReleaseFileSpoolers(*this);
  const bool narrow = circularPointerStore != 0;
  if (!spoolEnabled) {
    if (continuousMode > 1) return RC_FILE_OR_SETUP_ERROR;
    const bool pointer = continuousMode == 1;
    return StoreResult(narrow ? CreatePlainStore<PixelG>(*this, *stores, pixels, pointer)
                              : CreatePlainStore<PixelK>(*this, *stores, pixels, pointer));
  }
  // Methods 5, 6 and 7 go to CreateSpooledStores whatever spoolCompress says; another method gets
  // there only with spoolCompress clear.
  const bool fileSpooler = spoolMethod == 5 || spoolMethod == 6 || spoolMethod == 7;
  if (!fileSpooler && spoolCompress) {
    // Kept in memory: only when the series fits what the machine has free.
    const uint64_t perImage = GetAvailablePhysicalMemory() / static_cast<uint64_t>(std::max(1, seriesLength));
    const uint64_t bytes = uint64_t{pixels} * (narrow ? 2 : 4);
    // An exact fit is refused too. With 8,000,000,000 bytes free and 1000 images, perImage is
    // 8,000,000: an image of 2,000,000 pixels fails at 4 bytes a pixel and passes at 2.
    if (perImage <= bytes) {
      LOG_ERROR("Micro::CreateAcquisitionStores - %d images of %u pixels do not fit the free memory", seriesLength,
                pixels);
      return RC_FILE_OR_SETUP_ERROR;
    }
    return StoreResult(narrow ? CreatePlainStore<PixelG>(*this, *stores, pixels, false)
                              : CreatePlainStore<PixelK>(*this, *stores, pixels, false));
  }
  return CreateSpooledStores(*this, pixels);
}

// The words are positional. Word 4 comes from the store manager's ring proxy, which is why
// PrepareAcquisition creates the stores before it calls this.
uint32_t Micro::ConfigureAcquisitionStore() {
  if (!device()) return RC_DEVICE_NOT_OPEN;
  std::array<uint32_t, 8> block = {};
  block[0] = static_cast<uint32_t>(accumulationCount);
  block[1] = static_cast<uint32_t>(seriesLength);
  block[2] = setupAcquisitionMode;
  block[3] = 1;
  block[4] = storeManager() ? storeManager()->GetRingProxy()->GetNumberSlots() : 0;
  block[5] = sixteenBitTransfer;
  block[6] = imagesPerSlot;
  block[7] = static_cast<uint32_t>(prescanCount);
  // Storage mode overrides three of the words set above: the series becomes 1, word 3 becomes 0
  // and the slot count becomes 1. The other five stay as they are.
  if (storageMode) {
    block[1] = 1;
    block[3] = 0;
    block[4] = 1;
  }
  return device()->SetAcquisitionParameters(block);
}

uint32_t Micro::AllocateProcessingBuffers() {
  try {
    // This pair excludes the extra line. It is zeroed only when its size changes; at the same size
    // the old contents stay.
    if (operationMode == 99 && accumulateAsKinetic && processingBuffers[0].size() != pixelsPerImage) {
      processingBuffers[0].assign(pixelsPerImage, 0);
      processingBuffers[1].assign(pixelsPerImage, 0);
    }
    // PrepareAcquisition checks this sum in 64 bits before it calls here, so on that path it
    // cannot wrap.
    const uint32_t m = pixelsPerImage + (extraLineFlag && setupReadMode == 4 ? imageWidth : 0);
    if (flipBufferPixels != m) {
      // Freed first, so that the old and the new buffers are never held together.
      flipBufferPixels = 0;
      std::vector<uint32_t>().swap(flipBuffer32);
      std::vector<uint16_t>().swap(flipBuffer16);
      std::vector<uint32_t>().swap(sourceBuffer32);
      std::vector<uint16_t>().swap(sourceBuffer16);
      flipBuffer32.resize(m);
      flipBuffer16.resize(m);
      sourceBuffer32.resize(m);
      sourceBuffer16.resize(m);
      // Recorded last: if a resize throws, the value stays 0 and the next call allocates all four
      // buffers again instead of relying on a partial set.
      flipBufferPixels = m;
    }
  } catch (const std::bad_alloc &) {
    LOG_ERROR("Micro::AllocateProcessingBuffers - no memory for the work buffers of camera %d", cameraIndex);
    return RC_FILE_OR_SETUP_ERROR;
  }
  return RC_SUCCESS;
}

uint32_t Micro::PrepareAcquisition() {
  if (seriesLength == 0 || pixelsPerImage == 0) return RC_NO_IMAGE_SIZE;
  Device *dev = device();
  if (!dev) {
    acquisitionPrepared = 0;
    return RC_DEVICE_NOT_OPEN;
  }
  // Added in 64 bits so that a sum beyond 32 bits is seen and rejected; the stores and the work
  // buffers take a 32-bit count.
  const uint64_t pixels = uint64_t{pixelsPerImage} + (extraLineFlag && setupReadMode == 4 ? imageWidth : 0);
  if (pixels > UINT32_MAX) {
    acquisitionPrepared = 0;
    return RC_NO_IMAGE_SIZE;
  }
  const uint32_t n = static_cast<uint32_t>(pixels);
  // What the USB transport reads at the start.
  framePixelCount = n;
  seriesValue = seriesLength;
  frameTotal = totalTransferImages;

  // Each step runs only if the one before succeeded, and the first failure is the code returned.
  // The wait for the frame reader precedes the replacement of the stores, and the listener is
  // attached last, once the stores, buffers and device record are in place.
  uint32_t status = dev->WaitFrameReader();
  if (status == RC_SUCCESS) status = CreateAcquisitionStores(n);
  if (status == RC_SUCCESS) status = dev->ResetFPGAAcquisition(0);
  if (status == RC_SUCCESS) status = AllocateProcessingBuffers();
  if (status == RC_SUCCESS) status = ConfigureAcquisitionStore();
  if (status == RC_SUCCESS && storeManager()) status = dev->SetFrameListener(storeManager()->GetRingProxy());
  if (status != RC_SUCCESS) {
    acquisitionPrepared = 0;
    return status;
  }
  // What the card wrote before describes the buffer of another set-up.
  ResetDmaRingPosition(static_cast<uint32_t>(cameraIndex));
  acquisitionPrepared = 1;
  return RC_SUCCESS;
}

// A preparation serves one start: the flag is cleared whether the start works or fails, so the
// next call prepares again. After a failed start the caller gets the start's status, not that of
// the abort.
uint32_t Micro::StartAcquisition() {
  Device *dev = device();
  if (!dev) return RC_DEVICE_NOT_OPEN;
  if (isUSB) dev->SetSsResetFlag(triggerOption);
  if (!acquisitionPrepared) {
    const uint32_t prepared = PrepareAcquisition();
    if (prepared != RC_SUCCESS) return prepared;
  }
  // The running flag and the interrupts are set before the sequence, so both are in place when the
  // DMA command goes out; AbortAcquisition clears the flag if the sequence fails.
  acquisitionRunning = 1;
  dev->EnableInterrupts(1);
  const uint32_t status = StartExposureSequence();
  if (status != RC_SUCCESS) {
    AbortAcquisition();
  } else if (spoolNameComposed_ && spoolEnabled && setupState_) {
    // The composed spool name is used now: the next acquisition gets the next number.
    ++setupState_->SpoolFileCounter;
  }
  spoolNameComposed_ = false;
  acquisitionPrepared = 0;
  return status;
}

// The order matters: the ring position is reset and the device started before a USB head gets its
// start register, and the DMA command comes last. An error on the way returns before DMA is
// commanded.
uint32_t Micro::StartExposureSequence() {
  Device *dev = device();
  if (!dev) return RC_DEVICE_NOT_OPEN;
  ResetDmaRingPosition(static_cast<uint32_t>(cameraIndex));
  const uint32_t started = dev->StartAcquisition();
  if (started != RC_SUCCESS) return started;
  if (isUSB) {
    if (setupState_ && IsMode5or7OnNewHeads(*setupState_)) {
      // The head reads out the rows still on the sensor before it takes the start.
      const TCameraState &s = *setupState_;
      // A speed index outside the table gives a row time of 0, leaving only the 10 ms settle wait.
      // With 1024 rows at 16 microseconds, ms is 16.384, whole is 16 and the sleep is 26 ms.
      const float rowUs = s.VSSpeedIndex < std::size(s.VSSpeedTable) ? s.VSSpeedTable[s.VSSpeedIndex] : 0.0f;
      const double ms = double(s.DetectorHeight) * double(rowUs) / 1000.0;
      const uint32_t whole = ms > 0.0 && std::isfinite(ms) ? static_cast<uint32_t>(std::min(ms, 4294967295.0)) : 0;
      const uint32_t wait = whole & 0xFFFF;
      platform::Clock().SleepMilliseconds(wait + kResetSettleMs);
    }
    const uint32_t go = I2CWrite(kFpga, kRegStart, 1);
    if (go != RC_SUCCESS) return go;
  }
  return StartDMA(*this, 0);
}

// Resumes the transfer without touching the stores or acquisitionRunning. The half comes from the
// driver, where a fresh start uses half 0; without a device it stays 0. Masking with 1 keeps it a
// valid half, so a flag of 3 selects half 1.
void Micro::RestartAcquisitionTransfer() {
  Send(*this, kOpAbort);
  if (fpgaHead) {
    PulseSequencerReset(*this);
    platform::Clock().SleepMilliseconds(kResetSettleMs);
  }
  uint32_t half = 0;
  if (device()) device()->QueryDriverFlag(&half);
  StartDMA(*this, half & 1);
}

void Micro::ResetFPGAAcquisition() {
  if (fpgaHead) {
    PulseSequencerReset(*this);
    platform::Clock().SleepMilliseconds(kResetSettleMs);
  }
  // Passes the same chip, register and value 1 that StartExposureSequence writes over I2C, here as
  // a vendor request.
  if (isUSB && device()) {
    uint8_t one = 1;
    device()->NivraVendorRequest(176, kRegStart, kFpga, 1, 0, &one);
  }
}

// The steps run even without a device, and only the device's status is returned. The stores are
// told last, after the transfer has been ordered to stop, so they close on what has arrived.
uint32_t Micro::AbortAcquisition() {
  Send(*this, kOpAbort);
  const uint32_t status = device() ? device()->AbortAcquisition() : RC_DEVICE_NOT_OPEN;
  acquisitionRunning = 0;
  if (fpgaHead) PulseSequencerReset(*this);
  // A spooled series writes what it holds and closes its files.
  if (TCameraDataStores *stores = storeManager()) stores->NotifyAcquisitionEnded();
  return status;
}

// Returns the images per DMA block. A first stage derives it from buffer size and frame time; for
// the FPGA group a second stage works it out again, sets secondsPerDMA and totalTransferImages,
// and writes block size and count to the FPGA.
uint32_t Micro::ConfigureReadoutTiming(const TAcquisitionTimings &timings, const TCameraState &state) {
  if (!isUSB && firmwareVersion[1] < 149) return 1;
  const uint32_t mode = setupAcquisitionMode;
  const uint32_t accumulations = static_cast<uint32_t>(std::max(1, accumulationCount));
  const uint32_t series = static_cast<uint32_t>(std::max(0, seriesLength));
  const TAcquisitionParameterSet parameters = ParameterSetOf(state);
  const bool externalImage = parameters.BrixExternal != 0;
  const float frame = mode == 0 ? timings.ScanCycle : timings.AccumulateCycle;

  uint32_t build = driverVersion & 0xFFFF;
  if (driverVersion == 0 && !isUSB) {
    // Cards are numbered after the USB heads: camera 3 with two USB heads is card 1. The
    // subtraction is unsigned and wraps for a lower index, so the comparison with usb must guard
    // the table access.
    const uint32_t usb = CameraTable().UsbHeadCount.load();
    const uint32_t card = static_cast<uint32_t>(cameraIndex) - usb;
    if (static_cast<uint32_t>(cameraIndex) >= usb && card < MaxCameras) build = CameraTable().DriverVersions[card] & 0xFFFF;
  }
  uint32_t b = 1;
  if (build >= 1039 && pixelsPerImage > 0) {
    // Without a positive frame time the time rule sets no limit.
    double fitted = std::floor(double(dmaSizeBytes) * 0.25 / double(pixelsPerImage));
    // The quarter above counts four bytes a pixel; 16-bit transfer needs half, so the count
    // doubles. A 4 MiB buffer holds 4 images of 262,144 pixels, or 8 in 16-bit transfer.
    if (sixteenBitTransfer == 1) fitted *= 2;
    uint32_t fit = static_cast<uint32_t>(std::min(fitted, double(UINT32_MAX)));
    if (maxImagesPerDMA) fit = std::min(fit, maxImagesPerDMA);
    uint32_t byTime = UINT32_MAX;
    // Whole frames within secondsPerDMA, at least one: 0.5 s with frames of 0.2 s gives 2.
    if (frame > 0.0f && std::isfinite(frame) && std::isfinite(secondsPerDMA)) {
      byTime = frame > secondsPerDMA ? 1u
                                     : static_cast<uint32_t>(std::min(std::floor(double(secondsPerDMA) / frame),
                                                                      double(UINT32_MAX)));
    }
    b = std::min(fit, byTime);
    // Cropped mode 3 and mode 9 are bounded by the buffer and the series but not by time. Modes
    // not listed get one image per block.
    switch (mode) {
      case 0: case 7: break;
      case 2: b = std::min(b, accumulations); break;
      case 3: b = state.CropModeActive ? std::min(fit, series) : std::min(b, series); break;
      case 5: if (externalImage) b = 1; break;
      case 6: {
        const uint64_t frames = state.AcquisitionModeKind == 1 ? uint64_t{accumulations} * series : accumulations;
        b = static_cast<uint32_t>(std::min<uint64_t>(b, frames));
        break;
      }
      case 9: b = std::min(fit, series); break;
      default: b = 1; break;
    }
    // An image larger than the buffer makes fit 0; the divisions by b below need at least 1.
    if (b == 0) b = 1;
  }
  if (!IsProductIDInFPGAGroupMinVersion3()) return b;

  secondsPerDMA = kFpgaGroupSecondsPerDMA;
  const uint32_t limit = maxImagesPerDMA && maxImagesPerDMA < kFpgaGroupBlockLimit ? maxImagesPerDMA : kFpgaGroupBlockLimit;
  // This stage rounds up where the first rounds down: frames of 0.003 s give 4 per 0.01 s, not 3.
  // Without a usable frame time the first stage's b is kept.
  if (frame > 0.0f && std::isfinite(frame)) {
    const uint32_t byTime = frame > kFpgaGroupSecondsPerDMA
                                ? 1u
                                : static_cast<uint32_t>(std::ceil(double(kFpgaGroupSecondsPerDMA) / double(frame)));
    b = std::min(limit, byTime);
  }
  if (b == 0) b = 1;

  // total is the image count sent to the FPGA, rest the images in a short last block. split marks
  // the modes where b may be cut to the total.
  uint64_t total = 1;
  uint32_t rest = 0;
  bool split = false;
  switch (mode) {
    case 2: total = accumulations; split = true; break;
    case 3: total = uint64_t{accumulations} * series; split = true; break;
    case 4:
      b = 1;
      total = fkFrameSelector == 1 ? series : fkFrameSelector == 0 ? accumulations : 1;
      break;
    case 5: case 7:
      // With a total of 0 there is no short last block, so the last-block flag below follows the
      // full-block one.
      total = 0;
      if (legacyFirmware || externalImage) b = 1;
      break;
    case 6:
      total = state.AcquisitionModeKind == 1 ? uint64_t{accumulations} * series : accumulations;
      split = true;
      break;
    case 10: total = series; split = true; break;
    default: total = 1; b = 1; break;
  }
  total = std::min<uint64_t>(total, UINT32_MAX);
  // With a total of 10, b of 4 leaves a rest of 2, while b of 16 is cut to 10 and leaves none.
  if (split && b != 1 && total > 0) {
    b = static_cast<uint32_t>(std::min<uint64_t>(b, total));
    rest = static_cast<uint32_t>(total % b);
  }
  totalTransferImages = static_cast<uint32_t>(total);

  uint64_t line = uint64_t{pixelsPerImage} + (extraLineFlag && setupReadMode == 4 ? imageWidth : 0);
  // line counts two-byte units. With metadata it is made even first, so 1001 becomes 1002, and the
  // extra bytes are then added as half their number.
  if (metadataState.load()) {
    line = (line + 1) & ~uint64_t{1};
    if (device()) line += device()->GetFrameExtraSize() / 2;
  }
  const bool full = (line * b * 2) % kTransferGranule == 0;
  const bool last = total % b != 0 ? (line * rest * 2) % kTransferGranule == 0 : full;
  const uint32_t flags = (full ? 2u : 0u) + (last ? 1u : 0u);
  const uint32_t t = static_cast<uint32_t>(total);
  // The extended form sends 32-bit values low byte first with the flags in the top two bits of the
  // last byte. The short form sends the high byte first: b 300 with flags 3 is written as 193 and
  // 44, and the count keeps 16 bits.
  if (HasExtendedFPGA()) {
    const uint8_t size[5] = {kRegBlockSize, uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16),
                             uint8_t(uint8_t(b >> 24) | uint8_t(flags * 64))};
    const uint8_t count[5] = {kRegBlockCount, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
    I2CBurstWrite(kFpga, 5, size);
    I2CBurstWrite(kFpga, 5, count);
  } else {
    I2CWrite(kFpga, kRegBlockSize, uint8_t(flags * 64 | ((b >> 8) & 63)));
    I2CWrite(kFpga, kRegBlockSize + 1, uint8_t(b & 255));
    I2CWrite(kFpga, kRegBlockCount, uint8_t((t >> 8) & 255));
    I2CWrite(kFpga, kRegBlockCount + 1, uint8_t(t & 255));
  }
  return b;
}

// The range is inclusive, and both ends are 0 when there is no data. The PixelK store is asked
// first, then the PixelG one.
uint32_t Micro::GetAvailableImageRange(uint32_t &first, uint32_t &last) {
  first = last = 0;
  int32_t accumulated = 0, series = 0;
  if (device()) device()->GetAcquisitionProgress(&accumulated, &series);
  TCameraDataStores *stores = storeManager();
  if (!stores) return RC_NO_NEW_DATA;
  if (TAcquisitionMemoryStore<PixelK> *store = stores->GetStore<PixelK>()) {
    store->GetValidRange(&first, &last);
  } else if (TAcquisitionMemoryStore<PixelG> *narrow = stores->GetStore<PixelG>()) {
    narrow->GetValidRange(&first, &last);
  } else {
    return RC_NO_NEW_DATA;
  }
  // Here the first stored image stands for all its sub-areas, so the range becomes 1 to
  // fkSubAreaCount once image 1 is valid, and empty otherwise.
  if (setupAcquisitionMode == 4 && !fkSeparateFrames && fkFrameSelector < 0) {
    if (first == 1) {
      last = static_cast<uint32_t>(std::max(0, fkSubAreaCount));
    } else {
      first = last = 0;
    }
  }
  if (last == 0) {
    first = last = 0;
    return RC_NO_NEW_DATA;
  }
  // While an accumulation is under way both ends move down by one: 3 to 7 is reported as 2 to 6.
  // last is above 0 here, so it cannot wrap.
  if (accumulated > 0) {
    first = first > 0 ? first - 1 : 0;
    --last;
  }
  return RC_SUCCESS;
}

// The count is the end of the valid range, without the shift GetAvailableImageRange applies during
// an accumulation, so it can be one higher than that method's last. No stores means a count of 0,
// still with success.
uint32_t Micro::GetTotalImagesAcquired(uint32_t &count) {
  count = 0;
  TCameraDataStores *stores = storeManager();
  uint32_t first = 0, last = 0;
  if (stores) {
    if (TAcquisitionMemoryStore<PixelK> *store = stores->GetStore<PixelK>())
      store->GetValidRange(&first, &last);
    else if (TAcquisitionMemoryStore<PixelG> *narrow = stores->GetStore<PixelG>())
      narrow->GetValidRange(&first, &last);
  }
  count = last;
  if (setupAcquisitionMode == 4 && !fkSeparateFrames && fkFrameSelector < 0)
    count = first == 1 ? static_cast<uint32_t>(std::max(0, fkSubAreaCount)) : 0;
  return RC_SUCCESS;
}

}  // namespace qpcam
