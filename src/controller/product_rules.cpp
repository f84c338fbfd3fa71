/*
 * Recognises head models by the sensor numbers in their text, and reads the ProductID from the
 * device or, in demo mode, from the ini.
 */
#include "controller/product_rules.h"

#include "platform/profile.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::products {

namespace {

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  // A needle matches anywhere in the text, so "16975" counts as "697"; an empty model matches
  // none.
  for (std::string_view needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool IsEMCCDHeadModel(std::string_view model) {
  return ContainsAny(model, {"697", "671", "688", "318", "319", "627"});
}

bool IsEMCCDHeadModelB(std::string_view model) { return ContainsAny(model, {"697", "671", "688", "361", "627"}); }

bool IsHeadModel378Or364(std::string_view model) { return ContainsAny(model, {"378", "364"}); }

uint32_t ReadProductID(int32_t demoMode, const char *iniPath, Device *device) {
  if (demoMode < 1) {
    if (!device) return 0;
    uint32_t productId = 0;
    // The PCI transport answers a plain 0 (having written 4294967295), the USB one 20002.
    uint32_t result = device->GetProductID(&productId);
    // Accepting 0 lets the PCI value through; any other failure status discards what the device
    // wrote.
    return (result == RC_SUCCESS || result == 0) ? productId : 0;
  }
  if (!iniPath) return 0;
  return static_cast<uint32_t>(platform::GetPrivateProfileIntA("System", "ProductID", 0, iniPath));
}

}  // namespace qpcam::products
