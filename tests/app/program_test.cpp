// The real program, started as a user starts it: headless panel line, leftovers of an update,
// clean exit on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "platform/open_files.hpp"

#include "support/child_process.hpp"
#include "support/fake_backend.hpp"
#include "support/half_open_flood.hpp"
#include "support/panel_client.hpp"
#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

class Program : public ::testing::Test {
 protected:
  Program() {
    program = folder.path() / "tekura-printer";
    std::filesystem::copy_file(TEKURA_PROGRAM_PATH, program);
    std::filesystem::create_directories(folder.path() / "home");
  }
  // A session folder (XDG_RUNTIME_DIR) as the system makes one: the user's own, 0700.
  std::filesystem::path private_session_folder() const {
    auto session = folder.path() / "run";
    std::filesystem::create_directories(session);
    std::filesystem::permissions(session, std::filesystem::perms::owner_all);
    return session;
  }
  // XDG_RUNTIME_DIR is removed unless a test gives one: the user's real session folder is not ours.
  platform::ChildProcess start(std::vector<std::string> args = {"--headless"}, std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> base{{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"XDG_RUNTIME_DIR", ""}};
    env.merge(base);
    return testing::start_child(program.string(), std::move(args), std::move(env));
  }
  // The same, with its error output on the lines read (fatal errors go there).
  platform::ChildProcess start_with_errors(std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    args.insert(args.begin(), "exec \"$0\" \"$@\" 2>&1");
    args.insert(args.begin(), "-c");
    return testing::start_child("/bin/sh", std::move(args),
                                 {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"XDG_RUNTIME_DIR", ""}});
  }
  testing::TempFolder folder;
  std::filesystem::path program;
};

TEST_F(Program, HeadlessPrintsThePanelLineServesThePanelAndEndsCleanly) {
  for (auto stop : {testing::StopRequest::Terminate, testing::StopRequest::Interrupt}) {
    auto child = start(stop == testing::StopRequest::Terminate ? std::vector<std::string>{} : std::vector<std::string>{"--headless"});
    auto line = child.read_line(20s);
    ASSERT_TRUE(line);
    std::smatch m;
    const std::string url = testing::panel_url_of_line(line).value_or("");
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) << *line;
    int port = std::stoi(m[1]);
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
    auto version = client.Post("/ipc/invoke/app_version", {{"X-Tekura-Token", m[2].str()}}, "{}", "application/json");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, "\"1.2.6\"");
    child.request(stop);
    EXPECT_EQ(child.wait(10s), 0);
  }
}

TEST_F(Program, StartUpRemovesUpdateLeftoversAndIgnoresOnesItCannot) {
  std::ofstream(folder.path() / "tekura-printer.exe.old") << "old";
  std::ofstream(folder.path() / "tekura-printer.exe.new") << "new";
  {
    auto child = start();
    ASSERT_TRUE(child.read_line(20s));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tekura-printer.exe.old"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tekura-printer.exe.new"));
    child.request(testing::StopRequest::Terminate);
    EXPECT_EQ(child.wait(10s), 0);
  }
  // A leftover that cannot be deleted (here a folder with content) is left alone; start-up goes on.
  std::filesystem::create_directories(folder.path() / "tekura-printer.exe.old" / "busy");
  auto child = start();
  EXPECT_TRUE(child.read_line(20s));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "tekura-printer.exe.old"));
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);
}

TEST_F(Program, UnknownOptionsAreIgnoredAndHelpPrintsTheUsage) {
  // A launcher or shortcut that adds options of its own must not keep the agent from starting.
  auto child = start({"--headless", "--bogus", "-psn_0_1234", "--port"});
  std::optional<std::string> line;
  bool ignored_said = false;
  while ((line = child.read_line(20s)) && !line->starts_with("Panel: "))
    ignored_said |= line->find("Opción desconocida ignorada: --bogus") != std::string::npos;
  ASSERT_TRUE(line);
  EXPECT_TRUE(ignored_said);
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);

  auto help = start({"--help"});
  auto usage = help.read_line(10s);
  ASSERT_TRUE(usage);
  EXPECT_TRUE(usage->starts_with("uso: tekura-printer")) << *usage;
  EXPECT_EQ(help.wait(10s), 0);
}

