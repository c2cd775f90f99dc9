// The reporting routes: what each prints, on which stream, and the exit
// status, observed from a child process.
#include "common/reporting.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/common/child_run.h"

using common_test::child_result;
using common_test::run_in_child;

void show_usage_and_exit(void) {
  fprintf(stderr, "Usage: %s <codec>\n", program_name);
  exit(EXIT_FAILURE);
}

namespace {

qel_codec_ctx failed_context(qel_codec_err_t status, const char *detail) {
  qel_codec_ctx ctx = {};
  ctx.err = status;
  ctx.err_detail = detail;
  return ctx;
}

struct route_case {
  const char *name;
  void (*body)();
  int exit_status;
  std::string out;
  std::string err;
};

TEST(Reporting, RoutesPrintExactTextOnTheirStreamAndExitStatus) {
  const route_case cases[] = {
      {"fatal", [] { fail_fatal("Failed to open %s", "in.yuv"); }, 1, "", "Fatal: Failed to open in.yuv\n"},
      {"warning returns",
       [] {
         report_warning("%d frames dropped", 3);
         printf("still running\n");
       },
       0, "still running\n", "Warning: 3 frames dropped\n"},
      {"usage",
       [] {
         program_name = "plain_compressor";
         fail_usage("Invalid frame size: %dx%d", 641, 480);
       },
       1, "", "Invalid frame size: 641x480\nUsage: plain_compressor <codec>\n"},
      // Progress already printed but still buffered must not be lost when the
      // program ends on a failure.
      {"fatal keeps buffered output",
       [] {
         printf("K..");
         fail_fatal("stop");
       },
       1, "K..", "Fatal: stop\n"},
  };
  for (const route_case &c : cases) {
    SCOPED_TRACE(c.name);
    const child_result result = run_in_child(c.body);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(Reporting, CodecFailureGoesToStandardOutputWithDetailWhenPresent) {
  struct codec_case {
    const char *detail;
    std::string detail_line;
  };
  const codec_case cases[] = {
      {nullptr, ""},
      {"frame width 0 is invalid", "    frame width 0 is invalid\n"},
  };
  for (const codec_case &c : cases) {
    SCOPED_TRACE(c.detail ? c.detail : "no detail");
    qel_codec_ctx ctx = failed_context(QEL_CODEC_INVALID_PARAM, c.detail);
    const std::string error_text = qel_codec_error(&ctx);
    const child_result result = run_in_child([&ctx] {
      printf("Using VP8\nK.");  // buffered progress comes first
      fail_codec(&ctx, "Failed to encode frame");
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "Using VP8\nK.Failed to encode frame: " + error_text + "\n" + c.detail_line);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
