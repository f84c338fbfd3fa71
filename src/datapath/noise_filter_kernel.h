// The spatial noise filter: every pixel above the replacement level that its small neighbourhood
// and the threshold give is replaced by the neighbourhood's median (modes 1 median, 2 level above
// the baseline, 3 interquartile range, 4 estimated noise). Modes 1 and 2 without a baseline, and
// mode 4, first estimate the background or the noise from the darkest 10 x 10 blocks near the
// image's centre.
// Variants: signed 32-bit pixels read from an input and written to a separate output (the
// post-processing export), unsigned 32- and 16-bit pixels filtered in place (the live stores);
// in place, later neighbourhoods see the pixels already replaced. The in-place variant may also
// read and write the image row by row through the caller (RowIO), in rows of its own.
// One object per user and thread; the estimate's samples and the row memory are kept for the
// object's lifetime, so a run allocates nothing once Reserve has seen the width.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

// Double-ended selection over unsigned 32-bit values: afterwards positions 0 .. k-1 hold the k
// smallest in ascending order and the last k positions the k largest (fewer where the ends meet).
void PartialSort(uint32_t *values, uint32_t n, uint32_t k);

// round(x) of the filter: single precision widened, rounded to the nearest integer with ties to
// even, the low 32 bits of the two's-complement result (0 for NaN and infinities).
uint32_t RoundLow32(float x);

template <class T>
class NoiseFilterKernel {
 public:
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t>);
  using Level = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
  // The estimate's largest region (600 x 600 pixels) holds this many blocks.
  static constexpr uint32_t kMaxSamples = 3600;

  NoiseFilterKernel();

  // Filters image in place (modes 1 to 4); other modes, and images with fewer than two rows or
  // columns (whose corner blocks would lie outside), leave it as it is.
  void Run(T *image, int32_t width, int32_t height, float threshold, uint32_t baseline, int32_t mode);
  // Writes the filtered input to output (width x height pixels), reading the input only; other
  // modes and images too small to filter are copied.
  void Run(const T *input, T *output, int32_t width, int32_t height, float threshold, uint32_t baseline,
           int32_t mode);

  // Where the in-place filter reads its image and hands back each filtered row, for an image that
  // another thread may be reading or writing (a ring slot): the filter works in rows of its own.
  // It loads the estimate's pieces of rows first, then each whole row once, in order, and stores
  // each filtered row once no later row needs it, in order; the row it stores is the caller's to
  // change (the filter is done with it).
  class RowIO {
   public:
    virtual void Load(int32_t row, int32_t column, int32_t count, T *dest) = 0;
    virtual void Store(int32_t row, T *values) = 0;

   protected:
    ~RowIO() = default;
  };
  // The in-place filter through io (unsigned pixels); the same result as Run on the image itself.
  // False, with nothing loaded or stored, for the modes and sizes that Run leaves as they are.
  bool Run(RowIO &io, int32_t width, int32_t height, float threshold, uint32_t baseline, int32_t mode);

  // Row memory for images up to `width` pixels wide, so that filtering them allocates nothing.
  // Throws std::bad_alloc.
  void Reserve(int32_t width);

  // N of the last run: background level or noise standard deviation; 0.0 when none was estimated.
  float estimate() const { return estimate_; }
  uint32_t sampleCount() const { return sampleCount_; }
  // The block size of the last estimate's region (0: no whole block fitted).
  uint32_t regionSize() const { return regionSize_; }

 private:
  void Start(int32_t width, int32_t height, float threshold, uint32_t baseline, int32_t mode);
  bool Filters() const;
  // The estimate from the blocks' rows: fetch(row, column, count, y) answers the pixels of a row
  // of the region, y its row in the band of blocks (0 .. 9).
  template <class Fetch>
  void EstimateFrom(Fetch &&fetch);
  void EstimateNoise(const T *image);
  void Estimate(RowIO &io);
  template <bool kInPlace>
  void FilterImage(const T *input, T *output);
  void FilterThrough(RowIO &io);

  int32_t mode_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  float threshold_ = 0.0f;
  uint32_t baseline_ = 0;
  float estimate_ = 0.0f;
  uint32_t sampleCount_ = 0;
  uint32_t regionSize_ = 0;
  std::unique_ptr<uint32_t[]> samples_;
  std::unique_ptr<T[]> band_;       // the estimate's band of block rows, loaded through a RowIO
  std::unique_ptr<T[]> rowBuffer_;  // four rows: three the filter reads, one the row kernel's results
  int32_t rowCapacity_ = 0;
};

extern template class NoiseFilterKernel<int32_t>;
extern template class NoiseFilterKernel<uint32_t>;
extern template class NoiseFilterKernel<uint16_t>;
