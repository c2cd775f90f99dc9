#include "common/raw_frames.h"

#include <stddef.h>

int image_sample_bytes(const qel_image *image) {
  return (image->format & QEL_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
}

unsigned int plane_width(const qel_image *image, int plane) {
  if (plane > 0 && image->chroma_shift_x > 0)
    return (image->display_width + 1) >> image->chroma_shift_x;
  return image->display_width;
}

unsigned int plane_height(const qel_image *image, int plane) {
  if (plane > 0 && image->chroma_shift_y > 0)
    return (image->display_height + 1) >> image->chroma_shift_y;
  return image->display_height;
}

size_t plane_row_bytes(const qel_image *image, int plane) {
  return static_cast<size_t>(plane_width(image, plane)) * image_sample_bytes(image);
}

unsigned char *image_row(const qel_image *image, int plane, unsigned int row) {
  return image->plane[plane] + static_cast<ptrdiff_t>(row) * image->pitch[plane];
}

int read_image(qel_image *image, FILE *file) {
  for (int plane = 0; plane < 3; ++plane) {
    const size_t row_bytes = plane_row_bytes(image, plane);
    const unsigned int rows = plane_height(image, plane);
    for (unsigned int y = 0; y < rows; ++y) {
      unsigned char *row = image_row(image, plane, y);
      if (fread(row, 1, row_bytes, file) != row_bytes) return 0;
    }
  }
  return 1;
}

void write_image(const qel_image *image, FILE *file) {
  for (int plane = 0; plane < 3; ++plane) {
    const size_t row_bytes = plane_row_bytes(image, plane);
    const unsigned int rows = plane_height(image, plane);
    for (unsigned int y = 0; y < rows; ++y) fwrite(image_row(image, plane, y), 1, row_bytes, file);
  }
}
