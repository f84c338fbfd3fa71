// The store of a spooled acquisition, as the controller's store creation makes it: the spooler
// chain the state's method chooses, over the set-up's spool path.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;

// 20002; 20027 when a file spooler cannot start (a name of the series that does not fit, no free
// FITS writer, a first file that cannot be made); 20010 when nothing was built.
uint32_t CreateSpooledStores(Micro &controller, uint32_t pixels);
// Deletes the controller's file spooler control, after the chain that writes into it.
void ReleaseFileSpoolers(Micro &controller);

}  // namespace qpcam
