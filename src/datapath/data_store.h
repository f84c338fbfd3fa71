// The pixel store of one image frame: a run of elements that the image classes read and write as
// floats. The system's frames hold float stores (kind 2); a store of another element kind is read
// through a float copy that the image makes on demand (MakeFloatCopy, see
// TNivraImageData::GetFloatData). Index operations take the caller's index as it is: indexes and
// arrays must fit the count. The region scans (GetMinimum, GetMaximum) bound their own indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qpcam {

struct TReadoutRegion;

// A rectangle of detector pixels for the region scans: first column and row, last column and row.
struct TStoreRectangle {
  int32_t FirstColumn = 0, FirstRow = 0, LastColumn = 0, LastRow = 0;
};
// A position found by a region scan (column, row).
struct TStorePosition {
  int32_t Column = 0, Row = 0;
};

class DataStore {
 public:
  static constexpr uint32_t kFloatKind = 2;

  DataStore(uint32_t kind, uint64_t count) : kind_(kind), count_(count) {}
  virtual ~DataStore() = default;
  uint32_t Kind() const { return kind_; }
  uint64_t Count() const { return count_; }
  // True for a store whose elements are 32-bit floats in place (GetData is then valid).
  bool IsFloat() const { return kind_ == kFloatKind; }
  size_t Length() const { return static_cast<size_t>(count_); }

  virtual std::unique_ptr<DataStore> Clone() const = 0;
  virtual void Clear() = 0;
  // The float elements of a float store; null for other stores.
  virtual float *GetData() = 0;
  virtual void SetData(const float *values) = 0;
  virtual void SetFromU16(const uint16_t *values) = 0;
  virtual void SetFromI32(const int32_t *values) = 0;
  virtual float GetFloat(size_t i) const = 0;
  virtual void SetFloat(size_t i, float value) = 0;
  virtual void CopyTo(float *out) const = 0;
  // Truncated toward zero.
  virtual int64_t GetInt(size_t i) const = 0;
  virtual void SetU16(size_t i, uint16_t value) = 0;
  virtual int32_t GetI32(size_t i) const = 0;
  virtual void SetI32(size_t i, int32_t value) = 0;
  // The smallest (largest) element of the rectangle of an image stored row after row in binned
  // pixels from element offset, the image read with region; ties keep the first in row order and
  // set position, which a rectangle without elements leaves untouched (the result is then the
  // largest (lowest) finite float). A binning below 1 scans nothing; elements outside the store
  // are skipped.
  virtual float GetMinimum(const TStoreRectangle &rectangle, int64_t offset, const TReadoutRegion &region,
                           TStorePosition &position) const = 0;
  virtual float GetMaximum(const TStoreRectangle &rectangle, int64_t offset, const TReadoutRegion &region,
                           TStorePosition &position) const = 0;

 private:
  uint32_t kind_;
  uint64_t count_;
};

// The float operations over an element array that a subclass holds.
class FloatElements : public DataStore {
 public:
  void Clear() override;
  float *GetData() override { return values(); }
  void SetData(const float *values) override;
  void SetFromU16(const uint16_t *values) override;
  void SetFromI32(const int32_t *values) override;
  float GetFloat(size_t i) const override { return values()[i]; }
  void SetFloat(size_t i, float value) override { values()[i] = value; }
  void CopyTo(float *out) const override;
  int64_t GetInt(size_t i) const override { return static_cast<int64_t>(values()[i]); }
  void SetU16(size_t i, uint16_t value) override { values()[i] = static_cast<float>(value); }
  int32_t GetI32(size_t i) const override { return static_cast<int32_t>(values()[i]); }
  void SetI32(size_t i, int32_t value) override { values()[i] = static_cast<float>(value); }
  float GetMinimum(const TStoreRectangle &rectangle, int64_t offset, const TReadoutRegion &region,
                   TStorePosition &position) const override;
  float GetMaximum(const TStoreRectangle &rectangle, int64_t offset, const TReadoutRegion &region,
                   TStorePosition &position) const override;

 protected:
  explicit FloatElements(uint64_t count) : DataStore(kFloatKind, count) {}
  virtual float *values() = 0;
  virtual const float *values() const = 0;
};

// count floats owned by the store, all 0.0 on creation. Allocation failure throws std::bad_alloc.
class DataStoreFloat final : public FloatElements {
 public:
  explicit DataStoreFloat(size_t count) : FloatElements(count), values_(count, 0.0f) {}
  std::unique_ptr<DataStore> Clone() const override { return std::make_unique<DataStoreFloat>(*this); }

 private:
  float *values() override { return values_.data(); }
  const float *values() const override { return values_.data(); }
  std::vector<float> values_;
};

// count floats that another owner keeps (a save's read-back block, converted in place); the owner
// outlives the store. Its Clone is an owning copy.
class DataStoreFloatSpan final : public FloatElements {
 public:
  DataStoreFloatSpan(float *values, size_t count) : FloatElements(count), values_(values) {}
  std::unique_ptr<DataStore> Clone() const override;

 private:
  float *values() override { return values_; }
  const float *values() const override { return values_; }
  float *values_;
};

// A new float store of the store's count, each element set from the source's GetFloat.
std::unique_ptr<DataStore> MakeFloatCopy(const DataStore &store);

}  // namespace qpcam
