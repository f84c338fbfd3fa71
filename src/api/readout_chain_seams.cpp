#include "api/readout_chain_seams.h"

namespace qpcam {

ReadoutChainSeams &ReadoutChainLinks() {
  static ReadoutChainSeams *seams = new ReadoutChainSeams();  // never destroyed: exports may run during exit
  return *seams;
}

}  // namespace qpcam
