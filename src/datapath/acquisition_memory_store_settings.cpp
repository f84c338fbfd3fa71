/*
 * Converts the settings between their two forms and compares them by expanding one field list
 * three times. Each expansion defines the macro as one statement per field, and the field's kind
 * selects the struct below whose Pack, Unpack or Equal is used.
 */
#include "datapath/acquisition_memory_store_settings.h"

namespace {

// Per kind: packing into the stored form, widening into the exchange form, comparing.
struct Flag {
  // Any nonzero value collapses to 1, so 5 comes back from a round trip as 1.
  static uint8_t Pack(uint32_t v) { return v > 0 ? 1 : 0; }
  static uint32_t Unpack(uint8_t v) { return v ? 1 : 0; }
  static bool Equal(uint8_t a, uint8_t b) { return a == b; }
};
struct Wide {
  static uint64_t Pack(uint32_t v) { return v; }
  // Drops the upper half: 0x100000005 becomes 5, and packing it again does not restore it.
  static uint32_t Unpack(uint64_t v) { return uint32_t(v); }
  static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};
struct Word {
  static uint32_t Pack(uint32_t v) { return v; }
  static uint32_t Unpack(uint32_t v) { return v; }
  static bool Equal(uint32_t a, uint32_t b) { return a == b; }
};
struct Real {
  static float Pack(float v) { return v; }
  static float Unpack(float v) { return v; }
  // A NaN differs even from itself, so settings holding one do not compare equal to their own
  // copy.
  static bool Equal(float a, float b) { return a == b; }
};
// Inherits the conversions, so the value still travels between the forms; only the comparison is
// hidden.
struct Ignored : Word {
  static bool Equal(uint32_t, uint32_t) { return true; }
};

}  // namespace

TAcquisitionMemoryStoreSettingsExchange ToExchange(const TAcquisitionMemoryStoreSettings &stored) {
  TAcquisitionMemoryStoreSettingsExchange x{};
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind) x.name = kind::Unpack(stored.name);
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING
  return x;
}

TAcquisitionMemoryStoreSettings FromExchange(const TAcquisitionMemoryStoreSettingsExchange &exchange) {
  TAcquisitionMemoryStoreSettings s;
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind) s.name = kind::Pack(exchange.name);
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING
  return s;
}

bool SettingsEqual(const TAcquisitionMemoryStoreSettings &a, const TAcquisitionMemoryStoreSettings &b) {
// Expands to one early return per field, so the first difference decides.
#define QPCAM_STORE_SETTING(name, storedType, exchangeIndex, defaultValue, kind) \
  if (!kind::Equal(a.name, b.name)) return false;
#include "datapath/acquisition_memory_store_settings_fields.def"
#undef QPCAM_STORE_SETTING
  return true;
}
