// The multi-channel saves of the current camera's last acquisition, after their exports' checks.
#pragma once

#include <cstdint>

namespace qpcam {

// Builds and fills the image (under ApiLock, with the save comment stored first), writes the file
// with the channel of the camera's data kind filled and answers that channel's status: its first
// failed retrieval, 20010 when a buffer cannot be made, 20029 when the file cannot be written or
// closed, 20066 when it cannot be opened, 20015 when the camera holds no read-out regions.
uint32_t SaveCommentedQmf(const char *path, const char *comment);
// The same with the camera's multi-channel comment.
uint32_t SaveQmfWithStoredComment(const char *path);
// Maps the x calibration (20067 for a type outside 1 to 5, 20068 for a unit the type does not
// take), stores it with the excitation wavelength and saves with the stored comment.
uint32_t SaveCalibratedQmf(const char *path, int32_t xDataType, int32_t xUnit, const float *xCal,
                           float rayleighWave);

}  // namespace qpcam
