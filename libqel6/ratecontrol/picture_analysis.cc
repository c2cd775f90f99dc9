#include "libqel6/ratecontrol/picture_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libqel6/dsp/sad.h"

namespace qel::rc {

namespace {

// Sum of squared differences between a 16x16 block and a prediction that is
// constant along rows (h), along columns (v) or flat (dc). Each prediction
// is laid out as a block so the vector SSE measures it.
uint32_t intra_error_of_block(const dsp::block_metrics &m, const luma_plane &y, int x0, int y0) {
  const uint8_t *block = y.origin + static_cast<std::ptrdiff_t>(y0) * y.stride + x0;
  const bool have_above = y0 > 0, have_left = x0 > 0;
  const uint8_t *above = have_above ? block - y.stride : nullptr;
  int sum = 0, count = 0;
  if (have_above)
    for (int i = 0; i < 16; ++i) sum += above[i], ++count;
  if (have_left)
    for (int j = 0; j < 16; ++j) sum += block[j * y.stride - 1], ++count;
  const int dc = count ? (sum + count / 2) / count : 128;
  alignas(32) uint8_t pred_dc[16 * 16], pred_v[16 * 16], pred_h[16 * 16];
  std::memset(pred_dc, dc, sizeof pred_dc);
  for (int j = 0; j < 16; ++j) {
    if (have_above)
      std::memcpy(pred_v + j * 16, above, 16);
    else
      std::memset(pred_v + j * 16, 127, 16);
    std::memset(pred_h + j * 16, have_left ? block[static_cast<std::ptrdiff_t>(j) * y.stride - 1] : 129,
                16);
  }
  const auto sse = m.sse[dsp::metric_16x16];
  const uint32_t e_dc = sse(block, y.stride, pred_dc, 16);
  const uint32_t e_v = sse(block, y.stride, pred_v, 16);
  const uint32_t e_h = sse(block, y.stride, pred_h, 16);
  return std::min({e_dc, e_v, e_h});
}

// In a quick analysis, a whole-sample match whose squared error is this many
// times below the block's intra prediction error ends the search of the
// block early.
constexpr double kSettlingRatio = 8.0;

// ... and a quick look at a picture of at least this many macroblock rows
// measures every other row, and at one of at least this many columns every
// other block of those rows.
constexpr int kQuickSampledRows = 16;
constexpr int kQuickSampledColumns = 16;

struct match {
  int dx = 0, dy = 0;
  uint32_t sad = 0;
};

// A set of whole-sample vectors, hashed with linear probing. When it is
// three quarters full it takes no more and reports every vector as new,
// which only costs a repeated measurement.
struct visited_vectors {
  static constexpr int slots = 512;
  // The key of (-32768, -32768): no vector reaches that far, as a VP8
  // picture is at most 16383 samples across.
  static constexpr uint32_t empty = 0x80008000u;
  uint32_t keys[slots];
  int count = 0;
  visited_vectors() { std::fill(keys, keys + slots, empty); }
  // False when (dx, dy) is already in the set.
  bool insert(int dx, int dy) {
    const uint32_t key = (static_cast<uint32_t>(dx) & 0xffffu) << 16 | (static_cast<uint32_t>(dy) & 0xffffu);
    uint32_t h = (key * 2654435761u) >> 23;  // 9 bits: 0..511
    for (;; h = (h + 1) & (slots - 1)) {
      if (keys[h] == key) return false;
      if (keys[h] == empty) break;
    }
    if (count >= slots * 3 / 4) return true;
    keys[h] = key;
    ++count;
    return true;
  }
};

// A whole-sample diamond search around the starting vectors, inside the
// previous picture and the part of its border the block may reach.
match search_block(const dsp::block_metrics &m, const luma_plane &cur, const luma_plane &prev,
                   int x0, int y0, const match *starts, int start_count,
                   uint32_t good_enough) {
  const int reach = std::min(prev.border - 16, 32);
  const int min_dx = -x0 - reach, max_dx = prev.width - 16 - x0 + reach;
  const int min_dy = -y0 - reach, max_dy = prev.height - 16 - y0 + reach;
  const uint8_t *src = cur.origin + static_cast<std::ptrdiff_t>(y0) * cur.stride + x0;
  const auto at = [&](int dx, int dy) {
    return prev.origin + static_cast<std::ptrdiff_t>(y0 + dy) * prev.stride + x0 + dx;
  };
  const auto sad_at = [&](int dx, int dy) {
    return m.sad[dsp::metric_16x16](src, cur.stride, at(dx, dy), prev.stride);
  };
  // The vectors measured so far. Each was compared with the best match of
  // its time, which only gets better, so none of them can win later: the
  // diamond's rounds, which come back to many of the same points, skip them.
  visited_vectors seen;
  const auto first_visit = [&](int dx, int dy) { return seen.insert(dx, dy); };
  match best;
  best.sad = UINT32_MAX;
  for (int i = 0; i < start_count; ++i) {
    const int dx = std::clamp(starts[i].dx, min_dx, max_dx);
    const int dy = std::clamp(starts[i].dy, min_dy, max_dy);
    if (!first_visit(dx, dy)) continue;
    const uint32_t sad = sad_at(dx, dy);
    if (sad < best.sad) best = {dx, dy, sad};
  }
  static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                 {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  // Rounds of the eight neighbours at `step` around the best vector, while
  // one of them is better. True when a match without error turned up (a
  // move needs a smaller SAD, so nothing can better it). A round's new
  // neighbours are measured four at a time, then taken in turn.
  const auto descend = [&](int step) {
    bool moved = true;
    for (int round = 0; moved && round < 8; ++round) {
      moved = false;
      const match centre = best;
      match fresh[8];
      const uint8_t *blocks[8];
      int n = 0;
      for (const auto &d : dirs) {
        const int dx = centre.dx + d[0] * step, dy = centre.dy + d[1] * step;
        if (dx < min_dx || dx > max_dx || dy < min_dy || dy > max_dy) continue;
        if (!first_visit(dx, dy)) continue;
        fresh[n] = {dx, dy, 0};
        blocks[n++] = at(dx, dy);
      }
      int measured = 0;
      for (; measured + 3 <= n; measured += 4) {
        // Three left over go four at a time too, the last one twice.
        const uint8_t *four[4] = {blocks[measured], blocks[measured + 1], blocks[measured + 2],
                                  blocks[std::min(measured + 3, n - 1)]};
        uint32_t sads[4];
        m.sad16x16_x4(src, cur.stride, four, prev.stride, sads);
        for (int k = 0; k < 4 && measured + k < n; ++k) fresh[measured + k].sad = sads[k];
      }
      for (; measured < n; ++measured) fresh[measured].sad = sad_at(fresh[measured].dx, fresh[measured].dy);
      for (int i = 0; i < n; ++i) {
        if (fresh[i].sad >= best.sad) continue;
        best = fresh[i];
        moved = true;
        if (best.sad == 0) return true;
      }
    }
    return false;
  };
  if (best.sad == 0) return best;
  // Motion is mostly smooth: with a good_enough error (not 0), first the
  // neighbours of the best start; a match that predicts the block far
  // better than intra prediction does (squared error under good_enough)
  // settles it. The wider search is for the others.
  if (good_enough > 0) {
    if (descend(1)) return best;
    const uint32_t sse = m.sse[dsp::metric_16x16](src, cur.stride, at(best.dx, best.dy), prev.stride);
    if (sse < good_enough) return best;
  }
  for (int step = 8; step >= 1; step >>= 1)
    if (descend(step)) break;
  return best;
}

// Bits of a 16x16 block whose prediction leaves `sse`, at quantizer step
// `step`: half a bit per sample for each halving of the distortion a
// uniform quantizer leaves, with a little for the block's own header.
double block_bits(double sse, double step) {
  const double per_sample = sse / 256.0;
  const double distortion = step * step / 12.0;
  const double bits = per_sample > distortion ? 0.5 * std::log2(per_sample / distortion) : 0.0;
  return 256.0 * bits * 0.6 + 4.0;
}

}  // namespace

void analyse_picture(const luma_plane &y, const luma_plane *previous, bool quick,
                     frame_analysis *out) {
  *out = frame_analysis{};
  const dsp::block_metrics &m = dsp::block_metrics_for_cpu();
  const int cols = y.width / 16, rows = y.height / 16;
  const double step = analysis_step;
  double intra_sum = 0, inter_sum = 0, zero_sum = 0, motion_sum = 0;
  int moving = 0, intra_better = 0;
  // A quick look at a tall picture measures every other row of blocks,
  // and in a wide one every other block of those, starting one block
  // further in on every other measured row (a checkerboard): the means
  // and shares come out nearly the same, the bit estimates are scaled up
  // to the whole picture.
  const int row_step = quick && rows >= kQuickSampledRows ? 2 : 1;
  const int col_step = quick && cols >= kQuickSampledColumns ? 2 : 1;
  int analysed_rows = 0, analysed = 0;
  std::vector<match> above(cols);
  for (int r = 0; r < rows; r += row_step) {
    match left;
    const int first_col = col_step == 2 ? analysed_rows & 1 : 0;
    ++analysed_rows;
    for (int c = first_col; c < cols; c += col_step) {
      const int x0 = c * 16, y0 = r * 16;
      ++analysed;
      const double intra = intra_error_of_block(m, y, x0, y0);
      intra_sum += intra;
      out->intra_bits += block_bits(intra, step);
      if (!previous) {
        out->coded_bits += block_bits(intra, step);
        continue;
      }
      const match starts[3] = {match{}, left, above[c]};
      const match best = search_block(m, y, *previous, x0, y0, starts, 3,
                                      quick ? static_cast<uint32_t>(intra / kSettlingRatio) : 0);
      const uint8_t *src = y.origin + static_cast<std::ptrdiff_t>(y0) * y.stride + x0;
      const auto at = [&](int dx, int dy) {
        return previous->origin + static_cast<std::ptrdiff_t>(y0 + dy) * previous->stride + x0 + dx;
      };
      // A zero SAD is a zero SSE, and a zero vector's SSE is the co-located one.
      const double zero = m.sse[dsp::metric_16x16](src, y.stride, at(0, 0), previous->stride);
      const double inter =
          best.sad == 0 ? 0.0
          : best.dx == 0 && best.dy == 0
              ? zero
              : m.sse[dsp::metric_16x16](src, y.stride, at(best.dx, best.dy), previous->stride);
      inter_sum += inter;
      zero_sum += zero;
      if (best.dx || best.dy) {
        ++moving;
        motion_sum += std::sqrt(double(best.dx * best.dx + best.dy * best.dy));
      }
      if (intra < inter) ++intra_better;
      out->coded_bits += block_bits(std::min(intra, inter), step);
      left = best;
      above[c] = best;
    }
  }
  const double blocks = analysed;
  const double samples = blocks * 256.0;
  const double scale = static_cast<double>(rows) * cols / blocks;
  out->intra_bits *= scale;
  out->coded_bits *= scale;
  out->intra_error = intra_sum / samples;
  if (!previous) {
    out->inter_error = out->zero_motion_error = out->intra_error;
    out->intra_fraction = 1.0;
    return;
  }
  out->inter_error = inter_sum / samples;
  out->zero_motion_error = zero_sum / samples;
  out->motion_fraction = moving / blocks;
  out->intra_fraction = intra_better / blocks;
  out->mean_motion = moving ? motion_sum / moving : 0.0;
}

bool copy_padded_luma(const uint8_t *samples, ptrdiff_t stride, int width, int height,
                      padded_luma *out) {
  constexpr int border = 48;
  luma_plane &p = out->plane;
  const int w = (width + 15) & ~15, h = (height + 15) & ~15;
  const int full_w = w + 2 * border, full_h = h + 2 * border;
  if (p.width != w || p.height != h || !out->samples) {
    out->samples.reset(new (std::nothrow) uint8_t[static_cast<size_t>(full_w) * full_h]);
    if (!out->samples) {
      p = luma_plane{};
      return false;
    }
    p.stride = full_w;
    p.width = w;
    p.height = h;
    p.border = border;
    p.origin = out->samples.get() + static_cast<ptrdiff_t>(border) * full_w + border;
  }
  uint8_t *base = out->samples.get();
  // Each row of the bordered plane is a source row (the nearest one inside
  // the picture), its first and last samples repeated outwards.
  for (int y = 0; y < full_h; ++y) {
    const int sy = std::clamp(y - border, 0, height - 1);
    const uint8_t *src = samples + static_cast<ptrdiff_t>(sy) * stride;
    uint8_t *row = base + static_cast<ptrdiff_t>(y) * full_w;
    std::memset(row, src[0], border);
    std::memcpy(row + border, src, static_cast<size_t>(width));
    std::memset(row + border + width, src[width - 1], static_cast<size_t>(full_w - border - width));
  }
  return true;
}

}  // namespace qel::rc
