// The parts of the HTTP client that do not depend on the library behind it.
#include "platform/http_client.hpp"

#include <charconv>

#include "build_settings.hpp"
#include "platform/http_header_lines.hpp"

namespace tekura {
namespace http_lines {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view strip_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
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
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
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
  for (const auto& p : phrases)
    if (p.code == status) return code + " " + std::string(p.text);
  return code + " <unknown status code>";
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // "." and ".." are path steps of their own even when nothing else needs escaping.
  bool only_dots = text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
