// The digital pots of a head's analogue voltages, as a pots ini describes them: one group per
// section, its pots with their bus addresses, limits, default and the rail monitor beside each. The
// object writes and reads the pots through the camera's TI2c, reads the rails, saves the
// description again and tells its observers after every write and load. One per initialised camera
// (CameraPotsObjects); callers hold ApiLock. Results: 0 success, 1 failure (also for a group or pot
// that is not loaded).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/nivra_observer.h"

namespace qpcam {

class Micro;
class TI2c;
struct TCameraState;

struct TPotEntry {
  char Name[512] = {};
  uint32_t I2CAddress = 0;
  uint32_t InternalAddress = 0;
  float Maximum = 0;
  float Minimum = 0;
  uint32_t Value = 0xFFFFFFFF;  // the last value read from the pot; unknown until then
  uint32_t Default = 0;
  uint32_t MaxAllowedValue = 0xFF;
  uint32_t MinAllowedValue = 0x00;
  float RailVoltageMaximum = 0;
  float RailVoltageMinimum = 0;
  uint32_t RailI2CAddress = 0;
  uint32_t RailInternalAddress = 0;
};

class CameraPots {
 public:
  static constexpr int32_t kObserverCapacity = 64;
  static constexpr uint32_t kUnknownValue = 0xFFFFFFFF;
  // More pots in one group than a bus could address are no pots file.
  static constexpr int32_t kMaxPotsPerGroup = 256;
  static constexpr uint32_t kWriteSettleMs = 50;

  explicit CameraPots(TI2c *i2c);
  ~CameraPots();
  CameraPots(const CameraPots &) = delete;
  CameraPots &operator=(const CameraPots &) = delete;

  int LoadFile(const char *path);
  int CommitValues();
  int SaveFile(const char *path);
  int GetPotInfo(int32_t group, int32_t pot, int32_t item, void *out) const;
  int ReadPotValue(int32_t group, int32_t pot, uint32_t *out);
  int WritePotValue(int32_t group, int32_t pot, uint32_t value);
  int SetPotDefaultEnable(uint8_t flag);
  int GetRailValue(int32_t group, int32_t pot, uint32_t *out);
  void ClearGroups();

  // false when the list is full (or the observer is null). Observers are told in registration
  // order, from a copy of the array: one may unregister itself or another while it is told.
  bool RegisterObserver(NivraUtility::TNivraObserver *observer);
  void UnregisterObserver(NivraUtility::TNivraObserver *observer);
  int32_t observerCount() const { return observerCount_; }

  int32_t groupCount() const { return groupCount_; }
  const char *groupName(int32_t group) const;
  int32_t potsInGroup(int32_t group) const;
  uint8_t defaultEnable() const { return defaultEnable_; }
  const TPotEntry *pot(int32_t group, int32_t pot) const;

 private:
  struct GroupName {
    char Text[512] = {};
  };
  TPotEntry *Entry(int32_t group, int32_t pot);
  bool Allowed(const TPotEntry &entry, uint32_t value) const;
  void Send(const TPotEntry &entry, uint8_t internalAddress, uint32_t value);
  void NotifyObservers();

  int32_t observerCapacity_ = kObserverCapacity;
  std::vector<NivraUtility::TNivraObserver *> observers_;
  int32_t observerCount_ = 0;
  int32_t groupCount_ = 0;
  std::vector<GroupName> groupNames_;
  std::vector<int32_t> potsPerGroup_;
  std::vector<std::vector<TPotEntry>> pots_;
  TI2c *i2c_;
  uint8_t defaultEnable_ = 0;
};

// The host observers of a camera's pots (TCameraTable::PotsObserverLists), in registration order.
// The pots object tells the first kObserverCapacity of them; the others are kept, never told.
struct TPotsObserverList {
  std::vector<std::unique_ptr<NivraUtility::TNivraObserverCallBack>> Observers;
};
// Appends a host observer to the camera's list (made when missing) and to the pots object's array
// while it has room.
void RegisterPotsObserver(uint32_t cameraIndex, CameraPots &pots, NivraUtility::TNivraObserverFunction function,
                          void *context);
// Removes every observer registered with context from the array and the list; the list is freed
// once empty. Safe from inside a notification.
void UnregisterPotsObserver(uint32_t cameraIndex, CameraPots *pots, void *context);

// The lifecycle's pots steps: Initialize makes the camera's object over its CameraI2C when missing;
// ShutDown frees it and the camera's observer list.
void CreateCameraPotsObject(Micro &controller, TCameraState &state, uint32_t productId);
void DestroyCameraPotsObject(uint32_t cameraIndex);

}  // namespace qpcam
