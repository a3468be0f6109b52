// The event stream decoder fed in pieces: a body split anywhere must give the same events as the
// body read whole, and every event must reach the job parser as valid UTF-8.
//
// Input layout: the first byte says how many piece lengths follow (0..15); those bytes are the
// lengths, used in turn until the body is used up (a zero length feeds an empty piece). The rest
// is the body.
#include <vector>

#include "api/sse_decoder.hpp"
#include "common/text.hpp"
#include "fuzz_check.hpp"

using namespace tekura;

namespace {

struct Decoded {
  std::vector<SseEvent> events;
  std::string last_id;
};

Decoded decode_whole(std::string_view body) {
  SseDecoder decoder;
  Decoded out{decoder.feed(body), {}};
  out.last_id = decoder.last_event_id();
  return out;
}

Decoded decode_in_pieces(std::string_view body, std::string_view lengths) {
  SseDecoder decoder;
  Decoded out;
  size_t next = 0;
  size_t empty_run = 0;
  while (!body.empty()) {
    size_t want = lengths.empty() ? 1 : static_cast<unsigned char>(lengths[next++ % lengths.size()]);
    // All-zero lengths would never consume the body; after one round of them, move on by a byte.
    if (want == 0 && ++empty_run > lengths.size()) want = 1;
    if (want > 0) empty_run = 0;
    auto piece = body.substr(0, want);
    body.remove_prefix(piece.size());
    for (auto& event : decoder.feed(piece)) out.events.push_back(std::move(event));
  }
  out.last_id = decoder.last_event_id();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::as_text(data, size);
  if (input.empty()) return 0;
  size_t count = static_cast<unsigned char>(input[0]) % 16;
  input.remove_prefix(1);
  auto lengths = input.substr(0, count);
  auto body = input.substr(lengths.size());

  auto whole = decode_whole(body);
  auto pieces = decode_in_pieces(body, lengths);
  fuzz::require(pieces.events == whole.events, "events do not depend on where the body is split");
  fuzz::require(pieces.last_id == whole.last_id, "the last event id does not depend on the split");
  for (const auto& event : whole.events) {
    fuzz::require(is_valid_utf8(event.name) && is_valid_utf8(event.data), "event text is valid UTF-8");
    fuzz::require(event.name.find_first_of("\r\n") == std::string::npos, "an event name is one line");
    fuzz::require(event.data.find('\r') == std::string::npos, "event data lines end in LF only");
  }
  fuzz::require(is_valid_utf8(whole.last_id), "the last event id is valid UTF-8");
  return 0;
}
