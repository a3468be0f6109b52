// SHA-256 and cryptographically random bytes from the system's own cryptography.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace tekura::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of bytes given in pieces (a file read a block at a time). A failure of the system's
// hashing is kept and reported once, by finish(), so a caller checks one place.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far. The object is spent: a second finish() fails.
  Result<Sha256Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline Result<Sha256Digest> sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

// Fills `out` from the system's cryptographically secure generator (for tokens and keys).
Result<void> fill_random(std::span<unsigned char> out);

}  // namespace tekura::platform
