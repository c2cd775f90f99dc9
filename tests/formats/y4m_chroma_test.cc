/*
 * Checks the chroma resampling filters at two levels: on bare lines, against known values and a
 * plainly written six-tap formula, and on whole frames pulled through the Y4M reader. The frame
 * tests build a one-frame stream in memory, open it with 4:2:0 output requested, fetch once and
 * compare copies of the three planes. Line tests deal in sample counts and strides, while frame
 * tests deal in picture sizes whose chroma dimensions round up when odd. The helpers and the
 * expected tables depend on that same rounding.
 */
#include "formats/y4m_chroma.h"

#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/y4m_input.h"
#include "tests/formats/stream_fixtures.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using bytes = std::vector<unsigned char>;
using line_filter = void (*)(unsigned char *, ptrdiff_t, const unsigned char *, ptrdiff_t, int);

// The output starts as long as the input and is cut to what the filter should produce: n samples
// for a shift, (n + 1) / 2 for halving, so 5 samples give 3. A sample the filter fails to write
// stays 0xAA (170), a value none of the expected lines contains.
bytes run_filter(line_filter filter, const bytes &in) {
  bytes out(in.size(), 0xAA);
  filter(out.data(), 1, in.data(), 1, (int)in.size());
  out.resize(filter == chroma_halve ? (in.size() + 1) / 2 : in.size());
  return out;
}

TEST(ChromaFilters, KnownLines) {
  struct {
    const char *what;
    line_filter filter;
    bytes in, out;
  } cases[] = {
      // -16 clamps up to 0, 281 down to 255.
      {"shift right step", chroma_shift_right, {0, 0, 0, 255, 255, 255}, {2, 0, 54, 255, 247, 255}},
      {"shift up step", chroma_shift_up, {0, 0, 0, 255, 255, 255}, {0, 8, 0, 201, 255, 253}},
      {"halve step", chroma_halve, {0, 0, 0, 255, 255, 255}, {6, 128, 249}},
      {"halve ramp of odd length", chroma_halve, {10, 20, 30, 40, 50}, {14, 35, 51}},
      {"shift right one sample", chroma_shift_right, {200}, {200}},
      {"shift up one sample", chroma_shift_up, {200}, {200}},
      {"halve one sample", chroma_halve, {200}, {200}},
      {"shift right flat", chroma_shift_right, bytes(9, 77), bytes(9, 77)},
      {"halve flat", chroma_halve, bytes(9, 77), bytes(5, 77)},
  };
  // The first output of the shift right step has 255 only under the tap of weight 1: (255 + 64) >>
  // 7 = 2. The middle output of the halved step sums to 64 * 255, and (16320 + 64) >> 7 = 128.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_filter(c.filter, c.in), c.out);
  }
}

// The filter written out directly: every tap clamps its index into the line.
bytes clamped_formula(const int first, const int (&taps)[6], int position_step, const bytes &in) {
  const int n = (int)in.size();
  bytes out;
  // A position_step of 2 still reaches the last sample of an odd line: n = 5 visits 0, 2 and 4.
  for (int i = 0; i < n; i += position_step) {
    int sum = 0;
    for (int t = 0; t < 6; t++) {
      // `first` is the offset of the leftmost tap. With -2 the window at i covers i - 2 to i + 3,
      // so at i = 0 the first three taps all read in[0].
      int index = i + first + t;
      index = index < 0 ? 0 : index >= n ? n - 1 : index;
      sum += taps[t] * in[index];
    }
    // Adding 64 before dividing by 128 rounds to nearest. Negative taps can push the result
    // outside 0..255, so the clamp has to come before the narrowing to a byte.
    int v = (sum + 64) >> 7;
    out.push_back((unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v));
  }
  return out;
}

