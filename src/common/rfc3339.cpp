/*
 * Shifts the moment by its offset, then splits it into calendar and clock fields by successive
 * subtraction.
 */
#include "common/rfc3339.hpp"

#include <fmt/format.h>

namespace tekura {

std::string format_rfc3339(const LocalTime& time) {
  using namespace std::chrono;
  auto local = time.utc + time.offset;
  // floor rounds towards the past, so the time since midnight is not negative even before 1970.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto since_midnight = local - day;
  auto h = duration_cast<hours>(since_midnight);
  auto m = duration_cast<minutes>(since_midnight - h);
  auto s = duration_cast<seconds>(since_midnight - h - m);
  auto ns = (since_midnight - h - m - s).count();

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h.count(), m.count(),
                                s.count());
  if (ns != 0) {
    // The shortest exact group wins: 120,000,000 ns prints .120 and 1,500,000 ns prints .001500.
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  auto off = time.offset.count();
  char sign = off < 0 ? '-' : '+';
  // With the sign taken off first, -12600 divides cleanly into -03:30.
  off = off < 0 ? -off : off;
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

}  // namespace tekura
