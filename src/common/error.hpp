// Errors as values: the text a user sees, plus the lower-level cause it wraps.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tekura {

struct Error {
  std::string message;  // shown to the user (Spanish where the user sees it)
  std::string cause;    // the wrapped lower-level text, empty when there is none
  // The HTTP status that made the call fail (0: none). Callers decide on it, never on the text.
  int http_status = 0;

  Error() = default;
  explicit Error(std::string msg, std::string why = {}) : message(std::move(msg)), cause(std::move(why)) {}

  // The message followed by its cause, for diagnostics only.
  std::string full_text() const { return cause.empty() ? message : message + ": " + cause; }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, std::string cause = {}) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

// A failure answered by the server with `status`; its text is `message`.
inline std::unexpected<Error> fail_with_status(int status, std::string message) {
  Error error(std::move(message));
  error.http_status = status;
  return std::unexpected(std::move(error));
}

}  // namespace tekura
