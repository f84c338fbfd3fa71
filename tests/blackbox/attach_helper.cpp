// A host process that loads libqpcam.so (linked), checks its identity and exits, so that its load
// and unload run once.
#include <cstdio>

#include "qpcam/qpcam.h"

int main() {
  std::printf("%u\n", IdNivraDll());
  return IdNivraDll() == 1 ? 0 : 1;
}
