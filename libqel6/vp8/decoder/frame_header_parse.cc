#include "libqel6/vp8/decoder/frame_header_parse.h"

#include "libqel6/api/detail_text.h"

namespace qel::vp8 {

bool peek_key_frame(const uint8_t *data, size_t size, bool *key_frame) {
  if (!data || size == 0) return false;
  *key_frame = (data[0] & 1) == 0;
  return true;
}

qel_codec_err_t parse_uncompressed_chunk(const uint8_t *data, size_t size, frame_header *h,
                                         std::string *detail) {
  if (size < frame_tag_size) {
    *detail =
        detail_text("truncated frame header: %ld bytes, the frame tag alone takes 3", long(size));
    return QEL_CODEC_CORRUPT_FRAME;
  }
  const uint32_t tag = data[0] | (data[1] << 8) | (data[2] << 16);
  h->key_frame = (tag & 1) == 0;
  h->version = static_cast<uint8_t>((tag >> 1) & 7);
  h->show_frame = (tag >> 4) & 1;
  h->first_partition_size = tag >> 5;
  if (h->version > 3) {
    *detail = detail_text("bitstream version %ld is not supported (0 to 3 are)", long(h->version));
    return QEL_CODEC_UNSUP_BITSTREAM;
  }
  size_t chunk = frame_tag_size;
  if (h->key_frame) {
    chunk = key_frame_chunk_size;
    if (size < chunk) {
      *detail = detail_text(
          "truncated frame header: a key frame of %ld bytes, its uncompressed "
          "part takes 10",
          long(size));
      return QEL_CODEC_CORRUPT_FRAME;
    }
    if (data[3] != start_code[0] || data[4] != start_code[1] || data[5] != start_code[2]) {
      *detail = detail_text("invalid start code 0x%06lx in a key frame (0x9d012a expected)",
                            long(data[3] << 16 | data[4] << 8 | data[5]));
      return QEL_CODEC_CORRUPT_FRAME;
    }
    const uint32_t w = data[6] | (data[7] << 8), hgt = data[8] | (data[9] << 8);
    h->width = static_cast<uint16_t>(w & 0x3fff);
    h->horizontal_scale = static_cast<uint8_t>(w >> 14);
    h->height = static_cast<uint16_t>(hgt & 0x3fff);
    h->vertical_scale = static_cast<uint8_t>(hgt >> 14);
    if (h->width == 0 || h->height == 0) {
      *detail =
          detail_text("invalid frame size %ldx%ld in a key frame", long(h->width), long(h->height));
      return QEL_CODEC_CORRUPT_FRAME;
    }
  }
  if (h->first_partition_size > size - chunk) {
    *detail =
        detail_text("first partition of %ld bytes runs past the end of the frame (%ld bytes left)",
                    long(h->first_partition_size), long(size - chunk));
    return QEL_CODEC_CORRUPT_FRAME;
  }
  return QEL_CODEC_OK;
}

namespace {

// A flag and, when it is set, a signed value of `bits` magnitude bits.
int read_optional_signed(bool_decoder *d, int bits) {
  return read_bool(d, 128) ? read_signed_magnitude(d, bits) : 0;
}

}  // namespace

qel_codec_err_t parse_frame_header(bool_decoder *d, frame_header *h, std::string *detail) {
  if (h->key_frame) {
    h->color_space = read_bool(d, 128);
    h->clamping_type = read_bool(d, 128);
  }

  segmentation_params &seg = h->segmentation;
  seg.enabled = read_bool(d, 128);
  if (seg.enabled) {
    seg.update_map = read_bool(d, 128);
    seg.update_data = read_bool(d, 128);
    if (seg.update_data) {
      seg.absolute_values = read_bool(d, 128);
      for (int i = 0; i < max_segments; ++i)
        seg.quantizer[i] = static_cast<int8_t>(read_optional_signed(d, 7));
      for (int i = 0; i < max_segments; ++i)
        seg.filter_level[i] = static_cast<int8_t>(read_optional_signed(d, 6));
    }
    if (seg.update_map)
      for (int i = 0; i < 3; ++i)
        seg.tree_probs[i] = read_bool(d, 128) ? static_cast<uint8_t>(read_literal(d, 8)) : 255;
  } else {
    seg.update_map = false;
    seg.update_data = false;
  }

  h->filter_type = read_bool(d, 128);
  h->filter_level = static_cast<uint8_t>(read_literal(d, 6));
  h->sharpness = static_cast<uint8_t>(read_literal(d, 3));
  h->lf_deltas_enabled = read_bool(d, 128);
  if (h->lf_deltas_enabled) {
    h->lf_deltas_update = read_bool(d, 128);
    if (h->lf_deltas_update) {
      for (int i = 0; i < 4; ++i) {
        h->ref_lf_delta_update[i] = read_bool(d, 128);
        if (h->ref_lf_delta_update[i])
          h->ref_lf_deltas[i] = static_cast<int8_t>(read_signed_magnitude(d, 6));
      }
      for (int i = 0; i < 4; ++i) {
        h->mode_lf_delta_update[i] = read_bool(d, 128);
        if (h->mode_lf_delta_update[i])
          h->mode_lf_deltas[i] = static_cast<int8_t>(read_signed_magnitude(d, 6));
      }
    }
  }

  h->partition_count_log2 = static_cast<uint8_t>(read_literal(d, 2));

  h->y_ac_qi = static_cast<uint8_t>(read_literal(d, 7));
  h->y_dc_delta = static_cast<int8_t>(read_optional_signed(d, 4));
  h->y2_dc_delta = static_cast<int8_t>(read_optional_signed(d, 4));
  h->y2_ac_delta = static_cast<int8_t>(read_optional_signed(d, 4));
  h->uv_dc_delta = static_cast<int8_t>(read_optional_signed(d, 4));
  h->uv_ac_delta = static_cast<int8_t>(read_optional_signed(d, 4));

  if (h->key_frame) {
    h->refresh_golden = h->refresh_altref = h->refresh_last = true;
    h->copy_to_golden = h->copy_to_altref = 0;
    h->sign_bias_golden = h->sign_bias_altref = false;
    h->refresh_entropy_probs = read_bool(d, 128);
  } else {
    h->refresh_golden = read_bool(d, 128);
    h->refresh_altref = read_bool(d, 128);
    h->copy_to_golden = h->refresh_golden ? 0 : static_cast<uint8_t>(read_literal(d, 2));
    h->copy_to_altref = h->refresh_altref ? 0 : static_cast<uint8_t>(read_literal(d, 2));
    h->sign_bias_golden = read_bool(d, 128);
    h->sign_bias_altref = read_bool(d, 128);
    h->refresh_entropy_probs = read_bool(d, 128);
    h->refresh_last = read_bool(d, 128);
  }

  for (int t = 0; t < num_block_types; ++t)
    for (int b = 0; b < num_coeff_bands; ++b)
      for (int c = 0; c < num_prev_coeff_contexts; ++c)
        for (int n = 0; n < num_entropy_nodes; ++n) {
          bool update = read_bool(d, coeff_update_probs[t][b][c][n]);
          h->coeff_prob_update[t][b][c][n] = update;
          if (update) h->coeff_prob_values[t][b][c][n] = static_cast<uint8_t>(read_literal(d, 8));
        }

  h->mb_no_coeff_skip = read_bool(d, 128);
  h->prob_skip_false = h->mb_no_coeff_skip ? static_cast<uint8_t>(read_literal(d, 8)) : 0;

  if (!h->key_frame) {
    h->prob_intra = static_cast<uint8_t>(read_literal(d, 8));
    h->prob_last = static_cast<uint8_t>(read_literal(d, 8));
    h->prob_golden = static_cast<uint8_t>(read_literal(d, 8));
    h->ymode_probs_update = read_bool(d, 128);
    if (h->ymode_probs_update)
      for (int i = 0; i < 4; ++i) h->ymode_probs[i] = static_cast<uint8_t>(read_literal(d, 8));
    h->uv_mode_probs_update = read_bool(d, 128);
    if (h->uv_mode_probs_update)
      for (int i = 0; i < 3; ++i) h->uv_mode_probs[i] = static_cast<uint8_t>(read_literal(d, 8));
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < mv_prob_count; ++j) {
        bool update = read_bool(d, mv_update_probs[i][j]);
        h->mv_prob_update[i][j] = update;
        if (update) h->mv_prob_values[i][j] = mv_prob_from_update(read_literal(d, 7));
      }
  }

  // A first partition written whole holds more than its header (the
  // macroblock records follow), so a header that reads past its end was
  // cut short.
  if (bool_decoder_bits_consumed(*d) > static_cast<uint64_t>(d->size) * 8) {
    *detail = detail_text("truncated frame header: the first partition (%ld bytes) ends inside it",
                          long(d->size));
    return QEL_CODEC_CORRUPT_FRAME;
  }
  return QEL_CODEC_OK;
}

}  // namespace qel::vp8
