// The rate statistics: frame rates and per-layer budgets from the time base
// and cumulative rates, what a packet adds to each layer, the two series of
// short-time windows, and the report text recomputed by hand from known
// packet sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "common/reporting.h"
#include "temporal/layering_modes.h"
#include "temporal/rate_statistics.h"

// The report's consistency failure goes through the usage route; like the
// program, the usage routine adds nothing.
void show_usage_and_exit(void) { exit(EXIT_FAILURE); }

namespace {

struct prepared {
  qel_enc_config config;
  rate_stats stats;
};

prepared prepare(int mode, int time_num, int time_den, std::vector<int32_t> rates) {
  prepared p;
  memset(&p, 0, sizeof p);
  p.config.time_base.num = time_num;
  p.config.time_base.den = time_den;
  frame_flags flags;
  memset(&flags, 0, sizeof flags);
  apply_layering_mode(mode, &p.config, &flags);
  for (size_t i = 0; i < rates.size(); ++i) p.stats.target_kbps[i] = rates[i];
  // Leftovers from an earlier run must not survive preparation.
  p.stats.input_frames[0] = 7;
  p.stats.stream_bits[0] = 9.0;
  p.stats.window_count = 3;
  p.stats.window_sum = 5.0;
  prepare_rate_stats(&p.stats, &p.config);
  return p;
}

std::string report_text(const rate_stats &stats, int passes, int64_t encode_time_us) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  print_rate_report(out, &stats, passes, encode_time_us);
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(RateStatistics, FrameRatesAndBudgetsFollowTheTimeBaseAndRates) {
  struct budget_case {
    const char *name;
    int mode, time_num, time_den;
    std::vector<int32_t> rates;
    double stream_fps;
    std::vector<double> cumulative_fps;
    std::vector<double> frame_bits;
  };
  const budget_case cases[] = {
      {"three layers 6:3:1", 3, 1, 30, {100, 250, 500}, 30.0, {5.0, 10.0, 30.0}, {20000.0, 30000.0, 12500.0}},
      // The frame rate is the integer quotient: 29, not 29.97.
      {"NTSC time base", 1, 1001, 30000, {100, 300}, 29.0, {14.5, 29.0},
       {1000.0 * 100 / 14.5, 1000.0 * 200 / 14.5}},
      {"equal rates leave the upper layer no budget", 1, 1, 30, {100, 100}, 30.0, {15.0, 30.0},
       {1000.0 * 100 / 15.0, 0.0}},
      // Extreme terms are taken exactly rather than overflowing.
      {"extreme time base", 0, -1, INT_MIN, {1000}, 2147483648.0, {2147483648.0},
       {1000.0 * 1000 / 2147483648.0}},
      {"extreme rates", 1, 1, 30, {INT32_MAX, INT32_MIN}, 30.0, {15.0, 30.0},
       {1000.0 * INT32_MAX / 15.0, 1000.0 * (-4294967295.0) / 15.0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const prepared p = prepare(c.mode, c.time_num, c.time_den, c.rates);
    EXPECT_EQ(p.stats.layer_count, static_cast<int>(c.rates.size()));
    EXPECT_EQ(p.stats.stream_fps, c.stream_fps);
    for (size_t i = 0; i < c.rates.size(); ++i) {
      EXPECT_DOUBLE_EQ(p.stats.cumulative_fps[i], c.cumulative_fps[i]) << i;
      EXPECT_DOUBLE_EQ(p.stats.target_frame_bits[i], c.frame_bits[i]) << i;
    }
    EXPECT_EQ(p.config.bitrate_kbps, static_cast<unsigned int>(c.rates.back()));
    EXPECT_EQ(p.stats.input_frames[0], 0);
    EXPECT_EQ(p.stats.stream_bits[0], 0.0);
    EXPECT_EQ(p.stats.window_count, 0);
    EXPECT_EQ(p.stats.window_sum, 0.0);
  }
}

TEST(RateStatistics, APacketCountsInItsLayerAndEveryLayerAbove) {
  prepared p = prepare(3, 1, 30, {100, 250, 500});  // budgets 20000, 30000, 12500 bits
  rate_stats &s = p.stats;
  book_frame_packet(&s, 0, 0, 1000, true);   // a key frame is never a coded non-key frame
  book_frame_packet(&s, 1, 2, 100, false);
  book_frame_packet(&s, 3, 1, 400, false);
  book_frame_packet(&s, 6, 0, 2000, false);

  const double stream_bits[] = {8000 + 16000, 8000 + 3200 + 16000, 8000 + 800 + 3200 + 16000};
  const int coded_frames[] = {1, 1, 1};
  const double coded_bits[] = {16000, 3200, 800};
  const double mismatch[] = {4000.0 / 20000, 26800.0 / 30000, 11700.0 / 12500};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.stream_bits[i], stream_bits[i]) << i;
    EXPECT_EQ(s.coded_frames[i], coded_frames[i]) << i;
    EXPECT_EQ(s.coded_bits_sum[i], coded_bits[i]) << i;
    EXPECT_DOUBLE_EQ(s.mismatch_sum[i], mismatch[i]) << i;
  }
  book_input_frame(&s, 2);
  book_input_frame(&s, 2);
  book_input_frame(&s, 0);
  EXPECT_EQ(s.input_frames[0], 1);
  EXPECT_EQ(s.input_frames[1], 0);
  EXPECT_EQ(s.input_frames[2], 2);
}

TEST(RateStatistics, ShortTimeWindowsCloseAtMultiplesOfFifteen) {
  struct window_case {
    const char *name;
    int last_pass;
    std::vector<int> missing;  // passes whose frame the codec dropped
    int window_count;
    double mean_sum;
    double square_sum;
    double open_sum;          // of the first series
    double shifted_open_sum;  // of the second
  };
  // 1000-byte packets at 30 frames per second: every sample is 240 kbps.
  const window_case cases[] = {
      {"passes 0..29: nothing closes", 29, {}, 0, 0, 0, 14 * 240.0, 7 * 240.0},
      {"pass 30 closes the first series only", 30, {}, 1, 240, 240.0 * 240, 0, 8 * 240.0},
      {"pass 45 closes one window of each", 45, {}, 3, 240 + 240 + 368, 2 * 240.0 * 240 + 368.0 * 368,
       0, 0},
      {"a dropped pass 30 keeps the window open", 45, {30}, 2, 464 + 352, 464.0 * 464 + 352.0 * 352, 0,
       0},
      {"pass 60", 60, {}, 5, 4 * 240 + 368, 4 * 240.0 * 240 + 368.0 * 368, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    prepared p = prepare(0, 1, 30, {500});
    for (int k = 0; k <= c.last_pass; ++k) {
      bool dropped = false;
      for (int m : c.missing) dropped |= m == k;
      if (!dropped) book_frame_packet(&p.stats, k, 0, 1000, k == 0);
    }
    EXPECT_EQ(p.stats.window_count, c.window_count);
    EXPECT_DOUBLE_EQ(p.stats.window_mean_sum, c.mean_sum);
    EXPECT_DOUBLE_EQ(p.stats.window_square_sum, c.square_sum);
    EXPECT_DOUBLE_EQ(p.stats.window_sum, c.open_sum);
    EXPECT_DOUBLE_EQ(p.stats.shifted_window_sum, c.shifted_open_sum);
  }
}

// Mode 1 at 30 frames per second with 100 and 300 kbps: 46 frames, a
// 2000-byte key frame, 800-byte layer-0 and 400-byte layer-1 frames, and the
// layer-1 frame of pass 43 dropped. The figures were worked out by hand.
TEST(RateStatistics, ReportOfAKnownRun) {
  prepared p = prepare(1, 1, 30, {100, 300});
  for (int k = 0; k < 46; ++k) book_input_frame(&p.stats, k % 2);
  for (int k = 0; k < 46; ++k) {
    if (k == 43) continue;
    const size_t size = k == 0 ? 2000 : k % 2 == 0 ? 800 : 400;
    book_frame_packet(&p.stats, k, k % 2, size, k == 0);
  }
  EXPECT_EQ(report_text(p.stats, 47, 470000),
            "Total number of processed frames: 46\n\n"
            "Rate control layer stats for 2 layer(s):\n\n"
            "For layer#: 0 \n"
            "Bitrate (target vs actual): 100 102.260870 \n"
            "Average frame size (target vs actual): 6666.666667 6400.000000 \n"
            "Average rate_mismatch: 4.000000 \n"
            "Number of input frames, encoded (non-key) frames, and perc dropped frames: 23 22 0.000000 \n"
            "\n"
            "For layer#: 1 \n"
            "Bitrate (target vs actual): 300 148.173913 \n"
            "Average frame size (target vs actual): 13333.333333 3200.000000 \n"
            "Average rate_mismatch: 76.000000 \n"
            "Number of input frames, encoded (non-key) frames, and perc dropped frames: 23 22 4.347826 \n"
            "\n"
            "Short-time stats, for window of 15 frames: \n"
            "Average, rms-variance, and percent-fluct: 164.266667 33.595767 20.451969 \n"
            "\n"
            "Frame cnt and encoding time/FPS stats for encoding: 47 10.000000 100.000000 \n");
}

// The numbers of a report line after `prefix`, or nothing when the line is
// missing.
std::vector<double> line_numbers(const std::string &text, const std::string &prefix) {
  std::vector<double> numbers;
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return numbers;
  const char *p = text.c_str() + at + prefix.size();
  for (;;) {
    char *end = nullptr;
    const double value = strtod(p, &end);
    if (end == p) break;
    numbers.push_back(value);
    p = end;
  }
  return numbers;
}

TEST(RateStatistics, NonFiniteFiguresDoNotStopTheReport) {
  // Three key frames only: no coded non-key frame, no closed window, and no
  // time spent encoding.
  prepared p = prepare(0, 1, 30, {200});
  for (int k = 0; k < 3; ++k) {
    book_input_frame(&p.stats, 0);
    book_frame_packet(&p.stats, k, 0, 500, true);
  }
  const std::string text = report_text(p.stats, 4, 0);
  const std::vector<double> sizes = line_numbers(text, "Average frame size (target vs actual): ");
  ASSERT_EQ(sizes.size(), 2u) << text;
  EXPECT_FALSE(std::isfinite(sizes[1]));
  const std::vector<double> windows = line_numbers(text, "Average, rms-variance, and percent-fluct: ");
  ASSERT_EQ(windows.size(), 3u) << text;
  for (double v : windows) EXPECT_FALSE(std::isfinite(v));
  const std::vector<double> timing = line_numbers(text, "encoding time/FPS stats for encoding: ");
  ASSERT_EQ(timing.size(), 3u) << text;
  EXPECT_EQ(timing[0], 4.0);
  EXPECT_EQ(timing[1], 0.0);
  EXPECT_FALSE(std::isfinite(timing[2]));
}

// A frame is dropped when neither a key frame nor a non-key frame came for
// it; layer 0's first key frame is not the only one there can be.
TEST(RateStatistics, DroppedFramesLeaveKeyFramesOut) {
  struct drop_case {
    const char *name;
    int mode;
    std::vector<int32_t> rates;
    int frames;
    std::vector<int> missing;  // passes without a packet
    std::vector<int> keys;     // passes whose packet is a key frame
    std::vector<std::string> lines;  // the drop line of each layer, from its numbers on
  };
  const drop_case cases[] = {
      {"one key frame, a layer-1 frame dropped", 1, {100, 200}, 20, {5}, {0},
       {"10 9 0.000000", "10 9 10.000000"}},
      {"a key frame every 16 frames", 7, {10, 20, 30, 40, 50}, 48, {}, {0, 16, 32},
       {"3 0 0.000000", "3 3 0.000000", "6 6 0.000000", "12 12 0.000000", "24 24 0.000000"}},
      {"a key frame the encoder placed in layer 2", 3, {100, 200, 300}, 12, {7}, {0, 4},
       {"2 1 0.000000", "2 2 0.000000", "8 6 12.500000"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    prepared p = prepare(c.mode, 1, 30, c.rates);
    const layer_pattern *pattern = find_layer_pattern(c.mode);
    for (int k = 0; k < c.frames; ++k) {
      const int layer = pattern->temporal_pattern[k % pattern->temporal_period];
      book_input_frame(&p.stats, layer);
      bool missing = false, key = false;
      for (int m : c.missing) missing |= m == k;
      for (int m : c.keys) key |= m == k;
      if (!missing) book_frame_packet(&p.stats, k, layer, 300, key);
    }
    const std::string text = report_text(p.stats, c.frames + 1, 1000);
    size_t at = 0;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const std::string line = "perc dropped frames: " + c.lines[i] + " \n";
      at = text.find(line, at);
      EXPECT_NE(at, std::string::npos) << "layer " << i << ": " << line << text;
      if (at == std::string::npos) break;
    }
  }
}

TEST(RateStatisticsDeathTest, InputFramesThatDoNotMatchThePassesEndTheRun) {
  prepared p = prepare(1, 1, 30, {100, 300});
  for (int k = 0; k < 4; ++k) book_input_frame(&p.stats, k % 2);
  // Four frames need five passes; a sixth means the codec answered after
  // the flush.
  EXPECT_EXIT(report_text(p.stats, 6, 1000), testing::ExitedWithCode(1),
              "^Error: Number of input frames not equal to output! \n\n$");
  const std::string text = report_text(p.stats, 5, 1000);
  EXPECT_NE(text.find("Frame cnt and encoding time/FPS stats for encoding: 5 "), std::string::npos);
}

}  // namespace
