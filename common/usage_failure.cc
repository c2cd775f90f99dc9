// The usage failure route. It sits in a file of its own so that only
// programs that report usage failures need to supply show_usage_and_exit;
// test programs and fuzz targets that link the tool library without calling
// fail_usage do not pull it in.
#include "common/reporting.h"

#include <stdarg.h>
#include <stdio.h>

void fail_usage(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
  fprintf(stderr, "\n");
  show_usage_and_exit();
}
