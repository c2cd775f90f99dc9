// Reads the input as an IVF file and decodes every frame with the VP8
// decoder through the public interface, reading every visible sample of
// every picture it releases. Frames the decoder refuses are skipped, as a
// player would; decoding goes on with the next one.
//
// The IVF header's four unused bytes (offsets 28-31) switch post-processing
// on: byte 28's low four bits are the flags, bytes 29 and 30 the deblocking
// and noise levels (modulo 17); byte 31's low bit switches it off again
// after every 8th frame. Seeds have them zero, so mutations reach both.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/qel_codec.h"
#include "formats/ivf.h"

// See ivf_reader_fuzzer.cc: a frame size field may claim 256 MiB, which
// the reader then allocates; refusing large allocations keeps runs fast.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

// Key frames larger than this are not decoded: at up to 16383x16383 one
// frame takes seconds and gigabytes, which only slows the search down.
constexpr uint64_t max_pixels = 1u << 20;

bool too_large(const unsigned char *frame, size_t size) {
  if (size < 10 || (frame[0] & 1) != 0) return false;
  const unsigned w = (frame[6] | frame[7] << 8) & 0x3fff;
  const unsigned h = (frame[8] | frame[9] << 8) & 0x3fff;
  return static_cast<uint64_t>(w) * h > max_pixels;
}

// Reads each visible sample, so that a picture pointing outside its buffer
// shows up under the address sanitizer.
uint32_t hash_picture(const qel_image &img) {
  if (img.format != QEL_IMG_FMT_I420 || !img.plane[0] || !img.plane[1] || !img.plane[2])
    __builtin_trap();
  uint32_t h = 2166136261u;
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img.display_width + 1) / 2 : img.display_width;
    const unsigned rows = p ? (img.display_height + 1) / 2 : img.display_height;
    for (unsigned y = 0; y < rows; ++y) {
      const uint8_t *row = img.plane[p] + static_cast<ptrdiff_t>(y) * img.pitch[p];
      for (unsigned x = 0; x < w; ++x) h = (h ^ row[x]) * 16777619u;
    }
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 32) return 0;  // not even an IVF header; fmemopen also refuses empty input
  const int pp_flags = data[28] & 0xf;
  const int pp_deblocking = data[29] % 17;
  const int pp_noise = data[30] % 17;
  const bool pp_toggle = data[31] & 1;

  FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!stream) return 0;
  QelVideoReader *reader = open_video_reader_stream(stream, "fuzz input");
  if (!reader) return 0;

  qel_codec_ctx codec;
  memset(&codec, 0, sizeof codec);
  if (qel_codec_dec_init_ver(&codec, qel_codec_vp8_dx(), nullptr, QEL_CODEC_USE_POSTPROC,
                             QEL_DECODER_ABI_VERSION) != QEL_CODEC_OK)
    __builtin_trap();
  qel_post_processing_config pp = {pp_flags, pp_deblocking, pp_noise};
  if (pp_flags && qel_codec_control_(&codec, CTRL_SET_POST_PROCESSING, &pp) != QEL_CODEC_OK)
    __builtin_trap();

  volatile uint32_t sink = 0;
  int frames = 0;
  while (read_video_frame(reader)) {
    size_t frame_size = 0;
    const unsigned char *frame = video_frame_data(reader, &frame_size);
    if (too_large(frame, frame_size)) continue;
    if (pp_toggle && pp_flags && ++frames % 8 == 0) {
      qel_post_processing_config config = {(frames / 8) % 2 ? 0 : pp_flags, pp_deblocking, pp_noise};
      if (qel_codec_control_(&codec, CTRL_SET_POST_PROCESSING, &config) != QEL_CODEC_OK)
        __builtin_trap();
    }
    const qel_codec_err_t status =
        qel_codec_decode(&codec, frame, static_cast<unsigned>(frame_size), nullptr, 0);
    const void *iterator = nullptr;
    const qel_image *picture = qel_codec_get_frame(&codec, &iterator);
    // A refused frame releases nothing.
    if (status != QEL_CODEC_OK && picture) __builtin_trap();
    for (; picture; picture = qel_codec_get_frame(&codec, &iterator)) sink = sink + hash_picture(*picture);
  }
  qel_codec_decode(&codec, nullptr, 0, nullptr, 0);
  qel_codec_destroy(&codec);
  close_video_reader(reader);
  (void)sink;
  return 0;
}
