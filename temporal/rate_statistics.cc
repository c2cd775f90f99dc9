#include "temporal/rate_statistics.h"

#include <math.h>
#include <string.h>

#include "common/reporting.h"

namespace {

// The first window series starts after frame 15; the second is offset by
// half a window, so that it does not start counting before frame 22 and
// does not close before frame 30.
constexpr int first_series_start = stats_window;
constexpr int second_series_start = stats_window + stats_window / 2;
constexpr int second_series_first_close = 2 * stats_window;

void close_window(rate_stats *stats, double *open_sum) {
  const double mean = *open_sum / stats_window;
  stats->window_count += 1;
  stats->window_mean_sum += mean;
  stats->window_square_sum += mean * mean;
  *open_sum = 0.0;
}

int clamped_layer_count(const rate_stats *stats) {
  if (stats->layer_count < 0) return 0;
  return stats->layer_count > max_temporal_layers ? max_temporal_layers : stats->layer_count;
}

}  // namespace

void prepare_rate_stats(rate_stats *stats, qel_enc_config *config) {
  int layer_count = static_cast<int>(config->temporal_layer_count);
  if (layer_count < 1) layer_count = 1;
  if (layer_count > max_temporal_layers) layer_count = max_temporal_layers;
  stats->layer_count = layer_count;

  // Whole frames per second, as the integer quotient of the two time-base
  // terms; 64-bit so that no pair of 32-bit terms can overflow it.
  stats->stream_fps =
      static_cast<double>(static_cast<int64_t>(config->time_base.den) / config->time_base.num);

  for (int i = 0; i < layer_count; ++i) {
    stats->cumulative_fps[i] = stats->stream_fps / config->temporal_decimator[i];
    if (i == 0) {
      stats->target_frame_bits[0] = 1000.0 * stats->target_kbps[0] / stats->cumulative_fps[0];
    } else {
      // Layer i alone adds the difference of two cumulative rates over the
      // difference of two cumulative frame rates.
      const int64_t layer_kbps =
          static_cast<int64_t>(stats->target_kbps[i]) - stats->target_kbps[i - 1];
      stats->target_frame_bits[i] = 1000.0 * static_cast<double>(layer_kbps) /
                                    (stats->cumulative_fps[i] - stats->cumulative_fps[i - 1]);
    }
    stats->input_frames[i] = 0;
    stats->coded_frames[i] = 0;
    stats->key_frames[i] = 0;
    stats->coded_bits_sum[i] = 0.0;
    stats->mismatch_sum[i] = 0.0;
    stats->stream_bits[i] = 0.0;
  }
  stats->window_count = 0;
  stats->window_mean_sum = 0.0;
  stats->window_square_sum = 0.0;
  stats->window_sum = 0.0;
  stats->shifted_window_sum = 0.0;
  config->bitrate_kbps = static_cast<unsigned int>(stats->target_kbps[layer_count - 1]);
}

void book_input_frame(rate_stats *stats, int layer_id) {
  if (layer_id < 0 || layer_id >= clamped_layer_count(stats)) return;
  stats->input_frames[layer_id] += 1;
}

void book_frame_packet(rate_stats *stats, int pass, int layer_id, size_t size, bool key_frame) {
  const double bits = 8.0 * static_cast<double>(size);
  const int layer_count = clamped_layer_count(stats);
  for (int i = layer_id < 0 ? 0 : layer_id; i < layer_count; ++i) {
    stats->stream_bits[i] += bits;
    if (i != layer_id) continue;
    if (key_frame) {
      stats->key_frames[i] += 1;
    } else {
      stats->coded_bits_sum[i] += bits;
      stats->mismatch_sum[i] += fabs(bits - stats->target_frame_bits[i]) / stats->target_frame_bits[i];
      stats->coded_frames[i] += 1;
    }
  }

  // The bitrate this frame's size would give if every frame were as large.
  const double sample = 0.008 * static_cast<double>(size) * stats->stream_fps;
  if (pass > first_series_start) {
    stats->window_sum += sample;
    if (pass % stats_window == 0) close_window(stats, &stats->window_sum);
  }
  if (pass > second_series_start) {
    stats->shifted_window_sum += sample;
    if (pass > second_series_first_close && pass % stats_window == 0)
      close_window(stats, &stats->shifted_window_sum);
  }
}

void print_rate_report(FILE *out, const rate_stats *stats, int passes, int64_t encode_time_us) {
  const int layer_count = clamped_layer_count(stats);
  fprintf(out, "Total number of processed frames: %d\n\n", passes - 1);
  fprintf(out, "Rate control layer stats for %d layer(s):\n\n", layer_count);
  int frames_so_far = 0;  // input frames of layers 0..i
  int64_t total_input_frames = 0;
  for (int i = 0; i < layer_count; ++i) {
    frames_so_far += stats->input_frames[i];
    total_input_frames += stats->input_frames[i];
    // Key frames are not among the coded non-key frames, yet not dropped
    // either: mode 7 forces one every 16 frames, and the encoder may place
    // its own in any layer.
    const int dropped = stats->input_frames[i] - stats->coded_frames[i] - stats->key_frames[i];
    const double actual_kbps = 0.001 * stats->cumulative_fps[i] * stats->stream_bits[i] / frames_so_far;
    const double average_bits = stats->coded_bits_sum[i] / stats->coded_frames[i];
    const double average_mismatch = 100.0 * stats->mismatch_sum[i] / stats->coded_frames[i];
    fprintf(out, "For layer#: %d \n", i);
    fprintf(out, "Bitrate (target vs actual): %d %f \n", stats->target_kbps[i], actual_kbps);
    fprintf(out, "Average frame size (target vs actual): %f %f \n", stats->target_frame_bits[i],
            average_bits);
    fprintf(out, "Average rate_mismatch: %f \n", average_mismatch);
    fprintf(out,
            "Number of input frames, encoded (non-key) frames, and perc dropped frames: %d %d %f \n",
            stats->input_frames[i], stats->coded_frames[i],
            100.0 * dropped / stats->input_frames[i]);
    fprintf(out, "\n");
  }

  const double mean = stats->window_mean_sum / stats->window_count;
  const double variance = stats->window_square_sum / stats->window_count - mean * mean;
  const double rms = sqrt(variance);
  fprintf(out, "Short-time stats, for window of %d frames: \n", stats_window);
  fprintf(out, "Average, rms-variance, and percent-fluct: %f %f %f \n", mean, rms, 100.0 * rms / mean);

  if (total_input_frames != static_cast<int64_t>(passes) - 1)
    fail_usage("Error: Number of input frames not equal to output! \n");

  fprintf(out, "\n");
  const double time_us = static_cast<double>(encode_time_us);
  fprintf(out, "Frame cnt and encoding time/FPS stats for encoding: %d %f %f \n", passes,
          1000.0 * time_us / (static_cast<double>(passes) * 1000000.0),
          1000000.0 * static_cast<double>(passes) / time_us);
}
