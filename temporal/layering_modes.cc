#include "temporal/layering_modes.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Flag words name the references a frame may not predict from and may not
// refresh. Higher layers never refresh a reference that a lower layer reads,
// so each layer's stream stays decodable with the layers above it removed.
const layer_pattern layer_patterns[layering_mode_count] = {
    // 0: one layer; frames are encoded with flag word 0.
    {1, {1}, 1, {0}, 1, {0}},
    // 1: two layers, 2:1.
    {2, {2, 1}, 2, {0, 1}, 2, {0xe20001, 0xa40000}},
    // 2: two layers, 3:1.
    {2, {3, 1}, 3, {0, 1, 1}, 3, {0xe20001, 0xa60000, 0xa60000}},
    // 3: three layers, 6:3:1.
    {3,
     {6, 3, 1},
     6,
     {0, 2, 2, 1, 2, 2},
     6,
     {0xe20001, 0x440000, 0x440000, 0xa40000, 0x440000, 0x440000}},
    // 4 to 6: three layers, 4:2:1, with different reference choices.
    {3, {4, 2, 1}, 4, {0, 2, 1, 2}, 4, {0xe20001, 0xe40000, 0xa60000, 0xe40000}},
    {3, {4, 2, 1}, 4, {0, 2, 1, 2}, 4, {0xe20001, 0xe40000, 0xa40000, 0xe40000}},
    {3, {4, 2, 1}, 4, {0, 2, 1, 2}, 4, {0xe20001, 0x440000, 0xa40000, 0x440000}},
    // 7: five layers, 16:8:4:2:1, a key frame every 16 frames.
    {5,
     {16, 8, 4, 2, 1},
     16,
     {0, 4, 3, 4, 2, 4, 3, 4, 1, 4, 3, 4, 2, 4, 3, 4},
     16,
     {0x1, 0xc40000, 0xc00000, 0xc40000, 0x810000, 0xc40000, 0xc00000, 0xc40000, 0x30000,
      0xc40000, 0xc00000, 0xc40000, 0x810000, 0xc40000, 0xc00000, 0xc40000}},
    // 8: two layers, 2:1, with an 8-frame flag cycle.
    {2,
     {2, 1},
     2,
     {0, 1},
     8,
     {0x820001, 0x860000, 0xc20000, 0x940000, 0xc20000, 0x940000, 0xc20000, 0x940000}},
    // 9 and 10: three layers, 4:2:1, with an 8-frame flag cycle.
    {3,
     {4, 2, 1},
     4,
     {0, 2, 1, 2},
     8,
     {0xe20001, 0x660000, 0xa60000, 0x440000, 0xe20000, 0x440000, 0xa40000, 0xd40000}},
    {3,
     {4, 2, 1},
     4,
     {0, 2, 1, 2},
     8,
     {0x820001, 0xd60000, 0x860000, 0xd40000, 0xc20000, 0xd40000, 0x840000, 0xd40000}},
    // 11: three layers, 4:2:1; the first frame is not forced to be a key frame.
    {3, {4, 2, 1}, 4, {0, 2, 1, 2}, 4, {0xe20000, 0x660000, 0xa60000, 0x650000}},
    // 12: three layers, 4:2:1, an 8-frame flag cycle and no forced key frame.
    {3,
     {4, 2, 1},
     4,
     {0, 2, 1, 2},
     8,
     {0xc20000, 0xd40000, 0x840000, 0xd40000, 0xc20000, 0xd40000, 0x840000, 0xd40000}},
};

}  // namespace

const layer_pattern *find_layer_pattern(int mode) {
  if (mode < 0 || mode >= layering_mode_count) return nullptr;
  return &layer_patterns[mode];
}

int mode_layer_count(int mode) {
  const layer_pattern *pattern = find_layer_pattern(mode);
  return pattern ? pattern->temporal_layer_count : 0;
}

int apply_layering_mode(int mode, qel_enc_config *config, frame_flags *flags) {
  const layer_pattern *pattern = find_layer_pattern(mode);
  if (!pattern) return 0;
  config->temporal_period = static_cast<unsigned int>(pattern->temporal_period);
  config->temporal_layer_count = static_cast<unsigned int>(pattern->temporal_layer_count);
  for (int i = 0; i < pattern->temporal_layer_count; ++i)
    config->temporal_decimator[i] = static_cast<unsigned int>(pattern->temporal_decimator[i]);
  for (int j = 0; j < pattern->temporal_period; ++j)
    config->temporal_pattern[j] = static_cast<unsigned int>(pattern->temporal_pattern[j]);
  flags->mode = mode;
  flags->flag_period = pattern->flag_period;
  memcpy(flags->flag_words, pattern->flag_words, sizeof flags->flag_words);
  return pattern->flag_period;
}

int frame_layer_id(const qel_enc_config *config, int frame_index) {
  unsigned int period = config->temporal_period;
  if (period == 0 || period > max_cycle_length) period = 1;
  return static_cast<int>(config->temporal_pattern[static_cast<unsigned int>(frame_index) % period]);
}

uint32_t frame_flag_word(const frame_flags *flags, int frame_index) {
  if (flags->mode == 0) return 0;
  unsigned int period = static_cast<unsigned int>(flags->flag_period);
  if (period == 0 || period > max_cycle_length) period = 1;
  return flags->flag_words[static_cast<unsigned int>(frame_index) % period];
}

void clear_forced_key(frame_flags *flags) {
  if (flags->mode != periodic_key_mode) flags->flag_words[0] &= ~static_cast<uint32_t>(EFLAG_FORCE_KEY);
}

void store_target_bitrates(const char *codec_name, char *const *rate_args, int layer_count,
                           int32_t *target_kbps, qel_enc_config *config) {
  const bool vp8 = strncmp(codec_name, "vp8", 3) == 0;
  const bool vp9 = strncmp(codec_name, "vp9", 3) == 0;
  if (layer_count > max_temporal_layers) layer_count = max_temporal_layers;
  for (int i = 0; i < layer_count; ++i) {
    target_kbps[i] = static_cast<int32_t>(strtol(rate_args[i], nullptr, 0));
    const unsigned int rate = static_cast<unsigned int>(target_kbps[i]);
    if (vp8) config->temporal_layer_bitrate[i] = rate;
    else if (vp9) config->layer_bitrate[i] = rate;
  }
}
