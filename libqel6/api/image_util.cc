// Descriptors of codec-owned pictures.
#include "libqel6/api/image_util.h"

#include <cstring>

#include "libqel6/api/image_format.h"

namespace qel {

bool describe_image(qel_image *image, unsigned int format, unsigned int display_width,
                    unsigned int display_height, unsigned int stored_width,
                    unsigned int stored_height, unsigned int depth, const PlaneView &planes) {
  // Clearing comes before the format lookup, so an unknown format leaves an all-zero record rather
  // than the caller's old contents.
  memset(image, 0, sizeof *image);
  const ImageFormatInfo *info = image_format_info(format);
  if (!info) return false;
  image->format = format;
  image->display_width = display_width;
  image->display_height = display_height;
  image->stored_width = stored_width;
  image->stored_height = stored_height;
  image->depth = depth;
  image->chroma_shift_x = info->chroma_shift_x;
  image->chroma_shift_y = info->chroma_shift_y;
  image->bits_per_pixel = info->bits_per_pixel;
  // Only the pointers are stored, so the descriptor is usable no longer than the codec's buffer. U
  // and V are taken by name: for a format with V first in memory, the caller has to pass the
  // pointers already sorted out.
  image->plane[QEL_PLANE_Y] = planes.y;
  image->plane[QEL_PLANE_U] = planes.u;
  image->plane[QEL_PLANE_V] = planes.v;
  image->pitch[QEL_PLANE_Y] = planes.pitch_y;
  image->pitch[QEL_PLANE_U] = planes.pitch_uv;
  image->pitch[QEL_PLANE_V] = planes.pitch_uv;
  // img_data, img_data_owner and self_allocd stay 0: the codec owns the pixels.
  return true;
}

}  // namespace qel
