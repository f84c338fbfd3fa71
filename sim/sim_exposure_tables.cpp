/*
 * Holds two sets of exposure tables, the loaded and the armed. Bursts change just the loaded set;
 * two control writes in order, an announcement and then an arming value, copy it over the armed
 * one. Times are worked out from the raw bytes each time a ring is asked for.
 */
#include "sim_exposure_tables.h"

#include <cstddef>

namespace qpsim {

namespace {
constexpr uint8_t kAnnounceBits = 0x0C;
std::size_t Index(uint8_t tag) { return static_cast<std::size_t>(tag - SimExposureTables::kFirstTag); }

uint64_t LittleEndian(const std::vector<uint8_t> &bytes, std::size_t at, std::size_t width) {
  uint64_t v = 0;
  for (std::size_t b = 0; b < width && at + b < bytes.size(); ++b) v |= uint64_t{bytes[at + b]} << (8 * b);
  return v;
}
}  // namespace

bool SimExposureTables::Load(const uint8_t *payload, uint32_t length) {
  if (length < 1 || !IsTag(payload[0])) return false;
  if (nakTag == payload[0]) return false;
  // A tag without data is accepted and empties its table.
  loaded_[Index(payload[0])].assign(payload + 1, payload + length);
  pending_ = true;
  return true;
}

void SimExposureTables::Control(uint8_t value) {
  if (value == 0) {
    for (auto &t : loaded_) t.clear();
    for (auto &t : armedTables_) t.clear();
    pending_ = announced_ = armed_ = false;
    armedControl_ = 0;
    return;
  }
  if ((value & kAnnounceBits) == kAnnounceBits) {
    announced_ = true;
    return;
  }
  // An arming value without an announcement changes nothing, so the ring in use keeps its tables
  // and control byte.
  if (!announced_) return;
  // A copy, so the loaded set stays and a later burst need replace only the tables that differ.
  armedTables_ = loaded_;
  armedControl_ = value;
  armed_ = true;
  announced_ = false;
  pending_ = false;
}

SimExposureTables::Ring SimExposureTables::Decode(const Tables &t, uint8_t control, double period) {
  Ring ring;
  ring.control = control;
  const std::vector<uint8_t> &exposureUnit = t[Index(246)], &exposureCounts = t[Index(247)];
  const std::vector<uint8_t> &delayUnit = t[Index(244)], &delayCounts = t[Index(245)];
  const std::vector<uint8_t> &cycle = t[Index(243)];
  // The unit's width tells the encoding: four-byte units with two-byte counts, or the reverse.
  const std::size_t unitWidth = exposureUnit.empty() ? delayUnit.size() : exposureUnit.size();
  // Two-byte units go with four-byte counts; other widths are read with two-byte counts.
  const std::size_t entryWidth = unitWidth == 2 ? 4 : 2;
  const double ue = static_cast<double>(LittleEndian(exposureUnit, 0, unitWidth)) * period * 1e-9;
  const double ud = static_cast<double>(LittleEndian(delayUnit, 0, delayUnit.size())) * period * 1e-9;
  // With a 10 ns period and a unit of 100, one count is 1 microsecond, so a count of 50 gives 50
  // microseconds. A cut-off last entry is dropped.
  for (std::size_t at = 0; at + entryWidth <= exposureCounts.size(); at += entryWidth)
    ring.exposures.push_back(static_cast<double>(LittleEndian(exposureCounts, at, entryWidth)) * ue);
  for (std::size_t at = 0; at + entryWidth <= delayCounts.size(); at += entryWidth) {
    // Every delay count carries one clock period more than the delay.
    const double d = static_cast<double>(LittleEndian(delayCounts, at, entryWidth)) * ud - period * 1e-9;
    ring.delays.push_back(d > 0 ? d : 0.0);
  }
  ring.cycleCount = static_cast<uint32_t>(LittleEndian(cycle, 0, 2));
  return ring;
}

SimExposureTables::Ring SimExposureTables::Armed(double period) const {
  return armed_ ? Decode(armedTables_, armedControl_, period) : Ring{};
}

SimExposureTables::Ring SimExposureTables::Pending(double period) const {
  return pending_ ? Decode(loaded_, 0, period) : Ring{};
}

}  // namespace qpsim
