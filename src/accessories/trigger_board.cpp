/*
 * Finds USB trigger boards through a libusb-0 library loaded at run time and sends them vendor
 * control requests. A refresh closes every slot, scans the buses, opens the boards it finds into
 * slots from 0 up, then matches them to records, so that a caller's handle id survives a change of
 * slot or device number. Requests turn the id into a slot, lock that slot and look the id up again
 * before using the handle. Locks are taken in the order board-wide, slot, record list; the list
 * mutex is not recursive, so SlotOf and ReconcileLocked must be called without it.
 */
#include "accessories/trigger_board.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log.h"
#include "transport/usb_settings.h"

namespace qpcam {

namespace {

constexpr uint8_t kRequestTriggerOutput = 197;
constexpr uint8_t kRequestI2CWrite = 177;
constexpr int kShortTimeoutMs = 2000;
constexpr int kLongTimeoutMs = 20000;
constexpr uint32_t kShortTransferLimit = 2000;
// The bus list is the library's; one that loops is walked only so far.
constexpr uint32_t kMaxListEntries = 4096;

}  // namespace

// Every slot at once: the board-wide lock held exclusively keeps out every slot's operation.
struct TTriggerBoard::AllSlots {
  explicit AllSlots(TTriggerBoard &board) : lock_(board.boardLock_) {}
  std::unique_lock<std::shared_mutex> lock_;
};

// One slot: the board-wide lock shared, then the slot's own.
struct TTriggerBoard::OneSlot {
  // Construction follows the member order below, so the shared lock comes first and is released
  // last. Requests to different slots can overlap, while a refresh waits for them all.
  OneSlot(TTriggerBoard &board, size_t slot) : shared_(board.boardLock_), lock_(board.slotLocks_[slot]) {}
  std::shared_lock<std::shared_mutex> shared_;
  std::lock_guard<std::mutex> lock_;
};

// Without the library the object still exists, and its calls report failure. usb_init has to run
// before the first scan.
TTriggerBoard::TTriggerBoard(const std::string &libraryName) : usb_(libraryName, "") {
  std::fill(std::begin(timeouts_), std::end(timeouts_), kDefaultTimeoutMs);
  if (!usb_.loaded()) {
    LOG_WARN("TTriggerBoard - %s not loaded: no trigger boards", libraryName.c_str());
    return;
  }
  if (auto init = usb_.Entry<libusb0::InitFn>("usb_init")) init();
  GetNivraDevices();
}

TTriggerBoard::~TTriggerBoard() { CloseAll(); }

bool TTriggerBoard::IsBoard(const libusb0::DeviceDescriptor &d) {
  return (d.idVendor == kTriggerBoardVendorId || d.idVendor == kTriggerBoardVendorIdSwapped) &&
         d.idProduct == kTriggerBoardProductId;
}

// Callers hold AllSlots, because the scan updates the library's global lists. The pointers
// returned belong to those lists, so use them before the lock is dropped and another scan can
// change them.
std::vector<libusb0::Device *> TTriggerBoard::ScanLocked(bool logged) {
  std::vector<libusb0::Device *> boards;
  auto findBusses = usb_.Entry<libusb0::FindFn>("usb_find_busses");
  auto findDevices = usb_.Entry<libusb0::FindFn>("usb_find_devices");
  auto getBusses = usb_.Entry<libusb0::GetBussesFn>("usb_get_busses");
  if (!findBusses || !findDevices || !getBusses) return boards;
  // Buses must be found before devices, since the device search walks the bus list.
  findBusses();
  findDevices();
  // One counter covers buses and devices together: two buses with three devices in all bring it to
  // 5.
  uint32_t seen = 0;
  for (libusb0::Bus *bus = getBusses(); bus && seen < kMaxListEntries; bus = bus->next, ++seen) {
    if (logged) {
      LOG_DEBUG("TTriggerBoard::GetNivraDevices BusDir = [ %.*s ]\n", libusb0::kPathMax,
                bus->dirname[0] ? bus->dirname : "NULL");
    }
    for (libusb0::Device *d = bus->devices; d && seen < kMaxListEntries; d = d->next, ++seen) {
      if (!IsBoard(d->descriptor)) continue;
      if (logged) LOG_DEBUG("TTriggerBoard::GetNivraDevices Filename = [ %.*s ]\n", libusb0::kPathMax, d->filename);
      boards.push_back(d);
    }
  }
  return boards;
}

// The interface is released while the handle is still open. Clearing the handle and count makes a
// second call harmless; the slot's record is left to the caller.
void TTriggerBoard::CloseSlotLocked(size_t slot) {
  if (handles_[slot]) {
    if (auto release = usb_.Entry<libusb0::IntArgFn>("usb_release_interface")) release(handles_[slot], 0);
    if (auto close = usb_.Entry<libusb0::CloseFn>("usb_close")) close(handles_[slot]);
  }
  handles_[slot] = nullptr;
  openCounts_[slot] = 0;
}

// Gives -1 for a closed slot or when the library offers no usb_device, and ReconcileLocked takes
// that to mean no usable board.
int32_t TTriggerBoard::DeviceNumberLocked(size_t slot) {
  if (!handles_[slot]) return -1;
  auto device = usb_.Entry<libusb0::DeviceFn>("usb_device");
  libusb0::Device *d = device ? device(handles_[slot]) : nullptr;
  return d ? static_cast<int32_t>(d->devnum) : -1;
}

uint32_t TTriggerBoard::GetNivraDevices() {
  AllSlots all(*this);
  for (size_t slot = 0; slot < kSlots; ++slot) CloseSlotLocked(slot);
  foundCount_ = 0;
  uint32_t result = kFailure;
  if (usb_.loaded() && usb_.Entry<libusb0::GetBussesFn>("usb_get_busses")) {
    auto open = usb_.Entry<libusb0::OpenFn>("usb_open");
    for (libusb0::Device *d : ScanLocked(true)) {
      if (foundCount_ >= kSlots) break;
      libusb0::DevHandle *h = open ? open(d) : nullptr;
      // A board that cannot be opened uses up no slot, so slot numbers can differ from positions
      // in the scan list.
      if (!h) continue;
      handles_[foundCount_] = h;
      openCounts_[foundCount_] = 1;
      ++foundCount_;
    }
    result = kSuccess;
  }
  ReconcileLocked();
  return result;
}

// Needs the exclusive board lock. Example: records hold id 1 with device number 5 and id 2 with
// number 7, and the scan finds numbers 7 and 9 in slots 0 and 1. Id 2 keeps number 7 and gets slot
// 0; id 1 then takes number 9 in slot 1. After the sort, id 2 comes first.
void TTriggerBoard::ReconcileLocked() {
  std::lock_guard<std::mutex> list(listMutex_);
  int32_t numbers[kSlots];
  for (size_t slot = 0; slot < kSlots; ++slot) numbers[slot] = slot < foundCount_ ? DeviceNumberLocked(slot) : -1;
  std::vector<bool> claimed(kSlots, false);
  // A record keeps its id while a board with its device number is there.
  for (Record &r : records_) {
    r.slot = -1;
    for (size_t slot = 0; slot < foundCount_; ++slot) {
      if (!claimed[slot] && numbers[slot] >= 0 && numbers[slot] == r.deviceNumber) {
        r.slot = static_cast<int32_t>(slot);
        claimed[slot] = true;
        break;
      }
    }
  }
  // A board that came back under another number takes a record whose board went away.
  for (Record &r : records_) {
    if (r.slot >= 0) continue;
    for (size_t slot = 0; slot < foundCount_; ++slot) {
      // Device numbers can repeat on different buses. A board whose number a matched record
      // already holds does not take over an orphaned record here; it gets a new id below.
      const bool numberClaimed = std::any_of(records_.begin(), records_.end(), [&](const Record &o) {
        return o.slot >= 0 && o.deviceNumber == numbers[slot];
      });
      if (!claimed[slot] && numbers[slot] >= 0 && !numberClaimed) {
        r.slot = static_cast<int32_t>(slot);
        r.deviceNumber = numbers[slot];
        claimed[slot] = true;
        break;
      }
    }
  }
  // What is still without a slot has no board left, so its id stops resolving and SlotOf returns
  // -1 for it.
  records_.erase(std::remove_if(records_.begin(), records_.end(), [](const Record &r) { return r.slot < 0; }),
                 records_.end());
  for (size_t slot = 0; slot < foundCount_; ++slot) {
    if (claimed[slot] || numbers[slot] < 0) continue;
    records_.push_back({nextHandleId_++, numbers[slot], static_cast<int32_t>(slot), false});
  }
  // Board n of the list is the board in slot n.
  std::sort(records_.begin(), records_.end(), [](const Record &a, const Record &b) { return a.slot < b.slot; });
  for (const Record &r : records_) {
    // The refresh replaced the handles, and a configuration and claim belong to a handle, so both
    // are repeated for boards that a caller has open.
    if (!r.inUse) continue;
    usb_.SetConfiguration(handles_[r.slot]);
    usb_.ClaimInterface(handles_[r.slot]);
  }
}

int32_t TTriggerBoard::SlotOf(int32_t handleId) {
  std::lock_guard<std::mutex> list(listMutex_);
  for (const Record &r : records_) {
    if (r.handleId == handleId) return r.slot;
  }
  return -1;
}

uint32_t TTriggerBoard::CountBoards(uint32_t *count) {
  if (count) *count = 0;
  if (!usb_.loaded() || !usb_.Entry<libusb0::GetBussesFn>("usb_get_busses")) return kFailure;
  AllSlots all(*this);
  const size_t boards = ScanLocked(false).size();
  if (count) *count = static_cast<uint32_t>(boards);
  return kSuccess;
}

uint32_t TTriggerBoard::OpenBoard(int32_t n, int32_t *handleId) {
  // The refresh reopens every board, so handles held from before are stale afterwards, while ids
  // stay valid for boards still found.
  GetNivraDevices();
  uint32_t count = 0;
  if (CountBoards(&count) != kSuccess || n < 0 || static_cast<uint32_t>(n) >= count ||
      static_cast<uint32_t>(n) >= foundCount_) {
    return kFailure;
  }
  const size_t slot = static_cast<size_t>(n);
  OneSlot lock(*this, static_cast<size_t>(slot));
  int32_t id = -1;
  {
    std::lock_guard<std::mutex> list(listMutex_);
    for (Record &r : records_) {
      if (r.slot == n) {
        id = r.handleId;
        r.inUse = true;
      }
    }
  }
  // A board whose device number could not be read has no record, and so no id to hand out.
  if (id < 0) return kFailure;
  if (handles_[slot]) {
    // The refresh has already counted its own open as 1, so this makes it 2.
    ++openCounts_[slot];
  } else {
    return kFailure;  // the refresh could not open it
  }
  // The configuration is set first because the interface claim depends on it. A failure is only
  // logged, and the caller still gets the id.
  if (usb_.SetConfiguration(handles_[slot]) < 0 || usb_.ClaimInterface(handles_[slot]) < 0) {
    LOG_WARN("TTriggerBoard::OpenBoard - board %d: configuration or interface claim failed", n);
  }
  if (handleId) *handleId = id;
  return kSuccess;
}

uint32_t TTriggerBoard::CloseBoard(int32_t handleId) {
  const int32_t slot = SlotOf(handleId);
  if (slot < 0) return kFailure;
  OneSlot lock(*this, static_cast<size_t>(slot));
  if (SlotOf(handleId) != slot) return kFailure;  // a refresh moved it meanwhile
  if (openCounts_[slot] > 0) --openCounts_[slot];
  if (openCounts_[slot] < 1) {
    CloseSlotLocked(static_cast<size_t>(slot));
    std::lock_guard<std::mutex> list(listMutex_);
    for (Record &r : records_) {
      if (r.handleId == handleId) r.inUse = false;
    }
  }
  return kSuccess;
}

// Here n is a position in the record list, which is sorted by slot, and not a handle id.
int32_t TTriggerBoard::GetDeviceNumber(uint32_t n) {
  int32_t slot = -1;
  {
    std::lock_guard<std::mutex> list(listMutex_);
    if (n >= records_.size()) return -1;
    slot = records_[n].slot;
  }
  if (slot < 0) return -1;
  OneSlot lock(*this, static_cast<size_t>(slot));
  return DeviceNumberLocked(static_cast<size_t>(slot));
}

// The handle opened here belongs to the caller: it enters no slot, and CloseAll does not close it.
// The index n counts scanned boards, including those a refresh could not open.
int TTriggerBoard::OpenUsbDevice(uint32_t n, libusb0::DevHandle **handle) {
  if (handle) *handle = nullptr;
  if (!usb_.loaded() || !handle) return -1;
  AllSlots all(*this);
  const std::vector<libusb0::Device *> boards = ScanLocked(false);
  if (n >= boards.size()) return -1;
  auto open = usb_.Entry<libusb0::OpenFn>("usb_open");
  *handle = open ? open(boards[n]) : nullptr;
  return *handle ? 0 : -1;
}

uint32_t TTriggerBoard::VendorRequest(int32_t handleId, uint32_t length, uint8_t *buffer, const TVendorSetup &setup) {
  // The length field of a USB control request has 16 bits, so 65535 bytes is the most one can
  // carry. A null buffer is accepted only with length 0.
  if (length > 0xFFFF || (length > 0 && !buffer)) return kFailure;
  const int32_t slot = SlotOf(handleId);
  if (slot < 0) return kFailure;
  OneSlot lock(*this, static_cast<size_t>(slot));
  // SlotOf ran before the slot was locked, so a refresh may have moved the board in between. With
  // the shared lock now held, the slot cannot change until the request ends.
  if (SlotOf(handleId) != slot || !handles_[slot]) return kFailure;
  // Packs the USB request type byte: direction in bit 7, type in bits 5 and 6, recipient in bits 0
  // to 4. Direction 1, type 2 and recipient 0 give 0x80 + 0x40 = 0xC0.
  const int type = ((setup.direction & 1) << 7) | ((setup.type & 3) << 5) | (setup.recipient & 0x1F);
  // A transfer of 2000 bytes still gets 2 seconds; one of 2001 gets 20.
  const int timeout = length <= kShortTransferLimit ? kShortTimeoutMs : kLongTimeoutMs;
  const int result = usb_.ControlMsg(handles_[slot], type, setup.request, setup.value, setup.index,
                                     reinterpret_cast<char *>(buffer), static_cast<int>(length), timeout);
  return result < 0 ? kFailure : kSuccess;
}

uint32_t TTriggerBoard::SetTriggerOutput(int32_t handleId, bool assert) {
  // The level is inverted: asserting sends 0 and deasserting sends 255.
  uint8_t level = assert ? 0 : 255;
  TVendorSetup setup;
  setup.request = kRequestTriggerOutput;
  return VendorRequest(handleId, 1, &level, setup);
}

uint32_t TTriggerBoard::I2CWrite(int32_t handleId, uint8_t address, uint8_t byte1, uint8_t byte2) {
  if (SlotOf(handleId) < 0) return kFailure;
  uint8_t bytes[2] = {byte1, byte2};
  TVendorSetup setup;
  setup.request = kRequestI2CWrite;
  // The device address travels in the request's index field, so the data stage holds just the two
  // bytes.
  setup.index = address;
  VendorRequest(handleId, 2, bytes, setup);
  return 0;
}

uint32_t TTriggerBoard::CloseAll() {
  AllSlots all(*this);
  uint32_t result = kSuccess;
  auto release = usb_.Entry<libusb0::IntArgFn>("usb_release_interface");
  auto close = usb_.Entry<libusb0::CloseFn>("usb_close");
  for (size_t slot = 0; slot < kSlots; ++slot) {
    if (!handles_[slot]) continue;
    if (release && release(handles_[slot], 0) < 0) {
      result = kFailure;
      // The slot whose release failed and those after it keep their handles. With foundCount_
      // unchanged, ReconcileLocked keeps their records and drops those of the slots already
      // closed.
      break;
    }
    if (close) close(handles_[slot]);
    handles_[slot] = nullptr;
    openCounts_[slot] = 0;
  }
  {
    std::lock_guard<std::mutex> list(listMutex_);
    // Cleared before ReconcileLocked, which would otherwise configure and claim the remaining
    // boards again.
    for (Record &r : records_) r.inUse = false;
  }
  if (result == kSuccess) foundCount_ = 0;
  ReconcileLocked();
  return result;
}

namespace {
std::atomic<TTriggerBoard *> g_board{nullptr};
}  // namespace

TTriggerBoard &TheTriggerBoard() {
  // The static initialiser runs once, even when several threads make the first call together.
  static TTriggerBoard *board = [] {
    auto *made = new TTriggerBoard(LibUsbLibraryName());  // closed by the detach, never freed
    g_board.store(made);
    return made;
  }();
  return *board;
}

// Gives null until the constructor has finished, and never creates the board, so shutdown code can
// call it without loading the library.
TTriggerBoard *TriggerBoardIfMade() { return g_board.load(); }

}  // namespace qpcam
