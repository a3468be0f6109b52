// Server-Sent Events decoding as the HTML standard defines it, fed with arbitrary pieces of a body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tekura {

struct SseEvent {
  std::string name;  // empty when the event carried no "event:" field
  std::string data;  // the data lines joined with "\n"

  bool operator==(const SseEvent&) const = default;
};

class SseDecoder {
 public:
  // Returns the events completed by this piece, in order. Pieces may split lines, line ends
  // (CR | LF) and UTF-8 sequences anywhere.
  std::vector<SseEvent> feed(std::string_view piece);

  const std::string& last_event_id() const { return last_event_id_; }

 private:
  void process_line(std::string_view raw_line, std::vector<SseEvent>& out);

  std::string line_;
  bool after_cr_ = false;     // a CR ended the last line; a following LF belongs to it
  bool at_start_ = true;      // still looking for a byte-order mark
  std::string data_;
  std::string event_type_;
  std::string last_event_id_;
};

}  // namespace tekura
