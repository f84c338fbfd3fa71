/*
 * Holds the process's single hook set, empty at first use and replaced whole by
 * SetHeadObjectHooks.
 */
#include "head/head_object_hooks.h"

namespace qpcam {
namespace {
THeadObjectHooks &Installed() {
  static THeadObjectHooks hooks;
  return hooks;
}
}  // namespace

const THeadObjectHooks &HeadObjectHooks() { return Installed(); }
void SetHeadObjectHooks(const THeadObjectHooks &hooks) { Installed() = hooks; }

}  // namespace qpcam