TEST(ChromaFilters, MatchTheClampedFormulaForEveryLengthAndStep) {
  // The shift tables mirror each other, and so do their windows: i - 2 to i + 3 against i - 3 to i
  // + 2. That puts the tap of 114 on sample i in both. All three tables sum to 128, which is why
  // flat lines come back unchanged.
  const int right[6] = {4, -17, 114, 35, -9, 1};
  const int up[6] = {1, -9, 35, 114, -17, 4};
  const int halve[6] = {3, -17, 78, 78, -17, 3};
  struct {
    const char *what;
    line_filter filter;
    int first;
    const int (&taps)[6];
    int position_step;
  } filters[] = {
      {"shift right", chroma_shift_right, -2, right, 1},
      {"shift up", chroma_shift_up, -3, up, 1},
      {"halve", chroma_halve, -2, halve, 2},
  };
  // The fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const auto &f : filters) {
    // Lengths 1 to 5 cannot hold the whole six-tap window, so each of their outputs relies on edge
    // clamping. Longer lines add interior positions.
    for (int n = 1; n <= 24; n++) {
      for (int src_step : {1, 3}) {
        for (int dst_step : {1, 2}) {
          SCOPED_TRACE(std::string(f.what) + " n=" + std::to_string(n) + " src_step=" +
                       std::to_string(src_step) + " dst_step=" + std::to_string(dst_step));
          // Extremes exercise the clamping as much as the edges do.
          bytes line(n);
          for (auto &s : line) s = (unsigned char)(random() % 3 == 0 ? (random() & 1) * 255 : random() & 255);
          // Bytes between the samples hold 0x55, so a filter that ignores src_step reads wrong
          // values.
          bytes src(n * src_step, 0x55);
          for (int i = 0; i < n; i++) src[i * src_step] = line[i];
          const bytes expected = clamped_formula(f.first, f.taps, f.position_step, line);
          // The four spare bytes and the gaps between outputs are marked 0xEE to reveal stray
          // writes.
          bytes dst(expected.size() * dst_step + 4, 0xEE);
          f.filter(dst.data(), dst_step, src.data(), src_step, n);
          for (size_t i = 0; i < dst.size(); i++) {
            // With 3 outputs and dst_step 2 the buffer has 10 bytes: 0, 2 and 4 are outputs, and
            // the other seven must keep their marker.
            if (i % dst_step == 0 && i / dst_step < expected.size())
              EXPECT_EQ(dst[i], expected[i / dst_step]) << "output " << i / dst_step;
            else
              EXPECT_EQ(dst[i], 0xEE) << "byte " << i << " between or after outputs was written";
          }
        }
      }
    }
  }
}

// One frame of `sampling` through the reader, which calls the converter.
struct converted {
  // Stays 0 when the open fails, so a test that requires 1 also catches a rejected header and can
  // print `err`.
  int fetch = 0;
  std::string err;
  bytes y, u, v;
  size_t out_size = 0;
};

converted convert(const char *sampling, int w, int h, const bytes &luma, const bytes &stream_chroma) {
  converted c;
  char header[80];
  snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F30:1 Ip C%s\n", w, h, sampling);
  const std::string data = std::string(header) + "FRAME\n" + std::string(luma.begin(), luma.end()) +
                           std::string(stream_chroma.begin(), stream_chroma.end());
  FILE *stream = stream_of(data);
  y4m_source source;
  qel_image image;
  CaptureStderr();
  // The final 1 asks for 4:2:0 output. Without it "422" and "444" would be delivered in their own
  // layouts and bypass the converters.
  if (open_y4m_source(&source, stream, nullptr, 0, 1) == 0) {
    c.fetch = fetch_y4m_frame(&source, stream, &image);
    c.out_size = source.out_size;
    if (c.fetch == 1) {
      const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
      // The image's planes lie in the source's output buffer, so they are copied out before the
      // source is closed.
      c.y.assign(image.plane[0], image.plane[0] + (size_t)w * h);
      c.u.assign(image.plane[1], image.plane[1] + cw * ch);
      c.v.assign(image.plane[2], image.plane[2] + cw * ch);
    }
    close_y4m_source(&source);
  }
  // Reached whether or not the open succeeded, because gtest allows one stderr capture at a time
  // and the next conversion starts another.
  c.err = GetCapturedStderr();
  fclose(stream);
  return c;
}

