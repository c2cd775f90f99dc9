// How a program reports trouble. Every failure ends the process with exit
// status 1 at once; nothing is cleaned up beyond what process exit does, so
// output already buffered on standard output still reaches its file.
#ifndef COMMON_REPORTING_H
#define COMMON_REPORTING_H

#include "common/qel_codec.h"

#if defined(__GNUC__)
#define QEL_PRINTF_FORMAT(fmt_index, args_index) \
  __attribute__((format(printf, fmt_index, args_index)))
#else
#define QEL_PRINTF_FORMAT(fmt_index, args_index)
#endif

// The first command-line word, set by a program's entry routine before it
// checks anything, for its usage text.
extern const char *program_name;

// Bad command line, or a file or setting that cannot be set up: the message
// and a newline on standard error, then the program's usage text.
[[noreturn]] void fail_usage(const char *fmt, ...) QEL_PRINTF_FORMAT(1, 2);

// "Fatal: " and the message and a newline on standard error; exit status 1.
[[noreturn]] void fail_fatal(const char *fmt, ...) QEL_PRINTF_FORMAT(1, 2);

// "Warning: " and the message and a newline on standard error; the run goes on.
void report_warning(const char *fmt, ...) QEL_PRINTF_FORMAT(1, 2);

// A non-zero status from the codec library: "<text>: <error text>" and, when
// the context has one, an indented detail line, both on standard output;
// exit status 1.
[[noreturn]] void fail_codec(qel_codec_ctx *ctx, const char *text);

// Supplied by each program: prints its usage text on standard error and
// exits with status 1. Only fail_usage calls it, and fail_usage lives in a
// file of its own, so code that never reports a usage failure need not
// define it.
[[noreturn]] void show_usage_and_exit(void);

#endif
