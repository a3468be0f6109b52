// The real program updating itself over loopback, as a shop's portable Linux copy would: only a
// manifest signed by a trusted key is offered (not an unsigned one, not one signed by another key,
// not one a stranger left in a parent folder); a signed one swaps the new program in and it keeps
// running once ready; a new program that never gets ready is ended and the old one comes back,
// says so, and does not offer that version again.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "config/config.hpp"
#include "support/child_process.hpp"
#include "support/fake_backend.hpp"
#include "support/panel_client.hpp"
#include "support/temp_folder.hpp"
#include "updater/digest.hpp"
#include "updater/update_outcome.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  return read_whole_file(path).value_or("");
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string signature_of(const std::filesystem::path& manifest, const std::string& key) {
  std::string command = std::string("'" TEKURA_SIGN_SCRIPT "' '" TEKURA_TEST_UPDATE_KEY_DIR "/") + key + ".key' '" +
                        manifest.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  return read_file(manifest.string() + ".sig");
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// The processes running the file at `program`, also one whose file was replaced under it (the swap
// starts them detached, so no child of ours).
std::vector<int> processes_of(const std::filesystem::path& program) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code link_ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && (exe == program || exe.string() == program.string() + " (deleted)")) {
      std::ifstream status(entry.path() / "status");
      std::string line;
      bool zombie = false;
      while (std::getline(status, line))
        if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
      if (!zombie) out.push_back(std::stoi(name));
    }
  }
  return out;
}

struct Panel {
  int port = 0;
  std::string token;
  httplib::Result invoke(const std::string& command, const json& args = json::object()) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30s);
    return client.Post("/ipc/invoke/" + command, {{"X-Tekura-Token", token}}, args.dump(), "application/json");
  }
};

// Whether anything still takes connections on 127.0.0.1:`port`.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

std::optional<Panel> panel_from(const std::string& text) {
  // A panel line names the file the address is in; the file holds the address itself.
  const std::string line = testing::panel_url_of_line(text).value_or(text);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
    return std::nullopt;
  return Panel{std::stoi(m[1]), m[2].str()};
}

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(TEKURA_PROGRAM_PATH, program);
    original = read_file(program);
    Config config = read_config(Storage{Paths::in_folder(app, "tekura-printer"), nullptr});
    config.backend_url = fake.origin();
    ASSERT_TRUE(write_config(Storage{Paths::in_folder(app, "tekura-printer"), nullptr}, config));
    // The programs are large (debug information): they are served from a folder, not through the
    // stand-in backend's control calls.
    std::filesystem::create_directories(downloads);
    ASSERT_TRUE(files.set_mount_point("/dl", downloads.string()));
    files_port = files.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { files.listen_after_bind(); });
  }
  void TearDown() override {
    for (int pid : processes_of(program)) ::kill(pid, SIGKILL);
    files.stop();
    if (serving.joinable()) serving.join();
  }
  platform::ChildProcess start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env{{"HOME", (folder.path() / "home").string()},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                           {"XDG_RUNTIME_DIR", runtime_dir.string()},
                                           {"TMPDIR", (folder.path() / "tmp").string()}};
    std::filesystem::create_directories(folder.path() / "tmp");
    extra.merge(env);
    return testing::start_child(program.string(), {"--headless"}, std::move(extra));
  }
  // Publishes `manifest` where the agent asks its backend, signed by `key` (empty: no signature
  // published yet).
  void publish(const std::string& manifest, const std::string& key) {
    write_file(folder.path() / "pub" / "latest.json", manifest);
    fake.put_file("/api/v1/update/latest.json", manifest, "application/json");
    if (!key.empty())
      fake.put_file("/api/v1/update/latest.json.sig", signature_of(folder.path() / "pub" / "latest.json", key),
                    "text/plain");
  }
  std::string download_url() const {
    return "http://127.0.0.1:" + std::to_string(files_port) + "/dl/tekura-printer-9.9.9";
  }
  std::string manifest_for(const std::string& bytes) {
    write_file(downloads / "tekura-printer-9.9.9", bytes);
    return json({{"version", "9.9.9"},
                 {"notes", "prueba"},
                 {"linux_x86_64_url", download_url()},
                 {"linux_x86_64_sha256", testing_digest(bytes)}})
        .dump();
  }
  static std::string testing_digest(const std::string& bytes) {
    testing::TempFolder scratch;
    write_file(scratch.path() / "f", bytes);
    return *sha256_file_hex(scratch.path() / "f");
  }
  // The panel of the copy running now, from the address file every headless start rewrites.
  std::optional<Panel> current_panel() { return panel_from(read_file(runtime_dir / "tekura-printer" / "panel-url")); }

  testing::FakeBackend fake;
  testing::TempFolder folder;
  std::filesystem::path app = folder.path() / "tienda" / "app";
  std::filesystem::path program = app / "tekura-printer";
  std::filesystem::path runtime_dir = folder.path() / "run";
  std::filesystem::path downloads = folder.path() / "served";
  std::string original;
  httplib::Server files;
  int files_port = 0;
  std::thread serving;
};

