#include "updater/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "common/text.hpp"

namespace tekura {

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("No se pudo leer la actualización descargada: {}", std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("No se pudo calcular la huella SHA-256");
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return fail("No se pudo leer la actualización descargada");
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return fail("No se pudo calcular la huella SHA-256");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<void> verify_update_digest(const std::filesystem::path& path, std::string_view expected) {
  auto actual = sha256_file_hex(path);
  if (!actual) return std::unexpected(actual.error());
  std::string_view wanted = trim(expected);
  if (!iequals_ascii(*actual, wanted))
    return fail(fmt::format("La actualización descargada no coincide con su huella SHA-256 publicada (esperada {}, obtenida {})",
                            wanted, *actual));
  return {};
}

}  // namespace tekura
