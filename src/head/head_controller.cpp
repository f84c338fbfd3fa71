/*
 * Supplies the default vernier table stride: 63 for products 17 and 18, and for 26 from head
 * version 42, otherwise 43.
 */
#include "head/head_controller.h"

namespace qpcam {

uint32_t IHeadController::GetTotalNumberVerniers(int32_t headVersion) const {
  const uint32_t product = ProductID();
  if (product == 17 || product == 18 || (product == 26 && headVersion >= 42)) return 63;
  return 43;
}

}  // namespace qpcam
