// qel_img_alloc and qel_img_free.
//
// Layout of an allocated picture: one buffer holding the Y plane, then U and
// V (V first for YV12), each plane starting at a multiple of `align` from a
// buffer that is itself aligned to `align`, each pitch a multiple of `align`.
// The stored size is the requested size rounded up to whole chroma samples
// (even width for 4:2:0, 4:2:2 and YV12, even height for 4:2:0, 4:4:0 and
// YV12), so every chroma sample has its full block of luma samples behind
// it; the display size is the requested size. The buffer is zero-filled so
// that the bytes past the visible area are defined.
//
// qel_img_free frees a buffer or record only when this file allocated it
// and it has not been freed yet: both are remembered here. So freeing a
// descriptor the library handed out, one the caller built, a copy of an
// allocated descriptor after its original, or the same descriptor twice,
// does nothing harmful.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "common/qel_codec.h"
#include "libqel6/api/image_format.h"

namespace {

// Sizes above any frame either codec can code (VP9's limit) are refused
// before any arithmetic, which keeps every size product far from overflow.
constexpr unsigned int kMaxDimension = 65536;
constexpr unsigned int kMaxAlign = 65536;

struct AllocationRegistry {
  std::mutex mutex;
  std::unordered_set<const void *> buffers;
  std::unordered_set<const void *> records;
};

AllocationRegistry &registry() {
  // Never destroyed, so that a picture freed during static destruction
  // still finds it.
  static AllocationRegistry *instance = new AllocationRegistry;
  return *instance;
}

uint64_t round_up(uint64_t value, uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

extern "C" {

qel_image *qel_img_alloc(qel_image *image, unsigned int format, unsigned int width,
                         unsigned int height, unsigned int align) {
  const qel::ImageFormatInfo *info = qel::image_format_info(format);
  if (!info) return nullptr;
  if (align == 0) align = 1;  // no alignment asked for
  if (align > kMaxAlign || (align & (align - 1)) != 0) return nullptr;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return nullptr;

  uint64_t stored_width = round_up(width, uint64_t(1) << info->chroma_shift_x);
  uint64_t stored_height = round_up(height, uint64_t(1) << info->chroma_shift_y);
  uint64_t chroma_width = stored_width >> info->chroma_shift_x;
  uint64_t chroma_height = stored_height >> info->chroma_shift_y;
  uint64_t pitch_y = round_up(stored_width * info->bytes_per_sample, align);
  uint64_t pitch_uv = round_up(chroma_width * info->bytes_per_sample, align);
  uint64_t size_y = pitch_y * stored_height;
  uint64_t size_uv = pitch_uv * chroma_height;
  uint64_t total = size_y + 2 * size_uv;
  if (total > SIZE_MAX / 2) return nullptr;

  void *buffer = nullptr;
  size_t buffer_align = align < 16 ? 16 : align;
  if (posix_memalign(&buffer, buffer_align, size_t(total)) != 0) return nullptr;
  memset(buffer, 0, size_t(total));

  bool self_allocd = image == nullptr;
  if (self_allocd) {
    image = static_cast<qel_image *>(malloc(sizeof(qel_image)));
    if (!image) {
      free(buffer);
      return nullptr;
    }
  }
  {
    AllocationRegistry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.buffers.insert(buffer);
    if (self_allocd) reg.records.insert(image);
  }

  unsigned char *data = static_cast<unsigned char *>(buffer);
  memset(image, 0, sizeof *image);
  image->format = format;
  image->stored_width = unsigned(stored_width);
  image->stored_height = unsigned(stored_height);
  image->display_width = width;
  image->display_height = height;
  // The content depth of 16-bit samples is not known here (10 or 12); the
  // caller who knows it may set it.
  image->depth = info->bytes_per_sample == 1 ? 8 : 0;
  image->chroma_shift_x = info->chroma_shift_x;
  image->chroma_shift_y = info->chroma_shift_y;
  image->bits_per_pixel = info->bits_per_pixel;
  unsigned char *first_chroma = data + size_y;
  unsigned char *second_chroma = first_chroma + size_uv;
  image->plane[QEL_PLANE_Y] = data;
  image->plane[QEL_PLANE_U] = info->v_before_u ? second_chroma : first_chroma;
  image->plane[QEL_PLANE_V] = info->v_before_u ? first_chroma : second_chroma;
  image->pitch[QEL_PLANE_Y] = int(pitch_y);
  image->pitch[QEL_PLANE_U] = int(pitch_uv);
  image->pitch[QEL_PLANE_V] = int(pitch_uv);
  image->img_data = data;
  image->img_data_owner = 1;
  image->self_allocd = self_allocd ? 1 : 0;
  return image;
}

void qel_img_free(qel_image *image) {
  if (!image) return;
  bool free_data = false, free_record = false;
  {
    AllocationRegistry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (image->img_data_owner && image->img_data) free_data = reg.buffers.erase(image->img_data) > 0;
    if (image->self_allocd) free_record = reg.records.erase(image) > 0;
  }
  if (free_data) free(image->img_data);
  if (free_record) {
    free(image);
    return;
  }
  if (free_data) {
    // The caller's record stays; it no longer describes any pixels.
    image->img_data = nullptr;
    image->img_data_owner = 0;
    for (unsigned char *&plane : image->plane) plane = nullptr;
  }
}

}  // extern "C"
