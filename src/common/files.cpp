#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
  buffer << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "error de lectura";
    return std::nullopt;
  }
  return std::move(buffer).str();
}

}  // namespace tekura
