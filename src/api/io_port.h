// The eight I/O lines of camera types 14 and 17: one port byte on an I2C port expander (device 56
// on type 14, 59 on type 17) in which every input line reads 1 and every output line carries its
// level.
#pragma once

#include <cstdint>

namespace qpcam {

struct TCameraState;
struct TSettingCamera;

constexpr int32_t kNumberIOLines = 8;

uint8_t IOPortByte(const TCameraState &state);
uint8_t IOExpanderAddress(uint32_t cameraTypeCode);

class Micro;
// Initialize, right after the FPGA reset: the stored port (0xFF for a new record) goes to the
// expander of a head with I/O lines (ProductID 14, or 17 and 18), as SetIODirection(0, its stored
// direction) would send it. The camera has neither its status nor its type record yet, so the
// export's checks would refuse; the head is asked by its ProductID. The write's code.
uint32_t ApplyDefaultIODirection(Micro &controller, TCameraState &state);

namespace settings {
// The value stays stored when the write of the port byte fails.
uint32_t SetIODirection(const TSettingCamera &camera, int32_t index, uint32_t direction);
uint32_t SetIOLevel(const TSettingCamera &camera, int32_t index, uint32_t level);
// The line's bit of the expander's byte, written only after a read that succeeded.
uint32_t GetIOLevel(const TSettingCamera &camera, int32_t index, int32_t &level);
}  // namespace settings

}  // namespace qpcam
