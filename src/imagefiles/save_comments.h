// The comment texts of the saves, one of each per camera index: the multi-channel comment that
// SetQmfComment keeps for SaveAsQmf and SaveAsCalibratedQmf, and the save comment that
// SaveAsCommentedQmf stores and every later save of that camera writes into its UserText. One lock
// guards both tables; readers get copies, so an entry replaced on another thread is never read
// after it is freed. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qpcam {

// Stores a copy of text for the camera, or nothing for a null or empty text.
void SetQmfComment(uint32_t cameraIndex, const char *text);
std::optional<std::string> QmfComment(uint32_t cameraIndex);
void StoreQmfComment(uint32_t cameraIndex, const char *text);
std::optional<std::string> SaveComment(uint32_t cameraIndex);

}  // namespace qpcam
