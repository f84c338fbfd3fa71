// The service exports' way to the head's additional-data memory and the pattern files in it: each
// is one call of the controller's chain. Called by the exports of the "Service exports: additional
// data and the head's pattern files" section under ApiLock after their guard.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

void SetupAdditionalDataObjects(const TSettingCamera &camera);
uint32_t InitialiseAdditionalDataHardware(const TSettingCamera &camera);
uint32_t GetAdditionalDataPatternFileCount(const TSettingCamera &camera, uint16_t &count);
uint32_t GetAdditionalDataPatternFileName(const TSettingCamera &camera, uint16_t index, char *name, uint16_t size);
uint32_t GetAdditionalDataVersionInfo(const TSettingCamera &camera, uint16_t &major, uint16_t &minor);
uint32_t CopyPatternFilesToCamera(const TSettingCamera &camera);
uint32_t ExportOnCameraPatternFiles(const TSettingCamera &camera, const char *prefix);
// Truth values for a camera in any state: false without a controller.
bool IsAdditionalDataAvailable(const TSettingCamera &camera);
bool IsAdditionalDataEnabled(const TSettingCamera &camera);

}  // namespace qpcam::service
