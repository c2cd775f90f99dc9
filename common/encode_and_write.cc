/*
 * Sends one picture to the encoder, then drains its packets before returning, because a packet
 * stays valid only until the next encode call.
 */
#include "common/encode_and_write.h"

#include <cstdio>

#include "common/reporting.h"

int encode_and_write(qel_codec_ctx *codec, const qel_image *image, int64_t pts, long flags,
                     QelVideoWriter *writer) {
  int got_packets = 0;
  if (qel_codec_encode(codec, image, pts, 1, flags, QEL_DL_GOOD_QUALITY) != QEL_CODEC_OK)
    fail_codec(codec, "Failed to encode frame");

  const void *iterator = nullptr;
  const qel_packet *packet;
  while ((packet = qel_codec_get_cx_data(codec, &iterator)) != nullptr) {
    got_packets = 1;
    // Statistics and quality packets are skipped but have already set got_packets, so a return of
    // 1 need not mean a frame was written.
    if (packet->kind != QEL_PACKET_FRAME) continue;
    if (!write_video_frame(writer, packet->buf, packet->size, packet->pts))
      fail_codec(codec, "Failed to write compressed frame");
    printf((packet->flags & QEL_FRAME_IS_KEY) ? "K" : ".");
    fflush(stdout);
  }
  return got_packets;
}
