// Exposure table download to heads whose registers sit in the FPGA register file (device 112).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "controller/exposure_block.h"
#include "controller/micro.h"
#include "core/log.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "transport/comm_log.h"

namespace qpcam {

namespace {

// Turns a list of exposure times into encoded unit and table blocks and sends a head just the
// blocks that differ from the last armed download. WriteExposureTimes drives the sequence: it
// picks a base delay, builds the record, compares its blocks with the cached ones, writes the
// control byte with the number of blocks to come, sends them, then writes the control byte again
// with one bit masked off. The caches and their entry counts are the shared state, and their
// contents are replaced by new blocks only after that last write succeeds.
constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kRegisterRunControl = 60;
constexpr uint8_t kRegisterExposureControl = 249;
constexpr uint8_t kRegisterFpgaVersion = 0;
constexpr uint8_t kRegisterFpgaRevision = 255;

// Counts the set bits among the two lowest, which are the unit and table flags from
// EnsureBlockBuffers: mask 3 gives 2 blocks, mask 2 gives 1.
uint32_t ChangedBits(uint32_t mask) { return (mask & 1u) + ((mask >> 1) & 1u); }

}  // namespace

// Empty caches can never match the expected sizes, so the next EnsureBlockBuffers call reports
// both blocks as changed and forces a full download.
uint32_t Micro::FreeTableBuffers() {
  exposureUnitCache.clear();
  exposureTableCache.clear();
  delayUnitCache.clear();
  delayTableCache.clear();
  exposureTableCount = delayTableCount = 0;
  return RC_SUCCESS;
}

uint32_t Micro::WriteExposureControl(uint32_t mode, uint32_t blockCount, uint8_t delayFollowsAccumulate,
                                     uint8_t &controlByte) {
  const bool product14 = GetProductID() == 14;
  uint32_t value;
  if (mode == 3) {
    value = 131 + (product14 ? 68 : 0);
  } else {
    value = mode == 1 ? 143 : mode == 2 ? 141 : 140;
    // The extra 64 applies on product 14 whatever the delay flag says. Mode 2 on another product
    // gives 141 with the flag set and 205 without it; the largest sum, 207, still fits the byte.
    if (product14 || !delayFollowsAccumulate) value += 64;
  }
  controlByte = static_cast<uint8_t>(value);
  if (!isUSB && blockCount >= 1) {
    i2cLog_->LogI2CWrite(kRegisterFile, kRegisterExposureControl, controlByte);
    MicroReply reply;
    // 41 + n: register 249 with n blocks to follow.
    return SendCommand(MicroCommand{kOpFpgaRegisterWrite + blockCount, kRegisterFile, kRegisterExposureControl,
                                    controlByte},
                       reply);
  }
  // With no blocks to follow, or over USB, a plain register write carries the control byte and no
  // count is announced.
  return I2CWrite(kRegisterFile, kRegisterExposureControl, controlByte);
}

// Returns bit 0 when the unit block must be sent and bit 1 when the table must be. New cache sizes
// or a different entry count return 3 without comparing bytes. The caches are not filled with the
// new blocks here; the caller does that once the head is armed.
uint32_t Micro::EnsureBlockBuffers(const std::vector<uint8_t> &unitBlock, const std::vector<uint8_t> &tableBlock,
                                   uint32_t count, std::vector<uint8_t> &unitCache, std::vector<uint8_t> &tableCache,
                                   uint32_t &cachedCount, uint32_t W, uint32_t E) {
  const size_t unitSize = W + 2, tableSize = size_t{kMaxRingEntries} * E + 2;
  // Caches of another encoding's sizes are made anew (the encoding does not change between
  // configurations; a change of it must not read past them).
  if (unitCache.size() != unitSize || tableCache.size() != tableSize) {
    unitCache.assign(unitSize, 0);
    tableCache.assign(tableSize, 0);
    cachedCount = count;
    return 3;
  }
  if (count != cachedCount) return 3;
  uint32_t mask = 0;
  if (unitBlock.size() < W + 1 || std::memcmp(unitBlock.data(), unitCache.data(), W + 1) != 0) mask |= 1;
  const size_t tableBytes = size_t{count} * E + 2;
  // The length tests come first so that memcmp never reads beyond either buffer; a block that is
  // too short counts as changed.
  if (tableBlock.size() < tableBytes || tableBytes > tableCache.size() ||
      std::memcmp(tableBlock.data(), tableCache.data(), tableBytes) != 0)
    mask |= 2;
  return mask;
}

std::vector<uint8_t> Micro::PrepareRingExposureBuffer(uint32_t count, uint32_t E,
                                                      const std::vector<uint8_t> &block) const {
  const size_t bytes = size_t{count} * E + 1;
  std::vector<uint8_t> out(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, block.size())));
  out.resize(bytes, 0);
  // The copy reads from the untouched source block, because rotating within the output would
  // overwrite entries still to be moved. With 3 entries the slots end up holding 2, 0, 1, and the
  // leading byte stays in place. The source must hold all count * E + 1 bytes.
  if (GetProductID() == 14 && count >= 2) {
    // Entry i goes into slot (i + 1) mod N: the head starts its ring with the last entry.
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(&out[1 + size_t{(i + 1) % count} * E], &block[1 + size_t{i} * E], E);
  }
  return out;
}

