// Opens the input as a Y4M stream, the way the input opener does (the first
// four bytes handed over as already read), with and without the 4:2:0-only
// request, and fetches every frame, reading every sample of every plane the
// delivered image describes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "formats/y4m_input.h"

namespace {

unsigned sum_planes(const qel_image &image) {
  const unsigned bytes_per_sample = (image.format & QEL_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
  unsigned sum = 0;
  for (int p = 0; p < 3; p++) {
    unsigned w = image.display_width, h = image.display_height;
    if (p > 0) {
      w = (w + image.chroma_shift_x) >> image.chroma_shift_x;
      h = (h + image.chroma_shift_y) >> image.chroma_shift_y;
    }
    for (unsigned y = 0; y < h; y++) {
      const unsigned char *row = image.plane[p] + (size_t)y * image.pitch[p];
      for (unsigned x = 0; x < w * bytes_per_sample; x++) sum += row[x];
    }
  }
  return sum;
}

void read_stream(const uint8_t *data, size_t size, int only_420) {
  const size_t prefix_count = size < 4 ? size : 4;
  char prefix[4];
  memcpy(prefix, data, prefix_count);
  FILE *stream = fmemopen((void *)(data + prefix_count), size - prefix_count, "rb");
  if (!stream) return;
  y4m_source source;
  if (open_y4m_source(&source, stream, prefix, (int)prefix_count, only_420) == 0) {
    qel_image image;
    volatile unsigned sink = 0;
    while (fetch_y4m_frame(&source, stream, &image) == 1) sink = sink + sum_planes(image);
    (void)sink;
  }
  close_y4m_source(&source);
  fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // fmemopen refuses an empty buffer, so keep at least one byte behind the prefix.
  if (size < 5) return 0;
  read_stream(data, size, 0);
  read_stream(data, size, 1);
  return 0;
}
