/*
 * Pins the texts that window events and timestamps turn into. Each event goes through
 * to_window_event, and its name and dumped JSON are compared character by character, so a renamed
 * key, a changed order or a null in place of an absent field fails the test. Timestamps start from
 * one fixed local time, which keeps the expected texts independent of the machine's clock and time
 * zone.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tekura {
namespace {

using namespace std::chrono;

LocalTime at(int ms, int offset_hours) {
  // 2025-01-02 13:45:10 local time.
  auto local = sys_days{year{2025} / 1 / 2} + hours{13} + minutes{45} + seconds{10} + milliseconds{ms};
  // The stored instant is UTC, so the offset is taken off the wall clock time: 13:45:10 at -5
  // hours is 18:45:10 UTC.
  return LocalTime{local - hours{offset_hours}, hours{offset_hours}};
}

TEST(Timestamps, UseTheLocalOffsetAndOnlyTheFractionDigitsNeeded) {
  struct Case {
    LocalTime time;
    const char* expected;
  };
  auto base = at(0, -5);
  // The fraction has three, six or nine digits, the shortest that loses nothing: 120 ms gives .120
  // and 1 µs gives .000001. The last case keeps 18:45:10 UTC and adds 330 minutes, which passes
  // midnight to 00:15:10 on January 3.
  for (const auto& [time, expected] : {
           Case{at(0, -5), "2025-01-02T13:45:10-05:00"},
           Case{at(120, -5), "2025-01-02T13:45:10.120-05:00"},
           Case{at(0, 0), "2025-01-02T13:45:10+00:00"},
           Case{at(0, 1), "2025-01-02T13:45:10+01:00"},
           Case{LocalTime{base.utc + microseconds{1}, base.offset}, "2025-01-02T13:45:10.000001-05:00"},
           Case{LocalTime{base.utc + nanoseconds{5}, base.offset}, "2025-01-02T13:45:10.000000005-05:00"},
           Case{LocalTime{base.utc, minutes{330}}, "2025-01-03T00:15:10+05:30"},
       }) {
    EXPECT_EQ(format_rfc3339(time), expected);
  }
}

TEST(WindowEvents, EachKindHasItsNameAndPayloadInKeyOrder) {
  UpdateInfo info{"1.3.0", "https://x/y.exe", "ab12", "Mejoras", true};
  struct Case {
    UiEvent event;
    const char* name;
    const char* payload;
  };
  // Empty texts are not treated alike: a log line without detail has no detail key, while a
  // printer without backup and a job without error carry null. The large printed count is the
  // highest 64-bit unsigned value, which a double cannot hold exactly, so it must stay an integer
  // all the way.
  for (const auto& [event, name, payload] : {
           Case{LogEvent{"Impreso ✓", at(0, -5), LogLevel::Success}, "log",
                R"({"ts":"2025-01-02T13:45:10-05:00","level":"Success","message":"Impreso ✓"})"},
           Case{AgentStatus::Polling, "status", R"("Polling")"},
           Case{AgentStatus::Reconnecting, "status", R"("Reconnecting")"},
           Case{LogEvent{"Error al imprimir", at(0, -5), LogLevel::Error, "Connection refused"}, "log",
                R"({"ts":"2025-01-02T13:45:10-05:00","level":"Error","message":"Error al imprimir","detail":"Connection refused"})"},
           Case{StatsEvent{18446744073709551615ull, 0, 1735843510000}, "stats",
                R"({"printed":18446744073709551615,"errors":0,"since_ms":1735843510000})"},
           Case{PrinterFact{"10.0.0.5:9100", "Cocina", PrinterHealth::set_aside, "Sin papel", Cause::unknown, "Cocina 2"},
                "printer",
                R"({"target":"10.0.0.5:9100","name":"Cocina","health":"set_aside","detail":"Sin papel","cause":"unknown","backup":"Cocina 2"})"},
           Case{PrinterFact{"Caja", "Caja", PrinterHealth::unreachable, "refused", Cause::refused, ""}, "printer",
                R"({"target":"Caja","name":"Caja","health":"unreachable","detail":"refused","cause":"refused","backup":null})"},
           Case{JobFact{"k1", "#12", true, JobOutcome::printed, "Caja", 5, "", Cause::unknown}, "job",
                R"({"id":"k1","order":"#12","drawer":true,"status":"printed","printer":"Caja","at_ms":5,"error":null,"cause":"unknown"})"},
           Case{JobFact{"k2", "#13", false, JobOutcome::waiting, "Cocina", 6, "Sin papel", Cause::unknown}, "job",
                R"({"id":"k2","order":"#13","drawer":false,"status":"waiting","printer":"Cocina","at_ms":6,"error":"Sin papel","cause":"unknown"})"},
           Case{ServiceFact{ServiceState::refused, 7, Cause::unauthorized, "login 401"}, "service",
                R"({"state":"refused","since_ms":7,"cause":"unauthorized","detail":"login 401"})"},
           Case{UpdateAvailableEvent{info}, "update_available",
                R"({"latest":"1.3.0","url":"https://x/y.exe","sha256":"ab12","notes":"Mejoras","mandatory":true})"},
           Case{UpdateProgressEvent{10, 200}, "update_progress", R"({"downloaded":10,"total":200})"},
           Case{UpdateErrorEvent{"Falló"}, "update_error", R"("Falló")"},
       }) {
    auto window = to_window_event(event);
    EXPECT_EQ(window.name, name);
    EXPECT_EQ(window.payload.dump(), payload);
  }
}

TEST(WindowEvents, DownloadProgressSendsANonFinitePercentAsNull) {
  // JSON has no NaN, so the value becomes null while its key stays. The second call shows that
  // percent is passed on as given, not worked out from the bytes: 5 of 10 would be 50, not 50.5.
  EXPECT_EQ(download_progress_payload(std::numeric_limits<double>::quiet_NaN(), 5, 0, "downloading").dump(),
            R"({"percent":null,"downloaded_bytes":5,"total_bytes":0,"status":"downloading"})");
  EXPECT_EQ(download_progress_payload(50.5, 5, 10, "completed").dump(),
            R"({"percent":50.5,"downloaded_bytes":5,"total_bytes":10,"status":"completed"})");
}

}  // namespace
}  // namespace tekura
