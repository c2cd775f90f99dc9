// The thirteen fixed temporal layering modes of cadence_layer_compressor:
// layer count, rate decimators, the repeating cycle of layer ids and the
// repeating cycle of per-frame encode flag words that keep each layer's
// stream decodable without the layers above it.
#ifndef TEMPORAL_LAYERING_MODES_H
#define TEMPORAL_LAYERING_MODES_H

#include <stdint.h>

#include "common/qel_codec.h"

constexpr int layering_mode_count = 13;  // modes 0 to 12
constexpr int max_temporal_layers = 5;
constexpr int max_cycle_length = 16;
// Mode 7 keeps forcing a key frame at the start of every flag cycle; every
// other mode forces only the first frame.
constexpr int periodic_key_mode = 7;

struct layer_pattern {
  int32_t temporal_layer_count;
  int32_t temporal_decimator[max_temporal_layers];  // slot i: divisor of the rate of layers 0..i
  int32_t temporal_period;                          // length of the layer-id cycle
  int32_t temporal_pattern[max_cycle_length];       // layer id at each position of the cycle
  int32_t flag_period;                              // length of the flag-word cycle
  uint32_t flag_words[max_cycle_length];
};

// The program's per-frame flag state: the mode's flag words (slot 0 loses
// its key flag after the first frame, except in mode 7) and their cycle.
struct frame_flags {
  int mode;
  int flag_period;
  uint32_t flag_words[max_cycle_length];
};

// The table entry of a mode, or null outside 0..12.
const layer_pattern *find_layer_pattern(int mode);

// Number of temporal layers of a mode; 0 outside 0..12.
int mode_layer_count(int mode);

// Writes the mode's layer count, period, decimators and layer-id pattern
// into `config` (other slots keep their defaults) and fills `flags` with the
// mode's flag words. Returns the flag period, or 0 for a mode outside 0..12
// (then nothing is written).
int apply_layering_mode(int mode, qel_enc_config *config, frame_flags *flags);

// Layer id of frame `frame_index` (0-based), from the pattern in `config`.
int frame_layer_id(const qel_enc_config *config, int frame_index);

// Flag word to encode frame `frame_index` with; always 0 in mode 0.
uint32_t frame_flag_word(const frame_flags *flags, int frame_index);

// Called after every encode call: only the first frame is forced to be a
// key frame, except in mode 7.
void clear_forced_key(frame_flags *flags);

// Parses the cumulative per-layer rates (kbps, automatic base) into
// `target_kbps` and the codec's per-layer bitrate slots: VP8 takes them in
// temporal_layer_bitrate, VP9 in layer_bitrate. The codec is told apart by
// the first three characters of its registry name.
void store_target_bitrates(const char *codec_name, char *const *rate_args, int layer_count,
                           int32_t *target_kbps, qel_enc_config *config);

#endif
