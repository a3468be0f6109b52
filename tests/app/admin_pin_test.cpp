/*
 * Checks the administrator PIN, from the plain comparison up to the commands that depend on it.
 * The limiter tests feed one try after another into a single state with made-up times, so long
 * waits are checked without sleeping. The command tests work on real files with short real sleeps:
 * verifying the right PIN opens the network settings for a limited time, and outside it a save
 * that changes them is refused. Wrong tries can block verifying for a while, which also keeps
 * those settings shut. The last test ties the refusal text to the page's source.
 */
#include "app/admin_pin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/credentials.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

TEST(AdminPin, WithoutABuildPinEveryTryIsRefusedWithTheReason) {
  // "Wrong PIN" would send the user guessing at a PIN that does not exist.
  for (const char* typed : {"", "0000", "2468"}) {
    // The second argument is the PIN to compare with. When there is none, an empty try must not
    // match it, which the first row would reveal.
    auto answer = check_admin_pin(typed, "");
    ASSERT_FALSE(answer.has_value()) << typed;
    EXPECT_EQ(answer.error(), "Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)") << typed;
  }
}

TEST(AdminPin, ComparesTheWholeTextExactly) {
  struct Case {
    std::string typed;
    bool match;
  };
  // Nothing is trimmed from the typed text, so one leading blank is enough to fail.
  for (const auto& [typed, match] : std::vector<Case>{
           {"2468", true},
           {"1357", false},
           {"246", false},    // prefix
           {"24680", false},  // longer
           {"", false},
           {" 2468", false},
       }) {
    auto answer = check_admin_pin(typed, "2468");
    // A wrong PIN is still an answer, holding false. The error side of this function is for having
    // no PIN to compare with.
    ASSERT_TRUE(answer.has_value()) << typed;
    EXPECT_EQ(*answer, json(match)) << typed;
  }
  EXPECT_EQ(*check_admin_pin("Clave", "clave"), json(false));  // letter case counts
  EXPECT_EQ(*check_admin_pin("Clave", "Clave"), json(true));
}

using namespace std::chrono_literals;

TEST(AdminPinTries, WrongTriesAreLimitedWithAGrowingWait) {
  // Three wrong tries within 10 s start a wait of 60 s. The small round figures let each case
  // below be worked out by hand.
  AdminPinLimits limits;
  limits.tries_per_window = 3;
  limits.window = 10s;
  limits.first_wait = 60s;
  limits.longest_wait = 200s;
  limits.forget_after = 1000s;
  using enum PinVerdict;
  // at counts from the start of the case, not from the step before. matches says whether the typed
  // PIN was right, and wait is the time still to go, zero when no wait applies.
  struct Step {
    std::chrono::milliseconds at;
    bool matches;
    PinVerdict verdict;
    std::chrono::milliseconds wait = 0ms;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the second case the third wrong try, at 2 s, brings a wait of 60 s that ends at 62 s: at 30
  // s there are 32 s left, and at 62 s exactly the PIN is checked again. Tries 6 s apart never put
  // three inside 10 s. Waits run 60, 120 and then 200, since 240 would pass the longest. In the
  // last case 1060 s is exactly 1000 s after the last wrong try, enough to begin at 60 s again.
  for (const auto& [what, steps] : std::vector<Case>{
           {"fewer wrong tries than allowed are only wrong", {{0ms, false, Wrong}, {1s, false, Wrong}, {2s, true, Right}}},
           {"one too many in the window waits, and even the right PIN waits it out",
            {{0ms, false, Wrong},
             {1s, false, Wrong},
             {2s, false, WrongWait, 60s},
             {30s, true, Blocked, 32s},
             {62s - 1ms, true, Blocked, 1ms},
             {62s, true, Right}}},
           {"wrong tries spread wider than the window never wait",
            {{0ms, false, Wrong}, {6s, false, Wrong}, {12s, false, Wrong}, {18s, false, Wrong}, {24s, false, Wrong}}},
           {"tries within a wait are not checked and not counted",
            {{0ms, false, Wrong},
             {0ms, false, Wrong},
             {0ms, false, WrongWait, 60s},
             {10s, false, Blocked, 50s},
             {20s, false, Blocked, 40s},
             {60s, false, Wrong},
             {61s, false, Wrong}}},
           {"each further wait doubles, up to the longest",
            {{0ms, false, Wrong}, {0ms, false, Wrong}, {0ms, false, WrongWait, 60s},
             {60s, false, Wrong}, {60s, false, Wrong}, {60s, false, WrongWait, 120s},
             {180s, false, Wrong}, {180s, false, Wrong}, {180s, false, WrongWait, 200s},
             {380s, false, Wrong}, {380s, false, Wrong}, {380s, false, WrongWait, 200s}}},
           {"a right PIN starts the waits afresh",
            {{0ms, false, Wrong}, {0ms, false, Wrong}, {0ms, false, WrongWait, 60s},
             {60s, true, Right},
             {61s, false, Wrong}, {61s, false, Wrong}, {61s, false, WrongWait, 60s}}},
           {"a long quiet forgets the waits",
            {{0ms, false, Wrong}, {0ms, false, Wrong}, {0ms, false, WrongWait, 60s},
             {60s, false, Wrong}, {60s, false, Wrong}, {60s, false, WrongWait, 120s},
             {1060s, false, Wrong}, {1060s, false, Wrong}, {1060s, false, WrongWait, 60s}}},
       }) {
    SCOPED_TRACE(what);
    // Fresh for each case but shared by its steps, because the count of wrong tries and the length
    // of the next wait carry over from one try to the next.
    PinTries tries;
    PinClock::time_point start{std::chrono::hours(1)};
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      // The time is handed in rather than read from a clock, so a case that spans 1060 s runs at
      // once.
      PinAnswer answer = judge_pin_try(tries, step.matches, start + step.at, limits);
      EXPECT_EQ(answer, (PinAnswer{step.verdict, step.wait})) << "step " << i;
    }
  }
}