// Bytes of the two stream chroma planes of each converted layout.
size_t stream_chroma_bytes(const std::string &sampling, size_t w, size_t h) {
  // For a 7x5 picture this gives 2 * 4 * 3 = 24 bytes for 4:2:0, 2 * 4 * 5 = 40 for 4:2:2 and 2 *
  // 7 * 5 = 70 for 4:4:4.
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (sampling == "420mpeg2" || sampling == "420paldv") return 2 * cw * ch;
  if (sampling == "422jpeg" || sampling == "422") return 2 * cw * h;
  if (sampling == "444") return 2 * w * h;
  return 0;
}

// The modulo makes a sawtooth: step 73 and offset 41 give 41, 114, 187, 4. Such jumps push the
// filters into their clamps.
bytes ramp(size_t size, unsigned step, unsigned offset) {
  bytes b(size);
  for (size_t k = 0; k < size; k++) b[k] = (unsigned char)((k * step + offset) % 256);
  return b;
}

const char *const converted_layouts[] = {"420mpeg2", "420paldv", "422jpeg", "422", "444"};

TEST(ChromaConverters, FlatPlanesStayFlatAndLumaPassesThrough) {
  const int w = 13, h = 9;
  const bytes luma = ramp(w * h, 5, 1);
  for (const char *sampling : converted_layouts) {
    SCOPED_TRACE(sampling);
    const converted c = convert(sampling, w, h, luma, bytes(stream_chroma_bytes(sampling, w, h), 77));
    ASSERT_EQ(c.fetch, 1) << c.err;
    EXPECT_EQ(c.y, luma);
    EXPECT_EQ(c.u, bytes(7 * 5, 77));
    EXPECT_EQ(c.v, bytes(7 * 5, 77));
  }
}

TEST(ChromaConverters, MonoFillsExactlyBothChromaPlanesWith128) {
  const bytes luma = ramp(5 * 3, 11, 2);
  const converted c = convert("mono", 5, 3, luma, {});
  ASSERT_EQ(c.fetch, 1) << c.err;
  // 15 luma samples from the stream plus two filled planes of 3x2 make 27.
  EXPECT_EQ(c.out_size, 5u * 3 + 2 * 3 * 2);
  EXPECT_EQ(c.y, luma);
  EXPECT_EQ(c.u, bytes(6, 128));
  EXPECT_EQ(c.v, bytes(6, 128));
}

