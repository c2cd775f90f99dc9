#include "libqel6/vp9/decoder/vp9_decoder.h"

#include <algorithm>
#include <cstring>

#include "libqel6/api/codec_internal.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/api/image_util.h"
#include "libqel6/postproc/post_processing.h"
#include "libqel6/vp9/common/loop_filter.h"
#include "libqel6/vp9/common/probability_adaptation.h"
#include "libqel6/vp9/common/reference_picture.h"
#include "libqel6/vp9/decoder/frame_header_parse.h"
#include "libqel6/vp9/decoder/superframe_index.h"
#include "libqel6/vp9/decoder/tile_decode.h"

namespace qel::vp9 {

namespace {

const char *const ref_names[refs_per_frame] = {"last", "golden", "altref"};

// A buffer no slot uses and that is not `keep` (a picture a superframe
// shows before its last frames), sized for the frame; null when memory runs
// out. At most ten exist: the eight slots, the picture kept and the frame
// being decoded.
std::shared_ptr<frame_buffer> free_buffer(decoder_state *s, const frame_header &h,
                                          const std::shared_ptr<frame_buffer> &keep) {
  std::shared_ptr<frame_buffer> found;
  for (auto &f : s->pool) {
    bool used = f == keep;
    for (auto &slot : s->slots) used = used || f == slot;
    if (!used) {
      found = f;
      break;
    }
  }
  const bool fresh = !found;
  if (fresh) found = std::make_shared<frame_buffer>();
  if (!found->same_layout(h.width, h.height, h.bit_depth, h.subsampling_x, h.subsampling_y) &&
      !allocate_frame(found.get(), h.width, h.height, h.bit_depth, h.subsampling_x,
                      h.subsampling_y)) {
    // A reused buffer stays in the pool (it is sized again when next used).
    found->width = 0;
    return nullptr;
  }
  if (fresh) s->pool.push_back(found);
  return found;
}

// Every reference of an inter frame must hold a picture of the frame's bit
// depth and subsampling, at most twice as large and at most 16 times as
// small each way.
qel_codec_err_t check_references(const decoder_state &s, const frame_header &h,
                                 std::string *detail) {
  for (int i = 0; i < refs_per_frame; ++i) {
    const int slot = h.ref_frame_idx[i];
    const frame_buffer *r = s.slots[slot].get();
    if (!r) {
      *detail = detail_text(
          "the %s reference (slot %d) holds no picture; decoding resumes at the next key frame or "
          "intra-only frame",
          ref_names[i], slot);
      return QEL_CODEC_CORRUPT_FRAME;
    }
    if (r->bit_depth != h.bit_depth || r->subsampling_x != h.subsampling_x ||
        r->subsampling_y != h.subsampling_y) {
      *detail = detail_text(
          "the %s reference (slot %d) has %d-bit samples with chroma subsampling %d,%d; the frame "
          "has %d-bit samples with %d,%d",
          ref_names[i], slot, r->bit_depth, r->subsampling_x, r->subsampling_y, h.bit_depth,
          h.subsampling_x, h.subsampling_y);
      return QEL_CODEC_CORRUPT_FRAME;
    }
    if (2 * h.width < r->width || 2 * h.height < r->height || h.width > 16 * r->width ||
        h.height > 16 * r->height) {
      *detail = detail_text(
          "the %s reference (slot %d) is %dx%d; a %dx%d frame can only predict from pictures at "
          "most twice as large and at most 16 times as small",
          ref_names[i], slot, r->width, r->height, h.width, h.height);
      return QEL_CODEC_CORRUPT_FRAME;
    }
  }
  return QEL_CODEC_OK;
}

int quantizer(const int16_t table[3][256], int bit_depth, int qindex) {
  return table[(bit_depth - 8) >> 1][std::clamp(qindex, 0, max_qindex)];
}

// The dequantisation factors of each segment.
void set_dequantizers(const frame_header &h, frame_decode *fd) {
  for (int i = 0; i < max_segments; ++i) {
    const int q = segment_qindex(h, i);
    const int bd = h.bit_depth;
    fd->dequant[i][0][0] = quantizer(dc_qlookup, bd, q + h.quant.delta_q_y_dc);
    fd->dequant[i][0][1] = quantizer(ac_qlookup, bd, q);
    fd->dequant[i][1][0] = quantizer(dc_qlookup, bd, q + h.quant.delta_q_uv_dc);
    fd->dequant[i][1][1] = quantizer(ac_qlookup, bd, q + h.quant.delta_q_uv_ac);
  }
}

// Key frames and error-resilient frames reset all four saved probability
// contexts; intra-only frames reset all (3) or the one they name (2), or
// none. Returns the context the frame starts from: the one it names (all
// are equal after a full reset).
int load_frame_context(decoder_state *s, const frame_header &h) {
  if (h.frame_is_intra() || h.error_resilient_mode) {
    if (h.key_frame || h.error_resilient_mode || h.reset_frame_context == 3) {
      for (auto &c : s->contexts) set_default_probabilities(&c);
    } else if (h.reset_frame_context == 2) {
      set_default_probabilities(&s->contexts[h.frame_context_idx]);
    }
  }
  return h.frame_context_idx;
}

qel_codec_err_t decode_frame_data(decoder_state *s, frame_header *h, const uint8_t *data,
                                  size_t size, std::shared_ptr<frame_buffer> *shown,
                                  std::string *detail) {
  slot_sizes sizes;
  for (int i = 0; i < num_ref_slots; ++i)
    if (s->slots[i]) {
      sizes.width[i] = s->slots[i]->width;
      sizes.height[i] = s->slots[i]->height;
    }
  size_t header_bytes = 0;
  qel_codec_err_t status = parse_uncompressed_header(data, size, sizes, h, &header_bytes, detail);
  if (status != QEL_CODEC_OK) return status;

  if (h->show_existing_frame) {
    const auto &slot = s->slots[h->frame_to_show_map_idx];
    if (!slot) {
      *detail = detail_text("the frame shows slot %d, which holds no picture",
                            h->frame_to_show_map_idx);
      return QEL_CODEC_CORRUPT_FRAME;
    }
    *shown = slot;
    return QEL_CODEC_OK;
  }
  if (h->width > max_decoded_dimension || h->height > max_decoded_dimension ||
      int64_t{h->width} * h->height > max_decoded_samples) {
    *detail = detail_text(
        "a %dx%d frame is larger than this decoder takes (16384 samples each way, 35651584 in "
        "all)",
        h->width, h->height);
    return QEL_CODEC_UNSUP_FEATURE;
  }
  if (!h->frame_is_intra() && (status = check_references(*s, *h, detail)) != QEL_CODEC_OK)
    return status;

  const int context_index = load_frame_context(s, *h);
  compressed_header ch;
  status = parse_compressed_header(data + header_bytes, h->header_size_in_bytes, *h,
                                   s->contexts[context_index], &ch, detail);
  if (status != QEL_CODEC_OK) return status;

  std::shared_ptr<frame_buffer> current = free_buffer(s, *h, s->held);
  if (!current) {
    *detail = detail_text("no memory for a %dx%d picture", h->width, h->height);
    return QEL_CODEC_MEM_ERROR;
  }

  // Per-frame records for the frame's size; a new size forgets the
  // segment map.
  const int mi_cols = h->mi_cols(), mi_rows = h->mi_rows();
  const size_t mis = static_cast<size_t>(mi_cols) * mi_rows;
  if (mi_cols != s->mi_cols || mi_rows != s->mi_rows) {
    s->mi_cols = mi_cols;
    s->mi_rows = mi_rows;
    s->segments.assign(mis, 0);
  }
  if (h->frame_is_intra() || h->error_resilient_mode) s->segments.assign(mis, 0);
  // The previous frame's vectors serve only a frame of the same size
  // after a shown frame that was not intra-only.
  const bool use_previous = !h->error_resilient_mode && h->width == s->last_width &&
                            h->height == s->last_height && !s->last_intra_only &&
                            s->last_show_frame && s->grid.size() == mis;
  // Not cleared: every position inside the frame is written by the block
  // covering it before anything reads it (neighbours above and to the
  // left, then the loop filter).
  s->grid.swap(s->previous_grid);
  s->grid.resize(mis);
  s->next_segments.assign(mis, 0);

  frame_decode fd;
  fd.h = h;
  fd.ch = &ch;
  fd.frame = current.get();
  if (!h->frame_is_intra()) {
    for (int i = 0; i < refs_per_frame; ++i) {
      fd.refs[i] = s->slots[h->ref_frame_idx[i]].get();
      fd.scales[i] = make_scale_factors(fd.refs[i]->width, fd.refs[i]->height, h->width, h->height);
    }
    fd.compound = compound_references_for(*h);
    if (use_previous) fd.previous_grid = s->previous_grid.data();
  }
  fd.mi_cols = mi_cols;
  fd.mi_rows = mi_rows;
  fd.grid = &s->grid;
  fd.previous_segments = &s->segments;
  fd.segments = &s->next_segments;
  set_dequantizers(*h, &fd);
  // Without frame-parallel decoding the saved context adapts towards the
  // symbols the frame counted.
  frame_counts counts{};
  fd.count_symbols = !h->error_resilient_mode && !h->frame_parallel_decoding_mode;
  fd.dsp = &dsp::vp9_dsp();
  const uint8_t *tiles = data + header_bytes + h->header_size_in_bytes;
  worker_pool *pool = s->threads > 1 ? &s->workers : nullptr;
  const loop_filter_plan filter = plan_loop_filter(*fd.dsp, *h, s->grid.data(), current.get());
  status = decode_tiles(&fd, tiles, size - header_bytes - h->header_size_in_bytes, pool, &counts,
                        &filter, detail);
  if (status != QEL_CODEC_OK) return status;

  if (h->segmentation.enabled) s->segments.swap(s->next_segments);
  s->last_width = h->width;
  s->last_height = h->height;
  s->last_show_frame = h->show_frame;
  s->last_intra_only = h->intra_only;
  if (h->refresh_frame_context) {
    // Key and intra-only frames save into context 0, whatever they name;
    // adaptation merges the counts into the context saved into.
    probability_context &saved = s->contexts[h->frame_is_intra() ? 0 : context_index];
    if (fd.count_symbols) {
      adaptation_facts facts;
      facts.frame_is_intra = h->frame_is_intra();
      facts.last_frame_was_key = s->last_key_frame;
      facts.tx_mode_select = ch.tx_mode == tx_mode_select;
      facts.interp_filter_switchable = h->interp_filter == switchable;
      facts.allow_high_precision_mv = h->allow_high_precision_mv;
      adapt_probabilities(ch.probs, saved, counts, facts, &saved);
    } else {
      keep_probabilities(ch.probs, saved, ch.tx_mode, &saved);
    }
  }
  s->last_key_frame = h->key_frame;
  for (int i = 0; i < num_ref_slots; ++i)
    if (h->refresh_frame_flags & (1 << i)) s->slots[i] = current;
  if (h->show_frame) *shown = current;
  return QEL_CODEC_OK;
}

}  // namespace

qel_codec_err_t decode_frame(decoder_state *s, const uint8_t *data, size_t size,
                             std::shared_ptr<frame_buffer> *shown, std::string *detail) {
  shown->reset();
  frame_header h = start_next_header(s->header);
  qel_codec_err_t status = decode_frame_data(s, &h, data, size, shown, detail);
  if (status != QEL_CODEC_OK) {
    shown->reset();
    // Which pictures the stream meant the slots to hold is unknown now.
    for (auto &slot : s->slots) slot.reset();
    return status;
  }
  if (!h.show_existing_frame) s->header = h;
  s->last_frame_shown_existing = h.show_existing_frame;
  return QEL_CODEC_OK;
}

qel_codec_err_t set_reference(decoder_state *s, int which, const qel_image &image,
                              std::string *detail) {
  return replace_reference(s->slots, which, image, detail);
}

namespace {

unsigned int image_format(const frame_buffer &f) {
  unsigned int format = QEL_IMG_FMT_I420;
  if (f.subsampling_x && !f.subsampling_y) format = QEL_IMG_FMT_I422;
  if (!f.subsampling_x && f.subsampling_y) format = QEL_IMG_FMT_I440;
  if (!f.subsampling_x && !f.subsampling_y) format = QEL_IMG_FMT_I444;
  return f.bit_depth > 8 ? format | QEL_IMG_FMT_HIGHBITDEPTH : format;
}

bool describe_frame(const frame_buffer &f, qel_image *image) {
  const int bytes = f.bytes_per_sample();
  PlaneView planes{f.planes[0].storage.get(), f.planes[1].storage.get(),
                   f.planes[2].storage.get(), static_cast<int>(f.planes[0].stride * bytes),
                   static_cast<int>(f.planes[1].stride * bytes)};
  return describe_image(image, image_format(f), f.width, f.height, f.planes[0].stored_width,
                        f.planes[0].stored_height, f.bit_depth, planes);
}

// What the post-processor is told about each 16x16 block of the frame just
// decoded: its quantizer index (halved to the post-processor's 0..127) and
// whether it repeats the picture released before: inter from the last
// reference with zero vectors and no residual in all its 8x8 areas, the
// last reference being that picture.
void describe_blocks(const decoder_state &s, bool last_is_previous, std::vector<uint8_t> *quantizer,
                     std::vector<uint8_t> *unchanged, int *cols, int *rows) {
  const frame_header &h = s.header;
  *cols = (s.mi_cols + 1) >> 1;
  *rows = (s.mi_rows + 1) >> 1;
  quantizer->assign(static_cast<size_t>(*cols) * *rows, 0);
  unchanged->assign(quantizer->size(), 0);
  for (int r = 0; r < *rows; ++r)
    for (int c = 0; c < *cols; ++c) {
      const size_t i = static_cast<size_t>(r) * *cols + c;
      const block_info &first = s.grid[static_cast<size_t>(2 * r) * s.mi_cols + 2 * c];
      (*quantizer)[i] = static_cast<uint8_t>(segment_qindex(h, first.segment_id) >> 1);
      bool same = last_is_previous;
      for (int y = 2 * r; same && y < std::min(2 * r + 2, s.mi_rows); ++y)
        for (int x = 2 * c; same && x < std::min(2 * c + 2, s.mi_cols); ++x) {
          const block_info &b = s.grid[static_cast<size_t>(y) * s.mi_cols + x];
          same = b.is_inter && b.skip && b.ref_frame[0] == last_frame && !b.is_compound();
          for (int q = 0; same && q < 4; ++q) same = is_zero(b.mv[q][0]);
        }
      (*unchanged)[i] = same;
    }
}

class vp9_decoder_instance : public DecoderInstance {
 public:
  vp9_decoder_instance() = default;