TEST(AdminPinTries, WaitsReadAsTheUserWouldSayThem) {
  // Times are rounded up, so the text does not promise a shorter wait than the real one: 1001 ms
  // reads as 2 seconds. From 60 s on they are told in whole minutes, which makes 61 s read as 2
  // minutes.
  struct Case {
    std::chrono::milliseconds wait;
    const char* text;
  };
  for (const auto& [wait, text] : std::vector<Case>{{1ms, "1 segundo"},
                                                    {1s, "1 segundo"},
                                                    {1001ms, "2 segundos"},
                                                    {59s, "59 segundos"},
                                                    {60s, "1 minuto"},
                                                    {61s, "2 minutos"},
                                                    {5min, "5 minutos"},
                                                    {30min, "30 minutos"}})
    EXPECT_EQ(wait_text(wait), text) << wait.count();
}

// The commands as any holder of the panel token reaches them, on real settings in a temporary folder.
class AdminPinCommands : public ::testing::Test {
 protected:
  // folder is declared above context, so its path exists when the storage is built from it. The
  // PIN is not set here; each test puts one in through use_limits.
  AdminPinCommands()
      : context{std::make_shared<SharedState>(), std::make_shared<Channels>(),
                Storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()}, {}, {}} {}

  // Puts in a new AdminPin, so a test starts with no wrong tries counted and nothing unlocked.
  void use_limits(const AdminPinLimits& limits, std::string pin = "2468") {
    context.admin_pin = std::make_shared<AdminPin>(std::move(pin), limits);
  }
  CommandResult run(std::string_view name, const json& args) { return run_command(*find_command(name), context, args); }
  CommandResult verify(const std::string& pin) { return run("verify_admin_pin", {{"pin", pin}}); }
  // The settings as the page sends them back, with `change` on top.
  CommandResult save(const json& change) {
    // Loaded anew for each save, so what earlier saves changed is sent back as it now stands
    // instead of being undone.
    json view = *run("load_config", json::object());
    json args = json::object();
    // The password is not among these keys, so it is sent only when a test adds it.
    for (const char* key : {"backend_url", "intervalo", "email", "printer_name", "paper_width", "buzzer_enabled",
                            "agent_roles", "printers", "supabase_url"})
      args[key] = view[key];
    // save({}) passes a null value and not an empty object, and update would throw on it.
    if (change.is_object()) args.update(change);
    return run("save_config", {{"args", args}});
  }
  // Gives the raw text of the file, so a comparison also catches changes that load_config might
  // not show.
  std::string settings_file() {
    std::ifstream in(config_path(context.storage));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TempFolder folder;
  CommandContext context;
};

