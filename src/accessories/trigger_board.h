// The process-wide USB trigger board component: finds the boards through its own libusb 0.1
// interface, opens and closes them for their users, gives each board a handle id that stays while
// its USB device number does, and carries out vendor control transfers on them.
//
// Threads: one lock per slot and a board-wide lock; an operation on one board shares the board-wide
// lock and takes its slot's lock, so operations on different boards run side by side, while the
// refresh, the rescans and CloseAll hold the board-wide lock alone and so exclude every slot at
// once (256 locks taken one by one would do the same at a far higher cost). The board list is
// changed only under the board-wide lock held alone, and listMutex_ guards its in-use flags and
// its readers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "transport/lib_usb_if.h"

namespace qpcam {

// One control transfer's setup: direction 0 out / 1 in, type 2 vendor, recipient 0 device.
struct TVendorSetup {
  uint8_t direction = 0;
  uint8_t type = 2;
  uint8_t recipient = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

class TTriggerBoard {
 public:
  static constexpr size_t kSlots = 256;
  static constexpr int32_t kFirstHandleId = 1001;
  static constexpr uint32_t kSuccess = 20002;
  static constexpr uint32_t kFailure = 20003;
  static constexpr uint32_t kDefaultTimeoutMs = 5000;

  // Loads the library by that name (a name with a '/' as that path) and, when loaded, refreshes.
  explicit TTriggerBoard(const std::string &libraryName);
  ~TTriggerBoard();
  TTriggerBoard(const TTriggerBoard &) = delete;
  TTriggerBoard &operator=(const TTriggerBoard &) = delete;

  bool loaded() const { return usb_.loaded(); }
  TLibUsbIF &usb() { return usb_; }

  // Closes every board, opens every board device on the buses again and reconciles the list.
  uint32_t GetNivraDevices();
  // The board devices on the buses now (vendor id and product id), into count.
  uint32_t CountBoards(uint32_t *count);
  // Opens board n (0-based, in bus order; one more opener when it is open) and gives its id.
  uint32_t OpenBoard(int32_t n, int32_t *handleId);
  // One opener less; at none the board is closed.
  uint32_t CloseBoard(int32_t handleId);
  // The USB device number of board n of the list; -1 when there is none.
  int32_t GetDeviceNumber(uint32_t n);
  // Opens the n-th board device of a fresh scan; the handle is the caller's. Negative on failure.
  int OpenUsbDevice(uint32_t n, libusb0::DevHandle **handle);
  // A control transfer of length bytes; success when the library's result is not negative.
  uint32_t VendorRequest(int32_t handleId, uint32_t length, uint8_t *buffer, const TVendorSetup &setup);
  // Request 197: one byte, 0 asserts the output, 255 releases it.
  uint32_t SetTriggerOutput(int32_t handleId, bool assert);
  // Request 177 to an I2C address with two bytes; 0 whatever the transfer gives.
  uint32_t I2CWrite(int32_t handleId, uint8_t address, uint8_t byte1, uint8_t byte2);
  // Releases and closes every open board (the detach).
  uint32_t CloseAll();

  // True for a device descriptor of a board.
  static bool IsBoard(const libusb0::DeviceDescriptor &descriptor);

 private:
  struct Record {
    int32_t handleId;
    int32_t deviceNumber;
    int32_t slot;
    bool inUse;
  };
  struct AllSlots;  // the board-wide lock, held alone
  struct OneSlot;   // the board-wide lock shared, and one slot's lock

  // The board devices of a fresh scan, in bus order (the library's list, walked a bounded way).
  std::vector<libusb0::Device *> ScanLocked(bool logged);
  void CloseSlotLocked(size_t slot);
  void ReconcileLocked();
  // The record of a handle id; -1 when unknown. Any slot lock, or all of them, held.
  int32_t SlotOf(int32_t handleId);
  int32_t DeviceNumberLocked(size_t slot);

  TLibUsbIF usb_;
  std::shared_mutex boardLock_;
  std::mutex slotLocks_[kSlots];
  std::mutex listMutex_;  // guards records_ and nextHandleId_ for the readers that hold one slot
  libusb0::DevHandle *handles_[kSlots] = {};
  uint32_t openCounts_[kSlots] = {};
  uint32_t timeouts_[kSlots] = {};
  uint32_t foundCount_ = 0;
  int32_t nextHandleId_ = kFirstHandleId;
  std::vector<Record> records_;
};

// The singleton, made on first use over LibUsbLibraryName() (never from the current folder).
TTriggerBoard &TheTriggerBoard();
// The singleton when it was made, else null (the detach makes none).
TTriggerBoard *TriggerBoardIfMade();

}  // namespace qpcam
