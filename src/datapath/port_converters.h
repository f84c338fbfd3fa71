// The read-out port adapters: while one exists, the camera state's sub-image records and image size
// describe the acquisition as one read-out port sees it (one port in a mirrored orientation, two
// ports, or four ports), and its destruction restores them. The timing-pattern compiler makes one
// for its symbol set-up (CreatePortConverter, through THeadObjectHooks::MakePortConverter).
//
// Threads: made and destroyed under ApiLock with the state record they change.
#pragma once

#include <cstdint>
#include <vector>

#include "core/camera_state.h"
#include "core/owned_object.h"

namespace qpcam {

class IConvertPort {
 public:
  virtual ~IConvertPort() = default;
};

// One port: orientation 1 or 3 mirrors every record left to right, 2 or 3 top to bottom (and
// reverses their order). Takes any number of records.
class TConvertSinglePort final : public IConvertPort {
 public:
  TConvertSinglePort(TPortConverterData &data, uint32_t width, uint32_t height);
  ~TConvertSinglePort() override;

 private:
  void validateData() const;
  TPortConverterData &data_;
  uint32_t width_, height_;
  std::vector<TReadoutRegion> saved_;
};

// Two ports: half the width, the one record ending there.
class TConvertDualPort final : public IConvertPort {
 public:
  TConvertDualPort(TPortConverterData &data, uint32_t &width, uint32_t &height);
  ~TConvertDualPort() override;

 private:
  void validateData() const;
  TPortConverterData &data_;
  uint32_t &width_, &height_;
  TReadoutRegion savedRegion_{};
  uint32_t savedWidth_ = 0, savedHeight_ = 0;
};

// Four ports: half the width and the height, the one record ending at both.
class TConvertAllPorts final : public IConvertPort {
 public:
  TConvertAllPorts(TPortConverterData &data, uint32_t &width, uint32_t &height);
  ~TConvertAllPorts() override;

 private:
  void validateData() const;
  TPortConverterData &data_;
  uint32_t &width_, &height_;
  TReadoutRegion savedRegion_{};
  uint32_t savedWidth_ = 0, savedHeight_ = 0;
};

// The adapter of a port layout (1 four ports, 2 two ports, others one port); none when its
// validation throws (the exception is logged, not passed on).
TOwned<IConvertPort> MakePortConverter(uint32_t portMode, TPortConverterData &data, uint32_t &width, uint32_t &height);
// Installs MakePortConverter in the head's object hooks (once).
void InstallPortConverters();

}  // namespace qpcam
