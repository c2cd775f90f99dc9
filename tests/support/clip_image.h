// Generated pictures in a library image, for tests that feed encoders.
#ifndef QEL_TESTS_SUPPORT_CLIP_IMAGE_H
#define QEL_TESTS_SUPPORT_CLIP_IMAGE_H

#include <cstdint>

#include "common/qel_codec.h"
#include "tools/clipgen/clip_patterns.h"

namespace qel_test {

// Fills the planes of an 8-bit 4:2:0 image (I420 or YV12 layout: plane 1
// and 2 are taken as they stand) with picture `index` of the clip `s`,
// whose width and height the image must have. False when the settings are
// refused.
inline bool fill_clip_image(const qel_clipgen::clip_settings &s, int index, qel_image *image) {
  const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
  qel_clipgen::plane_view<uint8_t> y{image->plane[0], s.width, s.height, image->pitch[0]};
  qel_clipgen::plane_view<uint8_t> u{image->plane[1], cw, ch, image->pitch[1]};
  qel_clipgen::plane_view<uint8_t> v{image->plane[2], cw, ch, image->pitch[2]};
  return qel_clipgen::fill_frame_420(s, index, y, u, v);
}

}  // namespace qel_test

#endif  // QEL_TESTS_SUPPORT_CLIP_IMAGE_H