// A listening socket on 127.0.0.1 holding a port the system picked; closed with the object.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(a.sin_port);
  }
  ~TakenPort() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Program, AFixedPortIsServedOrTheProgramEndsSayingItIsTaken) {
  TakenPort taken;
  std::string port = std::to_string(taken.port());
  auto refused = start_with_errors({"--headless", "--port", port});
  std::optional<std::string> said;
  while ((said = refused.read_line(20s)) && !said->starts_with("No se pudo iniciar")) {
  }
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "No se pudo iniciar la aplicación: el puerto " + port +
                       " ya está en uso por otro programa (¿otra copia de Tekura Printer?); ciérrelo o elija otro puerto con --port");
  EXPECT_EQ(refused.wait(10s), 1);

  taken.release();
  auto child = start({"--headless", "--port", port});
  auto line = child.read_line(20s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(testing::panel_url_of_line(line).value_or("").starts_with("http://127.0.0.1:" + port + "/?token=")) << *line;
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);
}

TEST_F(Program, HeadlessKeepsThePanelAddressInTheSessionFolderWhileItRuns) {
  auto session = private_session_folder();
  auto file = session / "tekura-printer" / "panel-url";
  // The log line that names the file: it is written by then.
  auto said_the_file = [](platform::ChildProcess& child) {
    while (auto line = child.read_line(10s))
      if (line->find("panel-url") != std::string::npos) return true;
    return false;
  };
  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", session.string()}};

  auto first = start({"--headless"}, env);
  auto first_line = first.read_line(20s);
  ASSERT_TRUE(first_line && first_line->starts_with("Panel: "));
  ASSERT_TRUE(said_the_file(first));
  EXPECT_TRUE(read_whole_file(file).value_or("").starts_with(testing::panel_address_of_line(*first_line) + "?token="));
  EXPECT_EQ(mode(file), 0600);
  EXPECT_EQ(mode(file.parent_path()), 0700);

  // A second copy (with settings of its own: on the same ones it would only hand over) takes the
  // file over; the first one's exit leaves the second's address alone.
  auto other = folder.path() / "otra";
  std::filesystem::create_directories(other);
  std::filesystem::copy_file(program, other / "tekura-printer");
  env["HOME"] = (folder.path() / "home").string();
  for (const auto& [name, value] : std::map<std::string, std::string>{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}})
    env[name] = value;
  auto second = testing::start_child((other / "tekura-printer").string(), {"--headless"}, env);
  auto second_line = second.read_line(20s);
  ASSERT_TRUE(second_line && second_line->starts_with("Panel: "));
  ASSERT_TRUE(said_the_file(second));
  first.request(testing::StopRequest::Terminate);
  EXPECT_EQ(first.wait(10s), 0);
  EXPECT_TRUE(read_whole_file(file).value_or("").starts_with(testing::panel_address_of_line(*second_line) + "?token="));
  second.request(testing::StopRequest::Terminate);
  EXPECT_EQ(second.wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Without a session folder the program says so and serves all the same.
  auto without = start({"--headless"});
  ASSERT_TRUE(without.read_line(20s));
  auto why = without.read_line(10s);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("La dirección del panel no se guarda en un archivo: XDG_RUNTIME_DIR no está definido"), std::string::npos)
      << *why;
  without.request(testing::StopRequest::Terminate);
  EXPECT_EQ(without.wait(10s), 0);
}

// Under the user service, standard output is the journal, which more than the user may read: the
// panel line there names the address without its token and the file that holds the whole one.
TEST_F(Program, AJournalOrAFileGetsThePanelAddressWithoutItsToken) {
  auto session = private_session_folder();
  auto url_file = session / "tekura-printer" / "panel-url";
  auto output = folder.path() / "salida.log";
  auto child = testing::start_child("/bin/sh", {"-c", "exec \"$0\" --headless >\"$1\" 2>&1", program.string(), output.string()},
                                    {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                     {"XDG_RUNTIME_DIR", session.string()}});
  std::optional<std::string> url;
  std::string written;
  for (int i = 0; i < 400 && !(written.find("panel-url\n") != std::string::npos && (url = read_whole_file(url_file))); ++i) {
    std::this_thread::sleep_for(50ms);
    written = read_whole_file(output).value_or("");
  }
  ASSERT_TRUE(url) << written;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*url, m, std::regex("(http://127\\.0\\.0\\.1:\\d+/)\\?token=([0-9a-f]{64})\n")));
  std::string first_line = written.substr(0, written.find('\n'));
  EXPECT_EQ(first_line, "Panel: " + m[1].str() + " (el token de acceso no se muestra aquí: la dirección completa está en " +
                            url_file.string() + ")");
  EXPECT_EQ(written.find(m[2].str()), std::string::npos) << written;
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);
}

