// Exports of the header's "Post-processing" section. They work on the host's buffers alone: no
// camera, no lock. Pixel counts are 64-bit products, so a large series cannot pass the size check
// by wrapping.
#include <cmath>

#include "core/call_frame.h"
#include "datapath/post_processing.h"

namespace {
// The arguments are widened before the multiplication. A series of 1000 images of 2048 x 2048 has
// 4194304000 pixels, which in 32 bits would wrap to -100663296 and pass any size check.
int64_t Product(int64_t a, int64_t b, int64_t c) { return a * b * c; }
// Below zero, or not a number.
bool Negative(float value) { return !(value >= 0.0f); }
}  // namespace

// One output pixel is made room for per input pixel, and the buffer size counts int32_t elements,
// not bytes: 10 images of 512 x 512 need 2621440. Arguments are tested in their own order except
// for the size, which comes last.
extern "C" QPCAM_API uint32_t PostProcessCountConvert(const int32_t *_p_inputImage, int32_t *_p_outputImage,
                                                      int32_t _i_OutputBufferSize, int32_t _i_NumImages,
                                                      int32_t _i_baseline, int32_t _i_mode, int32_t _i_EMGain,
                                                      float _f_QE, float _f_sensitivity, int32_t _i_height,
                                                      int32_t _i_width) {
  using namespace qpcam;
  // The trace precedes the checks, so a refused call is logged with its arguments too. The floats
  // are cast to double because that is what a variadic call passes for %f.
  QPCAM_TRACE(
      "Params: _p_inputImage[ %p ]  _p_outputImage[ %p ]  _i_OutputBufferSize[ %d ]  _i_NumImages[ %d ]  "
      "_i_baseline[ %d ]  _i_mode[ %d ]  _i_EMGain[ %d ]  _f_QE[ %8.5f ]  _f_sensitivity[ %8.5f ]  _i_height[ %d ]  "
      "_i_width[ %d ]\n",
      static_cast<const void *>(_p_inputImage), static_cast<void *>(_p_outputImage), _i_OutputBufferSize,
      _i_NumImages, _i_baseline, _i_mode, _i_EMGain, static_cast<double>(_f_QE), static_cast<double>(_f_sensitivity),
      _i_height, _i_width);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!_p_inputImage) return RC_P1_INVALID;
    if (!_p_outputImage) return RC_P2_INVALID;
    if (_i_NumImages < 0) return RC_P4_INVALID;
    if (_i_baseline < 0) return RC_P5_INVALID;
    if (_i_mode > 2) return RC_P6_INVALID;
    if (_i_EMGain < 0) return RC_P7_INVALID;
    // A value of zero passes here; not-a-number is refused together with the negative values.
    if (Negative(_f_QE)) return RC_P8_INVALID;
    if (Negative(_f_sensitivity)) return RC_P9_INVALID;
    if (_i_height < 0) return RC_P10_INVALID;
    if (_i_width < 0) return RC_P11_INVALID;
    // The signs have to be settled first: one negative factor would make the product negative and
    // let any buffer through, and two would make it positive again.
    if (_i_OutputBufferSize < Product(_i_NumImages, _i_height, _i_width)) return RC_BUFFER_TOO_SMALL;
    return postprocess::CountConvert(_p_inputImage, _p_outputImage, _i_OutputBufferSize, _i_NumImages, _i_baseline,
                                     _i_mode, _i_EMGain, _f_QE, _f_sensitivity, _i_height, _i_width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// This works on a single image, so there is no image count among the arguments.
extern "C" QPCAM_API uint32_t PostProcessNoiseFilter(const int32_t *_p_inputImage, int32_t *_p_outputImage,
                                                     int32_t _i_OutputBufferSize, int32_t _i_baseline, int32_t _i_mode,
                                                     float _f_threshold, int32_t _i_height, int32_t _i_width) {
  using namespace qpcam;
  QPCAM_TRACE(
      "Params: _p_inputImage[ %p ]  _p_outputImage[ %p ]  _i_OutputBufferSize[ %d ]  _i_baseline[ %d ]  _i_mode[ %d ]  "
      "_f_threshold[ %8.5f ]  _i_height[ %d ]  _i_width[ %d ]\n",
      static_cast<const void *>(_p_inputImage), static_cast<void *>(_p_outputImage), _i_OutputBufferSize, _i_baseline,
      _i_mode, static_cast<double>(_f_threshold), _i_height, _i_width);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!_p_inputImage) return RC_P1_INVALID;
    if (!_p_outputImage) return RC_P2_INVALID;
    if (_i_baseline < 0) return RC_P4_INVALID;
    if (_i_mode > 6) return RC_P5_INVALID;
    // The upper limit depends on the mode: a threshold of 20 is accepted in mode 2 and refused
    // with RC_P6_INVALID in mode 3. The limit itself is allowed.
    const float limit = _i_mode == 2 ? 50.0f : 10.0f;
    // The test for not-a-number has to come from Negative, since comparing such a value with the
    // limit is false and would let it pass.
    if (Negative(_f_threshold) || _f_threshold > limit) return RC_P6_INVALID;
    if (_i_height < 0) return RC_P7_INVALID;
    if (_i_width < 0) return RC_P8_INVALID;
    // The leading 1 stands for the single image: 1024 x 1024 needs room for 1048576 pixels.
    if (_i_OutputBufferSize < Product(1, _i_height, _i_width)) return RC_BUFFER_TOO_SMALL;
    return postprocess::NoiseFilter(_p_inputImage, _p_outputImage, _i_OutputBufferSize, _i_baseline, _i_mode,
                                    _f_threshold, _i_height, _i_width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Each group of _i_NumFrames input images gives one output image, so the output is smaller than
// the input by that factor. The series has to divide into whole groups; a series of 0 images does
// so and needs no room.
extern "C" QPCAM_API uint32_t PostProcessPhotonCounting(const int32_t *_p_inputImage, int32_t *_p_outputImage,
                                                        int32_t _i_OutputBufferSize, int32_t _i_NumImages,
                                                        int32_t _i_NumFrames, int32_t _i_NumberOfThresholds,
                                                        const float *_f_threshold, int32_t _i_height,
                                                        int32_t _i_width) {
  using namespace qpcam;
  // The threshold array is traced as an address, because it has not been tested for null at this
  // point and its entries must not be read.
  QPCAM_TRACE(
      "Params: _p_inputImage[ %p ]  _p_outputImage[ %p ]  _i_OutputBufferSize[ %d ]  _i_NumImages[ %d ]  "
      "_i_NumFrames[ %d ]  _i_NumberOfThresholds[ %d ]  _f_threshold[ %p ]  _i_height[ %d ]  _i_width[ %d ]\n",
      static_cast<const void *>(_p_inputImage), static_cast<void *>(_p_outputImage), _i_OutputBufferSize,
      _i_NumImages, _i_NumFrames, _i_NumberOfThresholds, static_cast<const void *>(_f_threshold), _i_height, _i_width);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!_p_inputImage) return RC_P1_INVALID;
    if (!_p_outputImage) return RC_P2_INVALID;
    if (_i_NumImages < 0) return RC_P4_INVALID;
    if (_i_NumFrames < 0) return RC_P5_INVALID;
    // Groups of no frames would take the series modulo zero.
    if (_i_NumFrames == 0 || _i_NumImages % _i_NumFrames != 0) return RC_P5_INVALID;
    // Exactly two thresholds are taken. The count is not passed on to the worker, so this check is
    // what ties the host's array to the expected length.
    if (_i_NumberOfThresholds != 2) return RC_P6_INVALID;
    if (!_f_threshold) return RC_P7_INVALID;
    if (_i_height < 0) return RC_P8_INVALID;
    if (_i_width < 0) return RC_P9_INVALID;
    // The division is exact thanks to the modulo check above. With 100 images in groups of 20
    // there are 5 output images, which at 512 x 512 need 1310720 pixels.
    if (_i_OutputBufferSize < Product(_i_NumImages / _i_NumFrames, _i_height, _i_width)) return RC_BUFFER_TOO_SMALL;
    return postprocess::PhotonCounting(_p_inputImage, _p_outputImage, _i_OutputBufferSize, _i_NumImages,
                                       _i_NumFrames, _f_threshold, _i_height, _i_width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The output has room for as many images as the input; neither the frame count nor the averaging
// factor reduces it. The buffer size is not handed to the worker, so it takes part in the check
// here and nowhere later.
extern "C" QPCAM_API uint32_t PostProcessDataAveraging(const int32_t *pInputImage, int32_t *pOutputImage,
                                                       int32_t iOutputBufferSize, int32_t iNumImages,
                                                       int32_t iAveragingFilterMode, int32_t _i_height,
                                                       int32_t _i_width, int32_t iFrameCount,
                                                       int32_t iAveragingFactor) {
  using namespace qpcam;
  QPCAM_TRACE(
      "Params: pInputImage[ %p ]  pOutputImage[ %p ]  iOutputBufferSize[ %d ]  iNumImages[ %d ]  "
      "iAveragingFilterMode[ %d ]  _i_height[ %d ]  _i_width[ %d ]  iFrameCount[ %d ]  iAveragingFactor[ %d ]\n",
      static_cast<const void *>(pInputImage), static_cast<void *>(pOutputImage), iOutputBufferSize, iNumImages,
      iAveragingFilterMode, _i_height, _i_width, iFrameCount, iAveragingFactor);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pInputImage) return RC_P1_INVALID;
    if (!pOutputImage) return RC_P2_INVALID;
    // The size is tested ahead of the signs here, so a buffer that is too small is reported before
    // a bad mode or factor. A negative product passes this line, but the sign checks below still
    // refuse the call before the worker runs.
    if (iOutputBufferSize < Product(iNumImages, _i_height, _i_width)) return RC_BUFFER_TOO_SMALL;
    if (iNumImages < 0) return RC_P4_INVALID;
    // Modes 5 and 6 are the two that this export takes; unlike in the other exports, the range
    // does not start at 0.
    if (iAveragingFilterMode != 5 && iAveragingFilterMode != 6) return RC_P5_INVALID;
    if (_i_height < 0) return RC_P6_INVALID;
    if (_i_width < 0) return RC_P7_INVALID;
    if (iFrameCount < 0) return RC_P8_INVALID;
    // A factor of 0 is refused, whereas a frame count of 0 passes the check above.
    if (iAveragingFactor <= 0) return RC_P9_INVALID;
    return postprocess::DataAveraging(pInputImage, pOutputImage, iNumImages, iAveragingFilterMode, _i_height, _i_width,
                                      iFrameCount, iAveragingFactor);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
