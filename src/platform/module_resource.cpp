/*
 * Answers resource lookups with one byte range: the archive linked into the library, or the bytes
 * a live ScopedArchiveOverride has put in its place. Lookups and overrides meet in one
 * process-wide record under its mutex. An override keeps the state it replaced and writes it back
 * when it ends, so nested ones must end in reverse order.
 */
#include "platform/module_resource.h"

#include <mutex>

#include "platform/ascii_case.h"

// Bounds of the packed configuration archive, embedded by the build.
extern "C" const unsigned char qpcam_config_archive_begin[];
extern "C" const unsigned char qpcam_config_archive_end[];

namespace platform {
namespace {

// Only the address counts: it serves as the module handle, and the value is never read.
const char kOwnModuleTag = 0;

struct ArchiveOverride {
  std::mutex lock;  // guards active and bytes
  // Separate from bytes, so that an override with an empty span still hides the embedded archive.
  bool active = false;
  ResourceBytes bytes;
};

// Never destroyed, so lookups during detach still find it.
ArchiveOverride &Override() {
  static ArchiveOverride *instance = new ArchiveOverride;
  return *instance;
}

ResourceBytes EmbeddedArchive() {
  return ResourceBytes(qpcam_config_archive_begin,
                       static_cast<size_t>(qpcam_config_archive_end - qpcam_config_archive_begin));
}

}  // namespace

const void *OwnModuleHandle() { return &kOwnModuleTag; }

ResourceBytes FindModuleResource(const void *module, const char *type, const char *name) {
  if (module != OwnModuleHandle() || type == nullptr || name == nullptr) return {};
  if (!EqualsNoCase(type, "ZIP") || !EqualsNoCase(name, "CONFIGFILES")) return {};
  ArchiveOverride &o = Override();
  std::lock_guard<std::mutex> hold(o.lock);
  return o.active ? o.bytes : EmbeddedArchive();
}

ScopedArchiveOverride::ScopedArchiveOverride(ResourceBytes bytes) {
  ArchiveOverride &o = Override();
  std::lock_guard<std::mutex> hold(o.lock);
  previous_ = o.bytes;
  hadPrevious_ = o.active;
  o.bytes = bytes;
  o.active = true;
}

ScopedArchiveOverride::~ScopedArchiveOverride() {
  ArchiveOverride &o = Override();
  std::lock_guard<std::mutex> hold(o.lock);
  o.bytes = previous_;
  o.active = hadPrevious_;
}

}  // namespace platform
