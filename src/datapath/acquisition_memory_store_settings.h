// The settings of the acquired-data path: the stored form the manager keeps and the controller
// fills, and the exchange form of twenty 32-bit words that GetSettings and SetSettings use. Both
// are generated from acquisition_memory_store_settings_fields.def.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TAcquisitionMemoryStoreSettings {
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind) storedType name = defaultValue;
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING
};

namespace store_settings_detail {
template <class Stored>
struct ExchangeType {
  using type = uint32_t;
};
template <>
struct ExchangeType<float> {
  using type = float;
};
}  // namespace store_settings_detail

// The exchange form: the same fields, each 32 bits wide, in the order of their exchange index.
struct TAcquisitionMemoryStoreSettingsExchange {
  uint32_t compress;
  uint32_t multiFile;
  uint32_t filesPerDirectory;
  uint32_t maxFileBytes;
  uint32_t bufferMB;
  uint32_t spoolFormat;
  uint32_t imageHeight;
  uint32_t imageWidth;
  uint32_t readMode;
  uint32_t noiseFilterMode;
  uint32_t averagingMode;
  uint32_t countConvertMode;
  float noiseThreshold;
  uint32_t averagingFrameCount;
  uint32_t averagingFactor;
  float sensitivity;
  uint32_t countOffset;
  uint32_t gainDivisor;
  float quantumEfficiency;
  uint32_t accumulations;
};

static_assert(sizeof(TAcquisitionMemoryStoreSettingsExchange) == 20 * 4, "twenty 32-bit words");
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind)                           \
  static_assert(offsetof(TAcquisitionMemoryStoreSettingsExchange, name) == (exchangeIndex) * 4,          \
                "exchange order of " #name);                                                             \
  static_assert(sizeof(TAcquisitionMemoryStoreSettingsExchange::name) == 4, #name " is 32 bits wide");   \
  static_assert(std::is_same_v<decltype(TAcquisitionMemoryStoreSettingsExchange::name),                   \
                          store_settings_detail::ExchangeType<storedType>::type>,                   \
                #name " keeps its kind");
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING

// Stored form to exchange form (flags as 0/1, the file size as its low 32 bits).
TAcquisitionMemoryStoreSettingsExchange ToExchange(const TAcquisitionMemoryStoreSettings &stored);
// Exchange form to stored form (a flag is 1 when its value is above 0).
TAcquisitionMemoryStoreSettings FromExchange(const TAcquisitionMemoryStoreSettingsExchange &exchange);
// Every field but spoolFormat, each compared by its kind.
bool SettingsEqual(const TAcquisitionMemoryStoreSettings &a, const TAcquisitionMemoryStoreSettings &b);