 public:
  qel_codec_err_t decode(const uint8_t *data, size_t size, long, std::string *detail) override {
    have_picture_ = false;
    const std::shared_ptr<frame_buffer> previous = std::move(released_);
    released_.reset();
    if (!data && size == 0) return QEL_CODEC_OK;  // end of stream: nothing is held back
    qel_codec_err_t status = split_superframe(data, size, &frames_, detail);
    if (status != QEL_CODEC_OK) return status;
    std::shared_ptr<frame_buffer> last_shown;
    bool shown_is_last_decoded = false;  // the grid describes the released picture
    bool last_is_previous = false;
    for (const frame_span &f : frames_) {
      std::shared_ptr<frame_buffer> shown;
      std::shared_ptr<frame_buffer> before[num_ref_slots];  // the slots the frame predicts from
      for (int i = 0; i < num_ref_slots; ++i) before[i] = state_.slots[i];
      status = decode_frame(&state_, f.data, f.size, &shown, detail);
      if (status != QEL_CODEC_OK) {
        state_.held.reset();
        // What follows is decoded afresh: nothing to smooth it with.
        post_processor_.reset();
        return status;
      }
      shown_is_last_decoded = shown && !state_.last_frame_shown_existing;
      if (shown) {
        last_shown = shown;
        state_.held = shown;  // later frames of the chunk must not decode into it
        last_is_previous = previous && !state_.header.frame_is_intra() &&
                           before[state_.header.ref_frame_idx[0]] == previous;
      }
    }
    state_.held.reset();
    if (!last_shown) return QEL_CODEC_OK;
    released_ = last_shown;
    if (post_processor_.enabled())
      return post_process(*released_, shown_is_last_decoded, last_is_previous, detail);
    have_picture_ = describe_frame(*released_, &picture_);
    return QEL_CODEC_OK;
  }

