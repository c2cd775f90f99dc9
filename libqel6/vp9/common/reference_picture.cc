#include "libqel6/vp9/common/reference_picture.h"

#include <cstring>

#include "libqel6/api/detail_text.h"

namespace qel::vp9 {

qel_codec_err_t replace_reference(std::shared_ptr<frame_buffer> *slots, int which, const qel_image &image,
                                  std::string *detail) {
  const int slot = which == QEL_LAST_FRAME     ? 0
                   : which == QEL_GOLDEN_FRAME ? 1
                   : which == QEL_ALTREF_FRAME ? 2
                                               : -1;
  if (slot < 0) {
    *detail = detail_text("reference %d is not one of 1 (last), 2 (golden), 4 (alternate)", which);
    return QEL_CODEC_INVALID_PARAM;
  }
  const frame_buffer *old = slots[slot].get();
  if (!old) {
    *detail = detail_text("reference slot %d holds no picture to replace", slot);
    return QEL_CODEC_INVALID_PARAM;
  }
  const bool deep = (image.format & QEL_IMG_FMT_HIGHBITDEPTH) != 0;
  const unsigned int base = image.format & ~QEL_IMG_FMT_HIGHBITDEPTH;
  // YV12 stores V before U in memory, but its plane pointers name Y, U and
  // V like the other formats'.
  const bool half_wide = base == QEL_IMG_FMT_I420 || base == QEL_IMG_FMT_YV12 || base == QEL_IMG_FMT_I422;
  const bool half_high = base == QEL_IMG_FMT_I420 || base == QEL_IMG_FMT_YV12 || base == QEL_IMG_FMT_I440;
  const int ss_x = half_wide ? 1 : 0, ss_y = half_high ? 1 : 0;
  const bool known = half_wide || half_high || base == QEL_IMG_FMT_I444;
  if (!known || deep != (old->bit_depth > 8) || ss_x != old->subsampling_x || ss_y != old->subsampling_y) {
    *detail = detail_text(
        "the reference picture has format 0x%x; the slot holds %d-bit samples with chroma "
        "subsampling %d,%d",
        image.format, old->bit_depth, old->subsampling_x, old->subsampling_y);
    return QEL_CODEC_INVALID_PARAM;
  }
  if (static_cast<int>(image.display_width) != old->width || static_cast<int>(image.display_height) != old->height) {
    *detail = detail_text("the reference picture is %ux%u, the slot's is %dx%d", image.display_width,
                          image.display_height, old->width, old->height);
    return QEL_CODEC_INVALID_PARAM;
  }
  for (int p = 0; p < 3; ++p)
    if (!image.plane[p]) {
      *detail = detail_text("plane %d of the reference picture is missing", p);
      return QEL_CODEC_INVALID_PARAM;
    }
  auto copy = std::make_shared<frame_buffer>();
  if (!allocate_frame(copy.get(), old->width, old->height, old->bit_depth, ss_x, ss_y)) {
    *detail = detail_text("no memory for a %dx%d reference picture", old->width, old->height);
    return QEL_CODEC_MEM_ERROR;
  }
  const int bytes = copy->bytes_per_sample();
  const int planes[3] = {QEL_PLANE_Y, QEL_PLANE_U, QEL_PLANE_V};
  for (int p = 0; p < 3; ++p) {
    plane_buffer &dst = copy->planes[p];
    for (int y = 0; y < dst.height; ++y)
      std::memcpy(dst.row<uint8_t>(0) + static_cast<ptrdiff_t>(y) * dst.stride * bytes,
                  image.plane[planes[p]] + static_cast<ptrdiff_t>(y) * image.pitch[planes[p]],
                  static_cast<size_t>(dst.width) * bytes);
  }
  slots[slot] = copy;
  return QEL_CODEC_OK;
}

}  // namespace qel::vp9
