/*
 * Carries file contents and path names between the operating system and the program's strings.
 * Reading is all or nothing: a failure gives an empty optional and, if the caller passed a string,
 * its reason. The two path conversions are counterparts, with path_text choosing its overload by
 * the system's native string type. Both replace malformed text, so a path that is not valid
 * Unicode does not survive the trip out and back.
 */
#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text.hpp"

namespace tekura {
namespace {

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = os_error(errno);
    return std::nullopt;
  }
  std::ostringstream buffer;
  // An empty file makes this insertion set failbit on `buffer` only, which is not tested, so the
  // result is an empty string and not nothing.
  buffer << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "error de lectura";
    return std::nullopt;
  }
  return std::move(buffer).str();
}

namespace {

// The system's own path text as UTF-8: bytes on Linux, UTF-16 on Windows (overloads, so each
// system compiles only the one it needs).
[[maybe_unused]] std::string native_to_utf8(const std::string& bytes) { return utf8_lossy(bytes); }

[[maybe_unused]] std::string native_to_utf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // Pairs of surrogates join; a lone one is not text.
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600.
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return native_to_utf8(path.native()); }

std::filesystem::path utf8_path(std::string_view text) {
  std::string valid = utf8_lossy(text);
  // The char8_t string tells the path constructor that the bytes are UTF-8.
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}

}  // namespace tekura
