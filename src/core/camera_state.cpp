#include "core/camera_state.h"

#include <cstring>
#include <type_traits>

#include "core/array_fill.h"

namespace qpcam {

TCameraState::TCameraState() {
#define CS_SCALAR(name, type, value)
#define CS_FILL(name, type, dims, value) FillAll(name, value);
#define CS_LIST(name, type, dims, ...)
#define CS_TEXT(name, size, value)
#define CS_HEAP_TEXT(name)
#define CS_HEAP_LIST(name, type)
#define CS_HEAP_ARRAY(name, type, count) name = std::make_unique<type[]>(count);
#define CS_OWNED(name, type)
#define CS_BORROWED(name, type)
#define CS_RECORD(name, type, dims)                                        \
  static_assert(std::is_trivially_copyable_v<type>, #type " is a plain record"); \
  std::memset(static_cast<void *>(&name), 0, sizeof name);
#define CS_OBJECT(name, type, dims)
#include "core/camera_state_fields.def"
}

// The owned texts, arrays and objects free themselves (the photon-counting object among them: left
// to nobody, it would outlive every ShutDown).
TCameraState::~TCameraState() = default;

}  // namespace qpcam
