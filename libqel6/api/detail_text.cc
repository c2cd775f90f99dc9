/*
 * Formats into a stack buffer first and, only when the text does not fit, again into a string
 * sized from the length vsnprintf reported.
 */
#include "libqel6/api/detail_text.h"

#include <cstdarg>
#include <cstdio>

namespace qel {

std::string detail_text(const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return std::string();
  if (size_t(length) < sizeof buffer) return std::string(buffer, size_t(length));
  std::string text(size_t(length) + 1, '\0');
  // The first pass consumed args, so it must be restarted.
  va_start(args, format);
  vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(size_t(length));
  return text;
}

}  // namespace qel
