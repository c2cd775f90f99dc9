// How well rate control met each temporal layer's target: per-layer frame
// budgets from the cumulative rates, what every input frame and compressed
// packet adds, bitrate over short windows, and the closing report.
#ifndef TEMPORAL_RATE_STATISTICS_H
#define TEMPORAL_RATE_STATISTICS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/qel_codec.h"
#include "temporal/layering_modes.h"

constexpr int stats_window = 15;      // frames in a short-time window
constexpr int max_target_rates = 12;

struct rate_stats {
  int layer_count;
  double stream_fps;  // whole frames per second of the full stream, truncated
  int32_t input_frames[max_temporal_layers];     // frames read with this layer id
  int32_t coded_frames[max_temporal_layers];     // non-key packets booked at exactly this layer
  int32_t key_frames[max_temporal_layers];       // key-frame packets booked at exactly this layer
  double cumulative_fps[max_temporal_layers];    // frame rate of layers 0..i
  double target_frame_bits[max_temporal_layers]; // budget of one frame of exactly layer i
  double coded_bits_sum[max_temporal_layers];    // bits of the frames in coded_frames
  double mismatch_sum[max_temporal_layers];      // sum of |bits - budget| / budget over them
  double stream_bits[max_temporal_layers];       // bits written to layer i's file (layers 0..i)
  double window_mean_sum;
  double window_square_sum;
  int32_t window_count;
  int32_t target_kbps[max_target_rates];  // cumulative: entry i is the target of layers 0..i
  double window_sum;          // open window of the series starting after frame 15
  double shifted_window_sum;  // open window of the series offset by half a window
};

// Derives frame rates and per-layer frame budgets from the configuration's
// time base and decimators and from target_kbps (filled in beforehand), clears
// the counters, and sets the configuration's overall bitrate to the top
// layer's target. The time-base numerator must not be 0.
void prepare_rate_stats(rate_stats *stats, qel_enc_config *config);

// An input frame read with layer id `layer_id`.
void book_input_frame(rate_stats *stats, int layer_id);

// A compressed frame of `size` bytes returned in pass `pass` whose layer id
// is `layer_id`: counted in the files of layers layer_id and up, and as a
// short-time window sample.
void book_frame_packet(rate_stats *stats, int pass, int layer_id, size_t size, bool key_frame);

// Prints the per-layer report and the short-time figures. When the input
// frames booked do not add up to `passes` - 1, ends the program through the
// usage failure; otherwise prints the timing line for `encode_time_us`
// microseconds spent encoding.
void print_rate_report(FILE *out, const rate_stats *stats, int passes, int64_t encode_time_us);

#endif
