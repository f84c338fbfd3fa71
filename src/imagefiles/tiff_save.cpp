#include "imagefiles/tiff_save.h"

#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "imagefiles/ferno_image.h"
#include "imagefiles/format_save.h"
#include "imagefiles/palette_file.h"
#include "imagefiles/pixel_convert_loops.h"
#include "imagefiles/save_sources.h"
#include "imagefiles/tiff_export.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {

uint32_t SaveTiff(const char *path, const char *palette, int32_t position, int32_t type, int32_t mode) {
  // The frames' floats lie in a block kept from save to save, which outlives them: fresh memory
  // would be cleared by the system and then again by the frames before any image is read.
  TReadBackBlock block;
  std::unique_ptr<TFernoImage> image;
  if (const uint32_t built = BuildFormatSaveImage(image, nullptr, false); built != RC_SUCCESS) return built;
  if (const uint32_t framed = CreateFramesInBlock(*image, block); framed != RC_SUCCESS) return framed;
  return SaveTiffImage(*image, path, palette, position, type, mode);
}

uint32_t SaveTiffImage(TFernoImage &image, const char *path, const char *palette, int32_t position, int32_t type,
                       int32_t mode, uint64_t fileLimit) {
  if (position < 0 || static_cast<uint32_t>(position) > image.NumberImages) return RC_P3_INVALID;
  std::vector<int32_t> buffer;
  try {
    buffer.assign(std::max<uint32_t>(image.PixelsPerImage, 1), 0);
  } catch (const std::bad_alloc &) {
    return RC_FILE_OR_SETUP_ERROR;
  }
  const size_t start = image.RegionOffsets && image.NumberRegions ? image.RegionOffsets[0] : 0;
  // Image i's counts, placed from the region's offset as its floats would be.
  auto read = [&image, start](uint32_t i, int32_t *counts) {
    int32_t first = 0, last = 0;
    if (start >= image.PixelsPerImage) return true;
    const uint32_t status = GetImagesForSave(static_cast<int32_t>(i), static_cast<int32_t>(i), counts + start,
                                             image.PixelsPerImage - static_cast<uint32_t>(start), &first, &last);
    return status == RC_SUCCESS && (first == static_cast<int32_t>(i) || last == static_cast<int32_t>(i));
  };
  // Raw 16-bit counts go from each image's counts straight into its page. The images held are one
  // run, so reading the first and the last shows, before any file is made, that all can be read.
  const bool straight = type == 1 && mode == 1;
  if (straight) {
    if (image.NumberImages > 0 && (!read(1, buffer.data()) || !read(image.NumberImages, buffer.data())))
      return RC_FILE_OR_SETUP_ERROR;
  } else {
    for (uint32_t i = 1; i <= image.NumberImages; ++i) {
      if (!read(i, buffer.data())) return RC_FILE_OR_SETUP_ERROR;
      float *data = image.TakeFloatData(i);
      if (!data) continue;
      if (start < image.PixelsPerImage) ConvertRunToFloat(buffer.data() + start, image.PixelsPerImage - start, data + start);
      image.ReleaseFloatData(i);
    }
  }
  std::vector<int32_t>().swap(buffer);

  std::unique_ptr<TPalette> colours;
  if (type == 2) {
    colours.reset(new (std::nothrow) TPalette);
    if (!colours || access(platform::ToDiskPath(palette ? palette : "").c_str(), F_OK) != 0) return RC_P2_INVALID;
    ReadPaletteFile(palette, *colours);
  }
  TTiffExportSettings settings;
  settings.Type = type;
  settings.Mode = mode;
  settings.FileLimit = fileLimit;
  if (straight) settings.ReadCounts = read;
  const TExportTIFF exporter(position, colours.get(), image, path, settings);
  return exporter.Result();
}

}  // namespace qpcam
