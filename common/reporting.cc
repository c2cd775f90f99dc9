// The fatal and warning routes, and the program name they share with the
// usage texts.
#include "common/reporting.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

const char *program_name = nullptr;

namespace {

void print_labelled(const char *label, const char *fmt, va_list args) {
  fprintf(stderr, "%s: ", label);
  vfprintf(stderr, fmt, args);
  fprintf(stderr, "\n");
}

}  // namespace

void fail_fatal(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  print_labelled("Fatal", fmt, args);
  va_end(args);
  exit(EXIT_FAILURE);
}

void report_warning(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  print_labelled("Warning", fmt, args);
  va_end(args);
}
