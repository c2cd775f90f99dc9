// Pictures for the post-processing tests: tightly packed 4:2:0 planes that
// can be filled by a function, handed to the post-processor, and compared
// with what it released.
#ifndef QEL_TESTS_POSTPROC_TEST_PICTURES_H
#define QEL_TESTS_POSTPROC_TEST_PICTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/postproc/post_filters.h"
#include "libqel6/postproc/post_processing.h"

namespace qel::postproc::test {

struct test_plane {
  int width = 0, height = 0;
  std::vector<uint8_t> samples;

  test_plane() = default;
  test_plane(int w, int h, uint8_t value = 0)
      : width(w), height(h), samples(static_cast<size_t>(w) * h, value) {}
  uint8_t &at(int x, int y) { return samples[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return samples[static_cast<size_t>(y) * width + x]; }
  template <typename F>
  void fill_with(F f) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) at(x, y) = static_cast<uint8_t>(f(x, y));
  }
  plane_view view() { return {samples.data(), width, width, height}; }
  const_plane_view const_view() const { return {samples.data(), width, width, height}; }
  bool operator==(const test_plane &o) const {
    return width == o.width && height == o.height && samples == o.samples;
  }
};

struct test_picture {
  test_plane planes[3];

  test_picture() = default;
  test_picture(int w, int h, uint8_t value = 0)
      : planes{test_plane(w, h, value), test_plane((w + 1) / 2, (h + 1) / 2, value),
               test_plane((w + 1) / 2, (h + 1) / 2, value)} {}
  int width() const { return planes[0].width; }
  int height() const { return planes[0].height; }
  // Fills each plane with f(plane, x, y).
  template <typename F>
  void fill_with(F f) {
    for (int i = 0; i < 3; ++i) planes[i].fill_with([&](int x, int y) { return f(i, x, y); });
  }
  source_picture source(uint32_t frame_index = 0, int grid = 0) const {
    return {planes[0].samples.data(),
            planes[1].samples.data(),
            planes[2].samples.data(),
            width(),
            planes[1].width,
            width(),
            height(),
            frame_index,
            grid};
  }
  bool operator==(const test_picture &o) const {
    return planes[0] == o.planes[0] && planes[1] == o.planes[1] && planes[2] == o.planes[2];
  }
};

// Failure messages name the first differing sample rather than dumping bytes.
inline void PrintTo(const test_plane &p, std::ostream *os) {
  *os << p.width << "x" << p.height << " plane";
}
inline void PrintTo(const test_picture &p, std::ostream *os) {
  *os << p.width() << "x" << p.height() << " picture";
}
inline std::string first_difference(const test_picture &a, const test_picture &b) {
  if (a.width() != b.width() || a.height() != b.height()) return "sizes differ";
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < a.planes[i].height; ++y)
      for (int x = 0; x < a.planes[i].width; ++x)
        if (a.planes[i].at(x, y) != b.planes[i].at(x, y))
          return "plane " + std::to_string(i) + " differs first at " + std::to_string(x) + "," +
                 std::to_string(y) + ": " + std::to_string(a.planes[i].at(x, y)) + " vs " +
                 std::to_string(b.planes[i].at(x, y));
  return "same";
}

// The picture a descriptor shows, copied out row by row through its pitches.
inline test_picture picture_of(const qel_image &image) {
  test_picture p(static_cast<int>(image.display_width), static_cast<int>(image.display_height));
  for (int i = 0; i < 3; ++i) {
    test_plane &plane = p.planes[i];
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x)
        plane.at(x, y) = image.plane[i][static_cast<ptrdiff_t>(y) * image.pitch[i] + x];
  }
  return p;
}

// Runs `pp` on `in` and returns what it released; fails the test on error.
inline test_picture run(post_processor &pp, const test_picture &in,
                        const block_side_info *info = nullptr, uint32_t frame_index = 0,
                        int grid = 0) {
  qel_image out;
  std::string detail;
  const qel_codec_err_t status = pp.process(in.source(frame_index, grid), info, &out, &detail);
  EXPECT_EQ(QEL_CODEC_OK, status) << detail;
  if (status != QEL_CODEC_OK) return test_picture();
  return picture_of(out);
}

inline void configure(post_processor &pp, int flags, int level, int noise = 0) {
  std::string detail;
  ASSERT_EQ(QEL_CODEC_OK, pp.set_config(flags, level, noise, &detail)) << detail;
}

}  // namespace qel::postproc::test

#endif  // QEL_TESTS_POSTPROC_TEST_PICTURES_H
