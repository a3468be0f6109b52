/*
 * Hashes a file in 64 KiB pieces, so a large download is never held in memory whole, and returns
 * the digest as 64 lower-case digits or an error.
 */
#include "updater/digest.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/crypto.hpp"

namespace tekura {

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("No se pudo leer la actualización descargada: {}", std::strerror(errno)));
  platform::Sha256 hash;
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last read usually comes up short and fails the stream, yet its bytes still count, so
    // gcount decides what is hashed.
    if (in.gcount() > 0) hash.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return fail("No se pudo leer la actualización descargada");
  auto digest = hash.finish();
  if (!digest) return fail("No se pudo calcular la huella SHA-256", digest.error().cause);
  std::string hex;
  for (unsigned char b : *digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace tekura
