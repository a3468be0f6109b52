// AES-256-GCM under a random per-user key kept in a 0600 file: the Linux stand-in for the Windows
// data protection service. Block layout: magic (8) | nonce (12) | ciphertext | tag (16).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/files.hpp"
#include "platform/durable_file.hpp"
#include "platform/data_protection.hpp"

namespace tekura::platform {
namespace {

// The length is given because the magic contains zero bytes: built from the bare literal, the view
// would end at the first of them. Blocks already stored begin with these bytes, so a change here
// makes unprotect() take them for plain text.
constexpr std::string_view kMagic{"TKDP\x01\x00\x00\x00", 8};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Frees the context on every return path. The allocation may fail and leave null, which protect()
// and unprotect() test before use and EVP_CIPHER_CTX_free accepts.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Only the path is put together here; the disk is first touched by load_key().
DataProtection::DataProtection(std::filesystem::path key_folder, std::function<bool()> key_in_use)
    : key_file_(std::move(key_folder) / "protection.key"), key_in_use_(std::move(key_in_use)) {}

bool DataProtection::is_protected(std::string_view bytes) { return bytes.starts_with(kMagic); }

// The key is written whole to a file of its own, then linked into place: the key file is either
// absent or complete (a kill mid-way leaves only a stray temporary), and link() never replaces a
// key that another copy of the program put there first.
Result<std::string> DataProtection::load_key(bool create) const {
  std::error_code ec;
  auto existing = read_whole_file(key_file_);
  if (existing && existing->size() == kKeySize) return *existing;
  // unprotect() stops here: a newly made key could not open a block sealed under an earlier one.
  if (!create) return fail("no hay clave de protección");
  if (std::filesystem::exists(key_file_, ec)) {
    // Left by an older version killed while writing it, or damaged since. Replacing it is only safe
    // when nothing protected under it is still around.
    if (key_in_use_ && key_in_use_())
      return fail(fmt::format("la clave de protección {} está dañada y otros datos guardados dependen de ella; "
                              "bórrela y vuelva a guardar la contraseña y la clave",
                              key_file_.string()));
    // The damaged file has to go, or link() below would fail with EEXIST and the read-back would
    // find the wrong size again.
    std::filesystem::remove(key_file_, ec);
  }
  auto folder = key_file_.parent_path();
  // New folders get a mode that depends on the umask, and an existing one keeps its own, so the
  // chmod follows in both cases.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) return fail("sin entropía para la clave");

  unsigned char tag[8];
  if (RAND_bytes(tag, sizeof tag) != 1) return fail("sin entropía para la clave");
  auto temp = key_file_;
  temp += fmt::format(".tmp-{}-{:02x}", ::getpid(), fmt::join(tag, ""));
  // O_EXCL fails on a name already taken, a link included, so the key goes only into a file made
  // by this call.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("no se pudo crear la clave de protección", std::strerror(errno));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  // The call stands before "&& ok" so that fsync and close still run after a failed or short
  // write, and the descriptor is not leaked.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  int linked = ok ? ::link(temp.c_str(), key_file_.c_str()) : -1;
  // Saved at once, because the unlink below may overwrite errno.
  int link_error = errno;
  ::unlink(temp.c_str());
  if (!ok) return fail("no se pudo escribir la clave de protección");
  // EEXIST is no failure: another copy linked its key first, and that key is read back below in
  // place of this one.
  if (linked != 0 && link_error != EEXIST) return fail("no se pudo guardar la clave de protección", std::strerror(link_error));
  sync_folder(folder);
  // Whoever linked first wins; every copy goes on with the key that is on disk.
  auto stored = read_whole_file(key_file_);
  if (!stored || stored->size() != kKeySize) return fail("la clave de protección no se pudo leer tras crearla");
  return *stored;
}

Result<std::string> DataProtection::protect(std::string_view plain) const {
  auto key = load_key(true);
  if (!key) return std::unexpected(key.error());
  std::string block(kMagic);
  std::string nonce(kNonceSize, '\0');
  // Each block needs a fresh nonce: under GCM, using one twice with the same key gives away how
  // the two texts relate and undermines the tag.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1) return fail("sin entropía");
  block += nonce;

  CipherCtx c;
  std::string cipher(plain.size() + kTagSize, '\0');
  int len = 0, total = 0;
  // The order matters: cipher, nonce length, then key and nonce. The update without an output
  // buffer feeds the magic in as associated data, so the tag covers it although it stays readable.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(*key), bytes_of(nonce)) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(kMagic), kMagic.size()) == 1 &&
            EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len, bytes_of(plain),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
  total += len;
  // The tag exists only after the final step. It goes right behind the ciphertext, in the extra 16
  // bytes reserved above; ten plain bytes make a block of 8 + 12 + 10 + 16 = 46.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher.data() + total) == 1;
  if (!ok) return fail("no se pudo proteger el dato");
  cipher.resize(static_cast<size_t>(total) + kTagSize);
  block += cipher;
  return block;
}

Unprotected DataProtection::unprotect(std::string_view bytes) const {
  if (!is_protected(bytes)) return {UnprotectOutcome::NotProtected, std::string(bytes)};
  // The shortest block, that of an empty text, has 36 bytes. With fewer, the subtraction of the
  // tag size below could wrap around.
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
  // The expected tag must be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so a failure returns an empty string and none of them.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
  if (!ok) return {UnprotectOutcome::Failed, {}};
  plain.resize(static_cast<size_t>(total + len));
  return {UnprotectOutcome::Unprotected, std::move(plain)};
}

}  // namespace tekura::platform