  qel_image *next_picture(size_t *index) override {
    if (!have_picture_ || *index != 0) return nullptr;
    ++*index;
    return &picture_;
  }

  qel_codec_err_t control(int id, ControlArg arg, std::string *detail) override {
    switch (id) {
      case CTRL_SET_REFERENCE: {
        const auto *ref = static_cast<const qel_reference_frame *>(arg.ptr);
        return set_reference(&state_, ref->frame_type, ref->image, detail);
      }
      case CTRL_SET_POST_PROCESSING: {
        const auto *pp = static_cast<const qel_post_processing_config *>(arg.ptr);
        return post_processor_.set_config(pp->processing_flags, pp->deblocking_level,
                                          pp->noise_level, detail);
      }
      case CTRL_GET_VP9_REFERENCE: {
        auto *ref = static_cast<qel_vp9_reference *>(arg.ptr);
        const frame_buffer *slot = state_.slots[ref->reference_index].get();
        if (!slot) {
          *detail = detail_text("reference slot %d holds no picture", ref->reference_index);
          return QEL_CODEC_INVALID_PARAM;
        }
        describe_frame(*slot, &ref->image);
        return QEL_CODEC_OK;
      }
      default:
        *detail = detail_text("the VP9 decoder has no control %ld", long(id));
        return QEL_CODEC_INCAPABLE;
    }
  }

