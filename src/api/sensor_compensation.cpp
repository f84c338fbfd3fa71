// Exports of the header's "Sensor compensation coefficients" section.
#include <vector>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/call_frame.h"
#include "head/sensor_compensation.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;

// The current camera's coefficients: null (20991 from the caller) unless it is a type 22 camera
// whose controller has them.
qpcam::TSensorCompensation *Compensation(const qpcam::TSettingCamera &camera) {
  // Testing the type first keeps controller() from being called for other cameras; the exports
  // come here only after Guard has passed.
  if (camera.TypeCode() != 22) return nullptr;
  return camera.controller().sensorCompensation();
}

// Drops the upper 24 bits instead of refusing them: 257 becomes 1 and 256 becomes 0, so an
// oversized argument acts as its low byte.
uint8_t Low8(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }
}  // namespace

// Copies the coefficients for one combination of the five settings into coeffs. No buffer size is
// passed, so the caller must provide room for as many floats as the controller's object returns.
extern "C" QPCAM_API uint32_t SensorCompensation_GetCoefficients(int32_t _temperature, uint32_t _amp, uint32_t _bits,
                                                                 uint32_t _pag, uint32_t _speed, float *coeffs) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _temperature [ %d ] _amp [ %u ] _bits [%u] _pag [ %u ] _speed [ %u ] coeffs[%p ]\n",
              _temperature, _amp, _bits, _pag, _speed, static_cast<void *>(coeffs));
  // __func__ is read outside the lambda, so RunExport gets the export's name; inside, it would
  // name the lambda's call operator. The lambda's early returns all end up in ret and so in the
  // result trace.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    TSensorCompensation *compensation = Compensation(scope.camera());
    // The camera is judged before the pointer: with both wrong the caller sees RC_NOT_SUPPORTED,
    // not RC_P6_INVALID.
    if (!compensation) return RC_NOT_SUPPORTED;
    if (!coeffs) return RC_P6_INVALID;
    std::vector<float> values;
    // The temperature is narrowed to a signed byte, so -20 stays -20 while 200 becomes -56. Values
    // land in a local vector first, and coeffs is written only when the answer is 0; any other
    // answer leaves it as it was.
    if (compensation->GetCoefficients(static_cast<int8_t>(_temperature), Low8(_amp), Low8(_bits), Low8(_pag),
                                      Low8(_speed), values) == 0)
      std::copy(values.begin(), values.end(), coeffs);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Takes the same five keys as the getter, narrowed the same way, so a set and a get with equal
// arguments address the same combination. WriteToEEPROM is not called from here; it has its own
// export.
extern "C" QPCAM_API uint32_t SensorCompensation_SetCoefficients(int32_t _temperature, uint32_t _amp, uint32_t _bits,
                                                                 uint32_t _pag, uint32_t _speed, float *coeffs) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _temperature [ %d ] _amp [ %u ] _bits [%u] _pag [ %u ] _speed [ %u ] coeffs[%p ]\n",
              _temperature, _amp, _bits, _pag, _speed, static_cast<void *>(coeffs));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    TSensorCompensation *compensation = Compensation(scope.camera());
    if (!compensation) return RC_NOT_SUPPORTED;
    if (!coeffs) return RC_P6_INVALID;
    compensation->SetCoefficients(static_cast<int8_t>(_temperature), Low8(_amp), Low8(_bits), Low8(_pag),
                                  Low8(_speed), coeffs);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SensorCompensation_WriteToEEPROM(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    TSensorCompensation *compensation = Compensation(scope.camera());
    if (!compensation) return RC_NOT_SUPPORTED;
    // Any non-zero answer is folded into RC_LOAD_ERROR, so the caller cannot tell one write
    // failure from another.
    return compensation->WriteToEEPROM() == 0 ? RC_SUCCESS : RC_LOAD_ERROR;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SensorCompensation_ReadFromEEPROM(void) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    TSensorCompensation *compensation = Compensation(scope.camera());
    if (!compensation) return RC_NOT_SUPPORTED;
    // Load is called for its effect on the object alone; RC_SUCCESS here says that the checks
    // passed, not how the read went.
    compensation->Load();
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SensorCompensation_ReadFromFile(const char *file) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    TSensorCompensation *compensation = Compensation(scope.camera());
    if (!compensation) return RC_NOT_SUPPORTED;
    if (!file) return RC_P1_INVALID;
    compensation->ReadFromFile(file);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SensorCompensation_SaveToFile(const char *file) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    TSensorCompensation *compensation = Compensation(scope.camera());
    if (!compensation) return RC_NOT_SUPPORTED;
    if (!file) return RC_P1_INVALID;
    compensation->SaveToFile(file);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
