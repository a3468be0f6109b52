// AES-256-GCM under a random per-user key kept in a 0600 file: the Linux stand-in for the Windows
// data protection service. Block layout: magic (8) | nonce (12) | ciphertext | tag (16).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/files.hpp"
#include "platform/data_protection.hpp"

namespace tekura::platform {
namespace {

constexpr std::string_view kMagic{"TKDP\x01\x00\x00\x00", 8};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder) : key_file_(std::move(key_folder) / "protection.key") {}

Result<std::string> DataProtection::load_key(bool create) const {
  if (auto existing = read_whole_file(key_file_); existing && existing->size() == kKeySize) return *existing;
  if (!create) return fail("no hay clave de protección");
  std::error_code ec;
  std::filesystem::create_directories(key_file_.parent_path(), ec);
  ::chmod(key_file_.parent_path().c_str(), 0700);
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) return fail("sin entropía para la clave");
  // O_EXCL so that two processes creating the key at once agree on one of them.
  int fd = ::open(key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      if (auto other = read_whole_file(key_file_); other && other->size() == kKeySize) return *other;
    }
    return fail("no se pudo crear la clave de protección", std::strerror(errno));
  }
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(key_file_.c_str());
    return fail("no se pudo escribir la clave de protección");
  }
  return key;
}

Result<std::string> DataProtection::protect(std::string_view plain) const {
  auto key = load_key(true);
  if (!key) return std::unexpected(key.error());
  std::string block(kMagic);
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1) return fail("sin entropía");
  block += nonce;

  CipherCtx c;
  std::string cipher(plain.size() + kTagSize, '\0');
  int len = 0, total = 0;
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(*key), bytes_of(nonce)) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(kMagic), kMagic.size()) == 1 &&
            EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len, bytes_of(plain),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher.data() + total) == 1;
  if (!ok) return fail("no se pudo proteger el dato");
  cipher.resize(static_cast<size_t>(total) + kTagSize);
  block += cipher;
  return block;
}

Unprotected DataProtection::unprotect(std::string_view bytes) const {
  if (!bytes.starts_with(kMagic)) return {UnprotectOutcome::NotProtected, std::string(bytes)};
  if (bytes.size() < kMagic.size() + kNonceSize + kTagSize) return {UnprotectOutcome::Failed, {}};
  auto key = load_key(false);
  if (!key) return {UnprotectOutcome::Failed, {}};
  auto nonce = bytes.substr(kMagic.size(), kNonceSize);
  auto body = bytes.substr(kMagic.size() + kNonceSize);
  auto cipher = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(body.size() - kTagSize));

  CipherCtx c;
  std::string plain(cipher.size(), '\0');
  int len = 0, total = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(*key), bytes_of(nonce)) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(kMagic), kMagic.size()) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes_of(cipher),
                              static_cast<int>(cipher.size())) == 1;
  total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
  if (!ok) return {UnprotectOutcome::Failed, {}};
  plain.resize(static_cast<size_t>(total + len));
  return {UnprotectOutcome::Unprotected, std::move(plain)};
}

}  // namespace tekura::platform
