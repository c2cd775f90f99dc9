// Y4M header parsing, frame layouts and frame reading.
#include "formats/y4m_input.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "formats/y4m_chroma.h"

namespace {

// How much scratch space a converter needs behind the two stream chroma
// planes in the side buffer.
enum scratch_kind { no_scratch, scratch_half_both, scratch_half_width };

// When a layout row applies, depending on the caller's only-4:2:0 request.
enum row_use { any_request, only_420_requested, full_layout_requested };

struct layout_row {
  const char *sampling;
  row_use use;
  int src_sub_x, src_sub_y, out_sub_x, out_sub_y;
  unsigned format;
  int bits_per_pixel;
  unsigned depth;
  void (*converter)(y4m_source *, unsigned char *, unsigned char *);
  scratch_kind scratch;
};

// Looked up in this order; the first row that matches decides. The 10- and
// 12-bit rows are refused when only 8-bit 4:2:0 is wanted, "411" always.
const layout_row layouts[] = {
    {"420", any_request, 2, 2, 2, 2, 0x102, 12, 8, convert_none, no_scratch},
    {"420jpeg", any_request, 2, 2, 2, 2, 0x102, 12, 8, convert_none, no_scratch},
    {"420p10", any_request, 2, 2, 2, 2, 0x902, 15, 10, convert_none, no_scratch},
    {"420p12", any_request, 2, 2, 2, 2, 0x902, 18, 12, convert_none, no_scratch},
    {"420mpeg2", any_request, 2, 2, 2, 2, 0x102, 12, 8, convert_420mpeg2, no_scratch},
    {"420paldv", any_request, 2, 2, 2, 2, 0x102, 12, 8, convert_420paldv, scratch_half_both},
    {"422jpeg", any_request, 2, 1, 2, 2, 0x102, 12, 8, convert_422jpeg, no_scratch},
    {"422", only_420_requested, 2, 1, 2, 2, 0x102, 12, 8, convert_422, scratch_half_width},
    {"422", full_layout_requested, 2, 1, 2, 1, 0x105, 16, 8, convert_none, no_scratch},
    {"422p10", any_request, 2, 1, 2, 1, 0x905, 20, 10, convert_none, no_scratch},
    {"422p12", any_request, 2, 1, 2, 1, 0x905, 24, 12, convert_none, no_scratch},
    {"411", any_request, 4, 1, 2, 2, 0x102, 12, 8, convert_none, no_scratch},
    {"444", only_420_requested, 1, 1, 2, 2, 0x102, 12, 8, convert_444, scratch_half_width},
    {"444", full_layout_requested, 1, 1, 1, 1, 0x106, 24, 8, convert_none, no_scratch},
    {"444p10", any_request, 1, 1, 1, 1, 0x906, 30, 10, convert_none, no_scratch},
    {"444p12", any_request, 1, 1, 1, 1, 0x906, 36, 12, convert_none, no_scratch},
    {"mono", any_request, 0, 0, 2, 2, 0x102, 12, 8, convert_mono, no_scratch},
};

const layout_row *find_layout(const char *sampling, int only_420) {
  for (const layout_row &row : layouts) {
    if (strcmp(row.sampling, sampling) != 0) continue;
    if (row.use == only_420_requested && !only_420) continue;
    if (row.use == full_layout_requested && only_420) continue;
    return &row;
  }
  return nullptr;
}

bool is_scan_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal integer the way "%d" does (leading white space, optional
// sign, at least one digit) and advances the cursor; a value that does not
// fit an int32_t is refused rather than wrapped.
bool scan_int(const char **cursor, int32_t *value) {
  const char *p = *cursor;
  while (is_scan_space(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > (int64_t)INT32_MAX + 1) return false;
  }
  if (!negative && magnitude > INT32_MAX) return false;
  *value = (int32_t)(negative ? -magnitude : magnitude);
  *cursor = p;
  return true;
}

// "%d:%d".
bool scan_ratio(const char *text, int32_t *first, int32_t *second) {
  if (!scan_int(&text, first)) return false;
  if (*text++ != ':') return false;
  return scan_int(&text, second);
}

int parse_tags(y4m_source *source, char *tags) {
  bool got_width = false, got_height = false, got_rate = false;
  bool got_scan = false, got_aspect = false, got_sampling = false;
  char *p = tags;
  for (;;) {
    while (*p == ' ') p++;
    if (*p == '\0') break;
    char *end = p + 1;
    while (*end != '\0' && *end != ' ') end++;
    const char *value = p + 1;
    switch (*p) {
      case 'W':
        if (!scan_int(&value, &source->width)) return -1;
        got_width = true;
        break;
      case 'H':
        if (!scan_int(&value, &source->height)) return -1;
        got_height = true;
        break;
      case 'F':
        if (!scan_ratio(value, &source->rate_num, &source->rate_den)) return -1;
        got_rate = true;
        break;
      case 'A':
        if (!scan_ratio(value, &source->aspect_num, &source->aspect_den)) return -1;
        got_aspect = true;
        break;
      case 'I':
        source->scan_mode = p[1];
        got_scan = true;
        break;
      case 'C': {
        const size_t length = (size_t)(end - p);
        if (length > sizeof source->sampling) return -1;
        memcpy(source->sampling, p + 1, length - 1);
        source->sampling[length - 1] = '\0';
        got_sampling = true;
        break;
      }
      default:  // comments ('X') and tags we do not use
        break;
    }
    p = end;
  }
  if (!got_width || !got_height || !got_rate) return -1;
  if (!got_scan) source->scan_mode = '?';
  if (!got_aspect) source->aspect_num = source->aspect_den = 0;
  if (!got_sampling) strcpy(source->sampling, "420");
  return 0;
}

int open_source(y4m_source *source, FILE *stream, const char *prefix, int prefix_count,
                int only_420) {
  if (prefix_count < 0 || (prefix_count > 0 && !prefix)) {
    fprintf(stderr, "Invalid Y4M prefix of %d bytes.\n", prefix_count);
    return -1;
  }

  // The header line is at most 79 bytes with its newline.
  char line[80] = {0};
  int used = 0;
  int i;
  for (i = 0; i < 79; i++) {
    if (used < prefix_count)
      line[i] = prefix[used++];
    else if (!read_fully(line + i, 1, stream))
      return -1;
    if (line[i] == '\n') break;
  }
  // The caller read past the header line: the stream is not where we need it.
  if (used < prefix_count) return -1;
  if (i == 79) {
    fprintf(stderr, "Error parsing header; not a YUV2MPEG2 file?\n");
    return -1;
  }
  line[i] = '\0';

  if (memcmp(line, "YUV4MPEG", 8) != 0) {
    fprintf(stderr, "Incomplete magic for YUV4MPEG file.\n");
    return -1;
  }
  if (line[8] != '2') fprintf(stderr, "Incorrect YUV input file version; YUV4MPEG2 required.\n");
  // The rest of the magic word parses as a tag and is ignored.
  if (parse_tags(source, line + 5) != 0) {
    fprintf(stderr, "Error parsing YUV4MPEG2 header.\n");
    return -1;
  }

  if (source->scan_mode == '?') {
    fprintf(stderr, "Warning: Input video interlacing format unknown; assuming progressive scan.\n");
  } else if (source->scan_mode != 'p') {
    fprintf(stderr, "Input video is interlaced; Only progressive scan handled.\n");
    return -1;
  }

  const layout_row *row = find_layout(source->sampling, only_420);
  if (!row) {
    fprintf(stderr, "Unknown chroma sampling type: %s\n", source->sampling);
    return -1;
  }
  if (strcmp(row->sampling, "411") == 0) {
    fprintf(stderr, "Unsupported conversion from yuv 411\n");
    return -1;
  }
  if (only_420 && row->depth != 8) {
    fprintf(stderr, "Unsupported conversion from %s to 420jpeg\n", row->sampling);
    return -1;
  }

  // The bound keeps every size below 2^31, so no product below overflows.
  if (source->width < 1 || source->height < 1 || source->width > Y4M_MAX_DIMENSION ||
      source->height > Y4M_MAX_DIMENSION) {
    fprintf(stderr, "Invalid Y4M frame size %dx%d.\n", source->width, source->height);
    return -1;
  }

  source->src_sub_x = row->src_sub_x;
  source->src_sub_y = row->src_sub_y;
  source->out_sub_x = row->out_sub_x;
  source->out_sub_y = row->out_sub_y;
  source->out_format = row->format;
  source->out_bits_per_pixel = row->bits_per_pixel;
  source->sample_depth = row->depth;
  source->converter = row->converter;

  const size_t w = (size_t)source->width, h = (size_t)source->height;
  const size_t cw = (w + 1) / 2;
  const size_t luma = w * h;
  const size_t bytes_per_sample = row->depth > 8 ? 2 : 1;
  // One chroma plane as the stream stores it; mono stores none.
  const size_t stream_chroma =
      row->src_sub_x == 0 ? 0
                          : ((w + row->src_sub_x - 1) / row->src_sub_x) *
                                ((h + row->src_sub_y - 1) / row->src_sub_y);
  if (row->converter == convert_none) {
    source->out_read_size = bytes_per_sample * (luma + 2 * stream_chroma);
    source->side_read_size = 0;
    source->side_size = 0;
  } else {
    const size_t scratch = row->scratch == scratch_half_both    ? cw * ((h + 1) / 2)
                           : row->scratch == scratch_half_width ? cw * h
                                                                : 0;
    source->out_read_size = luma;
    source->side_read_size = 2 * stream_chroma;
    source->side_size = source->side_read_size == 0 ? 0 : source->side_read_size + scratch;
  }
  const size_t ox = (size_t)row->out_sub_x, oy = (size_t)row->out_sub_y;
  source->out_size = luma + 2 * ((w + ox - 1) / ox) * ((h + oy - 1) / oy);

  const size_t out_bytes = source->out_size * bytes_per_sample;
  source->out_buffer = (unsigned char *)malloc(out_bytes);
  if (!source->out_buffer) {
    fprintf(stderr, "Can't allocate a Y4M frame buffer of %zu bytes.\n", out_bytes);
    return -1;
  }
  if (source->side_size != 0) {
    source->side_buffer = (unsigned char *)malloc(source->side_size);
    if (!source->side_buffer) {
      fprintf(stderr, "Can't allocate a Y4M chroma buffer of %zu bytes.\n", source->side_size);
      return -1;
    }
  }
  return 0;
}

}  // namespace

int read_fully(void *buffer, size_t count, FILE *stream) {
  if (count == 0) return 1;
  unsigned char *bytes = (unsigned char *)buffer;
  size_t got = 0;
  int attempts = 0;
  int error_flag = 0;
  int error_number = 0;
  for (;;) {
    errno = 0;
    got += fread(bytes + got, 1, count - got, stream);
    error_number = errno;
    attempts++;
    error_flag = ferror(stream);
    if (error_flag) {
      // An interrupted or not-yet-ready read is worth another attempt.
      if (error_number == EINTR || error_number == EAGAIN) {
        clearerr(stream);
      } else {
        fprintf(stderr, "Error reading file: %u of %u bytes read, %d: %s\n", (unsigned)got,
                (unsigned)count, error_number, strerror(error_number));
        return 0;
      }
    }
    if (got == count || feof(stream) || attempts == 5) break;
  }
  if (!feof(stream) && got < count) {
    fprintf(stderr, "Error reading file: %u of %u bytes read, error: %d, retries: %d, %d: %s\n",
            (unsigned)got, (unsigned)count, error_flag, attempts, error_number,
            strerror(error_number));
  }
  return got == count;
}

int open_y4m_source(y4m_source *source, FILE *stream, const char *prefix, int prefix_count,
                    int only_420) {
  memset(source, 0, sizeof *source);
  if (open_source(source, stream, prefix, prefix_count, only_420) == 0) return 0;
  close_y4m_source(source);
  memset(source, 0, sizeof *source);
  return -1;
}

int fetch_y4m_frame(y4m_source *source, FILE *stream, qel_image *image) {
  if (!source->out_buffer || !image) {
    fprintf(stderr, "Y4M source is not open.\n");
    return -1;
  }
  char frame_line[6];
  if (!read_fully(frame_line, sizeof frame_line, stream)) return 0;
  if (memcmp(frame_line, "FRAME", 5) != 0) {
    fprintf(stderr, "Loss of framing in Y4M input data\n");
    return -1;
  }
  if (frame_line[5] != '\n') {
    // Frame parameters are skipped, not interpreted.
    char c;
    int skipped;
    for (skipped = 0; skipped < 79 && read_fully(&c, 1, stream) && c != '\n'; skipped++) {
    }
    if (skipped == 79) {
      fprintf(stderr, "Error parsing Y4M frame header\n");
      return -1;
    }
  }
  if (!read_fully(source->out_buffer, source->out_read_size, stream) ||
      !read_fully(source->side_buffer, source->side_read_size, stream)) {
    fprintf(stderr, "Error reading Y4M frame data.\n");
    return -1;
  }
  source->converter(source, source->out_buffer, source->side_buffer);

  const unsigned w = (unsigned)source->width, h = (unsigned)source->height;
  const unsigned ox = (unsigned)source->out_sub_x, oy = (unsigned)source->out_sub_y;
  const unsigned s = source->sample_depth > 8 ? 2 : 1;
  const size_t luma_bytes = (size_t)w * h * s;
  const unsigned chroma_row = (w + ox - 1) / ox * s;
  const size_t chroma_bytes = (size_t)chroma_row * ((h + oy - 1) / oy);

  memset(image, 0, sizeof *image);
  image->format = source->out_format;
  image->stored_width = image->display_width = w;
  image->stored_height = image->display_height = h;
  image->chroma_shift_x = ox >> 1;
  image->chroma_shift_y = oy >> 1;
  image->bits_per_pixel = source->out_bits_per_pixel;
  image->plane[0] = source->out_buffer;
  image->plane[1] = source->out_buffer + luma_bytes;
  image->plane[2] = source->out_buffer + luma_bytes + chroma_bytes;
  image->plane[3] = source->out_buffer + luma_bytes + 2 * chroma_bytes;
  image->pitch[0] = (int)(w * s);
  image->pitch[1] = (int)chroma_row;
  image->pitch[2] = (int)chroma_row;
  image->pitch[3] = (int)(w * s);
  return 1;
}

void close_y4m_source(y4m_source *source) {
  free(source->out_buffer);
  free(source->side_buffer);
  source->out_buffer = nullptr;
  source->side_buffer = nullptr;
}