  bool set_threads(int threads) {
    state_.threads = threads;
    return threads <= 1 || worker_pool_resize(&state_.workers, threads);
  }

 private:
  // Releases the post-processed copy of `shown` (8-bit 4:2:0 pictures
  // only); the picture itself, a reference, is only read.
  qel_codec_err_t post_process(const frame_buffer &shown, bool with_blocks, bool last_is_previous,
                               std::string *detail) {
    if (shown.bit_depth != 8 || shown.subsampling_x != 1 || shown.subsampling_y != 1) {
      *detail = detail_text(
          "post-processing takes 8-bit 4:2:0 pictures; this one has %d-bit samples with chroma "
          "subsampling %d,%d",
          shown.bit_depth, shown.subsampling_x, shown.subsampling_y);
      return QEL_CODEC_UNSUP_FEATURE;
    }
    postproc::source_picture in;
    in.y = shown.planes[0].storage.get();
    in.u = shown.planes[1].storage.get();
    in.v = shown.planes[2].storage.get();
    in.pitch_y = static_cast<int>(shown.planes[0].stride);
    in.pitch_uv = static_cast<int>(shown.planes[1].stride);
    in.width = shown.width;
    in.height = shown.height;
    in.frame_index = pictures_released_;
    in.block_grid = 4;  // transforms go down to 4x4
    postproc::block_side_info info;
    postproc::block_side_info *with = nullptr;
    if (with_blocks) {
      describe_blocks(state_, last_is_previous, &block_quantizer_, &block_unchanged_, &info.cols,
                      &info.rows);
      info.quantizer = block_quantizer_.data();
      info.unchanged = block_unchanged_.data();
      info.stride = info.cols;
      with = &info;
    }
    qel_codec_err_t status = post_processor_.process(in, with, &picture_, detail);
    if (status != QEL_CODEC_OK) return status;
    ++pictures_released_;
    have_picture_ = true;
    return QEL_CODEC_OK;
  }

  decoder_state state_;
  postproc::post_processor post_processor_;
  std::vector<uint8_t> block_quantizer_;
  std::vector<uint8_t> block_unchanged_;
  uint32_t pictures_released_ = 0;  // post-processed pictures so far: picks the noise pattern
  std::vector<frame_span> frames_;
  // The picture released by the last decode call, held so that it stays
  // valid until the next one.
  std::shared_ptr<frame_buffer> released_;
  qel_image picture_{};
  bool have_picture_ = false;
};

}  // namespace

}  // namespace qel::vp9

namespace qel {

std::unique_ptr<DecoderInstance> create_vp9_decoder(long, const qel_dec_config *config,
                                                    qel_codec_err_t *status, std::string *detail) {
  auto instance = std::make_unique<vp9::vp9_decoder_instance>();
  // Tile columns decode in parallel on the configured threads.
  const int threads = config ? static_cast<int>(std::min(config->threads, 64u)) : 1;
  if (!instance->set_threads(threads)) {
    *status = QEL_CODEC_MEM_ERROR;
    *detail = detail_text("cannot start %d decoding threads", threads);
    return nullptr;
  }
  *status = QEL_CODEC_OK;
  return instance;
}

}  // namespace qel
