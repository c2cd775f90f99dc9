// Reading YUV4MPEG2 (Y4M) input: the header line, the frame layout it
// implies, and one frame at a time delivered as a qel_image that points into
// the reader's own buffer.
//
// Every routine prints its own reason on standard error before it reports a
// failure; the caller decides what to do with it.
#ifndef FORMATS_Y4M_INPUT_H
#define FORMATS_Y4M_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/qel_codec.h"

// The largest picture side the reader accepts. It keeps every buffer size
// of every layout (at most 6 bytes per pixel, for 4:4:4 at 12 bits) below
// 2^31 bytes.
#define Y4M_MAX_DIMENSION 16384

struct y4m_source {
  int32_t width;  // picture size from the W and H tags
  int32_t height;
  int32_t rate_num;  // frame rate from the F tag
  int32_t rate_den;
  int32_t aspect_num;  // pixel aspect ratio from the A tag; 0:0 when absent
  int32_t aspect_den;
  char scan_mode;     // the byte after the I tag; '?' when absent
  int32_t src_sub_x;  // chroma step of the stream: 1, 2 or 4; 0 for mono
  int32_t src_sub_y;
  int32_t out_sub_x;  // chroma step of the delivered image: 1 or 2
  int32_t out_sub_y;
  char sampling[16];  // value of the C tag; "420" when absent
  size_t out_size;        // bytes of one delivered frame at one byte per sample
  size_t out_read_size;   // bytes of each frame read straight into out_buffer
  size_t side_size;       // bytes of side_buffer (0: none)
  size_t side_read_size;  // bytes of each frame read into side_buffer
  // Turns what was read into the delivered layout; a no-op for layouts that
  // are read as they are delivered.
  void (*converter)(y4m_source *source, unsigned char *out, unsigned char *side);
  unsigned char *out_buffer;   // the delivered frame (owned)
  unsigned char *side_buffer;  // stream chroma awaiting conversion (owned, may be null)
  unsigned int out_format;     // qel_image format code of the delivered frame
  int32_t out_bits_per_pixel;
  uint32_t sample_depth;  // 8, 10 or 12
};

// Reads the header line and allocates the frame buffers. `prefix` holds the
// first `prefix_count` bytes of the stream, already read by the caller; they
// are taken before anything is read from `stream`. With `only_420` set the
// reader delivers 8-bit 4:2:0 only, converting what it can and refusing the
// rest. Returns 0, or -1 after a message; a failed open leaves the record
// zeroed (no buffers, size 0x0), so closing it is harmless.
int open_y4m_source(y4m_source *source, FILE *stream, const char *prefix, int prefix_count,
                    int only_420);

// Reads the next frame and points `image` at it; the picture stays valid
// until the next fetch or the close. Returns 1 for a frame, 0 at the end of
// the stream (no frame line), -1 on a broken frame.
int fetch_y4m_frame(y4m_source *source, FILE *stream, qel_image *image);

// Frees both buffers; safe to call twice and after a failed open.
void close_y4m_source(y4m_source *source);

// Reads exactly `count` bytes, retrying short reads that were interrupted.
// Returns 1 when all arrived, 0 otherwise (with a message unless the stream
// simply ended).
int read_fully(void *buffer, size_t count, FILE *stream);

#endif
