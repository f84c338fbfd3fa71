// One AD channel's description inside the camera state record: speed tables, gain tables,
// pattern-file name and front-end settings. The state record holds four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qpcam {

enum TADGainTable : uint32_t {
#define CS_GAIN_TABLE(name, value) kGain##name,
#include "core/ad_gain_tables.def"
#undef CS_GAIN_TABLE
  kNumberGainTables
};

constexpr uint32_t kGainTablePreAmpGains = 3;
constexpr uint32_t kGainTableSpeeds = 8;
// Bytes of the pattern-file name buffer.
constexpr size_t kPatternFileNameSize = 260;

struct TADChannelInfo {
  // Every default of ad_channel_fields.def; the pattern-file name is allocated holding "ERROR".
  TADChannelInfo();
  TADChannelInfo(const TADChannelInfo &) = delete;
  TADChannelInfo &operator=(const TADChannelInfo &) = delete;

#define CS_SCALAR(name, type, value) type name = value;
#define CS_FILL(name, type, dims, value) type name dims = {};
#define CS_TEXT(name, size, value) char name[size] = value;
#define CS_HEAP_TEXT_SIZED(name, size, value) std::unique_ptr<char[]> name;
#define CS_GAIN_TABLES int32_t GainTables[kNumberGainTables][kGainTablePreAmpGains][kGainTableSpeeds] = {};
#include "core/ad_channel_fields.def"
#undef CS_SCALAR
#undef CS_FILL
#undef CS_TEXT
#undef CS_HEAP_TEXT_SIZED
#undef CS_GAIN_TABLES
};

}  // namespace qpcam
