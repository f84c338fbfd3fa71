/*
 * Passes each notification straight to the stored host function and hands its answer back
 * unchanged.
 */
#include "core/nivra_observer.h"

namespace NivraUtility {

int TNivraObserverCallBack::Notify() { return function_ ? function_(context_) : 0; }

int TSDKNivraProgress::Notify(int percent, const char *text) {
  return function_ ? function_(context_, percent, text) : 0;
}

}  // namespace NivraUtility