// The soft and hard limits on open descriptors of a running process, from /proc.
std::pair<uint64_t, uint64_t> descriptor_limits(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(^Max open files\s+(\d+)\s+(\d+))")))
      return {std::stoull(m[1]), std::stoull(m[2])};
  }
  return {0, 0};
}

size_t open_descriptors(int pid) {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

TEST_F(Program, RaisesItsSoftDescriptorLimitToTheHardOneAtStart) {
  // Started under the limits a login shell often gives: 1,024 of a higher hard limit.
  auto limited = testing::start_child(
      "/bin/sh", {"-c", "ulimit -S -n 1024 && ulimit -H -n 4096 && exec \"$0\" --headless", program.string()},
      {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"XDG_RUNTIME_DIR", ""}});
  auto line = limited.read_line(20s);
  ASSERT_TRUE(line && line->starts_with("Panel: ")) << line.value_or("");
  EXPECT_EQ(descriptor_limits(limited.id()), (std::pair<uint64_t, uint64_t>{4096, 4096}));
  limited.request(testing::StopRequest::Terminate);
  EXPECT_EQ(limited.wait(10s), 0);
}

TEST_F(Program, AFloodOfHalfOpenConnectionsLeavesThePanelAndMostDescriptorsFree) {
  ASSERT_TRUE(platform::raise_open_file_limit());  // the flood alone holds 1,500 sockets here
  // 1,024 descriptors that cannot be raised: what a process often gets, and fewer than the flood.
  auto child = testing::start_child(
      "/bin/sh", {"-c", "ulimit -n 1024 && exec \"$0\" --headless", program.string()},
      {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"XDG_RUNTIME_DIR", ""}});
  auto line = child.read_line(20s);
  ASSERT_TRUE(line);
  std::smatch m;
  const std::string url = testing::panel_url_of_line(line).value_or("");
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) << *line;
  ASSERT_EQ(descriptor_limits(child.id()).first, 1024u);
  uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));
  httplib::Headers token{{"X-Tekura-Token", m[2].str()}};

  testing::HalfOpenFlood flood(port, {});
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       flood.closed_by_server() < 2000 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(flood.closed_by_server(), 2000u);

  size_t most_open = 0;
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    most_open = std::max(most_open, open_descriptors(child.id()));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10s);
    auto res = client.Post("/ipc/invoke/app_version", token, "{}", "application/json");
    if (res && res->status == 200 && res->body == "\"1.2.6\"") ++answered;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(answered, 20);
  RecordProperty("most_open_descriptors", static_cast<int>(most_open));
  // The flood's share (128 connections, 64 closing) and the program's own files; the rest stays for
  // printers and the backend.
  EXPECT_LT(most_open, 300u);
  EXPECT_GT(most_open, 100u) << "the flood did not reach the program";
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);
}

// "Abrir panel" in the menu: the service's agent is already running, so its panel is what opens
// (here, with no display, its address); a second agent on the same settings would print every job
// twice. With no agent of this user serving, it starts one.
TEST_F(Program, OpenPanelShowsTheRunningAgentsPanelOrStartsTheAgent) {
  auto session = private_session_folder();
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", session.string()}};
  auto url_file = session / "tekura-printer" / "panel-url";

  auto service = start({"--headless"}, env);
  auto service_line = service.read_line(20s);
  ASSERT_TRUE(service_line && service_line->starts_with("Panel: "));
  std::optional<std::string> written;
  for (int i = 0; i < 100 && !(written = read_whole_file(url_file)); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(written);

  auto opener = start({"--open-panel"}, env);
  auto opened = opener.read_line(20s);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, *service_line);
  EXPECT_EQ(opener.wait(10s), 0);

  service.request(testing::StopRequest::Terminate);
  EXPECT_EQ(service.wait(10s), 0);

  // A file left by an agent that died: its port is nobody's now (and could be anyone's later).
  std::filesystem::create_directories(url_file.parent_path());
  std::ofstream(url_file) << *written;
  auto starter = start({"--open-panel", "--headless"}, env);
  std::optional<std::string> line;
  bool said = false;
  while ((line = starter.read_line(20s)) && !line->starts_with("Panel: "))
    said |= line->find("Ningún agente de este usuario está en marcha: se inicia uno") != std::string::npos;
  ASSERT_TRUE(line);
  EXPECT_TRUE(said);
  EXPECT_NE(*line, *service_line);
  EXPECT_TRUE(read_whole_file(url_file).value_or("").starts_with(testing::panel_address_of_line(*line) + "?token="));
  starter.request(testing::StopRequest::Terminate);
  EXPECT_EQ(starter.wait(10s), 0);
}

