// Chroma siting and subsampling conversions to 8-bit 4:2:0, JPEG siting.
#include "formats/y4m_chroma.h"

#include <string.h>

#include "formats/y4m_input.h"

namespace {

// Taps of a 6-tap kernel, starting at `first` samples from the output's
// position. Every set sums to 128.
struct kernel {
  int first;
  int taps[6];
};

constexpr kernel shift_right_kernel = {-2, {4, -17, 114, 35, -9, 1}};
constexpr kernel shift_up_kernel = {-3, {1, -9, 35, 114, -17, 4}};
constexpr kernel halve_kernel = {-2, {3, -17, 78, 78, -17, 3}};

inline unsigned char round_and_clamp(int sum) {
  // Arithmetic shift: negative sums round towards minus infinity, then clamp.
  int value = (sum + 64) >> 7;
  return (unsigned char)(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Filters one line, with outputs at every `position_step`-th input.
void filter_line(const kernel &k, int position_step, unsigned char *dst, ptrdiff_t dst_step,
                 const unsigned char *src, ptrdiff_t src_step, int count) {
  if (count <= 0) return;
  const int outputs = position_step == 1 ? count : (count + 1) / 2;
  const int last = count - 1;
  for (int o = 0; o < outputs; o++) {
    const int start = o * position_step + k.first;
    int sum = 0;
    if (start >= 0 && start + 5 <= last) {
      const unsigned char *s = src + start * src_step;
      for (int t = 0; t < 6; t++) sum += k.taps[t] * s[t * src_step];
    } else {
      // Near the ends, taps outside the line take the end sample.
      for (int t = 0; t < 6; t++) {
        int index = start + t;
        index = index < 0 ? 0 : index > last ? last : index;
        sum += k.taps[t] * src[index * src_step];
      }
    }
    dst[o * dst_step] = round_and_clamp(sum);
  }
}

struct chroma_sizes {
  size_t w, h, cw, ch;
};

chroma_sizes sizes_of(const y4m_source *source) {
  const size_t w = (size_t)source->width, h = (size_t)source->height;
  return {w, h, (w + 1) / 2, (h + 1) / 2};
}

}  // namespace

void chroma_shift_right(unsigned char *dst, ptrdiff_t dst_step, const unsigned char *src,
                        ptrdiff_t src_step, int count) {
  filter_line(shift_right_kernel, 1, dst, dst_step, src, src_step, count);
}

void chroma_shift_up(unsigned char *dst, ptrdiff_t dst_step, const unsigned char *src,
                     ptrdiff_t src_step, int count) {
  filter_line(shift_up_kernel, 1, dst, dst_step, src, src_step, count);
}

void chroma_halve(unsigned char *dst, ptrdiff_t dst_step, const unsigned char *src,
                  ptrdiff_t src_step, int count) {
  filter_line(halve_kernel, 2, dst, dst_step, src, src_step, count);
}

void convert_none(y4m_source *, unsigned char *, unsigned char *) {}

// MPEG-2 sites chroma level with the left luma column: shift each row.
void convert_420mpeg2(y4m_source *source, unsigned char *out, unsigned char *side) {
  const chroma_sizes s = sizes_of(source);
  for (int plane = 0; plane < 2; plane++) {
    const unsigned char *src = side + plane * s.cw * s.ch;
    unsigned char *dst = out + s.w * s.h + plane * s.cw * s.ch;
    for (size_t y = 0; y < s.ch; y++) chroma_shift_right(dst + y * s.cw, 1, src + y * s.cw, 1, (int)s.cw);
  }
}

// PAL-DV sites chroma on the left luma column and U and V on different luma
// rows: shift each row to the centre, then move U and V in opposite
// directions along the columns onto the centre.
void convert_420paldv(y4m_source *source, unsigned char *out, unsigned char *side) {
  const chroma_sizes s = sizes_of(source);
  unsigned char *scratch = side + 2 * s.cw * s.ch;
  for (int plane = 0; plane < 2; plane++) {
    const unsigned char *src = side + plane * s.cw * s.ch;
    unsigned char *dst = out + s.w * s.h + plane * s.cw * s.ch;
    for (size_t y = 0; y < s.ch; y++) chroma_shift_right(scratch + y * s.cw, 1, src + y * s.cw, 1, (int)s.cw);
    const ptrdiff_t row = (ptrdiff_t)s.cw;
    for (size_t x = 0; x < s.cw; x++) {
      if (plane == 0)
        chroma_shift_up(dst + x, row, scratch + x, row, (int)s.ch);
      else
        chroma_shift_right(dst + x, row, scratch + x, row, (int)s.ch);
    }
  }
}

// 4:2:2 with JPEG siting is already centred horizontally: halve the columns.
void convert_422jpeg(y4m_source *source, unsigned char *out, unsigned char *side) {
  const chroma_sizes s = sizes_of(source);
  const ptrdiff_t row = (ptrdiff_t)s.cw;
  for (int plane = 0; plane < 2; plane++) {
    const unsigned char *src = side + plane * s.cw * s.h;
    unsigned char *dst = out + s.w * s.h + plane * s.cw * s.ch;
    for (size_t x = 0; x < s.cw; x++) chroma_halve(dst + x, row, src + x, row, (int)s.h);
  }
}

// 4:2:2 sites chroma on the left luma column: shift each row to the centre,
// then halve the columns.
void convert_422(y4m_source *source, unsigned char *out, unsigned char *side) {
  const chroma_sizes s = sizes_of(source);
  unsigned char *scratch = side + 2 * s.cw * s.h;
  const ptrdiff_t row = (ptrdiff_t)s.cw;
  for (int plane = 0; plane < 2; plane++) {
    const unsigned char *src = side + plane * s.cw * s.h;
    unsigned char *dst = out + s.w * s.h + plane * s.cw * s.ch;
    for (size_t y = 0; y < s.h; y++) chroma_shift_right(scratch + y * s.cw, 1, src + y * s.cw, 1, (int)s.cw);
    for (size_t x = 0; x < s.cw; x++) chroma_halve(dst + x, row, scratch + x, row, (int)s.h);
  }
}

// 4:4:4: halve the rows, then the columns.
void convert_444(y4m_source *source, unsigned char *out, unsigned char *side) {
  const chroma_sizes s = sizes_of(source);
  unsigned char *scratch = side + 2 * s.w * s.h;
  const ptrdiff_t row = (ptrdiff_t)s.cw;
  for (int plane = 0; plane < 2; plane++) {
    const unsigned char *src = side + plane * s.w * s.h;
    unsigned char *dst = out + s.w * s.h + plane * s.cw * s.ch;
    for (size_t y = 0; y < s.h; y++) chroma_halve(scratch + y * s.cw, 1, src + y * s.w, 1, (int)s.w);
    for (size_t x = 0; x < s.cw; x++) chroma_halve(dst + x, row, scratch + x, row, (int)s.h);
  }
}

// Grey only: neutral chroma.
void convert_mono(y4m_source *source, unsigned char *out, unsigned char *) {
  const chroma_sizes s = sizes_of(source);
  memset(out + s.w * s.h, 128, 2 * s.cw * s.ch);
}
