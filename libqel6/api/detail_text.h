// printf-style building of detail texts.
#ifndef QEL_API_DETAIL_TEXT_H
#define QEL_API_DETAIL_TEXT_H

#include <string>

namespace qel {

std::string detail_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qel

#endif  // QEL_API_DETAIL_TEXT_H
