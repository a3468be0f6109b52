/*
 * Feeds event-stream text to SseDecoder and compares the decoded name and data pairs with a table.
 * Every table body is decoded in a single feed and again one byte per feed, so what the decoder
 * must remember between feeds is tested too. A separate case checks which event id is kept.
 */
#include "api/sse_decoder.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

std::vector<SseEvent> decode_whole(std::string_view body) { return SseDecoder().feed(body); }

// Feeding byte by byte must give the same events as feeding the whole body.
std::vector<SseEvent> decode_bytewise(std::string_view body) {
  // One decoder has to live through the whole loop, since line ends, CRLF pairs and multi-byte
  // characters are split across feeds here.
  SseDecoder decoder;
  std::vector<SseEvent> all;
  for (char c : body) {
    auto some = decoder.feed(std::string_view(&c, 1));
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

TEST(SseDecoder, FollowsTheStandardsFieldAndLineRules) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<SseEvent> events;
  };
  // The byte-order mark stands in its own literal because a hex escape would swallow the "da" of
  // "data". F5 can't begin a UTF-8 sequence, so F5 80 80 gives three replacements, while the
  // cut-off E2 82 gives one.
  for (const auto& [name, body, events] : std::vector<Case>{
           {"named event", "event: print_job\ndata: {\"id\":\"1\"}\n\n", {{"print_job", "{\"id\":\"1\"}"}}},
           {"no space after colon", "event:heartbeat\ndata:x\n\n", {{"heartbeat", "x"}}},
           {"only one leading space removed", "data:  two\n\n", {{"", " two"}}},
           {"several data lines joined with LF", "data: a\ndata: b\ndata\n\n", {{"", "a\nb\n"}}},
           {"CRLF and CR line ends", "event: x\r\ndata: 1\r\n\r\nevent: y\rdata: 2\r\r", {{"x", "1"}, {"y", "2"}}},
           {"comments and unknown fields ignored", ": keep-alive\nfoo: bar\nretry: 10\nid: 7\ndata: z\n\n", {{"", "z"}}},
           {"event without data is not dispatched", "event: heartbeat\n\ndata: next\n\n", {{"", "next"}}},
           {"leading byte-order mark", "\xEF\xBB\xBF" "data: bom\n\n", {{"", "bom"}}},
           {"final event without blank line is discarded", "data: done\n\ndata: cut", {{"", "done"}}},
           {"field without colon", "data\n\n", {{"", ""}}},
           {"name resets after each event", "event: a\ndata: 1\n\ndata: 2\n\n", {{"a", "1"}, {"", "2"}}},
           {"invalid UTF-8 is replaced", "data: \xff\n\n", {{"", "\uFFFD"}}},
           {"one replacement per maximal subpart", "data: \xF5\x80\x80|\xE2\x82\n\n", {{"", "\uFFFD\uFFFD\uFFFD|\uFFFD"}}},
       }) {
    EXPECT_EQ(decode_whole(body), events) << name;
    EXPECT_EQ(decode_bytewise(body), events) << name << " (byte by byte)";
  }
}

TEST(SseDecoder, KeepsTheLastEventIdWithoutNul) {
  SseDecoder decoder;
  using namespace std::literals;
  // The sv suffix keeps the literal's full length, so the NUL doesn't end the body early. The
  // second id contains that NUL and is ignored, leaving 41.
  decoder.feed("id: 41\ndata: a\n\nid: x\0y\ndata: b\n\n"sv);
  EXPECT_EQ(decoder.last_event_id(), "41");
}

}  // namespace
}  // namespace tekura