std::optional<testing::PanelClient> panel_in(const std::optional<std::string>& line) {
  return testing::PanelClient::from_line(line);
}

// One agent per settings folder. A second start while a copy runs there starts no agent of its own
// (every job would print twice): it names the running copy's panel and ends. The running copy
// holds the folder only while it lives: after a kill -9 the next start takes it and, as the shop left
// the agent running, prints on its own; after a Stop from the panel it waits for Start.
TEST_F(Program, ASecondStartHandsOverAndAKilledCopyLeavesNothingBehind) {
  testing::FakeBackend backend;
  backend.accept_login("cocina@shop.test", "s3creta", "emp-1");
  auto printer = tools::VirtualPrinter::start({.folder = folder.path() / "tickets"});
  ASSERT_TRUE(printer);
  auto open_streams = [&] { return backend.state()["open_streams"].get<int>(); };
  auto wait_for = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
      if (done()) return true;
    return done();
  };
  int jobs = 0;
  auto push_job = [&] {
    std::string key = "doble-" + std::to_string(++jobs);
    json job{{"impresion_id", key}, {"numero_pedido", std::to_string(jobs)},
             {"ticket_formateado", base64_encode("PEDIDO " + key + "\n")}, {"target_role", "cocina"}};
    backend.enqueue_job(job);
    backend.push_event("print_job", job.dump());
  };

  auto first = start();
  auto first_line = first.read_line(20s);
  auto panel = panel_in(first_line);
  ASSERT_TRUE(panel) << first_line.value_or("");
  ASSERT_TRUE(panel->invoke("verify_admin_pin", json{{"pin", "2468"}}));
  json settings{{"backend_url", backend.api_base()}, {"intervalo", 30}, {"email", "cocina@shop.test"},
                {"password", "s3creta"}, {"printer_name", ""}, {"paper_width", "80mm"}, {"buzzer_enabled", false},
                {"agent_roles", json::array()}, {"supabase_url", backend.origin()},
                {"printers", json::array({{{"id", "k"}, {"name", "Cocina"}, {"role", "cocina"},
                                           {"printer_name", (*printer)->address()}}})}};
  ASSERT_TRUE(panel->invoke("save_config", json{{"args", settings}}));
  ASSERT_TRUE(panel->invoke("start_agent"));
  ASSERT_TRUE(wait_for([&] { return open_streams() == 1; }, 20s));

  // Headless, or with no display to open a window on: the running copy's panel line, status 0.
  for (auto args : {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
    auto second = start(args);
    auto said = second.read_line(20s);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, *first_line);
    EXPECT_EQ(second.wait(20s), 0);
  }
  EXPECT_EQ(open_streams(), 1);
  push_job();
  ASSERT_TRUE(wait_for([&] { return (*printer)->tickets() >= 1; }, 20s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ((*printer)->tickets(), 1u) << "a job printed more than once";

  first.request(testing::StopRequest::Kill);
  first.wait(10s);
  backend.close_streams();
  auto third = start();
  auto third_panel = panel_in(third.read_line(20s));
  ASSERT_TRUE(third_panel) << "the start after the kill did not take the settings folder";
  EXPECT_NE(third_panel->port, panel->port);
  // The killed copy's address file is gone with it: the one there now is this copy's.
  EXPECT_EQ(read_whole_file(folder.path() / "tekura_panel_url"),
            "http://127.0.0.1:" + std::to_string(third_panel->port) + "/?token=" + third_panel->token + "\n");
  ASSERT_TRUE(wait_for([&] { return open_streams() == 1; }, 20s)) << "the agent did not resume printing by itself";
  push_job();
  ASSERT_TRUE(wait_for([&] { return (*printer)->tickets() >= 2; }, 20s));

  // Stopped from the panel: the next start serves its panel and leaves the agent stopped.
  ASSERT_TRUE(third_panel->invoke("stop_agent"));
  ASSERT_TRUE(wait_for([&] { return open_streams() == 0; }, 20s));
  third.request(testing::StopRequest::Terminate);
  EXPECT_EQ(third.wait(10s), 0);
  auto fourth = start();
  auto fourth_panel = panel_in(fourth.read_line(20s));
  ASSERT_TRUE(fourth_panel);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(open_streams(), 0) << "the agent started although the panel had stopped it";
  fourth.request(testing::StopRequest::Terminate);
  EXPECT_EQ(fourth.wait(10s), 0);
}

}  // namespace
}  // namespace tekura
