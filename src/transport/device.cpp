/*
 * Keeps the settings a camera device has in common across transports and manages the block of
 * memory that acquired frames go into. Many setters write to records looked up by camera index,
 * which is how values pass from the controller's thread to the device's own threads; others stay
 * in the object. A buffer size starts from the limits of the virtual GetBufferSizeLimits, is
 * checked or clamped against them, and ends in AllocateCircularBlock, which frees the old block
 * before taking a new one.
 */
#include "transport/device.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "controller/micro.h"
#include "core/log.h"
#include "platform/event.h"
#include "platform/profile.h"

namespace qpcam {

namespace {

// The frame thread's idle event is its own; a thread that never gets there must not hang the
// controller, so the wait is bounded like the device's other thread waits.
constexpr uint32_t kFrameReaderWaitMs = 10000;
constexpr int32_t kTemperatureTargetNone = -999;

// Clamps instead of wrapping: 4096 MiB is 2^32 bytes, which a plain cast would turn into 0, and
// comes back as 4294967295.
uint32_t SaturatedBytes(uint64_t bytes) {
  return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(bytes);
}

}  // namespace

// The function-local static is built once, on the first call, even if threads race for it. The
// members themselves are plain function pointers without synchronisation, so they must be
// installed before a device thread reads them.
DeviceControllerSeams &ControllerSeams() {
  static DeviceControllerSeams *seams = new DeviceControllerSeams();  // never destroyed
  return *seams;
}

Device::Device(Micro *controller, int32_t cameraIndex, const char *iniPath)
    : controller_(controller), cameraIndex_(cameraIndex), iniPath_(iniPath ? iniPath : "") {
  // The record belongs to the camera index and outlives this object, so a second device on the
  // same index would otherwise start with the step settings of the first. Fields not listed here,
  // such as the host's event handles, keep their values.
  TDriverEventRecord &record = EventRecord();
  record.GPIBBoard = -1;
  record.GPIBAddress = 0;
  record.StepGateDelay = 0.0;
  record.StepDelayNs = 0;
  record.StepIncrementNs = 0;
  record.StepKind = 0;
  record.StepCoefficientA = 1.0;
  record.StepCoefficientB = 1.0;
  record.KeepSeriesIndex = 0;
  record.ProgressEventCounter = 0;
  record.GateStepEnabled = 0;
  record.InternalEvent = nullptr;
  record.Controller = controller;
}

Device::~Device() { FreeCircularBuffer(); }

TDriverEventRecord &Device::EventRecord() const { return DriverEventRecord(static_cast<uint32_t>(cameraIndex_)); }

FrameThreadRecord &Device::FrameRecord() const { return FrameThreadRecords(static_cast<uint32_t>(cameraIndex_)); }

// The division drops a partial MiB, and the answer is 0 once the block has been freed.
uint32_t Device::GetBufferSizeMB(uint32_t *mib) {
  if (mib) *mib = circularBufferSize_ / kMiB;
  return RC_SUCCESS;
}

// A timeout is only logged: the result is RC_SUCCESS either way, so callers cannot take it as
// proof that the frame thread is idle. Without an idle event there is no wait at all.
uint32_t Device::WaitFrameReader() {
  platform::Event *idle = FrameRecord().idleEvent.load();
  if (idle && idle->Wait(kFrameReaderWaitMs) != platform::WaitResult::Signaled)
    LOG_WARN("Frame reader of camera %d not idle after %u ms", cameraIndex_, kFrameReaderWaitMs);
  return RC_SUCCESS;
}

uint32_t Device::GetDriverStatus(uint32_t *status) {
  if (status) *status = RC_SUCCESS;
  return RC_SUCCESS;
}

Device::HWND Device::MessageWindow() const { return EventRecord().MessageWindow.load(); }

uint32_t Device::SetMessageWindow(HWND window) {
  EventRecord().MessageWindow = window;
  return RC_SUCCESS;
}

uint32_t Device::SetValue48(uint32_t value) {
  value48_ = value;
  return RC_SUCCESS;
}

uint32_t Device::SetValue49(uint32_t value) {
  value49_ = value;
  return RC_SUCCESS;
}

uint32_t Device::SetTransferTimeout(uint32_t milliseconds) {
  transferTimeoutMs_ = milliseconds;
  return RC_SUCCESS;
}

uint32_t Device::SetDelayGenerator(int32_t board, int16_t address, uint32_t type) {
  TDriverEventRecord &record = EventRecord();
  record.GPIBBoard = board;
  record.GPIBAddress = address;
  record.ExternalDDGKind = type;
  return RC_SUCCESS;
}

// StepTimesInPs tells readers of the record which set of times counts. This call sets it to 1 and
// SetDDGParameters sets it to 0, so the later of the two calls decides; the other set stays in the
// record unused.
uint32_t Device::SetDDGTimes(double delay, double width, uint8_t firstGateFlag, uint8_t opticalWidth) {
  TDriverEventRecord &record = EventRecord();
  record.StepGateDelay = delay;
  record.StepGateWidth = width;
  record.FirstGateFlag = firstGateFlag;
  record.OpticalWidth = opticalWidth;
  record.StepTimesInPs = 1;
  return RC_SUCCESS;
}

uint32_t Device::SetDDGParameters(uint32_t delay, uint32_t step, uint32_t width) {
  TDriverEventRecord &record = EventRecord();
  record.StepDelayNs = delay;
  record.StepIncrementNs = step;
  record.StepWidthNs = width;
  record.StepTimesInPs = 0;
  return RC_SUCCESS;
}

uint32_t Device::SetEventTriggerMode(uint32_t mode) {
  EventRecord().EventTriggerMode = mode;
  return RC_SUCCESS;
}

uint32_t Device::SetEventFlag55(uint32_t flag) {
  EventRecord().KeepSeriesIndex = flag;
  return RC_SUCCESS;
}

// Target and value are stored even when the target is -999; only the valid flag tells whether they
// count.
uint32_t Device::SetTemperatureSetPoint(int32_t target, int32_t value) {
  temperatureTarget_ = target;
  temperatureValue_ = value;
  temperatureSetPointValid_ = target != kTemperatureTargetNone;
  return RC_SUCCESS;
}

uint32_t Device::SetDDGStep(uint32_t mode, double first, double second) {
  TDriverEventRecord &record = EventRecord();
  record.StepKind = mode;
  record.StepCoefficientA = first;
  record.StepCoefficientB = second;
  return RC_SUCCESS;
}

uint32_t Device::SetDDGStepEnabled(uint32_t flag) {
  EventRecord().GateStepEnabled = flag;
  return RC_SUCCESS;
}

uint32_t Device::SetDriverEvent(HANDLE event) {
  EventRecord().driverEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetESDEvent(HANDLE event) {
  EventRecord().esdEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetOverTempEvent(HANDLE event) {
  EventRecord().overTempEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetAcqStatusEvent(HANDLE event) {
  EventRecord().acqStatusEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetPhosphorEvent(HANDLE event) {
  EventRecord().phosphorEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetFrontEndEvent(HANDLE event) {
  EventRecord().frontEndEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetTECEvent(HANDLE event) {
  EventRecord().tecEvent = event;
  return RC_SUCCESS;
}

uint32_t Device::SetSaturationEvent(HANDLE event) {
  EventRecord().saturationEvent = event;
  return RC_SUCCESS;
}

// The record keeps the address of the cell, not the event in it, so the cell must stay alive until
// another call replaces it.
uint32_t Device::SetInternalEvent(platform::Event **cell) {
  EventRecord().InternalEvent = cell;
  return 1;
}

uint32_t Device::SetDriverSpool(uint32_t active, uint32_t mode, uint32_t, uint32_t, const char *path) {
  DriverSpoolRecord &spool = DriverSpoolRecords(static_cast<uint32_t>(cameraIndex_));
  // The path comes from the host: cut to the record, always terminated.
  std::memset(spool.path, 0, sizeof spool.path);
  if (path) std::strncpy(spool.path, path, sizeof spool.path - 1);
  spool.active = active;
  spool.mode = mode;
  spool.spooledCount = 0;
  spool.error = 0;
  uint32_t flag = 0;
  // Mode 0 sets the flag and modes above 1 clear it. Mode 1 depends on the accumulations per
  // image: 1 gives 0, 2 gives 1. That count is read now, so the acquisition parameters have to be
  // set before spooling is.
  if (mode == 0)
    flag = 1;
  else if (mode == 1)
    flag = EventRecord().AccumulationsPerImage.load() >= 2 ? 1 : 0;
  spool.flag32 = flag;
  return RC_SUCCESS;
}

uint32_t Device::GetValue82(uint32_t *count) {
  if (count) *count = DriverSpoolRecords(static_cast<uint32_t>(cameraIndex_)).spooledCount.load();
  return RC_SUCCESS;
}

uint32_t Device::GetValue83(uint32_t *count) {
  if (count) *count = LastImageCount(static_cast<uint32_t>(cameraIndex_)).load();
  return RC_SUCCESS;
}

// The two counters are loaded one after the other. A device thread can advance one in between, so
// the pair is not a snapshot of a single moment.
uint32_t Device::GetAcquisitionProgress(int32_t *accumulations, int32_t *series) {
  const TDriverEventRecord &record = EventRecord();
  if (accumulations) *accumulations = static_cast<int32_t>(record.LastSeriesIndex.load());
  if (series) *series = static_cast<int32_t>(record.LastImagesAcquired.load());
  return RC_SUCCESS;
}

uint32_t Device::SetFrameListener(TCircularBuffer *listener) {
  FrameRecord().circularBuffer = listener;
  return RC_SUCCESS;
}

// The frame record's listener is cleared along with the old block, so SetFrameListener has to be
// called again afterwards. GetBufferSizeLimits is virtual: the transport decides how many bytes a
// pixel needs.
bool Device::AllocateCircularBuffer(uint32_t pixelsPerFrame) {
  FreeCircularBuffer();
  FrameRecord().circularBuffer = nullptr;
  uint32_t minimum = 0, maximum = 0, defaultSize = 0;
  GetBufferSizeLimits(pixelsPerFrame, &minimum, &maximum, &defaultSize);
  return AllocateCircularBlock(ConfiguredBufferBytes(minimum, maximum, defaultSize));
}

uint32_t Device::SetBufferSizeMB(uint32_t pixelsPerFrame, uint32_t mib) {
  uint32_t minimum = 0, maximum = 0, defaultSize = 0;
  GetBufferSizeLimits(pixelsPerFrame, &minimum, &maximum, &defaultSize);
  // In 64 bits, because 4096 MiB would wrap to 0 in 32 and be reported as too small instead of too
  // large. Both range tests come before the free, so a rejected size leaves the present block in
  // use.
  uint64_t bytes = uint64_t{mib} * kMiB;
  if (bytes > maximum) return kBufferSizeAboveMaximum;
  if (bytes < minimum) return kBufferSizeBelowMinimum;
  FreeCircularBuffer();
  return AllocateCircularBlock(static_cast<uint32_t>(bytes)) ? kBufferSizeDone : kBufferSizeAllocationFailed;
}

uint32_t Device::GetVirtualDMAAddress(void **) { return RC_DRIVER_FUNCTION_UNSUPPORTED; }

uint32_t Device::GetIRQ(uint32_t *) { return RC_DRIVER_FUNCTION_UNSUPPORTED; }

uint32_t Device::DriveShutter(uint32_t open) {
  // A device without a controller has no shutter to move.
  return controller_ ? controller_->DriveShutter(open) : uint32_t{RC_SUCCESS};
}

// Zero bytes count as a failure without asking malloc, whose answer for 0 may be a non-null
// pointer to nothing usable.
bool Device::AllocateCircularBlock(uint32_t bytes) {
  FreeCircularBuffer();
  circularBufferSize_ = bytes;
  circularBuffer_ = bytes ? std::malloc(bytes) : nullptr;
  if (!circularBuffer_) {
    LOG_ERROR("Circular buffer of %u bytes could not be allocated", bytes);
    return false;
  }
  return true;
}

// Harmless to repeat, since freeing null does nothing. The destructors of base and subclass rely
// on that when both call it.
void Device::FreeCircularBuffer() {
  std::free(circularBuffer_);
  circularBuffer_ = nullptr;
  circularBufferSize_ = 0;
}

uint32_t Device::ConfiguredBufferBytes(uint32_t minimum, uint32_t maximum, uint32_t defaultSize) const {
  int32_t mib =
      iniPath_.empty() ? -1 : platform::GetPrivateProfileIntA("System", "CircularBufferSize", -1, iniPath_.c_str());
  // The value -1 stands for a missing key and a missing ini alike. Other negative settings go on
  // to the clamp and end at the minimum.
  if (mib == -1) return defaultSize;
  // In 64 bits: a large setting must give the maximum, not a wrapped product.
  int64_t bytes = int64_t{mib} * kMiB;
  if (bytes > int64_t{maximum}) bytes = maximum;
  // The minimum is applied last, so it wins where the limits cross: for an image of 151 MiB the
  // minimum is 302 MiB, above the maximum of 300, and the result is 302 MiB.
  if (bytes < int64_t{minimum}) bytes = minimum;
  return static_cast<uint32_t>(bytes);
}

// The buffer should hold two images. An image of 2 MiB needs 4, so the minimum stays at 5 MiB; one
// of 3 MiB raises it to 6. The default stays at 48 MiB up to images of 24 MiB, and one of 25 MiB
// makes it 50. The maximum does not depend on the image.
void Device::LimitsForImage(uint64_t imageMiB, uint32_t *minimum, uint32_t *maximum, uint32_t *defaultSize) {
  uint64_t twice = 2 * imageMiB;
  if (minimum) *minimum = twice < 6 ? kCircularBufferMinimumBytes : SaturatedBytes(twice * kMiB);
  if (maximum) *maximum = kCircularBufferMaximumBytes;
  if (defaultSize) *defaultSize = twice < 49 ? kCircularBufferDefaultBytes : SaturatedBytes(twice * kMiB);
}

}  // namespace qpcam
