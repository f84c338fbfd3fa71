#include "imagefiles/thread_c_locale.h"

namespace qpcam {

namespace {
// Made once and never freed: writers may run while the library detaches.
locale_t CLocaleObject() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
}  // namespace

TThreadCLocale::TThreadCLocale() {
  if (const locale_t c = CLocaleObject()) previous_ = uselocale(c);
}

TThreadCLocale::~TThreadCLocale() {
  if (previous_) uselocale(previous_);
}

}  // namespace qpcam
