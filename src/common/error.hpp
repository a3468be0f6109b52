// Errors as values: the text a user sees, plus the lower-level cause it wraps.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tekura {

// What lies behind a failure to reach a printer or the backend, as far as the system says: the
// panel and the log turn it into plain words, whatever language the system's own text is in.
enum class Cause : unsigned char {
  unknown,
  refused,         // nothing listens there, or it turned the connection away
  timed_out,       // it did not answer in time (or stopped reading)
  unreachable,     // the network does not reach it
  name_not_found,  // its name could not be resolved
  certificate,     // the secure connection could not be verified
  unauthorized,    // the backend turned the credentials down
};

struct Error {
  std::string message;  // shown to the user (Spanish where the user sees it)
  std::string cause;    // the wrapped lower-level text, empty when there is none
  // The HTTP status that made the call fail (0: none). Callers decide on it, never on the text.
  int http_status = 0;
  Cause kind = Cause::unknown;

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

// A failure of `inner`'s kind told with a message of its own.
inline std::unexpected<Error> fail_like(const Error& inner, std::string message) {
  Error error(std::move(message));
  error.kind = inner.kind;
  return std::unexpected(std::move(error));
}

inline std::unexpected<Error> fail_because(Cause kind, std::string message) {
  Error error(std::move(message));
  error.kind = kind;
  return std::unexpected(std::move(error));
}

// A failure answered by the server with `status`; its text is `message`.
inline std::unexpected<Error> fail_with_status(int status, std::string message) {
  Error error(std::move(message));
  error.http_status = status;
  if (status == 401 || status == 403) error.kind = Cause::unauthorized;
  return std::unexpected(std::move(error));
}

}  // namespace tekura
