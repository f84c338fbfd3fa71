/*
 * Implements the float operations shared by the owning store and the span, which differ in where
 * values() points. Filling and copying run over Count() elements without checking the caller's
 * array. GetMinimum and GetMaximum share one scan that maps detector pixels to binned elements and
 * differ in start value and comparison.
 */
#include "datapath/data_store.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "core/camera_state.h"

namespace qpcam {

namespace {

// The scan of GetMinimum and GetMaximum; better(a, b): a replaces the kept b.
template <class Better>
float Scan(const float *values, uint64_t count, const TStoreRectangle &r, int64_t offset, const TReadoutRegion &region,
           TStorePosition &position, float start, Better better) {
  float kept = start;
  const int64_t hbin = region.HBin, vbin = region.VBin;
  if (hbin < 1 || vbin < 1) return kept;
  const int64_t width = (int64_t{region.Right} - region.Left + 1) / hbin;
  for (int64_t y = r.FirstRow; y <= r.LastRow; y += vbin) {
    // Detector coordinates become a binned element index. With Left and Bottom 1, Right 8 and both
    // binnings 2, width is 4, and pixel (3, 3) at offset 0 gives 1 + 4 * 1 = 5.
    int64_t index = offset + (int64_t{r.FirstColumn} - region.Left) / hbin + width * ((y - region.Bottom) / vbin);
    for (int64_t x = r.FirstColumn; x <= r.LastColumn; x += hbin, ++index) {
      if (index < 0 || static_cast<uint64_t>(index) >= count) continue;
      // NaN elements compare false and so are never kept.
      if (better(values[index], kept)) {
        kept = values[index];
        position.Column = static_cast<int32_t>(x);
        position.Row = static_cast<int32_t>(y);
      }
    }
  }
  return kept;
}

}  // namespace

void FloatElements::Clear() { std::fill(values(), values() + Count(), 0.0f); }
void FloatElements::SetData(const float *in) { std::copy(in, in + Count(), values()); }
void FloatElements::SetFromU16(const uint16_t *in) {
  for (uint64_t i = 0; i < Count(); ++i) values()[i] = static_cast<float>(in[i]);
}
// A float holds 24 significant bits, so larger integers may round: 16777217 becomes 16777216.
void FloatElements::SetFromI32(const int32_t *in) {
  for (uint64_t i = 0; i < Count(); ++i) values()[i] = static_cast<float>(in[i]);
}
void FloatElements::CopyTo(float *out) const { std::copy(values(), values() + Count(), out); }

float FloatElements::GetMinimum(const TStoreRectangle &r, int64_t offset, const TReadoutRegion &region,
                                TStorePosition &position) const {
  return Scan(values(), Count(), r, offset, region, position, FLT_MAX, [](float a, float b) { return a < b; });
}

float FloatElements::GetMaximum(const TStoreRectangle &r, int64_t offset, const TReadoutRegion &region,
                                TStorePosition &position) const {
  return Scan(values(), Count(), r, offset, region, position, -FLT_MAX, [](float a, float b) { return a > b; });
}

std::unique_ptr<DataStore> MakeFloatCopy(const DataStore &store) {
  auto copy = std::make_unique<DataStoreFloat>(store.Length());
  // Going through GetFloat lets a store of another element kind be the source.
  for (size_t i = 0; i < store.Length(); ++i) copy->SetFloat(i, store.GetFloat(i));
  return copy;
}

// Copying the span itself would duplicate just the pointer and tie the clone to the other owner's
// memory.
std::unique_ptr<DataStore> DataStoreFloatSpan::Clone() const { return MakeFloatCopy(*this); }

}  // namespace qpcam
