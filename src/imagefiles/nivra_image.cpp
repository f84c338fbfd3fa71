/*
 * Lays out the pixels of an acquisition, hands them out as floats, searches them for extremes and
 * turns read-mode settings into region lists. The constructor sums the region sizes into 32-bit
 * offsets, and the searches use those offsets to get from detector coordinates back to a pixel
 * index. Float access is reference counted: the two-entry FloatCache and the callers of
 * GetFloatData share one converted copy per frame, which is freed with its last reference.
 * FloatCache holds raw pointers to the objects in Frames, so it has to be emptied before frames
 * are destroyed.
 */
#include "imagefiles/nivra_image.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

namespace qpcam {

namespace {

// Start value of both searches, negated for a maximum. SearchRegion returns it unchanged to say
// that no pixel qualified, so a pixel holding exactly this value is passed over.
constexpr float kSearchStart = 3.4028235e38f;
constexpr float kSameAsStart = 1.1920929e-7f;

struct Bounds {
  int32_t x0, y0, x1, y1;
};

Bounds Normalised(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// The right edge of the span a..b cut to whole bins.
int32_t RoundedRight(int32_t a, int32_t b, int32_t bin) {
  // With a = 1, b = 1024 and bin = 3 the width 1024 leaves a remainder of 1, so the edge moves to
  // 1023.
  const int32_t w = b - a + 1;
  return a - 1 + (w - w % bin);
}

}  // namespace

uint64_t RegionPixelCount(const TReadoutRegion &r) {
  // Widened before the arithmetic so that extreme corners cannot overflow 32 bits. Dividing the
  // whole product matters when the bins do not fit: 5 by 5 pixels binned 2 by 2 give 25 / 4 = 6,
  // not 2 * 2 = 4.
  const int64_t rows = int64_t{r.Top} - r.Bottom + 1;
  const int64_t columns = int64_t{r.Right} - r.Left + 1;
  const int64_t bins = int64_t{r.VBin} * r.HBin;
  if (rows <= 0 || columns <= 0 || r.VBin < 1 || r.HBin < 1) return 0;
  return static_cast<uint64_t>(rows * columns / bins);
}

// --- TNivraImageData ---------------------------------------------------------------------------

TNivraImageData::~TNivraImageData() { DeleteFrames(); }

void TNivraImageData::CreateFrames(uint32_t count, uint32_t pixels) {
  DeleteFrames();
  try {
    Frames.reserve(count);
    for (uint32_t i = 0; i < count; ++i) Frames.push_back(std::make_unique<Frame>(pixels));
  } catch (...) {
    Frames.clear();
    throw;
  }
}

void TNivraImageData::DeleteFrames() {
  // The cache goes first because dropping its references dereferences the frames.
  ClearFloatCache();
  Frames.clear();
}

Frame *TNivraImageData::FrameOf(uint32_t n) const {
  // Both limits are needed: an image built without allocateFrames has a NumberImages above 0 but
  // no frames yet.
  if (n == 0 || n > NumberImages || n > Frames.size()) return nullptr;
  return Frames[n - 1].get();
}

void TNivraImageData::DropCacheReference(Frame *frame) {
  // A float store has no copy, and TakeFloatData may have moved the copy away while callers still
  // held references. Their later releases end here and do no harm.
  if (!frame->FloatCopy) {
    frame->FloatCopyReferences = 0;
    return;
  }
  if (frame->FloatCopyReferences > 0) --frame->FloatCopyReferences;
  if (frame->FloatCopyReferences == 0) frame->FloatCopy.reset();
}

// Keeps the two most recently used frames, the newest at the back. For a store that is not float
// the cache owns one reference of its own, taken on entry and given back on eviction; a hit only
// reorders the list and must not count again.
void TNivraImageData::TouchFloatCache(Frame *frame) {
  auto at = std::find(FloatCache.begin(), FloatCache.end(), frame);
  if (at != FloatCache.end()) {
    FloatCache.erase(at);
    FloatCache.push_back(frame);
    return;
  }
  if (FloatCache.size() >= 2) {
    // Eviction gives up the cache's reference only, so a copy that a caller still holds survives
    // until ReleaseFloatData.
    DropCacheReference(FloatCache.front());
    FloatCache.pop_front();
  }
  if (!frame->Store->IsFloat()) {
    if (!frame->FloatCopy) frame->FloatCopy = MakeFloatCopy(*frame->Store);
    ++frame->FloatCopyReferences;
  }
  FloatCache.push_back(frame);
}

void TNivraImageData::ClearFloatCache() {
  while (!FloatCache.empty()) {
    DropCacheReference(FloatCache.front());
    FloatCache.pop_front();
  }
}

float *TNivraImageData::GetFloatData(uint32_t n) {
  Frame *frame = FrameOf(n);
  if (!frame) return nullptr;
  // On first use the cache takes one reference and the caller a second, so the count is 2. After
  // the caller's release it is 1, and the copy stays for the next call until the frame is evicted.
  TouchFloatCache(frame);
  if (frame->Store->IsFloat()) return frame->Store->GetData();
  // A cache hit does not rebuild a copy, so one is made here if the listed frame has none.
  if (!frame->FloatCopy) frame->FloatCopy = MakeFloatCopy(*frame->Store);
  ++frame->FloatCopyReferences;
  return frame->FloatCopy->GetData();
}

void TNivraImageData::ReleaseFloatData(uint32_t n) {
  Frame *frame = FrameOf(n);
  if (!frame) return;
  DropCacheReference(frame);
}

float *TNivraImageData::TakeFloatData(uint32_t n) {
  Frame *frame = FrameOf(n);
  if (!frame) return nullptr;
  if (!frame->Store->IsFloat()) {
    // An existing copy is moved rather than converted again, so float pointers already handed out
    // stay valid: the same object is now the Store. The count is cleared because no shared copy is
    // left.
    std::unique_ptr<DataStore> floats =
        frame->FloatCopy ? std::move(frame->FloatCopy) : MakeFloatCopy(*frame->Store);
    frame->FloatCopyReferences = 0;
    frame->Store = std::move(floats);
  }
  return frame->Store->GetData();
}

// --- TNivraImage -------------------------------------------------------------------------------

TNivraImage::TNivraImage(const TImageRect &fullRect, uint32_t numberRegions, const TReadoutRegion *regions,
                         uint32_t numberImages, uint32_t /*spare*/, bool allocateFrames) {
  FullRect = fullRect;
  // A null list counts as no regions, which makes the copy below an empty range.
  NumberRegions = regions ? numberRegions : 0;
  NumberImages = numberImages;
  Regions = std::make_unique<TReadoutRegion[]>(NumberRegions);
  std::copy(regions, regions + NumberRegions, Regions.get());
  RegionOffsets = std::make_unique<uint32_t[]>(NumberRegions);
  RelativeTimes = std::make_unique<uint32_t[]>(NumberImages);
  TimeStamps = std::make_unique<uint64_t[]>(NumberImages);
  uint64_t total = 0;
  for (uint32_t i = 0; i < NumberRegions; ++i) {
    // The cast loses nothing, since the check after each addition has kept total within 32 bits.
    RegionOffsets[i] = static_cast<uint32_t>(total);
    total += RegionPixelCount(Regions[i]);
    // Offsets and the per-image count are 32-bit in every file format.
    if (total > UINT32_MAX) throw std::bad_alloc();
  }
  PixelsPerImage = static_cast<uint32_t>(total);
  TotalPixels = uint64_t{PixelsPerImage} * NumberImages;
  if (allocateFrames) {
    CreateFrames(NumberImages, PixelsPerImage);
    if (NumberImages == 0) {
      Regions.reset();
      RegionOffsets.reset();
      RelativeTimes.reset();
      TimeStamps.reset();
      NumberRegions = 0;
    }
  }
}

int32_t TNivraImage::GetNumberBinnedRows() const {
  auto rows = [](const TReadoutRegion &r) { return r.VBin < 1 ? 0 : (r.Top - r.Bottom + 1) / r.VBin; };
  if (!Regions || NumberRegions == 0) return 0;
  // A single region's result is returned as it is, while the sum over several regions leaves out
  // results that are not positive.
  if (NumberRegions == 1) return rows(Regions[0]);
  int32_t sum = 0;
  for (uint32_t i = 0; i < NumberRegions; ++i)
    if (const int32_t q = rows(Regions[i]); q > 0) sum += q;
  return sum;
}

template <bool Max>
float TNivraImage::SearchRegion(const TImageRect &rect, uint32_t region, uint32_t n, TImagePoint &position) {
  float best = Max ? -kSearchStart : kSearchStart;
  // From here on every exit with non-null data has to release it, or the float copy would never be
  // freed.
  float *data = GetFloatData(n);
  if (!data || !Regions || region >= NumberRegions) {
    if (data) ReleaseFloatData(n);
    return best;
  }
  const TReadoutRegion &r = Regions[region];
  const Bounds b = Normalised(rect.Left, rect.Top, rect.Right, rect.Bottom);
  if (r.HBin < 1 || r.VBin < 1) {
    ReleaseFloatData(n);
    return best;
  }
  const int32_t rowWidth = (r.Right - r.Left + 1) / r.HBin;
  const int32_t binnedRows = (r.Top - r.Bottom + 1) / r.VBin;
  // Moves the start back to the first pixel of its bin, so that each step lands on a bin edge.
  // With Left = 1, HBin = 4 and x0 = 7 it is 7 - 6 % 4 = 5, the bin of columns 5 to 8.
  const int32_t xStart = b.x0 - (b.x0 - r.Left) % r.HBin;
  const int32_t yStart = b.y0 - (b.y0 - r.Bottom) % r.VBin;
  // The 64-bit counters let the last step pass a limit near the top of the 32-bit range without
  // overflowing.
  for (int64_t y = yStart; y <= b.y1; y += r.VBin) {
    const int64_t row = (y - r.Bottom) / r.VBin;
    if (row < 0 || row >= binnedRows) continue;
    for (int64_t x = xStart; x <= b.x1; x += r.HBin) {
      const int64_t column = (x - r.Left) / r.HBin;
      // A column past the last whole bin holds no pixel of this row.
      if (column < 0 || column >= rowWidth) continue;
      const uint64_t index = uint64_t{RegionOffsets[region]} + static_cast<uint64_t>(row * rowWidth + column);
      if (index >= PixelsPerImage) continue;
      const float v = data[index];
      // NaN fails the comparisons and infinities are shut out by the limits. The strict test keeps
      // the first of equal values, in order from the bottom row up and left to right.
      const bool better = Max ? (v > best && v < kSearchStart) : (v < best && v > -kSearchStart);
      if (better) {
        best = v;
        // The position is the lower left detector pixel of the bin, not a binned column and row.
        position = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
      }
    }
  }
  ReleaseFloatData(n);
  return best;
}

template <bool Max>
float TNivraImage::SearchImages(const TImageRect &rect, uint32_t n, TImagePoint &position) {
  const float none = Max ? 1.0f : 0.0f;
  if (NumberImages == 0) return 1.0f;
  if (n > NumberImages) return none;
  const float start = Max ? -kSearchStart : kSearchStart;
  float best = start;
  // The returns above leave position as the caller passed it; from here on a search without a
  // result gives 1, 1.
  position = {1, 1};
  const Bounds q = Normalised(rect.Left, rect.Top, rect.Right, rect.Bottom);
  const uint32_t first = n == 0 ? 1 : n, last = n == 0 ? NumberImages : n;
  for (uint32_t image = first; image <= last; ++image) {
    for (uint32_t i = 0; Regions && i < NumberRegions; ++i) {
      const TReadoutRegion &r = Regions[i];
      const Bounds g = Normalised(r.Left, r.Top, r.Right, r.Bottom);
      if (q.x1 < g.x0 || q.x0 > g.x1 || q.y1 < g.y0 || q.y0 > g.y1) continue;
      // The members are in the order left, top, right, bottom, and top is the larger row. Rows 1
      // to 100 cut with a region of rows 50 to 60 give Top = 60 and Bottom = 50.
      const TImageRect cut{std::max(q.x0, g.x0), std::min(q.y1, g.y1), std::min(q.x1, g.x1), std::max(q.y0, g.y0)};
      if (cut.Left == 0 && cut.Top == 0 && cut.Right == 0 && cut.Bottom == 0) continue;
      // Works on a copy, so position changes only when this region beats the best so far; on a tie
      // the earlier image and region stay.
      TImagePoint at = position;
      const float v = SearchRegion<Max>(cut, i, image, at);
      if (Max ? v > best : v < best) {
        best = v;
        position = at;
      }
    }
  }
  // Neighbouring floats of this size lie about 2e31 apart, so the tolerance amounts to a test for
  // equality with start.
  if (std::fabs(best - start) <= kSameAsStart) return none;
  return best;
}

float TNivraImage::GetMaxValue(const TImageRect &rect, uint32_t n, TImagePoint &position) {
  return SearchImages<true>(rect, n, position);
}
float TNivraImage::GetMinValue(const TImageRect &rect, uint32_t n, TImagePoint &position) {
  return SearchImages<false>(rect, n, position);
}
float TNivraImage::GetRegionMax(const TImageRect &rect, uint32_t region, uint32_t n, TImagePoint &position) {
  return SearchRegion<true>(rect, region, n, position);
}
float TNivraImage::GetRegionMin(const TImageRect &rect, uint32_t region, uint32_t n, TImagePoint &position) {
  return SearchRegion<false>(rect, region, n, position);
}

// --- Region lists of the read modes ------------------------------------------------------------

std::vector<TReadoutRegion> MakeReadoutRegions(int32_t readMode, int32_t height, int32_t count, int32_t offset,
                                               const TImageRect &fr, int32_t hbin, int32_t x0, int32_t x1,
                                               int32_t y0, int32_t y1) {
  std::vector<TReadoutRegion> out;
  // RoundedRight takes a remainder by hbin, so zero must not reach it.
  if (hbin < 1) return out;
  auto region = [&](int32_t left, int32_t right, int32_t bottom, int32_t top, int32_t vbin) {
    out.push_back({left, top, RoundedRight(left, right, hbin), bottom, vbin, hbin});
  };
  switch (readMode) {
    case 0:
      // The whole height becomes one binned row: VBin is fr.Top, the row count of a rectangle that
      // starts at row 1.
      region(fr.Left, fr.Right, fr.Bottom, fr.Top, fr.Top);
      break;
    case 1: {
      if (count < 1) break;
      // Spreads the rows left over between the tracks. Rows 1 to 256 with 5 tracks of height 20
      // and offset 0 leave free = 156, gap = 31 and half = 0; the first track is rows 16 to 35 and
      // the next starts at 67.
      const int32_t free = fr.Top - height * count - fr.Bottom + 1;
      const int32_t gap = free / count;
      const int32_t half = (free % count) / 2;
      if (gap != 0) {
        int32_t bottom = half + gap / 2 + fr.Bottom + offset;
        for (int32_t i = 0; i < count; ++i) {
          const int32_t top = bottom + height - 1;
          region(fr.Left, fr.Right, bottom, top, height);
          bottom = top + gap + 1;
        }
      } else {
        // Without a gap the tracks touch, so one region binned by height holds them all as count
        // binned rows. For rows 1 to 256, height 51 and count 5 it covers rows 1 to 255.
        const int32_t bottom = half + fr.Bottom + offset;
        region(fr.Left, fr.Right, bottom, bottom - 1 + height * count, height);
      }
      break;
    }
    case 3: {
      // With fr.Bottom = 1, offset is the middle row of an odd height: height 21 and offset 128
      // give rows 118 to 138.
      const int32_t bottom = fr.Bottom - (height + 1) / 2 + offset;
      region(fr.Left, fr.Right, bottom, bottom + height - 1, height);
      break;
    }
    case 4: {
      if (height < 1) break;
      if (!(1 <= x0 && x0 <= x1 && 1 <= y0 && y0 <= y1)) {
        x0 = fr.Left;
        x1 = fr.Right;
        y0 = fr.Bottom;
        y1 = fr.Top;
      }
      const int32_t h = y1 - y0 + 1;
      // Cuts the top to whole vertical bins: rows 1 to 256 with height 3 end at 255. A height
      // above h gives a top below the bottom, which RegionPixelCount counts as 0 pixels.
      region(x0, x1, y0, y0 - 1 + (h - h % height), height);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace qpcam
