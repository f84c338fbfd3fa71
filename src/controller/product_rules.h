// The ProductID rules of the controller: the product sets every per-product branch tests, the
// head-type letter tests and the head-model text tests, and where the ProductID comes from.
// Everything here is a pure function of its arguments except ReadProductID, which asks the device
// (or the detector ini in demo mode) afresh at every call: nothing caches the ProductID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qpcam {

class Device;

namespace products {

// What a PCI card reports as its ProductID: no product, so every rule takes its "other" branch.
constexpr uint32_t kPciProductID = 0xFFFFFFFFu;

constexpr uint32_t MaskOf(std::initializer_list<uint32_t> ids) {
  uint32_t mask = 0;
  for (uint32_t id : ids) mask |= uint32_t{1} << id;
  return mask;
}

constexpr bool InSet(uint32_t productId, uint32_t mask, uint32_t limit) {
  return productId < limit && ((mask >> productId) & 1u) != 0;
}

#define QPCAM_PRODUCT_SET(name, limit, ...) \
  constexpr bool name(uint32_t productId) { return InSet(productId, MaskOf({__VA_ARGS__}), limit); }
#include "controller/product_sets.def"
#undef QPCAM_PRODUCT_SET

// 13, 17, 18, 21, 26; and 14 when the AD channel is 0.
constexpr bool IsProductIDIn13_17_18_21_26(uint32_t productId, int32_t channel) {
  return IsProductIDIn13_17_18_21_26AnyChannel(productId) || (productId == 14 && channel == 0);
}

struct ProductSet {
  const char *name;
  uint32_t mask;   // bit n set: ProductID n is a member
  uint32_t limit;  // ProductIDs from here on are in no set
  bool (*test)(uint32_t productId);
};

inline constexpr ProductSet kProductSets[] = {
#define QPCAM_PRODUCT_SET(name, limit, ...) {#name, MaskOf({__VA_ARGS__}), limit, &name},
#include "controller/product_sets.def"
#undef QPCAM_PRODUCT_SET
};
inline constexpr size_t kProductSetCount = sizeof(kProductSets) / sizeof(kProductSets[0]);

// Head-type code letters: D to Z and B to Z in either case, as the head type codes use them.
constexpr bool IsLetterDToZ(char c) {
  auto b = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(b - 'D') < 23 || (b >= 100 && b <= 122);
}
constexpr bool IsLetterBToZ(char c) {
  auto b = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(b - 'B') < 25 || (b >= 98 && b <= 122);
}

// Head-model text tests: true when the text contains one of the sensor numbers.
bool IsEMCCDHeadModel(std::string_view model);   // "697", "671", "688", "318", "319", "627"
bool IsEMCCDHeadModelB(std::string_view model);  // "697", "671", "688", "361", "627"
bool IsHeadModel378Or364(std::string_view model);  // "378", "364"

// The camera's ProductID as the controller sees it. demoMode below 1: the device's GetProductID
// (0 when there is no device or it reports failure; a PCI card's 4294967295 is kept). Otherwise
// the integer "ProductID" of section "System" of the ini at iniPath, default 0.
uint32_t ReadProductID(int32_t demoMode, const char *iniPath, Device *device);

}  // namespace products
}  // namespace qpcam
