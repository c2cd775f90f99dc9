#include "libqel6/vp8/encoder/lookahead.h"

#include <algorithm>
#include <cstring>

#include "libqel6/dsp/sad.h"

namespace qel::vp8 {

namespace {

// Mean squared difference per sample above which a neighbouring block is
// taken to show different content rather than the same content with noise.
constexpr uint32_t kFilterThresholdPerSample = 40;

// Copies a plane with its border. The look-ahead keeps only the luma of
// the picture before: the analysis reads nothing else of it.
void copy_plane_with_border(const plane_buffer &src, plane_buffer *dst) {
  const int b = src.border;
  const size_t span = static_cast<size_t>(src.width) + 2 * b;
  for (int y = -b; y < src.height + b; ++y) std::memcpy(dst->row(y) - b, src.row(y) - b, span);
}

// The luma plane as the picture analysis reads it.
rc::luma_plane luma_of(const plane_buffer &y) {
  return rc::luma_plane{y.origin, y.stride, y.width, y.height, y.border};
}

}  // namespace

void lookahead_init(lookahead_queue *q, int width, int height) {
  q->width = width;
  q->height = height;
  q->pictures.clear();
  q->spare.clear();
  q->previous.reset();
  q->have_previous = false;
  q->scene = rc::scene_history{};
}

bool lookahead_push(lookahead_queue *q, const picture_planes &picture, int64_t pts,
                    unsigned long duration, long flags, int layer, bool quick_analysis) {
  std::unique_ptr<queued_picture> entry;
  if (!q->spare.empty()) {
    entry = std::move(q->spare.back());
    q->spare.pop_back();
  } else {
    entry = std::make_unique<queued_picture>();
    if (!allocate_frame(&entry->picture, q->width, q->height)) return false;
  }
  if (!q->previous) {
    q->previous = std::make_unique<queued_picture>();
    if (!allocate_frame(&q->previous->picture, q->width, q->height)) return false;
  }
  copy_picture_in(picture, q->width, q->height, &entry->picture);
  entry->pts = pts;
  entry->duration = duration;
  entry->flags = flags;
  entry->layer = layer;
  const rc::luma_plane previous = luma_of(q->previous->picture.y);
  rc::analyse_picture(luma_of(entry->picture.y), q->have_previous ? &previous : nullptr,
                      quick_analysis, &entry->analysis);
  entry->scene_cut = rc::is_scene_cut(entry->analysis, q->scene);
  rc::scene_history_add(&q->scene, entry->analysis, entry->scene_cut);
  copy_plane_with_border(entry->picture.y, &q->previous->picture.y);
  q->have_previous = true;
  q->pictures.push_back(std::move(entry));
  return true;
}

std::unique_ptr<queued_picture> lookahead_pop(lookahead_queue *q) {
  if (q->pictures.empty()) return nullptr;
  std::unique_ptr<queued_picture> p = std::move(q->pictures.front());
  q->pictures.pop_front();
  return p;
}

void lookahead_recycle(lookahead_queue *q, std::unique_ptr<queued_picture> picture) {
  if (picture) q->spare.push_back(std::move(picture));
}

void copy_picture_in(const picture_planes &pic, int width, int height, frame_buffer *dst) {
  plane_buffer *planes[3] = {&dst->y, &dst->u, &dst->v};
  for (int p = 0; p < 3; ++p) {
    const int w = p ? (width + 1) >> 1 : width, h = p ? (height + 1) >> 1 : height;
    plane_buffer &out = *planes[p];
    for (int y = 0; y < out.height; ++y) {
      const uint8_t *in = pic.plane[p] + static_cast<std::ptrdiff_t>(std::min(y, h - 1)) * pic.stride[p];
      uint8_t *row = out.row(y);
      std::memcpy(row, in, w);
      if (out.width > w) std::memset(row + w, in[w - 1], out.width - w);
    }
  }
  extend_borders(dst);
}

picture_planes planes_of(const frame_buffer &frame) {
  picture_planes p;
  p.plane[0] = frame.y.origin;
  p.plane[1] = frame.u.origin;
  p.plane[2] = frame.v.origin;
  p.stride[0] = frame.y.stride;
  p.stride[1] = frame.u.stride;
  p.stride[2] = frame.v.stride;
  return p;
}

void build_alt_ref_picture(const lookahead_queue &q, size_t index, int radius, frame_buffer *out) {
  const frame_buffer &centre = q.pictures[index]->picture;
  const size_t first = index >= static_cast<size_t>(radius) ? index - radius : 0;
  const size_t last = std::min(q.pictures.size() - 1, index + radius);
  const dsp::block_metrics &m = dsp::block_metrics_for_cpu();
  for (int r = 0; r < centre.mb_rows; ++r) {
    for (int c = 0; c < centre.mb_cols; ++c) {
      // Which neighbours join this macroblock's average, judged on luma.
      const frame_buffer *members[32];
      int count = 0;
      for (size_t k = first; k <= last; ++k) {
        const frame_buffer &other = q.pictures[k]->picture;
        if (k != index) {
          const uint32_t sse =
              m.sse[dsp::metric_16x16](centre.y.row(r * 16) + c * 16, centre.y.stride,
                                       other.y.row(r * 16) + c * 16, other.y.stride);
          if (sse > kFilterThresholdPerSample * 256) continue;
        }
        members[count++] = &other;
      }
      const auto average = [&](plane_buffer frame_buffer::*plane, int size) {
        plane_buffer &dst = out->*plane;
        for (int y = 0; y < size; ++y) {
          uint8_t *o = dst.row(r * size + y) + c * size;
          for (int x = 0; x < size; ++x) {
            int sum = 0;
            for (int i = 0; i < count; ++i) sum += ((*members[i]).*plane).row(r * size + y)[c * size + x];
            o[x] = static_cast<uint8_t>((sum + count / 2) / count);
          }
        }
      };
      average(&frame_buffer::y, 16);
      average(&frame_buffer::u, 8);
      average(&frame_buffer::v, 8);
    }
  }
  extend_borders(out);
}

}  // namespace qel::vp8
