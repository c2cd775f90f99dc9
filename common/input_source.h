// A video input that may hold raw planar frames or a Y4M stream, told apart
// by its first four bytes rather than by its name. IVF files are refused.
#ifndef COMMON_INPUT_SOURCE_H
#define COMMON_INPUT_SOURCE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/qel_codec.h"
#include "formats/y4m_input.h"

enum input_file_type { input_raw = 0, input_y4m = 2 };

// Zero it, set `filename` and `only_420` (and a default frame rate for raw
// input), then open it; the opener fills in the rest.
struct input_source {
  const char *filename;  // "-" is standard input
  FILE *file;
  int64_t length;  // bytes; set only when the input can seek
  unsigned char detect_buf[4];
  size_t detect_count;     // bytes in detect_buf, 0 to 4
  size_t detect_consumed;  // how many of them a raw frame has taken
  int file_type;           // input_file_type
  int width;
  int height;
  qel_rational pixel_aspect_ratio;
  unsigned int format;  // image format of the delivered frames
  int bit_depth;
  int only_420;  // ask the Y4M reader for 8-bit 4:2:0 output only
  qel_rational frame_rate;
  y4m_source y4m;
};

// Opens the input and decides its type; for Y4M takes size, frame rate,
// pixel aspect ratio, format and depth from its header. Ends the program on
// an input that cannot be opened, a Y4M header that does not parse, or an
// IVF file.
void open_input_source(input_source *source);

// Delivers the next frame into `image`: 1 when a whole frame came, 0 at the
// end of the input or on a short or broken frame. A Y4M frame is delivered
// by pointing `image` at the reader's own buffer; a raw frame is read into
// the caller's image.
int read_next_frame(input_source *source, qel_image *image);

// Reads one raw frame into `image`, the bytes held back for type detection
// first. Reading goes on after a short row; returns non-zero when any row
// was short. A YV12 image receives the file's second plane into its plane
// 2 (V) and the third into plane 1 (U).
int read_raw_frame(input_source *source, qel_image *image);

// Closes the input and releases the Y4M reader's buffers.
void close_input_source(input_source *source);

#endif
