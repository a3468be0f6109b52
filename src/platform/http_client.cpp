// The parts of the HTTP client that do not depend on the library behind it.
#include "platform/http_client.hpp"

#include <charconv>

#include "build_settings.hpp"
#include "common/text.hpp"
#include "platform/http_header_lines.hpp"

namespace tekura {
namespace http_lines {
namespace {

// Folds only A to Z, whatever the locale, so header names compare the same on every system; bytes
// outside ASCII must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The result is a view into the caller's text, so it must not outlive that text. A line of blanks
// comes back empty.
std::string_view strip_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  // This test comes before the search for a colon, because a status line's reason phrase may hold
  // one and would then pass for a header.
  if (line.starts_with("HTTP/")) return std::nullopt;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(strip_line(line.substr(0, colon))), std::string(strip_line(line.substr(colon + 1)))};
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<uint64_t> content_length(const Headers& headers) {
  auto length = find_header(headers, "Content-Length");
  if (!length) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  // from_chars takes no leading blank or plus sign, and for an unsigned type no minus sign. "12,
  // 12" stops at the comma and fails the end test; a number beyond 64 bits sets ec.
  if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return n;
}

}  // namespace http_lines

std::string ClientOptions::default_user_agent() { return "Tekura-Printer/" + std::string(build::app_version); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return http_lines::find_header(headers, name);
}

// The whole body is one long piece to a reader that keeps it all.
HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  // The handlers below fill this object by reference while stream() runs, and neither of them ever
  // stops the transfer.
  HttpResponse response;
  StreamHandlers collect;
  collect.on_head = [&](const ResponseHead& head) {
    response.status = head.status;
    response.headers = head.headers;
    return true;
  };
  collect.on_chunk = [&](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  auto status = stream(request, collect);
  // A transfer that breaks off yields only the error; the part of the body collected so far is
  // dropped.
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

namespace {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  int port = 0;        // the scheme's own when the address names none

  std::string text() const { return scheme + "://" + host + ":" + std::to_string(port); }
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute web address; nothing for anything else.
std::optional<Origin> origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = to_lower_ascii(url.substr(0, colon));
  if (o.scheme == "http") {
    o.port = 80;
  } else if (o.scheme == "https") {
    o.port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view authority = url.substr(colon + 3);
  // The authority must be cut off before the search for '@' below, since a path or query may hold
  // an '@' too. When no delimiter follows, find_first_of gives npos and substr keeps everything.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port_text;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:8080" gives host "[::1]" and port 8080. Anything but a colon after the bracket
  // makes the address unreadable.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port_text = authority.substr(close + 2);
    }
    authority = authority.substr(0, close + 1);
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    port_text = authority.substr(c + 1);
    authority = authority.substr(0, c);
  }
  if (authority.empty()) return std::nullopt;
  if (!port_text.empty()) {
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), o.port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || o.port <= 0 || o.port > 65535)
      return std::nullopt;
  }
  o.host = to_lower_ascii(authority);
  return o;
}

}  // namespace

bool carries_credentials(const HttpRequest& request) {
  // The body is tested for presence, not length: an empty string set as body still counts as
  // credentials.
  return request.body || http_lines::find_header(request.headers, "Authorization") ||
         http_lines::find_header(request.headers, "Cookie");
}

// Returns the reason in Spanish, or nothing when the redirect may be followed. The messages name
// only origins, so user information, paths and queries of readable addresses stay out of them.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to, bool credentials) {
  auto before = origin_of(from);
  auto after = origin_of(to);
  if (!after) return "redirección rechazada: el destino no es una dirección web";
  if (!before) return "redirección rechazada: la dirección de origen no es una dirección web";
  // This comes before the look at credentials: a step down from https is refused even for a
  // request that carries none.
  if (before->scheme == "https" && after->scheme == "http")
    return "redirección rechazada: de https a http (" + after->text() + ")";
  if (!credentials || *before == *after) return std::nullopt;
  bool upgrade = before->host == after->host && after->scheme == "https" &&
                 (after->port == before->port || (before->port == 80 && after->port == 443));
  if (upgrade) return std::nullopt;
  return "redirección rechazada: " + after->text() + " es otro servidor que " + before->text() +
         " y la petición lleva credenciales";
}

std::string status_text(int status) {
  struct Phrase {
    int code;
    std::string_view text;
  };
  static constexpr Phrase phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string code = std::to_string(status);
  // A plain scan of the table; a code it lacks, such as 299, falls through to the placeholder text
  // below.
  for (const auto& p : phrases)
    if (p.code == status) return code + " " + std::string(p.text);
  return code + " <unknown status code>";
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9", and "a/b" becomes "a%2Fb". A '%' is escaped
// as well, so text that is already encoded gets encoded a second time. Empty text stays empty.
std::string encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // "." and ".." are path steps of their own even when nothing else needs escaping.
  bool only_dots = text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte above 0x7F is negative, and shifting it would give an index
    // outside the hex table.
    auto b = static_cast<unsigned char>(c);
    bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '_' || b == '~' || (b == '.' && !only_dots);
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    }
  }
  return out;
}

}  // namespace tekura
