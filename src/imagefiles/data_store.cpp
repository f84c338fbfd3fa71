/*
 * Builds float copies of pixel stores value by value, so a span's clone owns its floats and
 * outlives the block.
 */
#include "imagefiles/data_store.h"

namespace qpcam {

std::unique_ptr<DataStore> MakeFloatCopy(const DataStore &store) {
  auto copy = std::make_unique<DataStoreFloat>(store.Length());
  for (size_t i = 0; i < store.Length(); ++i) copy->SetFloat(i, store.GetFloat(i));
  return copy;
}

std::unique_ptr<DataStore> DataStoreFloatSpan::Clone() const { return MakeFloatCopy(*this); }

}  // namespace qpcam
