/*
 * Opens a video input, reads its first four bytes to choose between raw frames and Y4M, and then
 * delivers frames one at a time. A pipe cannot be rewound, so those bytes stay in the source
 * record: the Y4M reader receives them at opening, while raw reads copy them out before touching
 * the file. Opening must come first, since reading and closing both branch on the file type it
 * sets.
 */
#include "common/input_source.h"

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "common/raw_frames.h"
#include "common/reporting.h"

namespace {

FILE *binary_stdin() {
#if defined(_WIN32)
  // Text mode would turn CR LF pairs into LF and corrupt the samples.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  return stdin;  // POSIX streams make no text/binary distinction
}

// Leaves `length` as the caller set it when the stream cannot seek (a pipe).
void measure_length(input_source *source) {
  FILE *file = source->file;
  const off_t start = ftello(file);
  // A pipe fails here before anything has moved, so detection still starts at the first byte.
  if (start < 0 || fseeko(file, 0, SEEK_END) != 0) return;
  const off_t end = ftello(file);
  if (end >= 0) source->length = end;
  // Without this return to the start position, the detection read would find only the end of the
  // file.
  fseeko(file, start, SEEK_SET);
}

size_t take_detected_bytes(input_source *source, unsigned char *out, size_t wanted) {
  // Once the held bytes are used up, count is 0 and the call copies nothing.
  const size_t count = std::min(wanted, source->detect_count - source->detect_consumed);
  memcpy(out, source->detect_buf + source->detect_consumed, count);
  source->detect_consumed += count;
  return count;
}

}  // namespace

void open_input_source(input_source *source) {
  if (!source->filename) {
    source->file = nullptr;
  } else if (strcmp(source->filename, "-") == 0) {
    source->file = binary_stdin();
  } else {
    source->file = fopen(source->filename, "rb");
  }
  if (!source->file) fail_fatal("Failed to open input file");

  measure_length(source);
  source->pixel_aspect_ratio.num = 1;
  source->pixel_aspect_ratio.den = 1;
  source->detect_count = fread(source->detect_buf, 1, sizeof source->detect_buf, source->file);
  source->detect_consumed = 0;
  source->file_type = input_raw;
  // Fewer than four bytes cannot hold a signature, so the input stays raw and the frame rate stays
  // as the caller set it.
  if (source->detect_count < sizeof source->detect_buf) return;

  if (memcmp(source->detect_buf, "YUV4", 4) == 0) {
    // The reader takes the four bytes as the start of its header line.
    source->detect_consumed = source->detect_count;
    if (open_y4m_source(&source->y4m, source->file, reinterpret_cast<const char *>(source->detect_buf),
                        static_cast<int>(source->detect_count), source->only_420) != 0)
      fail_fatal("Unsupported Y4M stream.");
    source->file_type = input_y4m;
    source->width = source->y4m.width;
    source->height = source->y4m.height;
    source->pixel_aspect_ratio.num = source->y4m.aspect_num;
    source->pixel_aspect_ratio.den = source->y4m.aspect_den;
    source->frame_rate.num = source->y4m.rate_num;
    source->frame_rate.den = source->y4m.rate_den;
    source->format = source->y4m.out_format;
    source->bit_depth = static_cast<int>(source->y4m.sample_depth);
  } else if (memcmp(source->detect_buf, "DKIF", 4) == 0) {
    fail_fatal("IVF is not supported as input.");
  }
}

int read_raw_frame(input_source *source, qel_image *image) {
  int short_read = 0;
  for (int file_plane = 0; file_plane < 3; ++file_plane) {
    // A YV12 file holds V before U, while plane 1 of every image is U and
    // plane 2 is V; each row steps by the pitch of the plane it lands in.
    int plane = file_plane;
    if (image->format == QEL_IMG_FMT_YV12 && file_plane > 0) plane = 3 - file_plane;
    const size_t row_bytes = plane_row_bytes(image, file_plane);
    const unsigned int rows = plane_height(image, file_plane);
    for (unsigned int y = 0; y < rows; ++y) {
      unsigned char *row = image_row(image, plane, y);
      // With 176-byte rows, the first row takes 4 held bytes and reads 172 from the file; later
      // rows take 0 and read all 176.
      const size_t taken = take_detected_bytes(source, row, row_bytes);
      const size_t wanted = row_bytes - taken;
      if (wanted > 0 && fread(row + taken, 1, wanted, source->file) != wanted) short_read = 1;
    }
  }
  return short_read;
}

int read_next_frame(input_source *source, qel_image *image) {
  // Zero and negative results from the Y4M reader both become 0, so callers cannot tell the end
  // from a broken frame.
  if (source->file_type == input_y4m) return fetch_y4m_frame(&source->y4m, source->file, image) > 0;
  return read_raw_frame(source, image) == 0;
}

void close_input_source(input_source *source) {
  if (source->file) fclose(source->file);
  source->file = nullptr;
  if (source->file_type == input_y4m) close_y4m_source(&source->y4m);
}
