/*
 * Holds a table of a camera head's pots, grouped as in an INI file, and reads and writes their
 * settings over I2C. LoadFile builds the table without touching the bus, CommitValues sends the
 * loaded defaults, and SaveFile reads the pots back and writes a file of the same form. Settings
 * go out through WritePotValue, which checks the limits, and observers are told after a load and
 * after each write. The free functions at the end keep one CameraPots object per camera in the
 * camera table, beside the list that owns its observers.
 */
#include "head/camera_pots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/camera_i2c.h"
#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "core/nivra_observer.h"
#include "imagefiles/ini_sections.h"
#include "imagefiles/thread_c_locale.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace qpcam {

namespace {

constexpr size_t kTextSize = 512;
// The copy of a pot's setting that the pot takes as its power-up default.
constexpr uint32_t kDefaultCopyOffset = 32;

std::string Text(const char *section, const std::string &key, const char *fallback, const char *path) {
  char buffer[kTextSize] = {};
  platform::GetPrivateProfileStringA(section, key.c_str(), fallback, buffer, sizeof buffer, path);
  return buffer;
}

// Base 16 takes digits with or without 0x, so the fallback 0xFF and a saved FF read alike. Text
// that is no number gives 0.
uint32_t Hex(const char *section, const std::string &key, const char *fallback, const char *path) {
  return static_cast<uint32_t>(std::strtoul(Text(section, key, fallback, path).c_str(), nullptr, 16));
}

uint32_t Decimal(const char *section, const std::string &key, const char *path) {
  return static_cast<uint32_t>(platform::GetPrivateProfileIntA(section, key.c_str(), 0, path));
}

// strtof expects the decimal point of the locale in force, so the caller has to set the C locale
// first.
float Float(const char *section, const std::string &key, const char *path) {
  return std::strtof(Text(section, key, "0", path).c_str(), nullptr);
}

// Pot 3 with the suffix Max gives Pot3_Max; numbering starts at 0 in each group.
std::string Key(int32_t pot, const char *suffix) { return "Pot" + std::to_string(pot) + "_" + suffix; }

// Meant for numbers: the longest, a negative float near 3.4e38 as %0.4f, takes 45 characters.
// Anything beyond 63 would be cut.
template <typename... Args>
std::string Format(const char *format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

}  // namespace

// All observer slots are made here and start as null; observerCount_ tells how many at the front
// are in use.
CameraPots::CameraPots(TI2c *i2c) : observers_(kObserverCapacity, nullptr), i2c_(i2c) {}

CameraPots::~CameraPots() = default;

void CameraPots::ClearGroups() {
  groupNames_.clear();
  potsPerGroup_.clear();
  pots_.clear();
  groupCount_ = 0;
}

const char *CameraPots::groupName(int32_t group) const {
  // The text belongs to the table, so the pointer must not be kept across a LoadFile.
  return group >= 0 && group < groupCount_ ? groupNames_[group].Text : nullptr;
}

int32_t CameraPots::potsInGroup(int32_t group) const {
  return group >= 0 && group < groupCount_ ? potsPerGroup_[group] : 0;
}

const TPotEntry *CameraPots::pot(int32_t group, int32_t pot) const {
  // The cast lets this const accessor share the range checks of Entry, which itself changes
  // nothing.
  return const_cast<CameraPots *>(this)->Entry(group, pot);
}

// The group is tested before the pot, so potsPerGroup_ is not read out of range. The pointer lasts
// only until the table is cleared or loaded again.
TPotEntry *CameraPots::Entry(int32_t group, int32_t pot) {
  if (group < 0 || group >= groupCount_ || pot < 0 || pot >= potsPerGroup_[group]) return nullptr;
  return &pots_[group][pot];
}

// Duplicates are not looked for: an observer registered twice takes two slots and is told twice.
bool CameraPots::RegisterObserver(NivraUtility::TNivraObserver *observer) {
  if (!observer || observerCount_ >= observerCapacity_) return false;
  observers_[observerCount_++] = observer;
  return true;
}

void CameraPots::UnregisterObserver(NivraUtility::TNivraObserver *observer) {
  auto end = observers_.begin() + observerCount_;
  auto it = std::find(observers_.begin(), end, observer);
  if (it == end) return;
  // Closing the gap keeps the live observers together at the front and in order: A, B, C without B
  // becomes A, C, null with a count of 2.
  std::move(it + 1, end, it);
  observers_[--observerCount_] = nullptr;
}

void CameraPots::NotifyObservers() {
  // The walk uses a copy, because a callback may register or unregister and so shift the slots.
  // One that is added meanwhile is not part of this round.
  const std::vector<NivraUtility::TNivraObserver *> told(observers_.begin(), observers_.begin() + observerCount_);
  for (NivraUtility::TNivraObserver *observer : told) {
    // One removed by an earlier callback is gone: only those still registered are told.
    auto end = observers_.begin() + observerCount_;
    if (std::find(observers_.begin(), end, observer) != end) observer->Notify();
  }
}

// The table is emptied first, so a failed load leaves no groups rather than the old ones. The new
// one is built in locals and moved in only when complete, which keeps the vectors and groupCount_
// in step. Observers are told of a failure as well.
int CameraPots::LoadFile(const char *path) {
  ClearGroups();
  int result = 1;
  const std::string file = path ? platform::FindFileNoCase(path) : std::string();
  const int32_t sections = path && platform::FileExists(file) ? CountIniSections(file.c_str()) : 0;
  if (sections > 0) {
    // Has to stay in scope until the last Float call below, or a value such as 1.5000 could be cut
    // at the point under another locale.
    TThreadCLocale cLocale;
    std::vector<GroupName> names(static_cast<size_t>(sections));
    std::vector<char *> slots(names.size());
    for (size_t i = 0; i < names.size(); ++i) slots[i] = names[i].Text;
    GetIniSectionNames(file.c_str(), slots.data(), slots.size(), kTextSize);
    // All counts are read in a first pass, so that one group with too many pots refuses the file
    // before any entry is made.
    std::vector<int32_t> counts(names.size());
    bool readable = true;
    for (size_t g = 0; g < names.size(); ++g) {
      const int32_t n = platform::GetPrivateProfileIntA(names[g].Text, "NoPots", 0, file.c_str());
      if (n > kMaxPotsPerGroup) {
        LOG_WARN("CameraPots::LoadFile - %s: group %s names %d pots; the file is refused", path, names[g].Text, n);
        readable = false;
        break;
      }
      // A negative count is taken as an empty group.
      counts[g] = std::max(n, 0);
    }
    if (readable) {
      std::vector<std::vector<TPotEntry>> pots(names.size());
      for (size_t g = 0; g < names.size(); ++g) {
        const char *s = names[g].Text;
        const char *f = file.c_str();
        pots[g].resize(static_cast<size_t>(counts[g]));
        for (int32_t i = 0; i < counts[g]; ++i) {
          TPotEntry &e = pots[g][i];
          const std::string name = Text(s, Key(i, "Name"), "0", f);
          // Cut to the size of Name and terminated. Going through %s keeps a percent sign in the
          // name from acting as a format.
          std::snprintf(e.Name, sizeof e.Name, "%s", name.c_str());
          e.I2CAddress = Hex(s, Key(i, "I2CAddress"), "0", f);
          // Decimal in the file, whereas the rail's internal address is hexadecimal: sixteen
          // stands as 16 here and as 10 there.
          e.InternalAddress = Decimal(s, Key(i, "I2CInternalAddress"), f);
          e.Maximum = Float(s, Key(i, "Max"), f);
          e.Minimum = Float(s, Key(i, "Min"), f);
          // Nothing has been read from the pot yet, and SetPotDefaultEnable skips a pot in this
          // state.
          e.Value = kUnknownValue;
          e.Default = Decimal(s, Key(i, "Default"), f);
          // A file without limits allows the whole byte range, 0 to 255.
          e.MaxAllowedValue = Hex(s, Key(i, "MaxAllowedValue"), "0xFF", f);
          e.MinAllowedValue = Hex(s, Key(i, "MinAllowedValue"), "0x00", f);
          e.RailVoltageMaximum = Float(s, Key(i, "RailVoltageMax"), f);
          e.RailVoltageMinimum = Float(s, Key(i, "RailVoltageMin"), f);
          e.RailI2CAddress = Hex(s, Key(i, "RailI2CAddressHex"), "0x00", f);
          e.RailInternalAddress = Hex(s, Key(i, "RailI2CInternalAddressHex"), "0x00", f);
        }
      }
      groupNames_ = std::move(names);
      potsPerGroup_ = std::move(counts);
      pots_ = std::move(pots);
      groupCount_ = sections;
      result = 0;
    }
  }
  NotifyObservers();
  return result;
}

// Both ends belong to the range. A minimum above the maximum allows nothing, so such a pot is not
// written.
bool CameraPots::Allowed(const TPotEntry &entry, uint32_t value) const {
  return value >= entry.MinAllowedValue && value <= entry.MaxAllowedValue;
}

void CameraPots::Send(const TPotEntry &entry, uint8_t internalAddress, uint32_t value) {
  // Only the low byte of value travels, behind the internal address.
  const uint8_t bytes[2] = {internalAddress, static_cast<uint8_t>(value)};
  if (i2c_) i2c_->WriteBlock(static_cast<uint8_t>(entry.I2CAddress), bytes, sizeof bytes);
}

int CameraPots::WritePotValue(int32_t group, int32_t pot, uint32_t value) {
  TPotEntry *entry = Entry(group, pot);
  if (!entry) return 1;
  // A value outside the pot's limits could overdrive the head: it is never sent.
  if (!Allowed(*entry, value)) return 1;
  Send(*entry, static_cast<uint8_t>(entry->InternalAddress), value);
  // The power-up copy is written in addition to the live setting: for internal address 5 it goes
  // to 37.
  if (defaultEnable_) Send(*entry, static_cast<uint8_t>(entry->InternalAddress + kDefaultCopyOffset), value);
  // The wait comes before the notice, so an observer that reads the pot back does so after it.
  // entry->Value still holds what the last read found; a write does not change it.
  platform::Clock().SleepMilliseconds(kWriteSettleMs);
  NotifyObservers();
  return 0;
}

// Sends the internal address, then reads one byte. A bus failure still returns 0, with
// kUnknownValue as the value; 1 means that there is no such pot. With a null out the call just
// refreshes the entry.
int CameraPots::ReadPotValue(int32_t group, int32_t pot, uint32_t *out) {
  TPotEntry *entry = Entry(group, pot);
  if (!entry) return 1;
  const uint8_t address = static_cast<uint8_t>(entry->I2CAddress);
  const uint8_t internal = static_cast<uint8_t>(entry->InternalAddress);
  uint8_t byte = 0;
  // A read that does not arrive leaves the value unknown rather than a made-up setting.
  uint32_t value = kUnknownValue;
  if (i2c_ && i2c_->WriteBlock(address, &internal, 1) == 0 && i2c_->ReadBlock(address, &byte, 1) == 0) value = byte;
  entry->Value = value;
  if (out) *out = value;
  return 0;
}

// Works like ReadPotValue but on the rail's own addresses, and keeps nothing in the entry. *out is
// set to 0 first and stays so when no byte arrives.
int CameraPots::GetRailValue(int32_t group, int32_t pot, uint32_t *out) {
  if (out) *out = 0;
  TPotEntry *entry = Entry(group, pot);
  if (!entry) return 1;
  const uint8_t address = static_cast<uint8_t>(entry->RailI2CAddress);
  const uint8_t internal = static_cast<uint8_t>(entry->RailInternalAddress);
  if (!i2c_ || i2c_->WriteBlock(address, &internal, 1) != 0) return 0;
  uint8_t byte = 0;
  if (i2c_->ReadBlock(address, &byte, 1) != 0) return 0;
  if (out) *out = byte;
  return 0;
}

// Every default goes through WritePotValue, so each pot written costs one settle time and one
// round of notices. The limits are tested here as well so that a refused default is named in the
// log.
int CameraPots::CommitValues() {
  for (int32_t g = 0; g < groupCount_; ++g) {
    for (int32_t i = 0; i < potsPerGroup_[g]; ++i) {
      const TPotEntry &e = pots_[g][i];
      if (!Allowed(e, e.Default)) {
        LOG_WARN("CameraPots::CommitValues - pot %s: default %u is outside 0x%02X .. 0x%02X; not written", e.Name,
                 e.Default, e.MinAllowedValue, e.MaxAllowedValue);
        continue;
      }
      WritePotValue(g, i, e.Default);
    }
  }
  return 0;
}

// Turning the flag on writes each pot's last read value again, this time with the power-up copy;
// turning it off sends nothing.
int CameraPots::SetPotDefaultEnable(uint8_t flag) {
  // Set before the loop, since WritePotValue looks at it to decide on the second copy.
  defaultEnable_ = flag;
  if (!flag) return 0;
  for (int32_t g = 0; g < groupCount_; ++g) {
    for (int32_t i = 0; i < potsPerGroup_[g]; ++i) {
      const TPotEntry &e = pots_[g][i];
      // The pot was not read since the load, or its last read failed, so there is no setting to
      // repeat.
      if (e.Value == kUnknownValue) continue;
      if (!Allowed(e, e.Value)) {
        LOG_WARN("CameraPots::SetPotDefaultEnable - pot %s: value %u is outside 0x%02X .. 0x%02X; not written",
                 e.Name, e.Value, e.MinAllowedValue, e.MaxAllowedValue);
        continue;
      }
      WritePotValue(g, i, e.Value);
    }
  }
  return 0;
}

// Writes the section headings first, in table order, which also drops the file's old contents; the
// profile calls then fill in the keys. Each pot is read over the bus on the way, so the file
// records live settings.
int CameraPots::SaveFile(const char *path) {
  if (!path) return 1;
  const std::string file = platform::ToDiskPath(path);
  std::FILE *out = std::fopen(file.c_str(), "wb");
  if (!out) {
    LOG_WARN("CameraPots::SaveFile - %s cannot be written", path);
    return 1;
  }
  bool written = true;
  for (int32_t g = 0; g < groupCount_; ++g)
    written &= std::fprintf(out, "[%s]%s", groupNames_[g].Text, g + 1 < groupCount_ ? "\n\n\n" : "\n") > 0;
  // The file is closed whatever happened before, and ahead of the profile calls, which reach it by
  // its path. The result counts, as buffered text may fail to reach the disk as late as this.
  written &= std::fclose(out) == 0;
  TThreadCLocale cLocale;
  const char *f = file.c_str();
  for (int32_t g = 0; g < groupCount_ && written; ++g) {
    const char *s = groupNames_[g].Text;
    written &= platform::WritePrivateProfileStringA(s, "NoPots", Format("%d", potsPerGroup_[g]).c_str(), f);
    for (int32_t i = 0; i < potsPerGroup_[g] && written; ++i) {
      TPotEntry &e = pots_[g][i];
      // A failure sticks in written: the other keys of this pot are still tried, and the loops
      // stop before the next pot.
      auto put = [&](const char *suffix, const std::string &value) {
        written &= platform::WritePrivateProfileStringA(s, Key(i, suffix).c_str(), value.c_str(), f);
      };
      put("Name", e.Name);
      // Written without 0x, which Hex does not need: 44 becomes 2C.
      put("I2CAddress", Format("%02X", e.I2CAddress));
      put("I2CInternalAddress", Format("%02d", static_cast<int>(e.InternalAddress)));
      put("Max", Format("%0.4f", double{e.Maximum}));
      put("Min", Format("%0.4f", double{e.Minimum}));
      // A setting that is read becomes the default in the table as well as in the file, so a later
      // CommitValues sends it.
      uint32_t value = kUnknownValue;
      ReadPotValue(g, i, &value);
      // A pot that cannot be read keeps the default it was loaded with.
      if (value != kUnknownValue) e.Default = value;
      put("Default", Format("%03d", static_cast<int>(e.Default)));
      // The limits go with the file, so that it reloads with them.
      put("MaxAllowedValue", Format("%02X", e.MaxAllowedValue));
      put("MinAllowedValue", Format("%02X", e.MinAllowedValue));
      put("RailI2CAddressHex", Format("%02X", e.RailI2CAddress));
      put("RailI2CInternalAddressHex", Format("%02X", e.RailInternalAddress));
      put("RailVoltageMax", Format("%0.4f", double{e.RailVoltageMaximum}));
      put("RailVoltageMin", Format("%0.4f", double{e.RailVoltageMinimum}));
    }
  }
  if (!written) LOG_WARN("CameraPots::SaveFile - %s was not written completely", path);
  return written ? 0 : 1;
}

// item selects the field. out needs room for 4 bytes, or for item 0 the name with its terminator.
int CameraPots::GetPotInfo(int32_t group, int32_t pot, int32_t item, void *out) const {
  // this-> is needed because the parameter pot hides the method of that name.
  const TPotEntry *e = this->pot(group, pot);
  if (!e) return 1;
  if (!out) return 1;
  // Copying with memcpy makes no demand on the alignment of out.
  auto u32 = [out](uint32_t v) { std::memcpy(out, &v, sizeof v); };
  auto f32 = [out](float v) { std::memcpy(out, &v, sizeof v); };
  switch (item) {
    case 0: {
      // The name and its terminator: at most the 512 bytes of the field, whatever it holds.
      const size_t n = strnlen(e->Name, sizeof e->Name - 1);
      std::memcpy(out, e->Name, n);
      static_cast<char *>(out)[n] = '\0';
      break;
    }
    case 1: u32(e->I2CAddress); break;
    case 2: u32(e->InternalAddress); break;
    case 3: f32(e->Maximum); break;
    case 4: f32(e->Minimum); break;
    case 5: u32(e->Value); break;
    case 7: u32(e->MinAllowedValue); break;
    case 8: u32(e->MaxAllowedValue); break;
    case 9: f32(e->RailVoltageMaximum); break;
    case 10: f32(e->RailVoltageMinimum); break;
    // Tells whether the pot has a rail address, not which one: 0x48 gives 1.
    case 11: u32(e->RailI2CAddress > 0 ? 1 : 0); break;
    default: break;  // item 6 and items above 11 have no value
  }
  // Items without a value end here too, with out untouched.
  return 0;
}

// A second call keeps the existing object. The I2C pointer is taken from the table at this moment,
// so CameraI2C has to be filled first; pots made with a null one send nothing.
void CreateCameraPotsObject(Micro &controller, TCameraState &, uint32_t) {
  const uint32_t index = static_cast<uint32_t>(controller.cameraIndex);
  if (index >= MaxCameras) return;
  TCameraTable &table = CameraTable();
  if (!table.CameraPotsObjects[index]) table.CameraPotsObjects[index] = new CameraPots(table.CameraI2C[index]);
}

// The pots go before the list, since they hold pointers to its observers. Both slots are set to
// null, so a repeated call deletes nothing.
void DestroyCameraPotsObject(uint32_t cameraIndex) {
  if (cameraIndex >= MaxCameras) return;
  TCameraTable &table = CameraTable();
  delete table.CameraPotsObjects[cameraIndex];
  table.CameraPotsObjects[cameraIndex] = nullptr;
  delete table.PotsObserverLists[cameraIndex];
  table.PotsObserverLists[cameraIndex] = nullptr;
}

// The list owns the observer, while the pots get a bare pointer to it. Each observer is allocated
// on its own, so it stays in place when the vector grows.
void RegisterPotsObserver(uint32_t cameraIndex, CameraPots &pots, NivraUtility::TNivraObserverFunction function,
                          void *context) {
  if (cameraIndex >= MaxCameras) return;
  // A reference to the table's slot, so that a list made here is stored in the table.
  TPotsObserverList *&list = CameraTable().PotsObserverLists[cameraIndex];
  if (!list) list = new TPotsObserverList();
  list->Observers.push_back(std::make_unique<NivraUtility::TNivraObserverCallBack>(function, context));
  if (!pots.RegisterObserver(list->Observers.back().get()))
    LOG_INFO("CameraPots - observer %zu is kept but not told: the pots tell %d", list->Observers.size(),
             CameraPots::kObserverCapacity);
}

// Removes every observer with this context, whatever its function.
void UnregisterPotsObserver(uint32_t cameraIndex, CameraPots *pots, void *context) {
  if (cameraIndex >= MaxCameras) return;
  TPotsObserverList *&list = CameraTable().PotsObserverLists[cameraIndex];
  if (!list) return;
  auto &observers = list->Observers;
  for (auto it = observers.begin(); it != observers.end();) {
    if ((*it)->context() != context) {
      ++it;
      continue;
    }
    // The pots have to let go first, as the erase destroys the observer they point to. With null
    // pots only the list is tidied.
    if (pots) pots->UnregisterObserver(it->get());
    it = observers.erase(it);
  }
  // An empty list is released; the next registration makes a new one.
  if (observers.empty()) {
    delete list;
    list = nullptr;
  }
}

}  // namespace qpcam