TEST(ChromaConverters, LinesAlongOneDirection) {
  const bytes step = {0, 0, 0, 255, 255, 255}, fall = {255, 255, 255, 0, 0, 0};
  // step_right is also the V result of the 2x12 PAL-DV case, where the same filter runs down a
  // column.
  const bytes step_right = {2, 0, 54, 255, 247, 255}, step_up = {0, 8, 0, 201, 255, 253};
  // This is the shifted-up step read backwards, since `fall` is `step` reversed and the two shifts
  // are mirror images.
  const bytes fall_right = {253, 255, 201, 0, 8, 0};
  // step5 has one 255 fewer than `step` but halves to the same three values, because clamping
  // repeats its last sample.
  const bytes ramp5 = {10, 20, 30, 40, 50}, step5 = {0, 0, 0, 255, 255};
  const bytes ramp5_halved = {14, 35, 51}, step5_halved = {6, 128, 249};
  struct {
    const char *sampling;
    int w, h;
    bytes u, v, u_out, v_out;
  } cases[] = {
      // Rows of six chroma samples and a single chroma row.
      {"420mpeg2", 12, 2, step, fall, step_right, fall_right},
      {"420paldv", 12, 2, step, fall, step_right, fall_right},
      {"422", 12, 1, step, fall, step_right, fall_right},
      // One chroma column of six: PAL-DV moves U and V in opposite directions.
      {"420paldv", 2, 12, step, step, step_up, step_right},
      {"420mpeg2", 2, 12, step, step, step, step},
      // Five rows or columns become three.
      {"422jpeg", 1, 5, ramp5, step5, ramp5_halved, step5_halved},
      {"422", 1, 5, ramp5, step5, ramp5_halved, step5_halved},
      {"444", 5, 1, ramp5, step5, ramp5_halved, step5_halved},
      {"444", 1, 5, ramp5, step5, ramp5_halved, step5_halved},
      // One pixel: every line has one sample.
      {"420mpeg2", 1, 1, {33}, {200}, {33}, {200}},
      {"420paldv", 1, 1, {33}, {200}, {33}, {200}},
      {"422jpeg", 1, 1, {33}, {200}, {33}, {200}},
      {"422", 1, 1, {33}, {200}, {33}, {200}},
      {"444", 1, 1, {33}, {200}, {33}, {200}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sampling) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    bytes chroma = c.u;
    chroma.insert(chroma.end(), c.v.begin(), c.v.end());
    // Checks the table row before the reader sees it: 12x2 in 420mpeg2 needs 6 + 6 samples, which
    // is 2 * 6 * 1.
    ASSERT_EQ(chroma.size(), stream_chroma_bytes(c.sampling, c.w, c.h));
    const converted got = convert(c.sampling, c.w, c.h, ramp(c.w * c.h, 3, 0), chroma);
    ASSERT_EQ(got.fetch, 1) << got.err;
    EXPECT_EQ(got.u, c.u_out);
    EXPECT_EQ(got.v, c.v_out);
  }
}

TEST(ChromaConverters, BothDirectionsOnAnOddPicture) {
  // 7x5 picture, chroma samples (73k + 41) mod 256 over both stream planes;
  // expected planes (U then V, 4x3 each) worked out independently.
  struct {
    const char *sampling;
    bytes out;
  } cases[] = {
      {"420mpeg2", {50, 148, 154, 0, 86, 184, 190, 19, 140, 150, 0, 89, 176, 186, 34, 125, 142, 0, 104, 153, 178, 30, 140, 189}},
      {"420paldv", {48, 143, 144, 0, 73, 180, 202, 8, 131, 159, 42, 75, 167, 145, 47, 129, 146, 0, 119, 163, 183, 39, 141, 192}},
      {"422jpeg", {56, 129, 230, 19, 130, 231, 0, 93, 188, 0, 78, 151, 108, 53, 126, 227, 60, 127, 200, 0, 112, 185, 255, 75}},
      {"422", {63, 171, 194, 3, 167, 184, 0, 111, 137, 0, 111, 155, 92, 56, 157, 232, 68, 162, 161, 0, 121, 219, 225, 55}},
      {"444", {65, 96, 118, 229, 63, 94, 116, 227, 61, 92, 114, 225, 66, 247, 79, 224, 64, 245, 77, 222, 62, 243, 75, 220}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sampling);
    const bytes luma = ramp(35, 9, 4);
    // V continues the ramp where U stops, so swapped planes would not match.
    const converted got = convert(c.sampling, 7, 5, luma, ramp(stream_chroma_bytes(c.sampling, 7, 5), 73, 41));
    ASSERT_EQ(got.fetch, 1) << got.err;
    EXPECT_EQ(got.y, luma);
    // Chroma of 7x5 rounds up to 4x3, so the first 12 expected values are U and the other 12 are
    // V.
    EXPECT_EQ(got.u, bytes(c.out.begin(), c.out.begin() + 12));
    EXPECT_EQ(got.v, bytes(c.out.begin() + 12, c.out.end()));
  }
}

}  // namespace