uint32_t Micro::WriteCycleTimeBlock(const uint8_t (&block)[3]) { return I2CBurstWrite(kRegisterFile, 3, block); }

uint32_t Micro::WriteExposureTimes(uint32_t mode, uint32_t count, const float *times, float *quantisedTimes,
                                   float *minExposureOut, float *maxExposureOut, float clockPeriodNs, uint32_t,
                                   uint8_t delayFollowsAccumulate, uint32_t cycleBlockSelector, uint8_t variableUnit,
                                   ExposureTableOutcome &outcome) {
  // This value stands for every failure up to and including the block sends, so it is also what
  // the caller sees when a burst fails partway.
  outcome = ExposureTableOutcome::kNotSent;
  // The upper limit protects the fixed-size source array below and keeps the table within its
  // cache.
  if (count < 1 || count > kMaxRingEntries) return RC_P2_INVALID;
  if (!times || !quantisedTimes) return RC_P3_INVALID;
  const uint32_t product = GetProductID();

  // 1.
  uint32_t status = RC_SUCCESS;
  if (!acquisitionRunning) status = I2CWrite(kRegisterFile, kRegisterRunControl, 1);

  // 2-3: the source times, the minimum and the base delay.
  float source[kMaxRingEntries];
  for (uint32_t i = 0; i < count; ++i) source[i] = std::max(times[i], minimumExposure);
  const float A = acquisitionTimings ? acquisitionTimings->AccumulateCycle : 0.0f;
  const float tmin = (product == 14 || product == 17 || product == 18) ? 1e-6f : 1e-5f;
  // Twice the accumulate cycle is the default; only mode 2 can replace it, by rules that depend on
  // the product.
  float base = 2.0f * A;
  if (mode == 2 && product != 14) {
    if (delayFollowsAccumulate) base = 0.0f;
  } else if (mode == 2 && !delayFollowsAccumulate) {
    uint8_t version = 0, revision = 0;
    I2CRead(kRegisterFile, kRegisterFpgaVersion, &version);
    I2CRead(kRegisterFile, kRegisterFpgaRevision, &revision);
    // Versions compare as a pair: 4.3 keeps twice the accumulate cycle, while 4.4 and 5.0 use it
    // once.
    if (version > 4 || (version == 4 && revision >= 4)) base = A;
  } else if (mode == 2) {
    // s3 starts at the default, so that value stands when there is no pattern set.
    float s1 = 0, s2 = 0, s3 = 2.0f * A, s4 = 0;
    if (TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex))) set->SumBlockTime(s1, s2, s3, s4, 1, "BLOCK2");
    base = s3;
  }

  // 4: the record and the cycle-time block.
  ExposureBlock block;
  block.Build(mode, source, static_cast<int32_t>(count), quantisedTimes, clockPeriodNs, A, base,
              delayFollowsAccumulate != 0, variableUnit != 0, tmin);
  if (!acquisitionRunning && mode == 2 && cycleBlockSelector == 4) {
    // Truncates the doubled program cycle to a multiple of 1e-6 before it is divided into clock
    // periods.
    const double whole = std::trunc(2.0 * programCycleTime * 1e6) * 1e-6;
    const double c = block.clockPeriod > 0.0f ? std::trunc(whole / block.clockPeriod) : 0.0;
    // Clamping keeps the count within the two bytes sent: 70000 becomes 65535 instead of wrapping
    // to 4464. The low byte goes first, so 1000 is sent as 0xE8, 0x03.
    const uint32_t cycles = static_cast<uint32_t>(std::clamp(c, 0.0, 65535.0));
    const uint8_t cycle[3] = {kTagCycleTime, static_cast<uint8_t>(cycles), static_cast<uint8_t>(cycles >> 8)};
    status = WriteCycleTimeBlock(cycle);
  }

  // 5-6: the blocks and what changed since the last download.
  const uint32_t W = block.unitWidth, E = block.entryWidth;
  const std::vector<uint8_t> exposureUnit = block.EncodeUnitBlock(kTagExposureUnit, block.exposureMultiplier, mode == 2);
  const std::vector<uint8_t> exposureCounts = block.EncodeExposureBlock();
  const uint32_t exposureMask =
      EnsureBlockBuffers(exposureUnit, exposureCounts, count, exposureUnitCache, exposureTableCache, exposureTableCount, W, E);
  std::vector<uint8_t> delayUnit, delayCounts;
  uint32_t delayMask = 0;
  // Mode 3 builds no delay blocks except on product 14.
  const bool delays = !(mode == 3 && product != 14);
  if (delays) {
    delayUnit = block.EncodeUnitBlock(kTagDelayUnit, block.delayMultiplier, false);
    delayCounts = block.EncodeDelayBlock();
    delayMask = EnsureBlockBuffers(delayUnit, delayCounts, count, delayUnitCache, delayTableCache, delayTableCount, W, E);
  }

  // 7: announce.
  const uint32_t blockCount = (mode != 3 ? ChangedBits(delayMask) : 0) + ChangedBits(exposureMask);
  uint8_t control = 0;
  if (status == RC_SUCCESS) status = WriteExposureControl(mode, isUSB ? 0 : blockCount, delayFollowsAccumulate, control);

  // 8: the changed blocks, the first failure ending the sending.
  if (status == RC_SUCCESS) {
    // Captures status by reference, so after one failed burst the remaining calls do nothing and
    // the first error is kept.
    auto send = [&](const std::vector<uint8_t> &bytes, size_t length) {
      if (status == RC_SUCCESS) status = I2CBurstWrite(kRegisterFile, static_cast<uint32_t>(length), bytes.data());
    };
    if (delays && mode != 3 && (delayMask & 1)) send(delayUnit, W + 1);
    if (delays && (delayMask & 2)) {
      const std::vector<uint8_t> ring = PrepareRingExposureBuffer(count, E, delayCounts);
      send(ring, ring.size());
    }
    if (exposureMask & 1) send(exposureUnit, W + 1);
    if (exposureMask & 2) {
      const std::vector<uint8_t> ring = PrepareRingExposureBuffer(count, E, exposureCounts);
      send(ring, ring.size());
    }
  }

  // 9: arm, and remember what the head now holds.
  if (status == RC_SUCCESS) {
    // The mask picks the bit that the final control write clears: bit 3 normally, bit 2 for
    // trigger mode 10. A control byte of 205 thus becomes 197 or 201.
    uint8_t mask = 0xF7;
    bool refuse = false;
    if (triggerMode == 10)
      mask = 0xFB;
    else if (!(triggerMode == 1 || triggerMode == 7 || triggerMode == 11 || triggerMode == 13))
      refuse = acquisitionRunning != 0;
    if (refuse) {
      LOG_WARN("Micro::WriteExposureTimes - the table was sent but trigger mode %u cannot take it during an "
               "acquisition; it is not armed",
               static_cast<unsigned>(triggerMode));
      status = RC_ERROR;
      outcome = ExposureTableOutcome::kSentNotArmed;
    } else {
      status = I2CWrite(kRegisterFile, kRegisterExposureControl, static_cast<uint8_t>(control & mask));
      if (status == RC_SUCCESS) {
        outcome = ExposureTableOutcome::kArmed;
        // Copying only after the arming write means a retry of the same table after a failure
        // still compares against the earlier contents. The copies do not check lengths, so encoded
        // blocks must fit the sizes set in EnsureBlockBuffers.
        std::copy(exposureUnit.begin(), exposureUnit.end(), exposureUnitCache.begin());
        std::copy(exposureCounts.begin(), exposureCounts.end(), exposureTableCache.begin());
        exposureTableCount = count;
        if (mode != 3 && delays) {
          std::copy(delayUnit.begin(), delayUnit.end(), delayUnitCache.begin());
          std::copy(delayCounts.begin(), delayCounts.end(), delayTableCache.begin());
          delayTableCount = count;
        }
      } else {
        outcome = ExposureTableOutcome::kSentNotArmed;
      }
    }
  }

  // 10.
  if (minExposureOut) *minExposureOut = block.MinimumTime();
  if (maxExposureOut) *maxExposureOut = block.MaximumTime();
  return status;
}

}  // namespace qpcam
