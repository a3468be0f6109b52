// The settings file under kill -9: the real program is killed at random moments while the panel
// saves its settings; every time, the file must be the old settings or the new ones, whole.
#include <gtest/gtest.h>
#include <httplib.h>

#include <random>
#include <regex>
#include <thread>

#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "support/child_process.hpp"
#include "support/panel_client.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

std::string save_body(int n) {
  json printers = json::array();
  // A long list makes each write take a while, so kills land inside it too.
  for (int i = 0; i < 200; ++i)
    printers.push_back({{"id", std::to_string(i)}, {"name", "Impresora " + std::to_string(i)}, {"role", "cocina"},
                        {"printer_name", "127.0.0.1:9100"}});
  json args = {{"backend_url", "http://127.0.0.1:9/api"}, {"intervalo", 30}, {"email", "user" + std::to_string(n) + "@x"},
               {"printer_name", ""}, {"paper_width", "80mm"}, {"buzzer_enabled", false}, {"agent_roles", json::array()},
               {"printers", printers}, {"supabase_url", "http://127.0.0.1:9"}};
  return json{{"args", args}}.dump();
}

TEST(ConfigUnderKill, TheFileIsAlwaysTheOldOrTheNewSettingsWhole) {
  testing::TempFolder folder;
  auto program = folder.path() / "tekura-printer";
  std::filesystem::copy_file(TEKURA_PROGRAM_PATH, program);
  std::filesystem::create_directories(folder.path() / "home");
  auto config = folder.path() / "tekura_config.json";
  std::mt19937 random(12345);
  std::set<std::string> allowed{"", "user0@x"};  // before the first save: no file yet, then the defaults
  int kills = 0, saved_before_kill = 0;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  for (int n = 1; n <= 60 && std::chrono::steady_clock::now() < deadline; ++n) {
    auto child = testing::start_child(program.string(), {"--headless"},
                                      {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"XDG_RUNTIME_DIR", ""}});
    auto line = child.read_line(20s);
    ASSERT_TRUE(line);
    std::smatch m;
    const std::string url = testing::panel_url_of_line(line).value_or("");
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")));
    int port = std::stoi(m[1]);
    std::string token = m[2];
    std::string body = save_body(n);
    std::thread save([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(5s);
      // The backend address is a network setting: the administrator PIN opens it first.
      client.Post("/ipc/invoke/verify_admin_pin", {{"X-Tekura-Token", token}}, R"({"pin":"2468"})", "application/json");
      client.Post("/ipc/invoke/save_config", {{"X-Tekura-Token", token}}, body, "application/json");
    });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80'000)(random)));
    child.request(testing::StopRequest::Kill);
    child.wait(10s);
    save.join();
    ++kills;

    auto text = read_whole_file(config);
    if (!text && kills == 1) continue;  // killed before the program first wrote its settings
    ASSERT_TRUE(text) << "the settings file vanished after kill " << kills;
    ASSERT_FALSE(text->empty()) << "an empty settings file after kill " << kills;
    auto value = parse_json_strict(*text);
    ASSERT_TRUE(value && value->is_object()) << "not JSON after kill " << kills << ":\n" << *text;
    std::string email = value->value("email", std::string("?"));
    std::string fresh = "user" + std::to_string(n) + "@x";
    EXPECT_TRUE(allowed.contains(email) || email == fresh) << "kill " << kills << ": " << email;
    if (email == fresh) {
      ++saved_before_kill;
      EXPECT_EQ(value->at("printers").size(), 200u);
    }
    allowed = {email, fresh};
  }
  EXPECT_GE(kills, 50);
  std::printf("kills: %d, saves that landed before the kill: %d\n", kills, saved_before_kill);
}

}  // namespace
}  // namespace tekura