TEST_F(AdminPinCommands, NetworkSettingsChangeOnlyWhileARightPinKeepsThemOpen) {
  AdminPinLimits limits;
  // Short enough to wait out in a test. The refusal below speaks of 1 second because the time is
  // rounded up.
  limits.unlock_for = 400ms;
  use_limits(limits);
  ASSERT_TRUE(save({}));  // writes the first-start settings
  const std::string refusal =
      "Los ajustes de red están protegidos con el PIN de administrador: vuelva a introducir el PIN en «Ajustes de "
      "Red» y aplique de nuevo (cada desbloqueo dura 1 segundo)";

  struct Case {
    const char* what;
    json change;
  };
  const std::vector<Case> guarded{
      {"backend address", {{"backend_url", "http://127.0.0.1:7/api"}}},
      {"hosted-database address", {{"supabase_url", "http://127.0.0.1:7"}}},
      {"polling interval", {{"intervalo", 45}}},
  };
  for (const auto& [what, change] : guarded) {
    std::string before = settings_file();
    // With a password too: a refused save stores nothing of it.
    json with_password = change;
    with_password["password"] = "nueva";
    auto refused = save(with_password);
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(refused.error(), refusal) << what;
    EXPECT_EQ(settings_file(), before) << what;
    EXPECT_FALSE(read_password(context.storage)) << what;
  }
  // A wrong PIN opens nothing.
  EXPECT_EQ(*verify("1357"), json(false));
  EXPECT_FALSE(save(guarded[0].change));

  // Everything else is saved without the PIN, as are the network settings sent back unchanged
  // (every save of the page sends them) or in the form a save would store anyway.
  for (const json& change : {json{{"email", "caja@tienda.test"}}, json{{"password", "secreta"}},
                             json{{"printers", json::array({{{"id", "1"}, {"name", "Caja"}, {"role", "caja"},
                                                             {"printer_name", "127.0.0.1:9100"}}})}}}) {
    EXPECT_TRUE(save(change)) << change.dump();
  }
  std::string padded(1, ' ');
  padded += run("load_config", json::object())->at("backend_url").get<std::string>();
  padded += ' ';
  EXPECT_TRUE(save({{"backend_url", padded}}));

  EXPECT_EQ(*verify("2468"), json(true));
  // Three saves pass on one PIN entry, so a save does not use up the unlock. All of them have to
  // finish within the 400 ms, or the later ones would be refused.
  for (const auto& [what, change] : guarded) EXPECT_TRUE(save(change)) << what;
  json view = *run("load_config", json::object());
  EXPECT_EQ(view["backend_url"], "http://127.0.0.1:7/api");
  EXPECT_EQ(view["supabase_url"], "http://127.0.0.1:7");
  EXPECT_EQ(view["intervalo"], 45);

  // The unlock runs out on its own.
  std::this_thread::sleep_for(limits.unlock_for + 100ms);
  // Port 8 and not 7: the address has to differ from the stored one, or the save would pass as
  // unchanged even when locked.
  auto late = save({{"backend_url", "http://127.0.0.1:8/api"}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), refusal);
  EXPECT_EQ(run("load_config", json::object())->at("backend_url"), "http://127.0.0.1:7/api");
}

TEST_F(AdminPinCommands, TriesAreLimitedAndAnsweredWithHowLongToWait) {
  AdminPinLimits limits;
  limits.tries_per_window = 5;
  // Read back below as 2 seconds, since 1500 ms is rounded up. The wait must outlast the calls
  // that are meant to fall inside it.
  limits.first_wait = 1500ms;
  use_limits(limits);
  // Four wrong tries stay below the limit of five. The fifth is still judged, but it also starts
  // the wait and so comes back as an error instead of false.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*verify("0000"), json(false)) << i;
  auto fifth = verify("0001");
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "PIN Incorrecto. Demasiados intentos: espere 2 segundos antes de volver a intentarlo");
  // Meanwhile not even the right PIN is checked, and the network settings stay shut.
  auto waiting = verify("2468");
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().starts_with("Demasiados intentos con el PIN de administrador: espere ")) << waiting.error();
  // The seconds left depend on how fast the test runs, so only the text around the number is
  // compared. The singular ending covers a remainder of one second or less.
  EXPECT_TRUE(waiting.error().ends_with(" segundos antes de volver a intentarlo") ||
              waiting.error().ends_with(" segundo antes de volver a intentarlo"))
      << waiting.error();
  EXPECT_FALSE(save({{"backend_url", "http://127.0.0.1:7/api"}}));

  // The extra 100 ms keep the next try from landing just before the wait ends, where even the
  // right PIN is turned away.
  std::this_thread::sleep_for(limits.first_wait + 100ms);
  EXPECT_EQ(*verify("2468"), json(true));
  EXPECT_TRUE(save({{"backend_url", "http://127.0.0.1:7/api"}}));
}

TEST_F(AdminPinCommands, WithoutABuildPinTheNetworkSettingsCannotChange) {
  use_limits({}, "");
  // A save that changes nothing passes even without a PIN to enter, and so does the new email at
  // the end.
  ASSERT_TRUE(save({}));
  auto refused = save({{"backend_url", "http://127.0.0.1:7/api"}});
  ASSERT_FALSE(refused);
  // The text is the one a PIN try gets in such an installation. Asking the user to enter the PIN,
  // as the other refusal does, would lead nowhere here.
  EXPECT_EQ(refused.error(), "Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)");
  EXPECT_TRUE(save({{"email", "caja@tienda.test"}}));
}

TEST(AdminPinTexts, ThePageKnowsTheRefusalOfALockedSave) {
  // The page locks its network card again when a save is refused for want of the PIN; it can only
  // tell by the text.
  std::ifstream in(std::string(TEKURA_SOURCE_DIR) + "/ui/src/lib/adminPin.ts");
  // A file that cannot be opened leaves this text empty, so the search below finds nothing and the
  // test fails instead of passing unnoticed.
  std::stringstream text;
  text << in.rdbuf();
  // The double quotes are part of the search: the page must hold the exact text as a whole string
  // literal. Rewording it on one side alone, or changing the quote style there, breaks this test.
  EXPECT_NE(text.str().find("\"" + std::string(kNetworkSettingsLocked) + "\""), std::string::npos);
}

}  // namespace
}  // namespace tekura
