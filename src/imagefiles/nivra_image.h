// The geometry and pixels of one acquisition: the full image rectangle, the read-out regions with
// their binning, one frame of float pixels per image, per-image times and the fields the file
// formats carry about the read-out. An image is built, filled and written by one thread and then
// destroyed; the classes take no locks.
//
// Pixel order inside an image: region after region (RegionOffsets gives each region's first
// pixel), within a region binned rows from the bottom up, each row left to right.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/camera_state.h"
#include "datapath/data_store.h"

namespace qpcam {

class TQmfDataXML;

// Left, top, right, bottom in detector pixels from 1; rows count upwards.
struct TImageRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct TImagePoint {
  int32_t X = 1;
  int32_t Y = 1;
};

// The binned pixels of a region: ((top - bottom + 1) * (right - left + 1)) / (vbin * hbin), the
// division on the whole product; 0 for an empty region or a binning below 1.
uint64_t RegionPixelCount(const TReadoutRegion &region);

// One image: its pixel store and, for a store that is not a float store, a float copy shared by the
// image's float cache and the callers of GetFloatData.
struct Frame {
  explicit Frame(uint32_t pixels) : Store(std::make_unique<DataStoreFloat>(pixels)) {}
  explicit Frame(std::unique_ptr<DataStore> store) : Store(std::move(store)) {}
  virtual ~Frame() = default;
  std::unique_ptr<DataStore> Store;
  std::unique_ptr<DataStore> FloatCopy;
  uint32_t FloatCopyReferences = 0;
};

class TNivraImageData {
 public:
  TNivraImageData() = default;
  virtual ~TNivraImageData();
  TNivraImageData(const TNivraImageData &) = delete;
  TNivraImageData &operator=(const TNivraImageData &) = delete;

  virtual uint64_t GetTag() const { return Tag; }
  // The read-out fields of the XML block ("TNivraImageData").
  void ToXml(TQmfDataXML &xml) const;

  std::unique_ptr<TReadoutRegion[]> Regions;
  TImageRect FullRect;
  uint32_t NumberRegions = 0;
  uint32_t NumberImages = 0;
  std::unique_ptr<uint32_t[]> RegionOffsets;
  std::unique_ptr<uint32_t[]> RelativeTimes;  // ms from the start of the series
  std::unique_ptr<uint64_t[]> TimeStamps;     // the frames' raw time stamps
  uint32_t PixelsPerImage = 0;
  // PixelsPerImage * NumberImages, in 64 bits: a series may hold more than 2^32 pixels.
  uint64_t TotalPixels = 0;
  // The outside image-data provider is not part of this system; the flag stays 0.
  uint16_t UseExternalStore = 0;
  uint8_t HeaderWritten = 0;
  int32_t ImageFormat = 0;
  int32_t ReadoutPort = -1;
  int32_t ExposureWindowHeight = 0;
  float LineScanSpeed = 0.0f;
  int32_t AlternatingReadoutDirection = 0;
  int32_t ScanSpeedControl = 0;
  int32_t ReadoutDirection = -1;
  int32_t FastKineticsStorageMode = 0;
  int32_t FastKineticsTimeScanMode = -1;
  int32_t PIVMode = 0;
  int32_t ExtendedDynamicRange = 0;
  uint32_t DataOffset = 0;  // file position of the first pixel byte after the first header write
  uint32_t Version[2] = {1, 5};
  std::vector<std::unique_ptr<Frame>> Frames;
  std::deque<Frame *> FloatCache;  // at most 2, oldest first
  uint64_t Tag = 0;
  uint8_t PixelsWrittenElsewhere = 0;
  uint32_t HasTimeStamps = 0;
  double TickInterval = 10.0;

  // Replaces the frames by count frames of pixels zeroed floats; on an allocation failure the frames
  // made so far are deleted and std::bad_alloc passes on.
  void CreateFrames(uint32_t count, uint32_t pixels);
  void DeleteFrames();
  // Image n (from 1): its float pixels, null for n outside 1..NumberImages or an image without a
  // frame. Every successful call is paired with ReleaseFloatData(n).
  float *GetFloatData(uint32_t n);
  void ReleaseFloatData(uint32_t n);
  // Makes image n's store a float store for good and returns its values; null as GetFloatData.
  float *TakeFloatData(uint32_t n);
  void TouchFloatCache(Frame *frame);
  void ClearFloatCache();

 protected:
  Frame *FrameOf(uint32_t n) const;

 private:
  static void DropCacheReference(Frame *frame);
};

class TNivraImage : public TNivraImageData {
 public:
  TNivraImage() = default;
  // Copies the rectangle and the regions, computes the offsets and pixel counts and, with
  // allocateFrames, makes the frames. An image of no images keeps no region or per-image arrays.
  // spare is not used. Throws std::bad_alloc when an array cannot be made, also for an image of
  // more than 2^32 - 1 pixels.
  TNivraImage(const TImageRect &fullRect, uint32_t numberRegions, const TReadoutRegion *regions,
              uint32_t numberImages, uint32_t spare, bool allocateFrames);

  // The largest (smallest) value of image n, or of all images for n = 0, inside rect (corners in
  // any order); position gets its column and row. 1.0 (0.0) when nothing is found.
  float GetMaxValue(const TImageRect &rect, uint32_t n, TImagePoint &position);
  float GetMinValue(const TImageRect &rect, uint32_t n, TImagePoint &position);
  // The same inside one region of one image; rect lies inside the region.
  float GetRegionMax(const TImageRect &rect, uint32_t region, uint32_t n, TImagePoint &position);
  float GetRegionMin(const TImageRect &rect, uint32_t region, uint32_t n, TImagePoint &position);
  int32_t GetNumberBinnedRows() const;

 private:
  template <bool Max>
  float SearchImages(const TImageRect &rect, uint32_t n, TImagePoint &position);
  template <bool Max>
  float SearchRegion(const TImageRect &rect, uint32_t region, uint32_t n, TImagePoint &position);
};

// The regions of a read mode (0 FVB, 1 multi-track, 3 single track, 4 image); empty for others.
// Right edges are cut to whole horizontal bins. horizontalBinning, count (mode 1) and height
// (mode 4) are at least 1.
std::vector<TReadoutRegion> MakeReadoutRegions(int32_t readMode, int32_t height, int32_t count, int32_t offset,
                                               const TImageRect &fullRect, int32_t horizontalBinning, int32_t x0,
                                               int32_t x1, int32_t y0, int32_t y1);

}  // namespace qpcam
