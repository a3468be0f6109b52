// Moments as RFC 3339 text with the local offset, as the panel's log shows them.
#pragma once

#include <chrono>
#include <string>

namespace tekura {

// A moment with the UTC offset that was in force locally when it was taken.
struct LocalTime {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  std::chrono::seconds offset{0};
};

// RFC 3339 with a numeric offset (never "Z") and 0, 3, 6 or 9 fraction digits as the value needs.
std::string format_rfc3339(const LocalTime& time);

}  // namespace tekura
