// The "C" locale for the calling thread alone while an object of this class lives. Libraries that
// format numbers with the C library's printf (CFITSIO's header cards) then write a '.' decimal
// point under any host locale, while the host's other threads keep theirs.
#pragma once

#include <locale.h>

namespace qpcam {

class TThreadCLocale {
 public:
  TThreadCLocale();
  ~TThreadCLocale();
  TThreadCLocale(const TThreadCLocale &) = delete;
  TThreadCLocale &operator=(const TThreadCLocale &) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace qpcam
