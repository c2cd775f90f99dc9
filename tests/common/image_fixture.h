// Images built by hand over a test-owned buffer, with a chosen pitch, so the
// tests do not depend on the library's allocator and can put known bytes in
// the padding after each row.
#ifndef TESTS_COMMON_IMAGE_FIXTURE_H
#define TESTS_COMMON_IMAGE_FIXTURE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/qel_codec.h"

namespace common_test {

struct image_fixture {
  qel_image image;
  std::vector<unsigned char> buffer;
};

inline void chroma_shifts(unsigned int format, unsigned int *sx, unsigned int *sy) {
  switch (format & ~QEL_IMG_FMT_HIGHBITDEPTH) {
    case QEL_IMG_FMT_I422: *sx = 1; *sy = 0; break;
    case QEL_IMG_FMT_I444: *sx = 0; *sy = 0; break;
    case QEL_IMG_FMT_I440: *sx = 0; *sy = 1; break;
    default: *sx = 1; *sy = 1; break;  // I420, YV12
  }
}

// Planes laid out Y, U, V one after the other; every row is followed by
// `padding` bytes filled with `fill` (the samples get `fill` as well).
inline void build_image(image_fixture *fixture, unsigned int format, unsigned int width,
                        unsigned int height, unsigned int padding = 0, unsigned char fill = 0) {
  qel_image &image = fixture->image;
  memset(&image, 0, sizeof image);
  image.format = format;
  image.display_width = image.stored_width = width;
  image.display_height = image.stored_height = height;
  chroma_shifts(format, &image.chroma_shift_x, &image.chroma_shift_y);
  const unsigned int bytes = (format & QEL_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
  size_t offsets[3];
  size_t total = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned int w = plane ? (width + image.chroma_shift_x) >> image.chroma_shift_x : width;
    const unsigned int h = plane ? (height + image.chroma_shift_y) >> image.chroma_shift_y : height;
    image.pitch[plane] = static_cast<int>(w * bytes + padding);
    offsets[plane] = total;
    total += static_cast<size_t>(image.pitch[plane]) * h;
  }
  fixture->buffer.assign(total, fill);
  for (int plane = 0; plane < 3; ++plane) image.plane[plane] = fixture->buffer.data() + offsets[plane];
}

inline unsigned char *sample8(qel_image *image, int plane, unsigned int row, unsigned int column) {
  return image->plane[plane] + static_cast<ptrdiff_t>(row) * image->pitch[plane] + column;
}

inline void set_sample16(qel_image *image, int plane, unsigned int row, unsigned int column,
                         uint16_t value) {
  memcpy(image->plane[plane] + static_cast<ptrdiff_t>(row) * image->pitch[plane] + 2 * column,
         &value, 2);
}

}  // namespace common_test

#endif
