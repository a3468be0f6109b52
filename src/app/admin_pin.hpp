// The administrator PIN as the program enforces it: tries are limited, a right PIN opens the network
// settings for a short while, and a save that changes them without that is refused. The page's
// lock is only a convenience; anyone holding the panel token could otherwise skip it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "config/config.hpp"

namespace tekura {

// Every timing of the PIN in one place. Tests shorten them; the defaults are for the program.
struct AdminPinLimits {
  // Wrong tries allowed within `window` before the PIN stops being checked for a while. A user who
  // mistypes gets a few more goes; someone trying every PIN gets a handful an hour.
  size_t tries_per_window = 5;
  std::chrono::milliseconds window{std::chrono::minutes(1)};
  // The first wait after too many wrong tries; each further one doubles it up to `longest_wait`.
  std::chrono::milliseconds first_wait{std::chrono::minutes(1)};
  std::chrono::milliseconds longest_wait{std::chrono::minutes(30)};
  // A day without a wrong try starts the waits from `first_wait` again.
  std::chrono::milliseconds forget_after{std::chrono::hours(24)};
  // How long a right PIN keeps the network settings open to a save.
  std::chrono::milliseconds unlock_for{std::chrono::minutes(5)};
};

using PinClock = std::chrono::steady_clock;

// What the limiter remembers between tries.
struct PinTries {
  std::vector<PinClock::time_point> recent_wrong;  // within the window, oldest first
  PinClock::time_point last_wrong{};
  int waits_imposed = 0;  // since the last right PIN (or a long quiet)
  PinClock::time_point blocked_until{};
};

enum class PinVerdict {
  Right,
  Wrong,      // wrong, and the next try may come at once
  WrongWait,  // wrong, and it was one too many: `wait` before the next
  Blocked,    // not checked: still within a wait, `wait` left
};

struct PinAnswer {
  PinVerdict verdict;
  std::chrono::milliseconds wait{0};

  bool operator==(const PinAnswer&) const = default;
};

// The pure rule: the answer to one try at `now` whose text does (`matches`) or does not match the
// PIN, and the state after it. A try within a wait is not checked, so even the right PIN waits.
PinAnswer judge_pin_try(PinTries& tries, bool matches, PinClock::time_point now, const AdminPinLimits& limits);

// "45 segundos", "1 minuto", "3 minutos": a wait as the user reads it, in whole units rounded up.
std::string wait_text(std::chrono::milliseconds wait);

// The start of the refusal of a save that changes the network settings without a live unlock; the
// page recognises it by this text and locks its card again.
inline constexpr std::string_view kNetworkSettingsLocked = "Los ajustes de red están protegidos con el PIN de administrador";

// The PIN of the installation with its limiter and its unlock, shared by every panel of the process.
class AdminPin {
 public:
  explicit AdminPin(std::string pin, AdminPinLimits limits = {});

  // verify_admin_pin: true or false, or an error text (no PIN in this build, too many tries).
  CommandResult verify(std::string_view typed);
  // save_config: nothing when `after` keeps the network settings of `before` or an unlock is live;
  // otherwise the text that says what to do.
  std::expected<void, std::string> allow_save(const Config& before, const Config& after);

 private:
  std::string pin_;
  AdminPinLimits limits_;
  std::mutex mutex_;
  PinTries tries_;
  PinClock::time_point unlocked_until_{};
};

// True when the settings that only an administrator may change differ between the two: the backend
// address (where the stored password is sent), the hosted-database address and the polling interval,
// as the page's network card holds them.
bool network_settings_differ(const Config& a, const Config& b);

}  // namespace tekura
