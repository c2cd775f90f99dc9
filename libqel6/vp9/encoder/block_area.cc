#include "libqel6/vp9/encoder/block_area.h"

#include <algorithm>
#include <cstring>

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

area_rect rect_of(const frame_work &w, int mi_row, int mi_col, int bsize) {
  area_rect r;
  r.mi_row = mi_row;
  r.mi_col = mi_col;
  r.mi_w = std::min<int>(num_8x8_blocks_wide_lookup[bsize], w.mi_cols - mi_col);
  r.mi_h = std::min<int>(num_8x8_blocks_high_lookup[bsize], w.mi_rows - mi_row);
  // The samples and levels of the whole block, also where it reaches past
  // the frame: its transform blocks write (and the writer reads) all their
  // levels there.
  for (int p = 0; p < 3; ++p) {
    const int ss = p ? 1 : 0;
    r.x0[p] = (mi_col * 8) >> ss;
    r.y0[p] = (mi_row * 8) >> ss;
    r.w[p] = (num_8x8_blocks_wide_lookup[bsize] * 8) >> ss;
    r.h[p] = (num_8x8_blocks_high_lookup[bsize] * 8) >> ss;
  }
  return r;
}

void save_area(const frame_work &w, const area_rect &r, size_t first_block, area_state *st) {
  for (int p = 0; p < 3; ++p) {
    const plane_buffer &pb = w.picture->planes[p];
    st->samples[p].resize(static_cast<size_t>(r.w[p]) * r.h[p]);
    st->levels[p].resize(static_cast<size_t>(r.w[p]) * r.h[p]);
    for (int y = 0; y < r.h[p]; ++y) {
      std::memcpy(&st->samples[p][static_cast<size_t>(y) * r.w[p]], pb.row<uint8_t>(r.y0[p] + y) + r.x0[p], r.w[p]);
      std::memcpy(&st->levels[p][static_cast<size_t>(y) * r.w[p]],
                  w.coeffs[p].data() + static_cast<ptrdiff_t>(r.y0[p] + y) * w.coeff_stride[p] + r.x0[p],
                  sizeof(int32_t) * r.w[p]);
    }
    const int units_w = r.w[p] / 4, units_h = r.h[p] / 4, stride = w.coeff_stride[p] / 4;
    st->nonzero[p].resize(static_cast<size_t>(units_w) * units_h);
    for (int y = 0; y < units_h; ++y)
      std::memcpy(&st->nonzero[p][static_cast<size_t>(y) * units_w],
                  w.nonzero[p].data() + static_cast<ptrdiff_t>(r.y0[p] / 4 + y) * stride + r.x0[p] / 4, units_w);
  }
  st->grid.clear();
  st->mi.clear();
  for (int y = 0; y < r.mi_h; ++y)
    for (int x = 0; x < r.mi_w; ++x) {
      const size_t i = static_cast<size_t>(r.mi_row + y) * w.mi_cols + r.mi_col + x;
      st->grid.push_back(w.grid[i]);
      st->mi.push_back(w.mi[i]);
    }
  st->block_count = first_block;
  st->blocks.assign(w.blocks.begin() + static_cast<ptrdiff_t>(first_block), w.blocks.end());
}

void restore_area(frame_work &w, const area_rect &r, const area_state &st) {
  for (int p = 0; p < 3; ++p) {
    plane_buffer &pb = w.picture->planes[p];
    for (int y = 0; y < r.h[p]; ++y) {
      std::memcpy(pb.row<uint8_t>(r.y0[p] + y) + r.x0[p], &st.samples[p][static_cast<size_t>(y) * r.w[p]], r.w[p]);
      std::memcpy(w.coeffs[p].data() + static_cast<ptrdiff_t>(r.y0[p] + y) * w.coeff_stride[p] + r.x0[p],
                  &st.levels[p][static_cast<size_t>(y) * r.w[p]], sizeof(int32_t) * r.w[p]);
    }
    const int units_w = r.w[p] / 4, units_h = r.h[p] / 4, stride = w.coeff_stride[p] / 4;
    for (int y = 0; y < units_h; ++y)
      std::memcpy(w.nonzero[p].data() + static_cast<ptrdiff_t>(r.y0[p] / 4 + y) * stride + r.x0[p] / 4,
                  &st.nonzero[p][static_cast<size_t>(y) * units_w], units_w);
  }
  size_t k = 0;
  for (int y = 0; y < r.mi_h; ++y)
    for (int x = 0; x < r.mi_w; ++x, ++k) {
      const size_t i = static_cast<size_t>(r.mi_row + y) * w.mi_cols + r.mi_col + x;
      w.grid[i] = st.grid[k];
      w.mi[i] = st.mi[k];
    }
  w.blocks.resize(st.block_count);
  w.blocks.insert(w.blocks.end(), st.blocks.begin(), st.blocks.end());
}

void record_block(frame_work &w, const block_info *b, int mi_row, int mi_col) {
  const int bw = std::min<int>(num_8x8_blocks_wide_lookup[b->size], w.mi_cols - mi_col);
  const int bh = std::min<int>(num_8x8_blocks_high_lookup[b->size], w.mi_rows - mi_row);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const size_t i = static_cast<size_t>(mi_row + y) * w.mi_cols + mi_col + x;
      w.mi[i] = b;
      w.grid[i] = *b;
    }
}

}  // namespace qel::vp9
