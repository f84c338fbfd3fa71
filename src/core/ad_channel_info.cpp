/*
 * Completes a new channel record by expanding the field lists: arrays, heap text and gain tables
 * are filled here, while the macros for members the header initialises expand to nothing.
 */
#include "core/ad_channel_info.h"

#include <cstdio>

#include "core/array_fill.h"

namespace qpcam {

TADChannelInfo::TADChannelInfo() {
#define CS_SCALAR(name, type, value)
#define CS_FILL(name, type, dims, value) FillAll(name, value);
#define CS_TEXT(name, size, value)
#define CS_HEAP_TEXT_SIZED(name, size, value)        \
  name = std::make_unique<char[]>(size);             \
  std::snprintf(name.get(), size, "%s", value);
#define CS_GAIN_TABLES
#include "core/ad_channel_fields.def"
#undef CS_SCALAR
#undef CS_FILL
#undef CS_TEXT
#undef CS_HEAP_TEXT_SIZED
#undef CS_GAIN_TABLES

// Each entry fills one whole table, 3 pre-amp gains by 8 speeds.
#define CS_GAIN_TABLE(name, value) FillAll(GainTables[kGain##name], value);
#include "core/ad_gain_tables.def"
#undef CS_GAIN_TABLE
}

}  // namespace qpcam
