// The package as a user gets it: unpacked from the .deb into a throw-away root and started headless
// on a fixed port against the fake backend and a virtual printer. Once where it was unpacked (a copy
// outside the package's place, keeping its settings beside itself) and once seen at /usr through a
// private mount (the installed copy: settings in ~/.config, self-update left to the package manager).
//
// The .deb comes from TEKURA_DEB_DIR (the folder holding exactly one), which the test fixture or
// scripts/test.sh sets.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "support/child_process.hpp"
#include "support/fake_backend.hpp"
#include "support/panel_client.hpp"
#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path the_deb() {
  const char* dir = std::getenv("TEKURA_DEB_DIR");
  if (!dir || !*dir) throw std::runtime_error("TEKURA_DEB_DIR no está definido");
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  if (debs.size() != 1) throw std::runtime_error(std::string("se esperaba un .deb en ") + dir);
  return debs.front();
}

int run_quietly(const std::string& program, std::vector<std::string> args) {
  auto child = testing::start_child(program, std::move(args));
  while (child.read_line(60s)) {
  }
  return child.wait(60s).value_or(-1);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class InstalledCopy : public ::testing::Test {
 protected:
  InstalledCopy() {
    root = folder.path() / "root";
    if (run_quietly("/usr/bin/dpkg-deb", {"-x", the_deb().string(), root.string()}) != 0) throw std::runtime_error("dpkg-deb -x falló");
    session = folder.path() / "run";
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all);
    fs::create_directories(folder.path() / "home");
  }

  // The program seen at /usr/bin: a private mount namespace lays the unpacked /usr over the real
  // one (read-only, so a write beside the executable would fail as it does in a real install).
  // Needs the right to mount; where it is missing the installed-copy test is skipped.
  std::vector<std::string> at_usr(const std::string& command) const {
    return {"--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount -t overlay overlay -o lowerdir=\"$0\":/usr /usr && " + command, (root / "usr").string()};
  }
  bool can_mount() const {
    return fs::exists(unshare) && run_quietly(unshare, at_usr("test -x /usr/bin/tekura-printer")) == 0;
  }
  static constexpr const char* unshare = "/usr/bin/unshare";

  // Starts the program with its error output on the lines read; `where` is the unpacked tree or /usr.
  platform::ChildProcess start(bool installed, const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    std::string command = "exec \"$P\"";
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    std::map<std::string, std::string> base{{"HOME", (folder.path() / "home").string()},
                                            {"XDG_CONFIG_HOME", ""},
                                            {"XDG_RUNTIME_DIR", session.string()},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                            {"P", installed ? "/usr/bin/tekura-printer" : (root / "usr/bin/tekura-printer").string()}};
    env.merge(base);
    if (installed) return testing::start_child(unshare, at_usr(command), env);
    return testing::start_child("/bin/sh", {"-c", command}, env);
  }

  // Signs in, prints one job pushed over the event stream and refuses or allows self-update; the
  // settings and the password's fallback file must land in `settings`.
  void serve_and_print(bool installed, const fs::path& settings) {
    testing::FakeBackend backend;
    backend.accept_login("caja@shop.test", "s3creta", "emp-1");
    auto printer = tools::VirtualPrinter::start({.host = "127.0.0.1", .folder = folder.path() / "printer"});
    ASSERT_TRUE(printer) << printer.error().full_text();

    std::string port = std::to_string(free_port());
    auto agent = start(installed, {"--headless", "--port", port});
    auto line = agent.read_line(30s);
    ASSERT_TRUE(line);
    ASSERT_TRUE(testing::panel_url_of_line(line).value_or("").starts_with("http://127.0.0.1:" + port + "/?token=")) << *line;
    // The address file: whoever opens the panel from a shortcut reads it there.
    auto url_file = session / "tekura-printer" / "panel-url";
    std::optional<std::string> url;
    for (int i = 0; i < 100 && !(url = read_whole_file(url_file)); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(testing::panel_address_of_line(*line) + "?token=")) << *url;
    EXPECT_EQ(mode_of(url_file), 0600);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*url, m, std::regex("token=([0-9a-f]{64})")));

    httplib::Client panel("127.0.0.1", std::stoi(port));
    panel.set_read_timeout(30s);
    httplib::Headers auth{{"X-Tekura-Token", m[1].str()}};
    auto invoke = [&](const std::string& command, const json& args) {
      return panel.Post("/ipc/invoke/" + command, auth, args.dump(), "application/json");
    };
    json mapping = {{"id", "p1"}, {"name", "Caja"}, {"role", "caja"}, {"printer_name", (*printer)->address()},
                    {"paper_width", "80mm"}, {"buzzer_enabled", false}, {"is_enabled", true}};
    json settings_args = {{"backend_url", backend.api_base()}, {"intervalo", 30}, {"email", "caja@shop.test"},
                          {"password", "s3creta"}, {"printer_name", (*printer)->address()}, {"paper_width", "80mm"},
                          {"buzzer_enabled", false}, {"agent_roles", json::array()}, {"printers", json::array({mapping})},
                          {"supabase_url", ""}};
    // The backend address is a network setting: the administrator PIN opens it first.
    auto unlocked = invoke("verify_admin_pin", {{"pin", "2468"}});
    ASSERT_TRUE(unlocked && unlocked->body == "true") << (unlocked ? unlocked->body : "sin respuesta");
    auto saved = invoke("save_config", {{"args", settings_args}});
    ASSERT_TRUE(saved && saved->status == 200) << (saved ? saved->body : "sin respuesta");
    EXPECT_TRUE(fs::exists(settings / "tekura_config.json"));
    EXPECT_EQ(mode_of(settings / "tekura_pass.key"), 0600);  // no keyring here: the encrypted fallback

    auto started = invoke("start_agent", json::object());
    ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "sin respuesta");
    for (int i = 0; i < 300 && backend.state()["open_streams"].get<int>() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(backend.state()["open_streams"].get<int>(), 0);
    backend.push_event("print_job", json{{"impresion_id", "pkg-1"}, {"numero_pedido", "7"}, {"target_role", "caja"},
                                         {"ticket_formateado", base64_encode("Ticket desde el paquete")}}
                                        .dump());
    // Readiness checks connect without sending anything, so the ticket is the first one with bytes.
    bool printed = false;
    for (size_t n = 1; !printed && (*printer)->wait_for_tickets(n, 30s); ++n) {
      auto ticket = (*printer)->ticket(n);
      printed = std::string(ticket.begin(), ticket.end()).find("Ticket desde el paquete") != std::string::npos;
    }
    EXPECT_TRUE(printed);

    auto update = invoke("download_and_apply_update", {{"downloadUrl", backend.origin() + "/pub/setup.exe"}});
    ASSERT_TRUE(update);
    if (installed) {
      EXPECT_NE(update->status, 200);
      EXPECT_NE(update->body.find("Esta copia se instaló como paquete del sistema; actualícela con: sudo apt-get install "
                                  "--only-upgrade tekura-printer"),
                std::string::npos)
          << update->body;
      auto requests = backend.request_lines();
      EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /pub/setup.exe"), 0);
    }

    agent.request(testing::StopRequest::Terminate);
    EXPECT_EQ(agent.wait(20s), 0);
    EXPECT_FALSE(fs::exists(url_file));
  }

  // With a display that cannot be opened the window module is loaded and fails to open it; a
  // module that is not found would fall back to the headless panel instead.
  void window_module_is_found(bool installed) {
    auto agent = start(installed, {}, {{"DISPLAY", ":4711"}, {"XDG_RUNTIME_DIR", ""}});
    bool said = false;
    while (auto line = agent.read_line(30s)) {
      EXPECT_FALSE(line->starts_with("Panel: ")) << "the window module was not found";
      said |= line->find("no se pudo abrir la ventana") != std::string::npos;
    }
    EXPECT_TRUE(said);
    EXPECT_EQ(agent.wait(20s), 1);
  }

  testing::TempFolder folder;
  fs::path root, session;
};

TEST_F(InstalledCopy, UnpackedElsewhereItKeepsItsSettingsBesideItselfAndPrints) {
  serve_and_print(false, root / "usr" / "bin");
  EXPECT_FALSE(fs::exists(folder.path() / "home" / ".config" / "tekura-printer"));
  window_module_is_found(false);
}

TEST_F(InstalledCopy, AtUsrItKeepsItsSettingsInTheUsersConfigFolderAndLeavesUpdatesToTheSystem) {
  if (!can_mount()) GTEST_SKIP() << "no private mount namespace here (needs root): the copy at /usr was not run";
  auto settings = folder.path() / "home" / ".config" / "tekura-printer";
  serve_and_print(true, settings);
  EXPECT_EQ(mode_of(settings), 0700);
  // Nothing was written beside the executable.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(root / "usr" / "bin")) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<fs::path>{"tekura-printer"});
  window_module_is_found(true);
}

}  // namespace
}  // namespace tekura
