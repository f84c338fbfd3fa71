// The pixel store of one image frame: a run of values that the image classes read and write as
// floats. The system's frames hold float stores; a store of another element type is read through a
// float copy that the image makes on demand (see TNivraImageData::GetFloatData).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qpcam {

class DataStore {
 public:
  virtual ~DataStore() = default;
  // True for a store whose values are 32-bit floats in place (GetData is then valid).
  virtual bool IsFloat() const = 0;
  virtual size_t Length() const = 0;
  virtual float GetFloat(size_t i) const = 0;
  virtual void SetFloat(size_t i, float value) = 0;
  // The float values of a float store; null for other stores.
  virtual float *GetData() = 0;
  virtual std::unique_ptr<DataStore> Clone() const = 0;
};

// count floats, all 0.0. Allocation failure throws std::bad_alloc.
class DataStoreFloat final : public DataStore {
 public:
  explicit DataStoreFloat(size_t count) : values_(count, 0.0f) {}
  bool IsFloat() const override { return true; }
  size_t Length() const override { return values_.size(); }
  float GetFloat(size_t i) const override { return values_[i]; }
  void SetFloat(size_t i, float value) override { values_[i] = value; }
  float *GetData() override { return values_.data(); }
  std::unique_ptr<DataStore> Clone() const override { return std::make_unique<DataStoreFloat>(*this); }

 private:
  std::vector<float> values_;
};

// count floats that another owner keeps (a save's read-back block, converted in place); the owner
// outlives the store.
class DataStoreFloatSpan final : public DataStore {
 public:
  DataStoreFloatSpan(float *values, size_t count) : values_(values), count_(count) {}
  bool IsFloat() const override { return true; }
  size_t Length() const override { return count_; }
  float GetFloat(size_t i) const override { return values_[i]; }
  void SetFloat(size_t i, float value) override { values_[i] = value; }
  float *GetData() override { return values_; }
  std::unique_ptr<DataStore> Clone() const override;

 private:
  float *values_;
  size_t count_;
};

// A new float store of the store's length holding its values as floats.
std::unique_ptr<DataStore> MakeFloatCopy(const DataStore &store);

}  // namespace qpcam
