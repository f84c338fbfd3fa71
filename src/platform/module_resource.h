// Resources of a module, as the system looks them up by type and name. The only resource the library
// carries is its configuration archive (type "ZIP", name "CONFIGFILES"), linked in at build time.
#pragma once

#include <cstddef>
#include <span>

namespace platform {

using ResourceBytes = std::span<const unsigned char>;

// Handle of the library's own module; the same value for every caller.
const void *OwnModuleHandle();

// The resource's bytes, or an empty span when the module has no such resource. Type and name compare
// without case. Only the library's own module holds resources.
ResourceBytes FindModuleResource(const void *module, const char *type, const char *name);

// Substitutes the bytes of the configuration archive while it lives (tests read crafted archives
// through it). The bytes must outlive the override. Nests: the previous bytes come back at its end.
// Thread-safe to look up under; create and destroy it from one thread.
class ScopedArchiveOverride {
 public:
  explicit ScopedArchiveOverride(ResourceBytes bytes);
  ~ScopedArchiveOverride();
  ScopedArchiveOverride(const ScopedArchiveOverride &) = delete;
  ScopedArchiveOverride &operator=(const ScopedArchiveOverride &) = delete;

 private:
  ResourceBytes previous_;
  bool hadPrevious_;
};

}  // namespace platform
