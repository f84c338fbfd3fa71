// The pixel size new images start with: the last head description's pixel width and height
// (2.7e-5 until a head description is read). Process-wide; read by any thread that builds an image
// while an Initialize on another thread may replace them.
#pragma once

#include <atomic>

namespace qpcam {

std::atomic<float> &DefaultPixelWidth();
std::atomic<float> &DefaultPixelHeight();
// A head description was read: its pixel size becomes the default.
void SetDefaultPixelSize(float width, float height);

}  // namespace qpcam
