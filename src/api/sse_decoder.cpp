#include "api/sse_decoder.hpp"

#include "common/text.hpp"

namespace tekura {

std::vector<SseEvent> SseDecoder::feed(std::string_view piece) {
  std::vector<SseEvent> out;
  if (at_start_) {
    // A leading U+FEFF is not part of the first line; wait until three bytes tell.
    line_.append(piece);
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (line_.size() < kBom.size() && kBom.starts_with(line_)) return out;
    at_start_ = false;
    std::string buffered = line_.starts_with(kBom) ? line_.substr(kBom.size()) : line_;
    line_.clear();
    return feed(buffered);
  }
  for (char c : piece) {
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = false;
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      process_line(line_, out);
      line_.clear();
      continue;
    }
    line_.push_back(c);
  }
  return out;
}

void SseDecoder::process_line(std::string_view raw_line, std::vector<SseEvent>& out) {
  std::string line = utf8_lossy(raw_line);
  if (line.empty()) {
    // Dispatch. An event without data lines is dropped, as the standard says.
    if (data_.empty()) {
      event_type_.clear();
      return;
    }
    if (data_.back() == '\n') data_.pop_back();
    out.push_back(SseEvent{std::move(event_type_), std::move(data_)});
    event_type_.clear();
    data_.clear();
    return;
  }
  if (line.front() == ':') return;  // comment
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string::npos) {
    field = std::string_view(line).substr(0, colon);
    value = std::string_view(line).substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    event_type_ = value;
  } else if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_ = value;
  }
  // "retry" and unknown fields are ignored: reconnection timing is the agent's own.
}

}  // namespace tekura
