// Comparing two pictures sample for sample, locating the first difference
// in each plane, and narrowing a 16-bit-sample picture to 8 bits. Used to
// check that a decoder reproduces exactly the pictures an encoder holds.
#ifndef COMMON_IMAGE_COMPARE_H
#define COMMON_IMAGE_COMPARE_H

#include <stdint.h>

#include "common/qel_codec.h"

// The first differing sample of a plane: its row and column from the
// plane's top-left corner and the sample in each image. All four are -1
// when the plane has no difference.
struct mismatch_location {
  int32_t row;
  int32_t column;
  int32_t first_value;
  int32_t second_value;
};

// 1 when the two images have the same format and visible size and every
// visible sample of Y, U and V is equal, else 0. Bytes between the visible
// width and the pitch are not compared.
int images_equal(const qel_image *first, const qel_image *second);

// Fill one location per plane. Each plane is scanned in blocks (64x64 in Y,
// the same block shrunk by the chroma shifts in U and V), block rows from
// the top, blocks from the left, and inside a block row by row, so the
// reported sample is the first in that order, not in raster order. Sizes
// and shifts come from the first image; a scan never goes past what either
// image holds. locate_mismatch compares 8-bit samples, locate_mismatch_high
// 16-bit samples in machine order.
void locate_mismatch(const qel_image *first, const qel_image *second, mismatch_location *y,
                     mismatch_location *u, mismatch_location *v);
void locate_mismatch_high(const qel_image *first, const qel_image *second, mismatch_location *y,
                          mismatch_location *u, mismatch_location *v);

// Writes the low 8 bits of every visible sample of a 16-bit-sample source
// into an already allocated 8-bit destination of the same size and
// subsampling (truncation: no shift, no saturation). Ends the program with
// "Unsupported image conversion" when the two do not match that way.
void narrow_image(qel_image *destination, const qel_image *source);

#endif
