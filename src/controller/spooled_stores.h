// The store of a spooled acquisition, as the controller's store creation makes it: the spooler
// chain the state's method chooses, over the set-up's spool path.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;

// 20002, or 20010 when nothing was built (methods whose file spoolers this build lacks included).
uint32_t CreateSpooledStores(Micro &controller, uint32_t pixels);

}  // namespace qpcam
