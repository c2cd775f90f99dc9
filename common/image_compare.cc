#include "common/image_compare.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "common/raw_frames.h"
#include "common/reporting.h"

namespace {

constexpr int block_size = 64;

// Visible size of a plane as the comparisons count it: chroma is
// (size + shift) >> shift, which rounds up for a shift of 1.
unsigned int visible_width(const qel_image *image, int plane) {
  if (plane == 0) return image->display_width;
  return (image->display_width + image->chroma_shift_x) >> image->chroma_shift_x;
}

unsigned int visible_height(const qel_image *image, int plane) {
  if (plane == 0) return image->display_height;
  return (image->display_height + image->chroma_shift_y) >> image->chroma_shift_y;
}

// How many samples of `sample_bytes` bytes a visible row of the plane holds,
// whatever the image's own sample size: an 8-bit scan of a 16-bit image
// sees twice as many, a 16-bit scan of an 8-bit image half as many.
unsigned int readable_samples(const qel_image *image, int plane, size_t sample_bytes) {
  const size_t bytes = static_cast<size_t>(visible_width(image, plane)) * image_sample_bytes(image);
  return static_cast<unsigned int>(bytes / sample_bytes);
}

template <typename sample_t>
int32_t sample_at(const qel_image *image, int plane, unsigned int row, unsigned int column) {
  sample_t value;
  memcpy(&value, image_row(image, plane, row) + column * sizeof(sample_t), sizeof(sample_t));
  return value;
}

template <typename sample_t>
mismatch_location locate_in_plane(const qel_image *first, const qel_image *second, int plane) {
  mismatch_location found = {-1, -1, -1, -1};
  // The first image sets the scan; the other bounds only keep it inside
  // what both images hold when their sizes or sample sizes differ.
  const unsigned int width =
      std::min({visible_width(first, plane), readable_samples(first, plane, sizeof(sample_t)),
                readable_samples(second, plane, sizeof(sample_t))});
  const unsigned int height = std::min(visible_height(first, plane), visible_height(second, plane));
  const unsigned int shift_x = plane == 0 ? 0 : first->chroma_shift_x;
  const unsigned int shift_y = plane == 0 ? 0 : first->chroma_shift_y;
  if (shift_x > 6 || shift_y > 6) return found;  // no such subsampling
  const unsigned int block_width = block_size >> shift_x;
  const unsigned int block_height = block_size >> shift_y;

  for (unsigned int top = 0; top < height; top += block_height) {
    const unsigned int bottom = std::min(height, top + block_height);
    for (unsigned int left = 0; left < width; left += block_width) {
      const unsigned int right = std::min(width, left + block_width);
      for (unsigned int row = top; row < bottom; ++row) {
        for (unsigned int column = left; column < right; ++column) {
          const int32_t a = sample_at<sample_t>(first, plane, row, column);
          const int32_t b = sample_at<sample_t>(second, plane, row, column);
          if (a != b) {
            found = {static_cast<int32_t>(row), static_cast<int32_t>(column), a, b};
            return found;
          }
        }
      }
    }
  }
  return found;
}

template <typename sample_t>
void locate(const qel_image *first, const qel_image *second, mismatch_location *y,
            mismatch_location *u, mismatch_location *v) {
  *y = locate_in_plane<sample_t>(first, second, 0);
  *u = locate_in_plane<sample_t>(first, second, 1);
  *v = locate_in_plane<sample_t>(first, second, 2);
}

}  // namespace

int images_equal(const qel_image *first, const qel_image *second) {
  // Different shifts would mean different chroma sizes; with matching
  // formats they never differ, but comparing them keeps the row reads
  // inside the second image.
  if (first->format != second->format || first->display_width != second->display_width ||
      first->display_height != second->display_height ||
      first->chroma_shift_x != second->chroma_shift_x ||
      first->chroma_shift_y != second->chroma_shift_y)
    return 0;
  const size_t sample_bytes = image_sample_bytes(first);
  for (int plane = 0; plane < 3; ++plane) {
    const size_t row_bytes = visible_width(first, plane) * sample_bytes;
    const unsigned int rows = visible_height(first, plane);
    for (unsigned int row = 0; row < rows; ++row) {
      if (memcmp(image_row(first, plane, row), image_row(second, plane, row), row_bytes) != 0)
        return 0;
    }
  }
  return 1;
}

void locate_mismatch(const qel_image *first, const qel_image *second, mismatch_location *y,
                     mismatch_location *u, mismatch_location *v) {
  locate<uint8_t>(first, second, y, u, v);
}

void locate_mismatch_high(const qel_image *first, const qel_image *second, mismatch_location *y,
                          mismatch_location *u, mismatch_location *v) {
  locate<uint16_t>(first, second, y, u, v);
}

void narrow_image(qel_image *destination, const qel_image *source) {
  const unsigned int format = destination->format;
  const bool narrowable_format = format == QEL_IMG_FMT_I420 || format == QEL_IMG_FMT_I422 ||
                                 format == QEL_IMG_FMT_I444 || format == QEL_IMG_FMT_I440;
  if (format + QEL_IMG_FMT_HIGHBITDEPTH != source->format ||
      destination->display_width != source->display_width ||
      destination->display_height != source->display_height ||
      destination->chroma_shift_x != source->chroma_shift_x ||
      destination->chroma_shift_y != source->chroma_shift_y || !narrowable_format)
    fail_fatal("Unsupported image conversion");

  for (int plane = 0; plane < 3; ++plane) {
    const unsigned int width = visible_width(source, plane);
    const unsigned int rows = visible_height(source, plane);
    for (unsigned int row = 0; row < rows; ++row) {
      const unsigned char *in = image_row(source, plane, row);
      unsigned char *out = image_row(destination, plane, row);
      for (unsigned int column = 0; column < width; ++column) {
        uint16_t sample;
        memcpy(&sample, in + 2 * column, sizeof(sample));
        out[column] = static_cast<unsigned char>(sample & 0xff);
      }
    }
  }
}
