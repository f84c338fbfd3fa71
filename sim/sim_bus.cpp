/*
 * Builds the simulated heads, PCI cards and trigger boards from an ini and hands out USB device
 * numbers and handles for them. The first call of Instance creates the bus, and Reload then picks
 * the ini and turns its sections into devices through ReadHead and ReadCard. Enumerate lists the
 * heads that answer, OpenHandle ties a handle to a head's current generation, and ByHandle turns
 * the handle back into the head while that generation lasts. The functions here take no lock
 * themselves; callers hold the bus mutex, as the PCI front end does around card().
 */
#include "sim_bus.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include "sim_ini.h"

namespace qpsim {

namespace {

// Keeps the trailing slash so a name can be appended directly: "/a/b.ini" gives "/a/". A path
// without a slash gives an empty folder, which leaves names relative to the working directory.
std::string Folder(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// An empty name stays empty, so a file that was not configured does not turn into the path of the
// folder itself.
std::string Relative(const std::string &folder, const std::string &name) {
  if (name.empty() || name[0] == '/') return name;
  return folder + name;
}

// Absent keys mostly keep the defaults of SimHeadConfig. Numbers are narrowed by plain casts, so
// an oversized value wraps: ProductID 65537 becomes 1.
SimHeadConfig ReadHead(const SimIni &ini, const std::string &section, const std::string &folder) {
  SimHeadConfig c;
  auto num = [&](const char *key, int64_t fallback) { return ini.GetInt(section, key, fallback); };
  c.transport = ini.Get(section, "Transport", "USB");
  c.productId = static_cast<uint16_t>(num("ProductID", c.productId));
  c.vendorId = static_cast<uint16_t>(num("VendorID", c.vendorId));
  c.release = static_cast<uint16_t>(num("Release", c.release));
  c.packetSize = static_cast<uint16_t>(num("PacketSize", c.packetSize));
  c.serial = static_cast<uint32_t>(num("Serial", c.serial));
  // Only the two spellings tested for each mode count; any other text leaves the default boot
  // state.
  std::string boot = ini.Get(section, "Boot", "none");
  if (boot == "FX2" || boot == "fx2") c.boot = BootState::kBareFx2;
  if (boot == "FX2Camera" || boot == "fx2camera") c.boot = BootState::kFx2Camera;
  if (boot == "FX3" || boot == "fx3") c.boot = BootState::kFx3Loader;
  c.reenumerateCount = static_cast<uint32_t>(num("ReenumerateCount", c.reenumerateCount));
  c.nakDevice = static_cast<int32_t>(num("NakDevice", c.nakDevice));
  c.lateAckDevice = static_cast<int32_t>(num("LateAckDevice", c.lateAckDevice));
  c.fpgaBootFails = num("FpgaBootFails", 0) != 0;
  c.loaderAnswersZero = num("LoaderAnswersZero", 0) != 0;
  c.bandwidthByte = static_cast<uint8_t>(num("BandwidthByte", 0));
  c.intensifierStatus = static_cast<uint8_t>(num("IntensifierStatus", 0));
  c.revision[4] = static_cast<uint8_t>(num("FeatureByte", c.revision[4]));
  std::string text = ini.Get(section, "UnlockText", c.unlockText);
  c.unlockText = text;
  c.eepromImage = Relative(folder, ini.Get(section, "EepromImage", ""));
  c.headIni = Relative(folder, ini.Get(section, "HeadIni", ""));
  c.dravoIni = Relative(folder, ini.Get(section, "DravoIni", ""));
  c.dravoImage = Relative(folder, ini.Get(section, "DravoImage", ""));
  c.spectrograph = Relative(folder, ini.Get(section, "Spectrograph", ""));
  c.fpgaVersion = static_cast<uint8_t>(num("FpgaVersion", c.fpgaVersion));
  c.fpgaRevision = static_cast<uint8_t>(num("FpgaRevision", c.fpgaRevision));
  c.amplitudeHeadroom = static_cast<uint8_t>(num("AmplitudeHeadroom", c.amplitudeHeadroom));
  c.writeProtect = num("WriteProtect", 0) != 0;
  // Unlike the other switches here, this one defaults to on, so a section has to say 0 to start
  // unplugged.
  c.plugged = num("Plugged", 1) != 0;
  ReadAnalogueKeys(ini, section, c.analogue);
  ReadSupplyKeys(ini, section, c.supply);
  c.frames = ReadFrameConfig(ini, section);
  c.nakExposureTag = static_cast<int32_t>(num("NakExposureTag", -1));
  c.failRegister = static_cast<int32_t>(num("FailRegister", -1));
  c.corruptRegister = static_cast<int32_t>(num("CorruptRegister", -1));
  c.failPortWrite = static_cast<uint32_t>(num("FailPortWrite", 0));
  c.irig = num("IRIG", 0) != 0;
  ReadGateKeys(ini, section, c.gate);
  ReadMcpKeys(ini, section, c.mcp);
  ReadStoreKeys(ini, section, folder, c.store);
  c.potsIni = Relative(folder, ini.Get(section, "PotsIni", ""));
  ReadOneWireKeys(ini, section, c.oneWire);
  return c;
}

// Reads the same [CameraN] section as ReadHead, so a key that both use, such as TimeScale, sets
// the card and its head together.
SimPciConfig ReadCard(const SimIni &ini, const std::string &section) {
  SimPciConfig c;
  auto num = [&](const char *key, int64_t fallback) { return ini.GetInt(section, key, fallback); };
  auto flag = [&](const char *key) { return num(key, 0) != 0; };
  c.boardType = static_cast<uint32_t>(num("BoardType", c.boardType));
  c.driverVersion = static_cast<uint32_t>(num("DriverVersion", c.driverVersion));
  c.driverMinor = static_cast<uint32_t>(num("DriverMinor", c.driverMinor));
  c.pcbVersion = static_cast<uint16_t>(num("PcbVersion", c.pcbVersion));
  c.decodeVersion = static_cast<uint16_t>(num("DecodeVersion", c.decodeVersion));
  c.firmwareMajor = static_cast<uint16_t>(num("FirmwareMajor", c.firmwareMajor));
  c.firmwareMinor = static_cast<uint16_t>(num("FirmwareMinor", c.firmwareMinor));
  c.byte69 = static_cast<uint8_t>(num("Byte69", c.byte69));
  c.bus = static_cast<uint32_t>(num("Bus", c.bus));
  c.slot = static_cast<uint32_t>(num("Slot", c.slot));
  c.device = static_cast<uint32_t>(num("Device", c.device));
  c.function = static_cast<uint32_t>(num("Function", c.function));
  c.cardWord = static_cast<uint32_t>(num("CardWord", c.cardWord));
  // The card's scale is a whole number of at least 1, whereas the head accepts 0 from the same key
  // to stop its clock.
  c.timeScale = static_cast<uint32_t>(std::max<int64_t>(num("TimeScale", c.timeScale), 1));
  c.paced = flag("Paced");
  c.manual = flag("Manual");
  // Negative values become 0 before the cast to unsigned, which would otherwise make them
  // enormous; the two lines below do the same.
  c.lightPulseDelay = static_cast<uint64_t>(std::max<int64_t>(num("LightPulseDelay", 0), 0));
  c.lightPulseWidth = static_cast<uint64_t>(std::max<int64_t>(num("LightPulseWidth", 0), 0));
  c.lightPulseCounts = static_cast<uint64_t>(std::max<int64_t>(num("LightPulseCounts", 0), 0));
  c.mailboxStuck = flag("MailboxStuck");
  c.handshakeStuck = flag("HandshakeStuck");
  c.noReply = flag("NoReply");
  c.errorOpcode = static_cast<int32_t>(num("ErrorOpcode", c.errorOpcode));
  c.errorCode = static_cast<uint32_t>(num("ErrorCode", c.errorCode));
  c.refuseDma = flag("RefuseDma");
  c.refuseLock = flag("RefuseLock");
  c.refuseMapping = flag("RefuseMapping");
  c.refuseImage = flag("RefuseImage");
  c.refuseTable = flag("RefuseTable");
  c.lockShort = static_cast<uint32_t>(num("LockShort", 0));
  c.noLocation = flag("NoLocation");
  c.errorAfterFrame = static_cast<uint32_t>(num("ErrorAfterFrame", 0));
  c.acquisitionError = static_cast<uint32_t>(num("AcquisitionError", c.acquisitionError));
  c.failProgress = static_cast<uint32_t>(num("FailProgress", 0));
  c.dropEvents = static_cast<uint32_t>(num("DropEvents", 0));
  c.cameraEventAfterFrame = static_cast<uint32_t>(num("CameraEventAfterFrame", 0));
  c.busy = flag("Busy");
  c.passive = flag("Passive");
  c.burstReadStall = static_cast<int32_t>(num("BurstReadStall", c.burstReadStall));
  c.headEeprom = static_cast<uint32_t>(num("HeadEeprom", c.headEeprom));
  c.stuckEepromByte = static_cast<int32_t>(num("StuckEepromByte", c.stuckEepromByte));
  c.failBurstReadDevice = static_cast<int32_t>(num("FailBurstReadDevice", c.failBurstReadDevice));
  c.powerTimeout = flag("PowerTimeout");
  c.hardwareState = static_cast<int32_t>(num("HardwareState", c.hardwareState));
  c.failStatus = flag("FailStatus");
  return c;
}

// The default ini, copied beside the simulator's own module at build time.
std::string DefaultIni() {
  // dladdr reports the module that contains the given address, so the address must belong to
  // something in this module. Passing this function itself ensures that.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&DefaultIni), &info) || !info.dli_fname) return "";
  return Folder(info.dli_fname) + "simulator.ini";
}

}  // namespace

SimBus &SimBus::Instance() {
  static SimBus *bus = new SimBus;  // never destroyed: the front ends may be called during exit
  return *bus;
}

SimBus::SimBus() { Reload(); }

// Drops all devices and starts again. Handles and enumeration records hold plain head pointers, so
// they are cleared together with the heads. Cards are shared, so one that is still open in the PCI
// front end lives on until its handle is closed. The device number and handle counters are not
// reset, so an old handle is not reissued straight away.
void SimBus::Reload() {
  ++epoch_;
  heads_.clear();
  cards_.clear();
  lastSeen_.clear();
  seenGeneration_.clear();
  handles_.clear();
  const char *env = std::getenv("QPCAM_SIM_CONFIG");
  // A variable that is set but empty counts as unset.
  std::string path = env && *env ? env : DefaultIni();
  SimIni ini(path);
  if (!ini.loaded()) {
    // Without a readable ini the bus has one head with default settings and no cards or trigger
    // boards.
    heads_.push_back(std::make_unique<SimUsbHead>(SimHeadConfig{}));
    return;
  }
  int64_t cameras = ini.GetInt("Simulator", "Cameras", 1);
  if (cameras < 0) cameras = 0;
  // The count is held between 0 and 8, and sections are numbered from 1.
  if (cameras > 8) cameras = 8;
  for (int64_t i = 1; i <= cameras; ++i) {
    const std::string section = "Camera" + std::to_string(i);
    SimHeadConfig c = ReadHead(ini, section, Folder(path));
    // A transport that matches neither this test nor the next creates no device at all.
    if (c.transport == "USB" || c.transport == "usb") heads_.push_back(std::make_unique<SimUsbHead>(c));
    // Cards are indexed among themselves: if Camera1 is USB and Camera2 is PCI, Camera2 is card 0,
    // which the PCI front end opens as number 1.
    if (c.transport == "PCI" || c.transport == "pci") cards_.push_back(std::make_shared<SimPciCard>(ReadCard(ini, section), c));
  }
  const int64_t boards = std::clamp<int64_t>(ini.GetInt("Simulator", "TriggerBoards", 0), 0, 8);
  for (int64_t i = 1; i <= boards; ++i) {
    const std::string section = "TriggerBoard" + std::to_string(i);
    SimHeadConfig c;
    c.productId = static_cast<uint16_t>(ini.GetInt(section, "ProductID", SimUsbHead::kTriggerBoardProductId));
    c.vendorId = static_cast<uint16_t>(ini.GetInt(section, "VendorID", c.vendorId));
    c.plugged = ini.GetInt(section, "Plugged", 1) != 0;
    ReadTriggerBoardKeys(ini, section, c.board);
    // Trigger boards share the list with the cameras and follow them, so they go through the same
    // enumeration and handles.
    heads_.push_back(std::make_unique<SimUsbHead>(c));
  }
}

// A head keeps its device number from one call to the next and gets a new one only when first seen
// or when its generation has changed, as a real device does after it reconnects.
std::vector<SimUsbHead *> SimBus::Enumerate() {
  lastSeen_.clear();
  for (auto &h : heads_) {
    if (!h->CountQuery()) continue;
    auto it = seenGeneration_.find(h.get());
    if (it == seenGeneration_.end() || it->second != h->generation()) {
      h->set_devnum(nextDevnum_);
      // Numbers run up to 127, the highest USB address, and then start again at 2.
      nextDevnum_ = static_cast<uint8_t>(nextDevnum_ == 127 ? 2 : nextDevnum_ + 1);
      // A trigger board may keep one number across replugs.
      if (const int32_t fixed = h->config().board.deviceNumber; fixed > 0 && fixed < 128) {
        // The running number has already been used up at this point, so a fixed number does not
        // change what later heads receive.
        h->set_devnum(static_cast<uint8_t>(fixed));
      }
      seenGeneration_[h.get()] = h->generation();
    }
    lastSeen_.push_back(h.get());
  }
  return lastSeen_;
}

uint32_t SimBus::OpenHandle(SimUsbHead *head) {
  uint32_t handle = nextHandle_++;
  // Skips 0 when the 32-bit counter wraps.
  if (nextHandle_ == 0) nextHandle_ = 1;
  // The generation is stored beside the head so that ByHandle can tell when the head has
  // re-enumerated since the handle was opened.
  handles_[handle] = {head, head->generation()};
  return handle;
}

void SimBus::CloseHandle(uint32_t handle) { handles_.erase(handle); }

// Lets a handle survive a re-enumeration by tying it to the head's present generation. An unknown
// handle or an absent head changes nothing.
void SimBus::Rebind(uint32_t handle) {
  auto it = handles_.find(handle);
  if (it != handles_.end() && it->second.head->present()) it->second.generation = it->second.head->generation();
}

// Tells two failures apart: an unknown handle returns null with *gone false, while a head that has
// left or re-enumerated returns null with *gone true. A stale handle stays in the table, so it
// keeps reporting gone until it is closed or rebound. The gone pointer is written unconditionally
// and must not be null.
SimUsbHead *SimBus::ByHandle(uint32_t handle, bool *gone) {
  *gone = false;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return nullptr;
  if (it->second.generation != it->second.head->generation() || !it->second.head->present()) {
    *gone = true;
    return nullptr;
  }
  return it->second.head;
}

}  // namespace qpsim
