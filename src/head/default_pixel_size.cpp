/*
 * Function-local statics hold both defaults, so each is constructed on first use, whatever the
 * order of static initialisation elsewhere.
 */
#include "head/default_pixel_size.h"

namespace qpcam {

std::atomic<float> &DefaultPixelWidth() {
  static std::atomic<float> value{2.7e-5f};
  return value;
}

std::atomic<float> &DefaultPixelHeight() {
  static std::atomic<float> value{2.7e-5f};
  return value;
}

void SetDefaultPixelSize(float width, float height) {
  DefaultPixelWidth().store(width);
  DefaultPixelHeight().store(height);
}

}  // namespace qpcam
