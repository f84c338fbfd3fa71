/*
 * Rewrites the caller's sub-image records and image size in place on construction and puts the
 * saved values back on destruction. The factory picks a class from its port mode argument, but
 * each constructor rewrites only when the PortMode inside the record matches its own layout;
 * otherwise it just saves and later restores. The adapters keep references to the record, and the
 * multi-port ones to the width and height as well, so these must outlive them.
 */
#include "datapath/port_converters.h"

#include <algorithm>
#include <atomic>

#include "core/log.h"
#include "core/nivra_exception.h"
#include "head/head_object_hooks.h"

namespace qpcam {

namespace {

constexpr uint32_t kValidationCode = 100;
constexpr uint32_t kOnePort = 0, kFourPorts = 1, kTwoPorts = 2;

// Runs before the constructors read SubImages[0]. A throw here ends the constructor before it
// changes anything, and no destructor then runs.
void CheckOne(const TPortConverterData &data, const char *nullMessage, const char *countMessage) {
  if (!data.SubImages) throw TNivraException(nullMessage, kValidationCode);
  if (data.NumberOfSubImages != 1) throw TNivraException(countMessage, kValidationCode);
}

}  // namespace

TConvertSinglePort::TConvertSinglePort(TPortConverterData &data, uint32_t width, uint32_t height)
    : data_(data), width_(width), height_(height) {
  validateData();
  TReadoutRegion *r = data_.SubImages;
  const uint32_t n = data_.NumberOfSubImages;
  saved_.assign(r, r + n);
  if (data_.PortMode != kOnePort) return;
  const int64_t W = width_, H = height_;
  const uint32_t orientation = data_.SensorPort;
  // Coordinates count from 1 and include both ends, hence the + 1: with W = 512, columns 1 to 100
  // become 413 to 512.
  if (orientation == 1 || orientation == 3) {
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t left = r[i].Left, right = r[i].Right;
      r[i].Left = static_cast<int32_t>(W - right + 1);
      r[i].Right = static_cast<int32_t>(W - left + 1);
    }
  }
  if (orientation == 2 || orientation == 3) {
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t top = r[i].Top, bottom = r[i].Bottom;
      r[i].Top = static_cast<int32_t>(H - bottom + 1);
      r[i].Bottom = static_cast<int32_t>(H - top + 1);
    }
    // Mirroring turns ascending rows into descending ones: with H = 512, rows 1 to 100 and 101 to
    // 300 become 413 to 512 and 213 to 412. Reversing the records makes them ascend again.
    std::reverse(r, r + n);
  }
}

// SubImages must still have room for as many records as at construction.
TConvertSinglePort::~TConvertSinglePort() { std::copy(saved_.begin(), saved_.end(), data_.SubImages); }

void TConvertSinglePort::validateData() const {
  if (!data_.SubImages) throw TNivraException("TConvertSinglePort::validateData data.subImages is NULL", kValidationCode);
}

TConvertDualPort::TConvertDualPort(TPortConverterData &data, uint32_t &width, uint32_t &height)
    : data_(data), width_(width), height_(height) {
  validateData();
  savedRegion_ = data_.SubImages[0];
  savedWidth_ = width_;
  savedHeight_ = height_;
  if (data_.PortMode != kTwoPorts) return;
  width_ /= 2;
  data_.SubImages[0].Right = static_cast<int32_t>(width_);
}

// Restores the saved width rather than doubling, because halving drops a remainder: 1025 becomes
// 512, and twice that is 1024.
TConvertDualPort::~TConvertDualPort() {
  data_.SubImages[0] = savedRegion_;
  width_ = savedWidth_;
}

void TConvertDualPort::validateData() const {
  CheckOne(data_, "TConvertDualPort::validateData data.subImages is NULL",
           "TConvertDualPort::validateData data.numberOfSubImages is not one");
}

TConvertAllPorts::TConvertAllPorts(TPortConverterData &data, uint32_t &width, uint32_t &height)
    : data_(data), width_(width), height_(height) {
  validateData();
  savedRegion_ = data_.SubImages[0];
  savedWidth_ = width_;
  savedHeight_ = height_;
  if (data_.PortMode != kFourPorts) return;
  width_ /= 2;
  height_ /= 2;
  data_.SubImages[0].Right = static_cast<int32_t>(width_);
  data_.SubImages[0].Top = static_cast<int32_t>(height_);
}

TConvertAllPorts::~TConvertAllPorts() {
  data_.SubImages[0] = savedRegion_;
  width_ = savedWidth_;
  height_ = savedHeight_;
}

void TConvertAllPorts::validateData() const {
  CheckOne(data_, "TConvertAllPorts::validateData data.subImages is NULL",
           "TConvertAllPorts::validateData data.numberOfSubImages is not one");
}

TOwned<IConvertPort> MakePortConverter(uint32_t portMode, TPortConverterData &data, uint32_t &width, uint32_t &height) {
  try {
    if (portMode == kFourPorts) return Own<IConvertPort>(new TConvertAllPorts(data, width, height));
    if (portMode == kTwoPorts) return Own<IConvertPort>(new TConvertDualPort(data, width, height));
    return Own<IConvertPort>(new TConvertSinglePort(data, width, height));
  } catch (const TNivraException &e) {
    LOG_WARN("CreatePortConverter - %s", e.what());
    return nullptr;
  }
}

void InstallPortConverters() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  // Starts from the hooks already set, so that the other entries keep their values.
  THeadObjectHooks hooks = HeadObjectHooks();
  hooks.MakePortConverter = &MakePortConverter;
  SetHeadObjectHooks(hooks);
}

}  // namespace qpcam
