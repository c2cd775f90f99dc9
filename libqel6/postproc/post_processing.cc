// The post-processor: settings, its picture buffers and the order of the
// stages.
#include "libqel6/postproc/post_processing.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "libqel6/api/detail_text.h"
#include "libqel6/api/image_util.h"
#include "libqel6/postproc/post_filters.h"

namespace qel::postproc {

namespace {

constexpr int buffer_alignment = 32;

int chroma_size(int luma_size) { return (luma_size + 1) / 2; }

size_t align_up(size_t v) {
  return (v + buffer_alignment - 1) / buffer_alignment * buffer_alignment;
}

// A picture the post-processor owns, with aligned rows.
struct owned_picture {
  std::unique_ptr<uint8_t[]> storage;
  int width = 0, height = 0;
  plane_view planes[3] = {};

  // Keeps the buffer when the size is unchanged.
  bool allocate(int w, int h) {
    if (storage && w == width && h == height) return true;
    storage.reset();
    width = height = 0;
    const int cw = chroma_size(w), ch = chroma_size(h);
    const size_t pitch_y = align_up(static_cast<size_t>(w));
    const size_t pitch_uv = align_up(static_cast<size_t>(cw));
    const size_t size_y = pitch_y * static_cast<size_t>(h);
    const size_t size_uv = pitch_uv * static_cast<size_t>(ch);
    const size_t total = size_y + 2 * size_uv + buffer_alignment;
    storage.reset(new (std::nothrow) uint8_t[total]);
    if (!storage) return false;
    uint8_t *base = storage.get();
    base += (buffer_alignment - reinterpret_cast<uintptr_t>(base) % buffer_alignment) %
            buffer_alignment;
    planes[0] = {base, static_cast<ptrdiff_t>(pitch_y), w, h};
    planes[1] = {base + size_y, static_cast<ptrdiff_t>(pitch_uv), cw, ch};
    planes[2] = {base + size_y + size_uv, static_cast<ptrdiff_t>(pitch_uv), cw, ch};
    width = w;
    height = h;
    return true;
  }
};

void copy_plane(const const_plane_view &src, const plane_view &dst) {
  for (int y = 0; y < src.height; ++y)
    std::memcpy(dst.row(y), src.row(y), static_cast<size_t>(src.width));
}

bool check_picture(const source_picture &in, std::string *detail) {
  if (in.width < 1 || in.height < 1 || in.width > max_picture_size ||
      in.height > max_picture_size) {
    *detail =
        detail_text("picture size %dx%d is outside 1..%d", in.width, in.height, max_picture_size);
    return false;
  }
  if (!in.y || !in.u || !in.v) {
    *detail = "a plane of the picture to post-process is missing";
    return false;
  }
  // Compared as 64-bit values: the magnitude of INT_MIN does not fit an int.
  if (std::llabs(static_cast<long long>(in.pitch_y)) < in.width ||
      std::llabs(static_cast<long long>(in.pitch_uv)) < chroma_size(in.width)) {
    *detail = detail_text("pitches %d and %d are too small for width %d", in.pitch_y, in.pitch_uv,
                          in.width);
    return false;
  }
  if (in.block_grid != 0 && in.block_grid != 4 && in.block_grid != 8) {
    *detail = detail_text("block grid %d is neither 4 nor 8", in.block_grid);
    return false;
  }
  return true;
}

bool check_side_info(const source_picture &in, const block_side_info &info, std::string *detail) {
  const int cols = (in.width + 15) / 16, rows = (in.height + 15) / 16;
  if (info.cols < cols || info.rows < rows || info.stride < info.cols) {
    *detail =
        detail_text("block information of %dx%d blocks (stride %d) does not cover a %dx%d picture",
                    info.cols, info.rows, info.stride, in.width, in.height);
    return false;
  }
  return true;
}

}  // namespace

struct post_processor::buffers {
  // Two working pictures, so a stage that needs its input intact (de-ringing)
  // can write into the other one.
  owned_picture work[2];
  // The previous post-processed picture before noise, for temporal smoothing.
  owned_picture kept;
  bool have_kept = false;
};

post_processor::post_processor() = default;
post_processor::~post_processor() = default;

qel_codec_err_t post_processor::set_config(int flags, int deblocking_level, int noise_level,
                                           std::string *detail) {
  if (flags & ~known_flags) {
    *detail =
        detail_text("post-processing flags 0x%x hold unknown bits 0x%x",
                    static_cast<unsigned>(flags), static_cast<unsigned>(flags & ~known_flags));
    return QEL_CODEC_INVALID_PARAM;
  }
  if (deblocking_level < 0 || deblocking_level > max_deblocking_level) {
    *detail =
        detail_text("deblocking level %d is outside 0..%d", deblocking_level, max_deblocking_level);
    return QEL_CODEC_INVALID_PARAM;
  }
  if (noise_level < 0 || noise_level > max_noise_level) {
    *detail = detail_text("noise level %d is outside 0..%d", noise_level, max_noise_level);
    return QEL_CODEC_INVALID_PARAM;
  }
  // A kept picture from before a pause would be blended into an unrelated
  // later one.
  if (!(flags & QEL_PP_TEMPORAL)) reset();
  flags_ = flags;
  deblocking_level_ = deblocking_level;
  noise_level_ = noise_level;
  return QEL_CODEC_OK;
}

void post_processor::reset() {
  if (buffers_) buffers_->have_kept = false;
}

qel_codec_err_t post_processor::process(const source_picture &in, const block_side_info *info,
                                        qel_image *out, std::string *detail) {
  std::memset(out, 0, sizeof *out);
  if (!check_picture(in, detail)) return QEL_CODEC_INVALID_PARAM;
  if (info && !check_side_info(in, *info, detail)) return QEL_CODEC_INVALID_PARAM;

  if (!buffers_) {
    buffers_.reset(new (std::nothrow) buffers);
    if (!buffers_) {
      *detail = "no memory for the post-processing buffers";
      return QEL_CODEC_MEM_ERROR;
    }
  }
  buffers &b = *buffers_;
  const int w = in.width, h = in.height;
  if (b.kept.width != w || b.kept.height != h) b.have_kept = false;
  const bool temporal = (flags_ & QEL_PP_TEMPORAL) != 0;
  const bool two_spatial_stages = (flags_ & QEL_PP_DEBLOCK) && (flags_ & QEL_PP_DERING);
  if (!b.work[0].allocate(w, h) || (two_spatial_stages && !b.work[1].allocate(w, h)) ||
      (temporal && !b.kept.allocate(w, h))) {
    *detail = detail_text("no memory to post-process a %dx%d picture", w, h);
    b.have_kept = false;
    return QEL_CODEC_MEM_ERROR;
  }

  const int cw = chroma_size(w), ch = chroma_size(h);
  const const_plane_view source[3] = {
      {in.y, in.pitch_y, w, h}, {in.u, in.pitch_uv, cw, ch}, {in.v, in.pitch_uv, cw, ch}};
  const block_map maps[3] = {{info, 4}, {info, 3}, {info, 3}};
  const int grid = in.block_grid == 0 ? 8 : in.block_grid;

  // The stages pass the picture along between the two working buffers;
  // `cur` is the one holding the latest result.
  int cur = 0;
  if (flags_ & QEL_PP_DEBLOCK) {
    for (int i = 0; i < 3; ++i) {
      copy_plane(source[i], b.work[0].planes[i]);
      deblock_plane(b.work[0].planes[i], deblocking_level_, grid, maps[i]);
    }
    if (flags_ & QEL_PP_DERING) {
      for (int i = 0; i < 3; ++i)
        dering_plane(as_const(b.work[0].planes[i]), b.work[1].planes[i], deblocking_level_,
                     maps[i]);
      cur = 1;
    }
  } else if (flags_ & QEL_PP_DERING) {
    for (int i = 0; i < 3; ++i)
      dering_plane(source[i], b.work[0].planes[i], deblocking_level_, maps[i]);
  } else {
    for (int i = 0; i < 3; ++i) copy_plane(source[i], b.work[0].planes[i]);
  }
  owned_picture &result = b.work[cur];

  if (temporal) {
    const const_plane_view kept[3] = {as_const(b.kept.planes[0]), as_const(b.kept.planes[1]),
                                      as_const(b.kept.planes[2])};
    if (b.have_kept) smooth_static_blocks(result.planes, kept, deblocking_level_, info);
    for (int i = 0; i < 3; ++i) copy_plane(as_const(result.planes[i]), b.kept.planes[i]);
    b.have_kept = true;
  }

  if (flags_ & QEL_PP_ADD_NOISE)
    add_noise(result.planes[0], noise_level_, noise_seed_, in.frame_index);

  PlaneView view{result.planes[0].data, result.planes[1].data, result.planes[2].data,
                 static_cast<int>(result.planes[0].pitch),
                 static_cast<int>(result.planes[1].pitch)};
  describe_image(out, QEL_IMG_FMT_I420, static_cast<unsigned>(w), static_cast<unsigned>(h),
                 static_cast<unsigned>(w), static_cast<unsigned>(h), 8, view);
  return QEL_CODEC_OK;
}

}  // namespace qel::postproc