TEST_F(UpdateProgram, OnlyASignedManifestIsOfferedAndItsProgramIsSwappedInAndKept) {
  auto child = start();
  auto line = child.read_line(20s);
  ASSERT_TRUE(line);
  auto panel = panel_from(*line);
  ASSERT_TRUE(panel) << *line;
  // The new program: this one with bytes of its own after its image (it still runs).
  std::string fresh = original + "\n#9.9.9\n";
  std::string manifest = manifest_for(fresh);

  // A stranger's manifests in the working folder's and the program's parent folders: not signed.
  write_file(folder.path() / "tienda" / "downloads" / "latest.json", manifest);
  for (const char* key : {"", "stranger"}) {
    publish(manifest, key);
    auto answer = panel->invoke("check_app_update");
    ASSERT_TRUE(answer);
    auto parsed = parse_json_strict(answer->body);
    ASSERT_TRUE(parsed) << answer->body;
    EXPECT_EQ((*parsed)["update_available"], false) << (*key ? key : "unsigned");
    EXPECT_EQ((*parsed)["latest_version"], "1.2.6") << (*key ? key : "unsigned");
    auto refused = panel->invoke("download_and_apply_update", {{"downloadUrl", download_url()}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, "\"Actualización rechazada: no se conoce la huella SHA-256 publicada de esta descarga\"");
  }

  publish(manifest, "release");
  auto answer = panel->invoke("check_app_update");
  ASSERT_TRUE(answer);
  auto parsed = parse_json_strict(answer->body);
  ASSERT_TRUE(parsed) << answer->body;
  EXPECT_EQ((*parsed)["update_available"], true);
  EXPECT_EQ((*parsed)["download_url"], download_url());
  auto handed = panel->invoke("download_and_apply_update", {{"downloadUrl", download_url()}});
  // The page that asked is answered before the old program ends, not left hanging.
  ASSERT_TRUE(handed) << "the request that asked for the update got no answer";
  EXPECT_EQ(handed->status, 200) << handed->body;
  ASSERT_EQ(child.wait(20s), 0) << "the old program did not hand over: " << handed->body;

  ASSERT_TRUE(wait_until([&] { return read_file(program) == fresh; }, 30s)) << "the new program was not put in place";
  ASSERT_TRUE(wait_until(
      [&] { return !std::filesystem::exists(update_attempt_file(Paths::in_folder(app, "tekura-printer"))); }, 60s))
      << "the new program did not become ready";
  auto fresh_panel = current_panel();
  ASSERT_TRUE(fresh_panel);
  auto version = fresh_panel->invoke("app_version");
  ASSERT_TRUE(version) << "the new program is not serving its panel";
  // Nothing the old program started kept its panel's socket: a page left on the old address is
  // refused at once instead of waiting on a socket nobody answers.
  if (fresh_panel->port != panel->port) {
    EXPECT_FALSE(accepts_connections(panel->port));
  }
  EXPECT_EQ(processes_of(program).size(), 1u);
  // The swap started it only once the old program had ended, so it holds the settings folder (the
  // swap script started with the old one does not): a start now hands over to it.
  auto later = start();
  auto handed_to = later.read_line(20s);
  EXPECT_EQ(later.wait(20s), 0);
  ASSERT_TRUE(handed_to);
  auto named = panel_from(*handed_to);
  ASSERT_TRUE(named) << *handed_to;
  EXPECT_EQ(named->port, fresh_panel->port);
  EXPECT_EQ(processes_of(program).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(update_rolled_back_file(Paths::in_folder(app, "tekura-printer"))));
}

TEST_F(UpdateProgram, ANewProgramThatNeverGetsReadyIsRolledBackAndNotOfferedAgain) {
  auto child = start({{"TEKURA_TEST_UPDATE_READY_SECONDS", "3"}});
  auto line = child.read_line(20s);
  ASSERT_TRUE(line);
  auto panel = panel_from(*line);
  ASSERT_TRUE(panel) << *line;
  // A Linux program that never reaches its ready point.
  std::string stuck = read_file(TEKURA_STAND_IN_PROGRAM);
  write_file(app / "tekura-printer.hang", "");
  publish(manifest_for(stuck), "release");
  auto answer = panel->invoke("check_app_update");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("\"update_available\":true"), std::string::npos) << answer->body;
  auto handed = panel->invoke("download_and_apply_update", {{"downloadUrl", download_url()}});
  ASSERT_EQ(child.wait(20s), 0) << "the old program did not hand over: " << (handed ? handed->body : "");

  // The stand-in leaves its process id beside itself once it runs in the program's place.
  ASSERT_TRUE(wait_until([&] { return !read_file(app / "tekura-printer.ran").empty(); }, 30s))
      << "the new program was not put in place and started";
  int stuck_pid = std::stoi(read_file(app / "tekura-printer.ran"));
  ASSERT_TRUE(wait_until([&] { return read_file(program) == original; }, 30s)) << "the old program was not put back";
  auto restarted = [&] { return current_panel() && current_panel()->port != panel->port; };
  ASSERT_TRUE(wait_until(restarted, 30s)) << "the old program was not started again";
  // The restarted copy took the note of the rollback and keeps the version from being offered.
  auto again = current_panel()->invoke("check_app_update");
  ASSERT_TRUE(again);
  auto parsed = parse_json_strict(again->body);
  ASSERT_TRUE(parsed) << again->body;
  EXPECT_EQ((*parsed)["update_available"], false);
  EXPECT_EQ((*parsed)["latest_version"], "9.9.9");
  EXPECT_TRUE(is_rejected_version(Paths::in_folder(app, "tekura-printer"), "9.9.9"));
  EXPECT_FALSE(std::filesystem::exists(update_rolled_back_file(Paths::in_folder(app, "tekura-printer"))));
  EXPECT_EQ(processes_of(program).size(), 1u) << "the stuck program was left running beside the old one";
  EXPECT_EQ(std::ranges::count(processes_of(program), stuck_pid), 0);
}

}  // namespace
}  // namespace tekura
