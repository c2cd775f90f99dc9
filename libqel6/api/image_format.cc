// The format table and the descriptor check.
#include "libqel6/api/image_format.h"

#include <cstdint>
#include <cstdio>

namespace qel {

namespace {
// Bits per pixel count every plane: 4:2:0 carries 8 + 2 x 2 bits per pixel,
// 4:2:2 and 4:4:0 8 + 2 x 4, 4:4:4 8 + 2 x 8; 16-bit samples double them.
const ImageFormatInfo kFormats[] = {
    {QEL_IMG_FMT_I420, 1, 1, 12, 1, false},   {QEL_IMG_FMT_I422, 1, 0, 16, 1, false},
    {QEL_IMG_FMT_I444, 0, 0, 24, 1, false},   {QEL_IMG_FMT_I440, 0, 1, 16, 1, false},
    {QEL_IMG_FMT_YV12, 1, 1, 12, 1, true},    {QEL_IMG_FMT_I42016, 1, 1, 24, 2, false},
    {QEL_IMG_FMT_I42216, 1, 0, 32, 2, false}, {QEL_IMG_FMT_I44416, 0, 0, 48, 2, false},
    {QEL_IMG_FMT_I44016, 0, 1, 32, 2, false},
};
}  // namespace

// The match is on the whole format value, and the pointer returned refers to the static table, so
// it stays valid and must not be freed.
const ImageFormatInfo *image_format_info(unsigned int format) {
  for (const ImageFormatInfo &info : kFormats)
    if (info.format == format) return &info;
  return nullptr;
}

// The checks stop at the first failure, and *detail is written only then. The format comes first
// because the later steps take their shifts and sample size from its table entry.
bool check_image_descriptor(const qel_image &image, std::string *detail) {
  const ImageFormatInfo *info = image_format_info(image.format);
  if (!info) {
    char text[64];
    snprintf(text, sizeof text, "image format 0x%x is not supported", image.format);
    *detail = text;
    return false;
  }
  if (image.display_width == 0 || image.display_height == 0) {
    *detail = "image size " + std::to_string(image.display_width) + "x" +
              std::to_string(image.display_height) + " is invalid";
    return false;
  }
  // The row widths below are worked out from the table's shifts, so a descriptor that claims other
  // shifts would be checked against the wrong chroma size.
  if (image.chroma_shift_x != info->chroma_shift_x || image.chroma_shift_y != info->chroma_shift_y) {
    *detail = "image chroma shifts " + std::to_string(image.chroma_shift_x) + "," +
              std::to_string(image.chroma_shift_y) + " do not match its format";
    return false;
  }
  static const char *const kPlaneNames[] = {"Y", "U", "V"};
  for (int p = 0; p < 3; ++p) {
    if (!image.plane[p]) {
      *detail = std::string("image has no ") + kPlaneNames[p] + " plane";
      return false;
    }
    // Chroma rounds up: a display width of 5 with shift 1 gives (5 + 1) >> 1 = 3 samples, which
    // takes 6 bytes per row in a 16-bit format.
    unsigned int width = p == 0 ? image.display_width
                                : chroma_size(image.display_width, info->chroma_shift_x);
    // The product is formed in 64 bits, so doubling a large width for 16-bit samples does not
    // wrap.
    int64_t row_bytes = int64_t(width) * info->bytes_per_sample;
    if (image.pitch[p] < row_bytes) {
      *detail = std::string("image ") + kPlaneNames[p] + " pitch " + std::to_string(image.pitch[p]) +
                " is below its row of " + std::to_string(row_bytes) + " bytes";
      return false;
    }
  }
  return true;
}

}  // namespace qel
