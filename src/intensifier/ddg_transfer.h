// What goes to the delay generator inside the USB intensified head: the full command text when an
// acquisition is prepared, and the per-image lines between images of a stepped series that waits
// for an external trigger per image.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class Micro;

namespace intensifier {

// The command text kvsys_WriteDDGCommands shows (mode bits 0, 1, 2: formatted, every section,
// trigger from the camera), without changing what the generator takes the head to have. 20991
// when the camera has no generator.
uint32_t ShowDDGCommands(uint32_t cameraIndex, uint32_t mode, std::string &text);

// The full text (mode as above) sent line by line; once it went whole the generator takes it as the
// head's. progress: the host's progress function and its context (either may be null). 20002, or
// 20082 when a line was refused (logged; with "Debug" set the refused command is named).
uint32_t UploadDDGCommands(uint32_t cameraIndex, Micro &controller, void *progress, void *context, uint32_t mode);

// The camera's series needs its next image's lines after each image (false for an index without
// a camera).
bool IsDDGUpdateRequired(int32_t cameraIndex);
// The lines of image `entry` sent to the camera's head under the camera's lock; 0 when they were
// written (a refused line is not reported), 1 when the camera has no generator.
uint32_t UpdateDDGCommands(int32_t cameraIndex, uint32_t entry);

// The camera's series takes new gate and output timing while it runs: an externally triggered
// kinetic series of more than one image, without keep-clean and without gate steps.
bool TakesTimingUpdate(uint32_t cameraIndex);
// The gater and external-output sections of the current settings sent to the head under the
// camera's lock (not ApiLock, so a running series is not held up), the link reset after: 20002,
// or 20082 when a line was refused or the reset failed; 20991 when the camera has no generator.
uint32_t SendTimingUpdate(uint32_t cameraIndex);

}  // namespace intensifier
}  // namespace qpcam
