/*
 * Limits guesses at the administrator PIN and refuses saves that change the protected network
 * settings unless the right PIN was entered shortly before. AdminPin::verify compares the text,
 * lets judge_pin_try update the remembered tries, and on a match opens a timed unlock; allow_save
 * later consults that unlock. One mutex guards both the tries and the unlock, while the PIN and
 * the limits stay fixed after construction.
 */
#include "app/admin_pin.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "common/text.hpp"

namespace tekura {
// A live wait returns before anything changes, so tries made during it neither lengthen it nor
// count. With the default limits the fifth wrong try within a minute brings a wait of 1 minute,
// and further rounds bring 2, 4, 8, 16 and then 30, since 32 exceeds the cap.
PinAnswer judge_pin_try(PinTries& tries, bool matches, PinClock::time_point now, const AdminPinLimits& limits) {
  if (now < tries.blocked_until) return {PinVerdict::Blocked, std::chrono::ceil<std::chrono::milliseconds>(tries.blocked_until - now)};
  // Must come before last_wrong is overwritten below, or the quiet time would measure zero.
  if (tries.waits_imposed > 0 && now - tries.last_wrong >= limits.forget_after) tries.waits_imposed = 0;
  std::erase_if(tries.recent_wrong, [&](PinClock::time_point t) { return now - t >= limits.window; });
  if (matches) {
    tries = PinTries{};
    return {PinVerdict::Right};
  }
  tries.recent_wrong.push_back(now);
  tries.last_wrong = now;
  if (tries.recent_wrong.size() < limits.tries_per_window) return {PinVerdict::Wrong};

  // Doubling from the first wait; the shift stays small so it never overflows.
  auto wait = limits.first_wait * (int64_t{1} << std::min(tries.waits_imposed, 20));
  wait = std::min<std::chrono::milliseconds>(wait, limits.longest_wait);
  ++tries.waits_imposed;
  // These tries have earned their wait, so a full new set is allowed once it ends.
  tries.recent_wrong.clear();
  tries.blocked_until = now + wait;
  return {PinVerdict::WrongWait, wait};
}

std::string wait_text(std::chrono::milliseconds wait) {
  // At least 1, so a zero wait still reads as a second; 61 seconds become "2 minutos".
  auto seconds = std::max<int64_t>(std::chrono::ceil<std::chrono::seconds>(wait).count(), 1);
  if (seconds < 60) return fmt::format("{} {}", seconds, seconds == 1 ? "segundo" : "segundos");
  auto minutes = (seconds + 59) / 60;
  return fmt::format("{} {}", minutes, minutes == 1 ? "minuto" : "minutos");
}

bool network_settings_differ(const Config& a, const Config& b) {
  // As a save would store them, so a file edited by hand (spaces, a short interval) does not count
  // as a change every time the page saves what it loaded.
  auto interval = [](uint64_t seconds) { return std::max<uint64_t>(seconds, 5); };
  return trim(a.backend_url) != trim(b.backend_url) || trim(a.supabase_url) != trim(b.supabase_url) ||
         interval(a.intervalo) != interval(b.intervalo);
}

std::shared_ptr<AdminPin> make_admin_pin() noexcept { return std::make_shared<AdminPin>(std::string(build::admin_pin)); }

AdminPin::AdminPin(std::string pin, AdminPinLimits limits) : pin_(std::move(pin)), limits_(limits) {}

CommandResult AdminPin::verify(std::string_view typed) {
  // Without a PIN the error leaves here, before the limiter, and uses up no try.
  auto checked = check_admin_pin(typed, pin_);
  if (!checked) return checked;
  bool matches = checked->get<bool>();
  std::lock_guard lock(mutex_);
  // Read under the lock so that concurrent tries enter recent_wrong in time order.
  auto now = PinClock::now();
  PinAnswer answer = judge_pin_try(tries_, matches, now, limits_);
  switch (answer.verdict) {
    case PinVerdict::Right:
      unlocked_until_ = now + limits_.unlock_for;
      return json(true);
    case PinVerdict::Wrong:
      return json(false);
    case PinVerdict::WrongWait:
      return std::unexpected(fmt::format("PIN Incorrecto. Demasiados intentos: espere {} antes de volver a intentarlo",
                                         wait_text(answer.wait)));
    case PinVerdict::Blocked:
      break;
  }
  return std::unexpected(fmt::format(
      "Demasiados intentos con el PIN de administrador: espere {} antes de volver a intentarlo", wait_text(answer.wait)));
}

std::expected<void, std::string> AdminPin::allow_save(const Config& before, const Config& after) {
  if (!network_settings_differ(before, after)) return {};
  // check_admin_pin always fails for an empty PIN, so error() is valid here.
  if (pin_.empty()) return std::unexpected(check_admin_pin("", pin_).error());
  std::lock_guard lock(mutex_);
  if (PinClock::now() < unlocked_until_) return {};
  return std::unexpected(fmt::format(
      "{}: vuelva a introducir el PIN en «Ajustes de Red» y aplique de nuevo (cada desbloqueo dura {})",
      kNetworkSettingsLocked, wait_text(limits_.unlock_for)));
}

}  // namespace tekura
