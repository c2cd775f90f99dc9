// Files, in-memory streams and scripted failing streams for the format tests.
#ifndef TESTS_FORMATS_STREAM_FIXTURES_H
#define TESTS_FORMATS_STREAM_FIXTURES_H

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// A path in the test's temporary directory, unique to this process.
inline std::string temp_path(const std::string &name) {
  return testing::TempDir() + "qel_formats_" + std::to_string(getpid()) + "_" + name;
}

inline void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

inline std::string read_file(const std::string &path) {
  std::string bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

// A seekable stream holding `bytes`, positioned at the start.
inline FILE *stream_of(const std::string &bytes) {
  FILE *f = tmpfile();
  if (!f) return nullptr;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// A stream whose reads follow a script: each step delivers its bytes, or
// fails with its error number. After the script the stream is at its end.
struct read_step {
  std::string bytes;
  int error = 0;
};

struct scripted_stream {
  std::vector<read_step> steps;
  size_t next = 0;
  size_t offset = 0;  // into steps[next].bytes
};

inline ssize_t scripted_read(void *cookie, char *buffer, size_t size) {
  scripted_stream *s = (scripted_stream *)cookie;
  if (s->next >= s->steps.size()) return 0;
  read_step &step = s->steps[s->next];
  if (step.error) {
    s->next++;
    errno = step.error;
    return -1;
  }
  size_t n = step.bytes.size() - s->offset;
  if (n > size) n = size;
  memcpy(buffer, step.bytes.data() + s->offset, n);
  s->offset += n;
  if (s->offset == step.bytes.size()) {
    s->next++;
    s->offset = 0;
  }
  return (ssize_t)n;
}

inline int scripted_close(void *cookie) {
  delete (scripted_stream *)cookie;
  return 0;
}

inline FILE *scripted_stream_of(std::vector<read_step> steps) {
  scripted_stream *s = new scripted_stream{std::move(steps)};
  cookie_io_functions_t io = {scripted_read, nullptr, nullptr, scripted_close};
  return fopencookie(s, "rb", io);
}

inline std::string le16(unsigned v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff)}; }
inline std::string le32(unsigned v) { return le16(v & 0xffff) + le16(v >> 16); }
inline std::string le64(unsigned long long v) {
  return le32((unsigned)(v & 0xffffffffu)) + le32((unsigned)(v >> 32));
}

#endif
