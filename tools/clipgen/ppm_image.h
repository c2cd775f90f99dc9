// Binary PPM (P6) images, read into memory for the clip generator's photo
// pattern. Header-only so that benchmarks can load a photograph without
// linking anything.
#ifndef QEL_TOOLS_CLIPGEN_PPM_IMAGE_H
#define QEL_TOOLS_CLIPGEN_PPM_IMAGE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qel_clipgen {

// An RGB picture with every sample scaled to 0..65535, whatever the file's
// maximum value was, so later arithmetic need not know it.
struct rgb_image {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;  // R, G, B interleaved, rows back to back
};

// Large enough for any photograph a benchmark would pan over, small enough
// that sizes times samples cannot overflow.
inline constexpr int max_ppm_side = 16384;
inline constexpr int64_t max_ppm_pixels = int64_t(1) << 26;

namespace ppm_detail {

inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one header number, skipping white space and '#' comments before it.
inline bool read_header_number(const std::string &data, size_t &pos, int64_t limit,
                               int64_t &value) {
  for (;;) {
    while (pos < data.size() && is_space(static_cast<unsigned char>(data[pos]))) pos++;
    if (pos < data.size() && data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') pos++;
      continue;
    }
    break;
  }
  if (pos >= data.size() || data[pos] < '0' || data[pos] > '9') return false;
  value = 0;
  while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
    value = value * 10 + (data[pos] - '0');
    if (value > limit) return false;
    pos++;
  }
  return true;
}

}  // namespace ppm_detail

// Parses a whole P6 file held in `data`. On failure returns false with a
// one-line reason in `error`. Bytes after the last pixel are ignored, as
// in multi-image files.
inline bool parse_ppm(const std::string &data, rgb_image &image, std::string &error) {
  using namespace ppm_detail;
  if (data.size() < 2 || data[0] != 'P' || data[1] != '6') {
    error = "not a binary PPM file (it must start with \"P6\")";
    return false;
  }
  size_t pos = 2;
  int64_t width = 0, height = 0, max_value = 0;
  if (!read_header_number(data, pos, max_ppm_side, width) ||
      !read_header_number(data, pos, max_ppm_side, height) ||
      !read_header_number(data, pos, 65535, max_value)) {
    error = "bad PPM header (width and height must be 1.." + std::to_string(max_ppm_side) +
            ", maximum value 1..65535)";
    return false;
  }
  if (width < 1 || height < 1 || max_value < 1 || width * height > max_ppm_pixels) {
    error = "bad PPM header (zero size, zero maximum value or more than " +
            std::to_string(max_ppm_pixels) + " pixels)";
    return false;
  }
  if (pos >= data.size() || !is_space(static_cast<unsigned char>(data[pos]))) {
    error = "bad PPM header (no white space after the maximum value)";
    return false;
  }
  pos++;
  const int bytes_per_sample = max_value > 255 ? 2 : 1;
  const size_t sample_count = size_t(width) * size_t(height) * 3;
  if (data.size() - pos < sample_count * bytes_per_sample) {
    error = "PPM file is truncated: " + std::to_string(width) + "x" + std::to_string(height) +
            " needs " + std::to_string(sample_count * bytes_per_sample) + " bytes of pixels, " +
            std::to_string(data.size() - pos) + " present";
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.samples.resize(sample_count);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + pos;
  for (size_t i = 0; i < sample_count; i++) {
    uint32_t v = bytes_per_sample == 2 ? (uint32_t(p[2 * i]) << 8 | p[2 * i + 1]) : p[i];
    if (v > uint32_t(max_value)) {
      error = "PPM sample above the header's maximum value";
      return false;
    }
    image.samples[i] = static_cast<uint16_t>((v * 65535u + uint32_t(max_value) / 2) /
                                             uint32_t(max_value));
  }
  return true;
}

// Reads and parses the file at `path`.
inline bool read_ppm_file(const std::string &path, rgb_image &image, std::string &error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string data;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) {
    error = "cannot read " + path;
    return false;
  }
  if (!parse_ppm(data, image, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace qel_clipgen

#endif
