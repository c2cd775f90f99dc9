/* A C program that uses the installed library the way an outside caller
   would: the header compiled as strict C, linked through pkg-config. Its
   calls do not depend on which codecs are built. */
#include <qel_codec.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  qel_codec_ctx ctx;
  qel_enc_config config;
  qel_image image;
  qel_codec_err_t status;

  memset(&ctx, 0, sizeof ctx);
  if (qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 0) != QEL_CODEC_OK) return 1;
  config.frame_width = 0;
  status = qel_codec_enc_init_ver(&ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION);
  printf("init %d: %s: %s\n", (int)status, qel_codec_error(&ctx), qel_codec_error_detail(&ctx));
  qel_codec_destroy(&ctx);

  status = qel_codec_control_(&ctx, CTRL_SET_CPU_USED, 4);
  printf("control %d: %s\n", (int)status, qel_codec_error_detail(&ctx));

  if (!qel_img_alloc(&image, QEL_IMG_FMT_I420, 33, 17, 32)) return 1;
  printf("image %ux%u pitches %d %d\n", image.stored_width, image.stored_height, image.pitch[0],
         image.pitch[1]);
  qel_img_free(&image);

  printf("%s\n", qel_codec_iface_name(qel_codec_vp9_dx()));
  printf("%s\n", qel_codec_err_to_string(QEL_CODEC_CORRUPT_FRAME));
  return 0;
}
