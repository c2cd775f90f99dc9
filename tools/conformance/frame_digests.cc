#include "tools/conformance/frame_digests.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "decoders/md5.h"

std::string hex_md5(const std::string &bytes) {
  md5_state state;
  md5_begin(&state);
  md5_add(&state, bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint8_t digest[16];
  md5_finish(digest, &state);
  return hex_digest(digest);
}

std::string hex_digest(const uint8_t digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

bool digest_visible_planes(const qel_image &picture, picture_digest *digest, std::string *error) {
  const bool wide = picture.format & QEL_IMG_FMT_HIGHBITDEPTH;
  const size_t sample_bytes = wide ? 2 : 1;
  if (!(picture.format & QEL_IMG_FMT_PLANAR)) {
    *error = "picture format " + std::to_string(picture.format) + " is not planar";
    return false;
  }
  if (picture.chroma_shift_x > 1 || picture.chroma_shift_y > 1) {
    *error = "picture has chroma subsampling beyond 2";
    return false;
  }
  md5_state md5;
  md5_begin(&md5);
  digest->bytes = 0;
  for (int plane = 0; plane < 3; ++plane) {
    size_t width = picture.display_width, height = picture.display_height;
    if (plane > 0) {
      width = (width + picture.chroma_shift_x) >> picture.chroma_shift_x;
      height = (height + picture.chroma_shift_y) >> picture.chroma_shift_y;
    }
    const unsigned char *row = picture.plane[plane];
    if (!row && width && height) {
      *error = "picture plane " + std::to_string(plane) + " has no samples";
      return false;
    }
    if (height > 1 && static_cast<size_t>(picture.pitch[plane] < 0 ? -picture.pitch[plane]
                                                                  : picture.pitch[plane]) <
                          width * sample_bytes) {
      *error = "picture plane " + std::to_string(plane) + " pitch is narrower than its width";
      return false;
    }
    // Rows are hashed as stored: 16-bit samples are little-endian in memory
    // on the machines we run on, which is what the listing hashes.
    for (size_t y = 0; y < height; ++y, row += picture.pitch[plane]) {
      md5_add(&md5, row, static_cast<uint32_t>(width * sample_bytes));
      digest->bytes += width * sample_bytes;
    }
  }
  uint8_t sum[16];
  md5_finish(sum, &md5);
  digest->md5 = hex_digest(sum);
  return true;
}

namespace {

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool is_hex_md5(const std::string &s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c)))
      return false;
  return true;
}

bool is_number(const std::string &s) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

bool parse_framemd5(const std::string &text, std::vector<picture_digest> *digests,
                    std::string *error) {
  digests->clear();
  std::istringstream in(text);
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream fs(t);
    std::string field;
    while (std::getline(fs, field, ',')) fields.push_back(trim(field));
    bool ok = fields.size() == 6 && is_hex_md5(fields[5]);
    for (int i = 0; ok && i < 5; ++i) ok = is_number(fields[i]);
    if (!ok) {
      *error = "line " + std::to_string(line_number) + " is not a frame checksum: " + t;
      return false;
    }
    if (fields[0] != "0") continue;
    picture_digest d;
    d.md5 = fields[5];
    d.bytes = strtoull(fields[4].c_str(), nullptr, 10);
    digests->push_back(d);
  }
  return true;
}
