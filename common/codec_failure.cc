// The codec failure route. It is the only reporting routine that calls into
// the codec library, so it sits in a file of its own: the quality tool links
// the tool library without the codec library and must not pull it in.
#include "common/reporting.h"

#include <stdio.h>
#include <stdlib.h>

void fail_codec(qel_codec_ctx *ctx, const char *text) {
  // Both texts are taken before anything is printed, so that printing cannot
  // disturb what the context holds.
  const char *detail = qel_codec_error_detail(ctx);
  const char *error = qel_codec_error(ctx);
  printf("%s: %s\n", text ? text : "", error ? error : "");
  if (detail) printf("    %s\n", detail);
  fflush(stdout);
  exit(EXIT_FAILURE);
}
