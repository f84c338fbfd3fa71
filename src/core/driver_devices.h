// The number of PCI cards that the driver serves: their device paths are numbered from 1 and the
// count stops at the first number that has no device.
#pragma once

#include <cstdint>

namespace qpcam {

constexpr int32_t kMaxDriverDevices = 8;

// 0 to 8. A device that exists but cannot be opened (another process holds it) counts as present;
// without a driver module there are none.
int32_t CountDriverDevices();

}  // namespace qpcam
