// The visible samples of an 8-bit 4:2:0 library picture, for tests that
// compare decoded pictures.
#ifndef QEL_TESTS_SUPPORT_PICTURE_SAMPLES_H
#define QEL_TESTS_SUPPORT_PICTURE_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/qel_codec.h"

namespace qel_test {

// The display rectangle of Y, U and V, plane after plane, row after row
// (chroma planes of half the size, rounded up).
inline std::vector<uint8_t> visible_samples(const qel_image &img) {
  std::vector<uint8_t> out;
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img.display_width + 1) / 2 : img.display_width;
    const unsigned h = p ? (img.display_height + 1) / 2 : img.display_height;
    for (unsigned y = 0; y < h; ++y) {
      const uint8_t *row = img.plane[p] + static_cast<ptrdiff_t>(y) * img.pitch[p];
      out.insert(out.end(), row, row + w);
    }
  }
  return out;
}

// The first visible sample where two 8-bit 4:2:0 pictures differ, as text
// ("U differs at (3, 7): 120 and 118"), or empty when they are equal.
inline std::string first_difference(const qel_image &a, const qel_image &b) {
  if (a.display_width != b.display_width || a.display_height != b.display_height)
    return "sizes differ: " + std::to_string(a.display_width) + "x" + std::to_string(a.display_height) + " and " +
           std::to_string(b.display_width) + "x" + std::to_string(b.display_height);
  static const char *names[3] = {"Y", "U", "V"};
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (a.display_width + 1) / 2 : a.display_width;
    const unsigned h = p ? (a.display_height + 1) / 2 : a.display_height;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const int va = a.plane[p][static_cast<ptrdiff_t>(y) * a.pitch[p] + x];
        const int vb = b.plane[p][static_cast<ptrdiff_t>(y) * b.pitch[p] + x];
        if (va != vb)
          return std::string(names[p]) + " differs at (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): " + std::to_string(va) + " and " + std::to_string(vb);
      }
  }
  return {};
}

}  // namespace qel_test

#endif  // QEL_TESTS_SUPPORT_PICTURE_SAMPLES_H
